#!/usr/bin/env python3
"""Runs one program of the suite with scripted answers and prints its screen
with each answer shown where the operator typed it, as the README's sample
sessions show them: "> answer" at the cursor, then a line end.

usage: session.py [--then-terminal] PROGRAM [ARG...] < ANSWERS

Each line of ANSWERS is given to the program only when it waits for its next
answer (it is blocked reading its standard input and has read every answer
given before), so the screen and the answers interleave exactly. With
--then-terminal the operator types the answers that follow the scripted ones
on this terminal (the Enter that ends a window display). CR LF line ends of
the screen are shown as plain line ends. The exit status is the program's.
"""
import os
import select
import subprocess
import sys


def waiting_for_input(pid):
    """True when the process sleeps in a read of its standard input; None when the system does not tell."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        fields = None
    if fields and fields[0] != "running":
        # The read system call on descriptor 0 (x86-64: 0, arm64 and most others: 63).
        return len(fields) > 1 and fields[0] in ("0", "63") and int(fields[1], 16) == 0
    if fields:
        return False
    try:
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read().strip()
    except OSError:
        return None
    return wchan in ("pipe_read", "anon_pipe_read", "pipe_wait", "pipe_read_wait") if wchan else None


def bytes_read(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def main():
    args = sys.argv[1:]
    then_terminal = bool(args) and args[0] == "--then-terminal"
    if then_terminal:
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    answers = sys.stdin.read().split("\n")
    if answers and answers[-1] == "":
        answers.pop()
    terminal = open("/dev/tty") if then_terminal and os.path.exists("/dev/tty") else None

    child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = sys.stdout
    at_line_start = True
    expected_read = 0  # the bytes of standard input the program has been given

    def show(data):
        nonlocal at_line_start
        text = data.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "")
        if text:
            out.write(text)
            out.flush()
            at_line_start = text.endswith("\n")

    stdout_fd = child.stdout.fileno()
    open_out = True
    while open_out:
        # Once the scripted answers are used up, what the operator types on the terminal goes to the program
        # whenever it comes (the program may also end by itself meanwhile, as a window display does).
        typed = [terminal] if terminal is not None and not answers and child.stdin is not None else []
        ready, _, _ = select.select([stdout_fd] + typed, [], [], 0.02)
        if stdout_fd in ready:
            data = os.read(stdout_fd, 65536)
            if not data:
                open_out = False
                continue
            show(data)
            continue
        if typed and terminal in ready:
            line = terminal.readline()
            try:
                if line:
                    child.stdin.write(line.encode())
                    child.stdin.flush()
                else:
                    child.stdin.close()
                    child.stdin = None
            except BrokenPipeError:
                child.stdin = None
            at_line_start = True
            continue
        if child.stdin is None or child.poll() is not None:
            continue
        waiting = waiting_for_input(child.pid)
        if waiting is None:
            # The system does not say where the program waits: give it every answer at once, shown first.
            rest = answers
            out.write("".join("> " + a + "\n" for a in rest))
            answers = []
            try:
                child.stdin.write("".join(a + "\n" for a in rest).encode())
                child.stdin.close()
            except BrokenPipeError:
                pass
            child.stdin = None
            continue
        if not waiting:
            continue
        # The program writes its screen before it blocks in the read, so what it wrote is in the pipe by now,
        # though perhaps after the select above: show it before the answer.
        if select.select([stdout_fd], [], [], 0)[0]:
            continue
        got = bytes_read(child.pid)
        if got >= 0 and got < expected_read:
            continue  # the last answer has not been taken yet
        if answers:
            line = answers.pop(0)
            out.write("> " + line + "\n")  # the scripted answer, where the operator would type it
            out.flush()
            at_line_start = True
        elif terminal is not None:
            continue  # the operator's turn: the terminal is watched above
        else:
            child.stdin.close()
            child.stdin = None
            continue
        data = (line + "\n").encode()
        if got >= 0:
            expected_read = got + len(data)
        try:
            child.stdin.write(data)
            child.stdin.flush()
        except BrokenPipeError:
            child.stdin = None
    status = child.wait()
    if not at_line_start:
        out.write("\n")
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
