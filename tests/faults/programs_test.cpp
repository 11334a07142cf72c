// The start of every program, driven through the real binaries: closed
// standard streams, a file-size limit with SIGXFSZ at its default action, an
// address-space limit, and --help / --version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"

namespace faults {
namespace {

const std::string kOldLog = " \r\n \r\n RECORDS OF AN EARLIER RUN\r\n";

std::string bin(std::string_view program) {
  const char* dir = std::getenv("TELMIR_BIN");
  return std::string(dir != nullptr ? dir : TELMIR_BIN) + "/" + std::string(program);
}

void mkimage(const Workdir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(TELMIR_TESTS_DIR) + "/mkimage");
  const Result r = run(args, dir.path(), "");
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
  for (const Closed closed : {Closed{"stdout", true, false}, Closed{"stderr", false, true}, Closed{"both", true, true}}) {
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

}  // namespace
}  // namespace faults
