// The start of every program, driven through the real binaries: closed
// standard streams, a file-size limit with SIGXFSZ at its default action, an
// address-space limit, and --help / --version.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "imgio/program.hpp"
#include "run.hpp"

namespace faults {
namespace {

const std::string kOldLog = " \r\n \r\n RECORDS OF AN EARLIER RUN\r\n";

std::string bin(std::string_view program) { return program_path(program); }

void mkimage(const Workdir& dir, std::vector<std::string> args) {
  const Result r = make_image(dir, std::move(args));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

/// Every file of the folder by name, with the date and time fields of the
/// log and the report masked.
std::map<std::string, std::string> folder(const Workdir& dir) {
  static const std::regex date(R"(\d\d/\d\d/\d\d\d\d)");
  static const std::regex time(R"(\d\d:\d\d:\d\d)");
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string bytes = read_file(entry.path());
    const std::string name = entry.path().filename().string();
    if (name == "TELMIR.LOG" || name == "GRAYTABL.OUT")
      bytes = std::regex_replace(std::regex_replace(bytes, date, "MM/DD/YYYY"), time, "HH:MM:SS");
    files[name] = bytes;
  }
  return files;
}

struct Program {
  const char* name;
  std::vector<std::string> prefix;  // what runs before the program (an environment)
  const char* answers;
};

/// One run of each program that creates, appends and rewrites what it does
/// in a normal run: the new image and the log of rerow, the raw copy of
/// nohead, the report of histogram, the header write-back of fcbedit, the
/// snapshot picture of the display programs.
const std::vector<Program>& programs() {
  static const std::vector<Program> rows = {
      {"rerow", {}, "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n1\n1\n2\n"},
      {"nohead", {}, "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n"},
      {"histogram", {}, "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n"},
      {"fcbedit", {}, "IN.IMG\n13\n3\n0\n"},
      {"grayshow", {"/usr/bin/env", "TELMIR_DISPLAY=snapshot:out.png"}, "BAND\n\r"},
      {"rgbshow", {"/usr/bin/env", "TELMIR_DISPLAY=snapshot:out.png"}, "BAND\nBAND\nBAND\n\r"},
  };
  return rows;
}

std::vector<std::string> command(const Program& p, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = p.prefix;
  argv.push_back(bin(p.name));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void fixture(const Workdir& dir) {
  mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "101", "--lines", "5"});
  mkimage(dir, {"BAND", "--bits", "8", "--pixels", "640", "--lines", "3"});
  write_file(dir / "TELMIR.LOG", kOldLog);
}

// A closed standard output or error must not become a file of the run: the
// image reopened for fcbedit's write-back, the log, the report or a new
// image would otherwise receive the screen (or the FCB table) at descriptor
// 1 or 2. Every file of the folder ends exactly as after the same run with
// the screen open.
TEST(ProgramsStart, ClosedStandardStreamsLeaveEveryFileAsAnOpenScreenDoes) {
  struct Closed {
    const char* what;
    bool out;
    bool err;
  };
  for (const Closed closed :
       {Closed{"stdout", true, false}, Closed{"stderr", false, true}, Closed{"both", true, true}}) {
    for (const Program& p : programs()) {
      SCOPED_TRACE(std::string(p.name) + " with closed " + closed.what);
      Workdir open_dir;
      Workdir closed_dir;
      fixture(open_dir);
      fixture(closed_dir);
      const Result screen = run(command(p), open_dir.path(), p.answers);
      ASSERT_EQ(screen.status, 0) << screen.out << screen.err;
      Limits limits;
      limits.stdout_closed = closed.out;
      limits.stderr_closed = closed.err;
      const Result r = run(command(p), closed_dir.path(), p.answers, limits);
      EXPECT_EQ(r.status, 0);
      if (!closed.out) {
        EXPECT_EQ(r.out, screen.out);
      }
      const auto expected = folder(open_dir);
      const auto got = folder(closed_dir);
      for (const auto& [name, bytes] : expected) {
        ASSERT_EQ(got.count(name), 1u) << name << " missing";
        EXPECT_TRUE(got.at(name) == bytes) << name << " differs from the run with the screen open";
      }
      EXPECT_EQ(got.size(), expected.size()) << "a file more than with the screen open";
    }
  }
}

// Under a file-size limit the write that crosses it fails with EFBIG and is
// reported as a failed write: with SIGXFSZ at its default action (which would
// kill the process) the run ends exactly as with the signal ignored, the
// same screen, status and files.
TEST(ProgramsStart, FileSizeLimitIsAFailedWriteNotASignal) {
  struct Row {
    const char* program;
    const char* answers;
    long long fsize;
    const char* shown;  // what the screen shows of the failed write
  };
  const std::vector<Row> rows = {
      {"rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", 1300, "DISKIO:ERROR ON FILE OUT.IMG"},
      {"rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", 600, "DISKIO:ERROR ON FILE OUT.IMG"},
      {"nohead", "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", 1250, "SCANLINES WRITTEN =          12\r\n"},
      {"histogram", "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n", 1024, "WRITE on unit 3: File too large"},
      {"histogram", "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n", 3000, "WRITE on unit 3: File too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " fsize=" + std::to_string(row.fsize));
    std::map<std::string, std::string> files[2];
    Result results[2];
    for (int dflt = 0; dflt < 2; ++dflt) {
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
      Limits limits;
      limits.fsize = row.fsize;
      limits.fsize_signal = dflt == 1;
      results[dflt] = run({bin(row.program)}, dir.path(), row.answers, limits);
      files[dflt] = folder(dir);
    }
    EXPECT_EQ(results[1].status, results[0].status) << "153 is death by SIGXFSZ";
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_TRUE(files[1] == files[0]) << "the files differ";
    EXPECT_NE(results[0].out.find(row.shown), std::string::npos) << results[0].out;
  }
}

// Memory runs out (an address-space limit of 6 MiB): the program ends with
// its run's usual end or with one line on standard error and the failure
// status 2, never an abort, and the input is unchanged.
TEST(ProgramsStart, OutOfMemoryIsOneLineAndStatus2NotAnAbort) {
  Limits limits;
  limits.address_space = 6144LL * 1024;
  {
    // A sanitizer build needs far more address space than the limit to start at all.
    Workdir probe;
    const Result r = run({bin("rerow")}, probe.path(), "", limits);
    if (r.status == 127 || r.err.find("Sanitizer") != std::string::npos)
      GTEST_SKIP() << "the programs do not start under the limit: " << r.err.substr(0, 200);
  }
  struct Row {
    const char* program;
    const char* answers;
    const char* normal_end;
  };
  const std::vector<Row> rows = {
      {"rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n1\n1\n2\n", "NORMAL COMPLETION\r\n"},
      {"nohead", "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", "Stop - Program terminated.\r\n"},
      {"histogram", "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n", "HISTOGRAM\r\n"},
      {"fcbedit", "IN.IMG\n13\n3\n0\n", "Stop - Program terminated.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "101", "--lines", "5"});
    const std::string input = read_file(dir / "IN.IMG");
    const Result r = run({bin(row.program)}, dir.path(), row.answers, limits);
    if (r.status == 2) {
      EXPECT_EQ(r.err, std::string(row.program) + ": out of memory (the run was stopped)\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string end = row.normal_end;
      EXPECT_TRUE(r.out.size() >= end.size() && r.out.substr(r.out.size() - end.size()) == end) << r.out;
    }
    if (std::string_view(row.program) != "fcbedit") {
      EXPECT_TRUE(read_file(dir / "IN.IMG") == input);
    }
  }
}

// --help and --version as the only argument: the text on standard output,
// status 0, and nothing created, opened for writing or appended (no log, no
// report) in an empty folder.
TEST(ProgramsStart, HelpAndVersionCreateNothing) {
  static const std::regex version_line(R"([a-z]+ [0-9]+\.[0-9]+\.[0-9]+\n)");
  for (const Program& p : programs()) {
    for (const std::string arg : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(p.name) + " " + arg);
      Workdir dir;
      const Result r = run(command(p, {arg}), dir.path(), p.answers);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(fs::is_empty(dir.path())) << "something was created";
      const std::string name = p.name;
      if (arg == "--version") {
        EXPECT_TRUE(std::regex_match(r.out, version_line)) << r.out;
        EXPECT_EQ(r.out.substr(0, name.size() + 1), name + " ");
      } else {
        EXPECT_EQ(r.out.substr(0, 7 + name.size()), "Usage: " + name) << r.out;
        const std::string last = "See the manual page " + name + "(1).\n";
        EXPECT_TRUE(r.out.size() > last.size() && r.out.substr(r.out.size() - last.size()) == last) << r.out;
      }
    }
  }
}

// Any other use of the arguments keeps its meaning under the blank-name rule
// (each of fcbedit's two opens of a blank name takes the next argument): a
// file named --help is reached as ./--help, and --help beside another
// argument is a file name.
TEST(ProgramsStart, OtherArgumentsStayFileNames) {
  struct Row {
    std::vector<std::string> args;
    const char* answers;
    bool edits;  // the table of the file named --help is shown and written back
  };
  const std::vector<Row> rows = {
      {{"./--help"}, "\n./--help\n0\n", true},
      {{"--help", "--help"}, "\n0\n", true},
      {{"--version", "--help"}, "\n0\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "101", "--lines", "5"});
    fs::rename(dir / "IN.IMG", dir / "--help");
    const std::string image = read_file(dir / "--help");
    std::vector<std::string> argv = {bin("fcbedit")};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const Result r = run(argv, dir.path(), row.answers);
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
    EXPECT_EQ(r.out.find("FCB(1)  = ") != std::string::npos, row.edits) << r.out;
    EXPECT_EQ(r.out.find("Runtime error: OPEN on unit 10") == std::string::npos, row.edits) << r.out;
    EXPECT_EQ(r.status, row.edits ? 0 : 2);
    EXPECT_TRUE(read_file(dir / "--help") == image);
  }
}

/// A program of the build running beside the test through the tests' launcher (on a thread of its own), its
/// standard input and output pipes held by the test, so that a dialogue can be stopped at a question while another
/// run starts.
class Dialogue {
 public:
  Dialogue(const std::vector<std::string>& argv, const fs::path& dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("pipe");
    }
    to_ = in[1];
    from_ = out[0];
    telmir_test::Launch l;
    l.program = argv[0];
    l.args = argv;
    l.cwd = dir;
    l.input_fd = in[0];
    l.output_fd = out[1];
    // The launcher's ends close once the program has ended, and with them the screen's pipe.
    runner_ = std::thread([this, l, in_end = in[0], out_end = out[1]] {
      outcome_ = telmir_test::launch(l);
      ::close(in_end);
      ::close(out_end);
    });
  }
  ~Dialogue() {
    // The end of the input and a broken screen end a program still waiting on a question.
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (runner_.joinable()) runner_.join();
  }
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  void type(std::string_view answers) {
    ASSERT_EQ(::write(to_, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  }
  /// Reads the screen until it ends with `text` (a question waiting for its
  /// answer); false at the end of the output or after a generous bound.
  bool wait_for(std::string_view text) {
    char chunk[4096];
    while (screen_.size() < text.size() || screen_.compare(screen_.size() - text.size(), text.size(), text) != 0) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      screen_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  /// Ends the input, reads the rest of the screen and returns the exit status.
  int finish() {
    ::close(std::exchange(to_, -1));
    char chunk[4096];
    for (ssize_t n; (n = ::read(from_, chunk, sizeof chunk)) > 0;) screen_.append(chunk, static_cast<std::size_t>(n));
    runner_.join();
    return outcome_.code();
  }
  const std::string& screen() const { return screen_; }

 private:
  int to_ = -1;
  int from_ = -1;
  std::string screen_;
  telmir_test::Outcome outcome_;
  std::thread runner_;
};

// Two fcbedit runs on one file: while the first holds it (from its read of
// the header to its write-back), a second run is refused at once with the
// run-time error report for OPEN and changes nothing; the first run's edit
// is written back whole, and once it has ended the file can be edited again.
// The name the second run reaches the file by does not matter.
TEST(ProgramsFcbedit, SecondRunOnAHeldFileIsRefusedAtOnce) {
  const std::string kQuestion = "FCB(#) TO CHANGE:   <1-25>;   [0 TO END] = ";
  const std::string kRefused =
      "FILENAME = Runtime error: OPEN on unit 10: Resource temporarily unavailable (status 11): another fcbedit run "
      "is editing this file\r\n";
  for (const char* second_name : {"IN.IMG", "./IN.IMG", "LINK.IMG"}) {
    SCOPED_TRACE(second_name);
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "2"});
    fs::create_symlink("IN.IMG", dir / "LINK.IMG");
    const std::string before = read_file(dir / "IN.IMG");

    Dialogue first({bin("fcbedit")}, dir.path());
    first.type("IN.IMG\n");
    ASSERT_TRUE(first.wait_for(kQuestion)) << first.screen();

    const Result second = run({bin("fcbedit")}, dir.path(), std::string(second_name) + "\n2\n5\n0\n");
    EXPECT_EQ(second.out, kRefused);
    EXPECT_EQ(second.status, 2);
    EXPECT_TRUE(read_file(dir / "IN.IMG") == before) << "the refused run changed the file";

    first.type("13\n7\n");
    ASSERT_TRUE(first.wait_for(kQuestion)) << first.screen();
    first.type("0\n");
    EXPECT_EQ(first.finish(), 0) << first.screen();
    std::string edited = before;
    edited.replace(48, 4, std::string("\x07\0\0\0", 4));  // FCB(13) = 7
    EXPECT_TRUE(read_file(dir / "IN.IMG") == edited) << "the first run's edit";

    const Result third = run({bin("fcbedit")}, dir.path(), std::string(second_name) + "\n0\n");
    EXPECT_EQ(third.status, 0) << third.out;
    EXPECT_TRUE(read_file(dir / "IN.IMG") == edited);
  }
}

// fcbedit edits regular image files only: a FIFO (it would hang the open and
// the read of the header) and a folder are refused at once by the open, with
// the run-time error report naming OPEN, and nothing else happens.
TEST(ProgramsFcbedit, AFifoOrAFolderIsRefusedAtTheOpen) {
  struct Row {
    const char* what;
    void (*make)(const fs::path&);
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Illegal seek (status 29): not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Workdir dir;
    row.make(dir / "IN.IMG");
    const Result r = run({bin("fcbedit")}, dir.path(), "IN.IMG\n13\n3\n0\n");
    EXPECT_EQ(r.out, std::string("FILENAME = Runtime error: OPEN on unit 10: ") + row.reason + "\r\n");
    EXPECT_EQ(r.status, 2);
  }
}

// ------------------------------------------------------------ in process

/// True when `fd` is open on /dev/null.
bool on_dev_null(int fd) {
  struct stat got {
  }, null{};
  return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null) == 0 && got.st_rdev == null.st_rdev &&
         S_ISCHR(got.st_mode);
}

bool ignored(int sig) {
  struct sigaction now {};
  return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// Each combination of closed standard descriptors is opened on /dev/null
// before anything else can take those numbers, an open one is left as it is,
// and the signals of a full file and a gone reader are ignored.
TEST(ProgramsStartProcess, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  for (int closed = 1; closed < 8; ++closed) {
    SCOPED_TRACE("closed mask " + std::to_string(closed));
    EXPECT_EXIT(
        {
          const int keep = ::dup(STDERR_FILENO);  // to report from the child
          for (int fd = 0; fd <= 2; ++fd)
            if ((closed & (1 << fd)) != 0) ::close(fd);
          ::signal(SIGXFSZ, SIG_DFL);
          ::signal(SIGPIPE, SIG_DFL);
          imgio::start_process();
          int bad = 0;
          for (int fd = 0; fd <= 2; ++fd)
            if ((closed & (1 << fd)) != 0 && !on_dev_null(fd)) bad |= 1 << fd;
          if (!ignored(SIGXFSZ) || !ignored(SIGPIPE)) bad |= 8;
          // The next file opened gets a number above the standard three.
          const int next = ::open("/dev/null", O_RDONLY);
          if (next <= 2) bad |= 16;
          if (bad != 0) (void)!::write(keep, "start_process left a fault\n", 27);
          std::_Exit(bad);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

[[noreturn]] void throw_runtime() { throw std::runtime_error("the disk\nis on fire"); }
void noexcept_wrapper() noexcept { throw_runtime(); }

// An exception escaping a program's body is one line on standard error (its
// control characters shown as '?') and the failure status, whatever it is.
TEST(ProgramsGuardedMain, AnEscapedExceptionIsOneLineAndTheFailureStatus) {
  struct Row {
    int (*body)(int, char**);
    const char* line;
  };
  const std::vector<Row> rows = {
      {[](int, char**) -> int { throw std::bad_alloc(); }, "prog: out of memory (the run was stopped)\n"},
      {[](int, char**) -> int { throw_runtime(); }, "prog: the disk?is on fire\n"},
      {[](int, char**) -> int { throw 42; }, "prog: unexpected internal failure (the run was stopped)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    ::testing::internal::CaptureStderr();
    const int status = imgio::guarded_main("prog", 7, row.body, 0, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
    EXPECT_EQ(status, 7);
  }
  EXPECT_EQ(imgio::guarded_main(
                "prog", 7, [](int argc, char**) { return argc + 40; }, 2, nullptr),
            42)
      << "a body that returns gives its own status";
}

// An exception that would end the process through std::terminate (thrown
// through a noexcept function) gets the same line and status, not an abort.
TEST(ProgramsGuardedMain, TerminateIsTheFailureStatusNotAnAbort) {
  EXPECT_EXIT(imgio::guarded_main(
                  "prog", 7,
                  [](int, char**) -> int {
                    noexcept_wrapper();
                    return 0;
                  },
                  0, nullptr),
              ::testing::ExitedWithCode(7), "prog: unexpected internal failure \\(the run was stopped\\)");
}

}  // namespace
}  // namespace faults
