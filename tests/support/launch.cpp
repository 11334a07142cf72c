/*
 * Starts a program in a forked child and gathers its output, exit status and peak memory in the
 * parent. The parent prepares strings, pipes and input before the fork, because the child may only
 * make async-signal-safe calls until execve. A close-on-exec report pipe tells the two outcomes of
 * the start apart: end of file means execve worked, two integers mean it failed. After that a poll
 * loop drains both output pipes and watches a process descriptor until the child is collected and
 * the pipes have ended, or until a limit makes the parent kill the session.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace telmir_test {
namespace {

constexpr uid_t kNobody = 65534;

// Where the child stopped when it could not start the program (reported with errno through a pipe).
enum Stage : int { kStarted = 0, kChdir, kStdin, kStdio, kUser, kLimit, kExec };
// Indexed by Stage, so the order must follow the enum. The first entry is empty because kStarted
// is not reported by the child.
constexpr std::array<std::string_view, 7> kStageName = {
    "",          "chdir", "open standard input", "redirect standard output and error", "become user 65534",
    "setrlimit", "execve"};

/// Closes a descriptor once; -1 afterwards.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads errno at the moment of the call, so callers build the text before any cleanup that could
// change errno.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

/// A memory file holding `bytes`, read from its start.
int memory_file(const std::string& bytes) {
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from `done`; an interrupted write
  // is simply tried again.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  // The offset has been moved back to 0. The child's duplicate shares it, so without the rewind
  // the program would see end of file at once.
  return fd;
}

/// The child's way out before execve: the stage and errno to the parent, exit status 127.
[[noreturn]] void report_and_exit(int report_fd, Stage stage) {
  // The array takes errno before write can change it. Both integers go out in one small pipe
  // write, so the parent reads either the full pair or nothing.
  const int code[2] = {stage, errno};
  (void)!::write(report_fd, code, sizeof code);
  ::_exit(127);
}

/// The child's part between fork and execve: async-signal-safe calls only.
[[noreturn]] void start_child(const Launch& run, const char* program, char* const* argv, char* const* envp,
                              const char* cwd, const char* input_path, int input_fd, int out_fd, int err_fd,
                              int report_fd, rlim_t fsize) {
  // The session begun here makes the child the leader of a process group numbered by its own pid,
  // which is what lets the parent end the program and its leftovers with kill(-pid).
  auto die = [report_fd](Stage stage) { report_and_exit(report_fd, stage); };
  ::setsid();
  // A blocked mask and ignored signals survive execve, so both are reset; otherwise the program
  // would inherit whatever the test runner had set. The loop below ignores failures because
  // SIGKILL and SIGSTOP cannot be changed.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  if (cwd != nullptr && ::chdir(cwd) != 0) die(kChdir);
  // The memory file wins over the path, and the path over the caller's descriptor. launch passes a
  // null path only when the caller's descriptor is to be used.
  const int in = input_fd >= 0           ? input_fd
                 : input_path != nullptr ? ::open(input_path, O_RDONLY | O_CLOEXEC)
                                         : run.input_fd;
  if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) die(kStdin);
  // dup2 leaves close-on-exec off on the copies, so descriptors 0 to 2 stay open through execve
  // although the pipes were made with O_CLOEXEC.
  if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) die(kStdio);
  // Groups go before the user, since a process that has given up root may no longer change them.
  // The folder and input file were already opened with the caller's rights, but execve runs with
  // those of user 65534.
  if (run.unprivileged && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                           ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    die(kUser);
  }
  if (run.stdout_closed) ::close(STDOUT_FILENO);
  if (run.stderr_closed) ::close(STDERR_FILENO);
  if (run.address_space) {
    const rlimit as{*run.address_space, *run.address_space};
    if (::setrlimit(RLIMIT_AS, &as) != 0) die(kLimit);
  }
  // An ignored signal stays ignored across execve, so a write past the limit fails with EFBIG
  // instead of killing the program. This must follow the loop that resets the signals.
  if (run.fsize && !run.fsize_signal) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, nullptr);
  }
  const rlimit fs{fsize, fsize};
  if (::setrlimit(RLIMIT_FSIZE, &fs) != 0) die(kLimit);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program, argv, envp);
  // Reached only when execve fails. Close-on-exec has not acted yet, so the report descriptor is
  // still open.
  report_and_exit(report_fd, kExec);
}

}  // namespace

int Outcome::code() const {
  if (signal != 0) return 128 + signal;
  return status >= 0 ? status : 127;
}

std::string Outcome::describe() const {
  if (!failure.empty()) return failure;
  if (signal != 0) return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  return "exit status " + std::to_string(status);
}

Outcome launch(const Launch& run) {
  Outcome result;
  const std::string program = run.program.string();
  // argv holds pointers into these strings, so the vector must stay unchanged and alive until the
  // fork. The same goes for env_copy and envp.
  std::vector<std::string> args = run.args.empty() ? std::vector<std::string>{program} : run.args;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = run.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = run.cwd.string();
  const std::string input_path = run.input_file ? run.input_file->string() : "/dev/null";
  const bool caller_input = !run.input && !run.input_file && run.input_fd >= 0;

  // Runaway output files end at the capture limit too (or at the caller's own lower hard limit).
  rlim_t fsize = run.fsize.value_or(static_cast<rlim_t>(run.capture_limit));
  // An unprivileged process cannot raise its hard limit, so setrlimit with a larger value would
  // fail. With a 256 MiB capture limit and a hard limit of 100 MiB, the child gets 100 MiB.
  if (rlimit now{}; !run.fsize && ::getrlimit(RLIMIT_FSIZE, &now) == 0 && now.rlim_max != RLIM_INFINITY) {
    fsize = std::min(fsize, now.rlim_max);
  }

  int input_fd = -1;
  if (run.input && (input_fd = memory_file(*run.input)) < 0) {
    result.failure = errno_text("memfd_create");
    return result;
  }
  int report[2] = {-1, -1};
  int outp[2] = {-1, -1};
  int errp[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&input_fd, &report[0], &report[1], &outp[0], &outp[1], &errp[0], &errp[1]}) close_fd(*fd);
  };
  // The calls stop at the first failure; descriptors not yet made are still -1, which close_fd
  // skips.
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) {
    result.failure = errno_text("pipe");
    close_all();
    return result;
  }
  // Closed before the fork so that neither process holds the read end; a program writing to the
  // unread pipe then gets SIGPIPE. The -1 left behind also makes poll skip this entry.
  if (run.stdout_unread || run.output_fd >= 0) close_fd(outp[0]);

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.failure = errno_text("fork");
    close_all();
    return result;
  }
  if (pid == 0) {
    start_child(run, program.c_str(), argv.data(), run.env ? envp.data() : environ, cwd.empty() ? nullptr : cwd.c_str(),
                caller_input ? nullptr : input_path.c_str(), input_fd, run.output_fd >= 0 ? run.output_fd : outp[1],
                errp[1], report[1], fsize);
  }
  // The parent must drop its copies of the write ends. While it held them, the read of the report
  // pipe would never see end of file, and neither would the output pipes.
  close_fd(input_fd);
  close_fd(report[1]);
  close_fd(outp[1]);
  close_fd(errp[1]);

  // The report pipe closes at execve (close-on-exec) or carries the stage and errno of a failed start.
  int code[2] = {0, 0};
  ssize_t got = 0;
  do {
    got = ::read(report[0], code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close_fd(report[0]);
  int wstatus = 0;
  rusage usage{};
  if (got == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    close_fd(outp[0]);
    close_fd(errp[0]);
    // The child's errno is put back after the wait and the closes, so that errno_text describes
    // why the child failed.
    errno = code[1];
    const auto stage = static_cast<std::size_t>(std::clamp(code[0], 0, static_cast<int>(kStageName.size()) - 1));
    result.failure = "cannot start " + program + ": " + errno_text(kStageName[stage]);
    return result;
  }

  int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::array<std::string*, 2> sinks = {&result.out, &result.err};
  // poll ignores negative descriptors, so a closed pipe or an absent process descriptor can keep
  // its place in the array.
  std::array<pollfd, 3> fds = {pollfd{outp[0], POLLIN, 0}, pollfd{errp[0], POLLIN, 0}, pollfd{child, POLLIN, 0}};
  bool exited = false;
  std::string why_killed;
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  // The child's exit alone does not end the loop: output still sitting in the pipes is read first.
  while (!exited || fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!exited && child < 0 && fds[0].fd < 0 && fds[1].fd < 0) {  // no process descriptor: the pipes have closed
      while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
      }
      exited = true;
      ::kill(-pid, SIGKILL);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why_killed = "still running after " + std::to_string(run.timeout.count()) + " ms: killed";
      break;
    }
    // The cap keeps the wait within int for very long timeouts; the loop then computes the time
    // left again.
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1 << 30))) < 0) {
      if (errno == EINTR) continue;
      why_killed = errno_text("poll");
      break;
    }
    for (std::size_t k = 0; k < 2; ++k) {
      // Any event leads to a read, including a hang-up without data, where read returns 0 and the
      // pipe is closed.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      std::array<char, 65536> buf;
      const ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[k]->append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fds[k].fd);
      }
    }
    // Checked once per pass, so the captured text can pass the limit by up to two 65536-byte
    // buffers.
    if (result.out.size() + result.err.size() > run.capture_limit) {
      why_killed = "more than " + std::to_string(run.capture_limit >> 20) + " MiB of output: killed";
      break;
    }
    // The child ended (its process descriptor is readable, or there is none): collect it, and end whatever it
    // left running in its session, which may hold the pipes open.
    if (!exited && child >= 0 && fds[2].revents != 0) {
      const pid_t w = ::wait4(pid, &wstatus, WNOHANG, &usage);
      if (w == pid) {
        exited = true;
        ::kill(-pid, SIGKILL);
        close_fd(fds[2].fd);
        child = -1;
      }
    }
  }
  if (!why_killed.empty()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (!exited) {
      while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
      }
    }
    // Derived from the wording of the timeout message above, so the two must change together.
    result.timed_out = why_killed.starts_with("still running");
    result.failure = why_killed;
  }
  for (pollfd& f : fds) close_fd(f.fd);
  result.peak_kib = usage.ru_maxrss;
  // A program killed at the timeout has no exit status: `status` stays -1, `signal` is 9 and
  // code() gives 137.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

}  // namespace telmir_test
