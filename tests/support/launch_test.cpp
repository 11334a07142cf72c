// The tests' process launcher against /bin/sh: what reaches the program, what comes back, the limits, and the
// safety nets (a program that never ends, a program that leaves a process holding its output open, runaway output).
#include "launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telmir_test::Launch;
using telmir_test::launch;
using telmir_test::Outcome;

Launch shell(const std::string& script) {
  Launch run;
  run.program = "/bin/sh";
  run.args = {"sh", "-c", script};
  return run;
}

TEST(Launch, InputOutputStatusAndSignals) {
  struct Row {
    const char* what;
    Launch run;
    std::string out, err;
    int code;
  };
  Launch with_input = shell("cat; echo err >&2; exit 3");
  with_input.input = std::string("line 1\r\nline 2\0x", 16);
  Launch no_input = shell("wc -c");
  Launch file_input = shell("cat");
  file_input.input_file = "/etc/hostname";
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(pipe_fds[1], "piped\n", 6), 6);
  ::close(pipe_fds[1]);
  Launch pipe_input = shell("cat");
  pipe_input.input_fd = pipe_fds[0];
  Launch env = shell("echo \"$A-$B\"");
  env.env = std::vector<std::string>{"A=1", "B=two"};
  Launch argv0 = shell("echo $0");
  argv0.args[0] = "NAME";
  std::ifstream hostname("/etc/hostname", std::ios::binary);
  const std::string host{std::istreambuf_iterator<char>(hostname), std::istreambuf_iterator<char>()};
  const std::vector<Row> rows = {
      {"input bytes, both outputs, exit status", with_input, std::string("line 1\r\nline 2\0x", 16), "err\n", 3},
      {"no input is /dev/null", no_input, "0\n", "", 0},
      {"input from a file", file_input, host, "", 0},
      {"input from the caller's descriptor", pipe_input, "piped\n", "", 0},
      {"the environment given whole", env, "1-two\n", "", 0},
      {"argv[0] as given", argv0, "NAME\n", "", 0},
      {"a signal shows as 128 + its number", shell("kill -TERM $$"), "", "", 128 + 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = launch(row.run);
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.out, row.out);
    EXPECT_EQ(o.err, row.err);
    EXPECT_EQ(o.code(), row.code);
    EXPECT_GT(o.peak_kib, 0);
  }
  ::close(pipe_fds[0]);

  // Standard output to the caller's descriptor: nothing captured, the bytes in the caller's pipe.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Launch live = shell("echo live; echo err >&2");
  live.output_fd = pipe_fds[1];
  const Outcome o = launch(live);
  ::close(pipe_fds[1]);
  std::string got(16, '\0');
  const ssize_t n = ::read(pipe_fds[0], got.data(), got.size());
  ::close(pipe_fds[0]);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(o.failure, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "err\n");
  EXPECT_EQ(got, "live\n");
}

TEST(Launch, FolderLimitsAndClosedStreams) {
  std::string tmpl = (fs::temp_directory_path() / "telmir-launch-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;

  Launch cwd = shell("pwd");
  cwd.cwd = dir;
  EXPECT_EQ(launch(cwd).out, dir.string() + "\n");

  // A file-size limit: the write past it fails (SIGXFSZ ignored) and the file keeps the bytes below it; the
  // captured output is not bound by it.
  Launch full = shell("printf 0123456789 > F; echo status $?; head -c 5000 /dev/zero | tr '\\0' x");
  full.cwd = dir;
  full.fsize = 4;
  const Outcome f = launch(full);
  EXPECT_EQ(f.code(), 0) << f.describe();
  EXPECT_EQ(f.out.substr(0, 9), "status 1\n");
  EXPECT_EQ(f.out.size(), 9U + 5000U);
  EXPECT_EQ(fs::file_size(dir / "F"), 4U);
  full.fsize_signal = true;
  EXPECT_EQ(launch(full).code(), 128 + 25) << "SIGXFSZ at its default action";

  Launch unread = shell("head -c 1000000 /dev/zero");
  unread.stdout_unread = true;
  EXPECT_EQ(launch(unread).code(), 128 + 13) << "SIGPIPE: the reader of standard output has gone";

  Launch closed = shell("echo out || echo closed >&2");
  closed.stdout_closed = true;
  const Outcome c = launch(closed);
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("closed"), std::string::npos) << c.err;

  fs::remove_all(dir);
}

TEST(Launch, SafetyNets) {
  // Something left running in the program's session keeps its output open: it is ended when the program ends.
  const auto start = std::chrono::steady_clock::now();
  const Outcome left = launch(shell("sleep 1000 & echo done"));
  EXPECT_EQ(left.out, "done\n");
  EXPECT_EQ(left.code(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  Launch hung = shell("exec sleep 1000");
  hung.timeout = std::chrono::milliseconds(300);
  const Outcome h = launch(hung);
  EXPECT_TRUE(h.timed_out) << h.describe();
  EXPECT_EQ(h.signal, 9);

  Launch runaway = shell("exec yes");
  runaway.capture_limit = 1 << 20;
  const Outcome r = launch(runaway);
  EXPECT_NE(r.failure.find("MiB of output"), std::string::npos) << r.describe();

  Launch none;
  none.program = "/no/such/program";
  const Outcome missing = launch(none);
  EXPECT_NE(missing.failure.find("execve"), std::string::npos) << missing.describe();
  EXPECT_EQ(missing.code(), 127);
}

}  // namespace
