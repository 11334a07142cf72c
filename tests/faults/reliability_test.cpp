// What every program and tool promises whatever its environment, driven
// through the real binaries: closed standard streams for the companion tools,
// a FIFO under every name a run opens, a typed name holding a NUL byte,
// control characters in a stored name, the answer +-1, a file-size limit
// with SIGXFSZ at its default action for the tools, and a log whose lock
// another process holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run.hpp"

namespace faults {
namespace {

using namespace std::string_literals;

std::string bin(std::string_view program) { return program_path(program); }

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void mkimage(const Workdir& dir, std::vector<std::string> args) {
  const Result r = make_image(dir, std::move(args));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

std::string masked(std::string s) {
  static const std::regex date(R"(\d\d/\d\d/\d\d\d\d)");
  static const std::regex time(R"(\d\d:\d\d:\d\d)");
  return std::regex_replace(std::regex_replace(s, date, "MM/DD/YYYY"), time, "HH:MM:SS");
}

/// Every entry of the folder by name: a file's bytes (the log and the report
/// with dates and times masked), or what kind of entry it is.
std::map<std::string, std::string> folder(const Workdir& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_fifo()) {
      entries[name] = "<fifo>";
    } else {
      std::string bytes = read_file(entry.path());
      entries[name] = name == "TELMIR.LOG" || name == "GRAYTABL.OUT" ? masked(bytes) : bytes;
    }
  }
  return entries;
}

/// The names of the entries that differ between two folders: other bytes,
/// or found in one of them only.
std::vector<std::string> differing(const std::map<std::string, std::string>& want,
                                   const std::map<std::string, std::string>& got) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end())
      names.push_back(name + " (missing)");
    else if (it->second != bytes)
      names.push_back(name);
  }
  for (const auto& entry : got) {
    if (!want.contains(entry.first)) names.push_back(entry.first + " (more)");
  }
  return names;
}

std::vector<std::string> command(std::string_view program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {bin(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool built(std::string_view program) { return fs::exists(bin(program)); }

// IN.IMG: 640 8-bit pixels, 12 scanlines, every pixel of scanline 6 far from
// the equal scanlines around it (a bad line findbad reports); PIC.png: it as
// a PNG; the log of an earlier run.
void tool_fixture(const Workdir& dir) {
  mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "12", "--pattern",
                "rows:10,10,10,10,10,200,10,10,10,10,10,10"});
  const Result png = run(command("img2png", {"IN.IMG", "PIC.png"}), dir.path(), "");
  ASSERT_EQ(png.status, 0) << png.err;
  write_file(dir / "TELMIR.LOG", " \r\n RECORDS OF AN EARLIER RUN\r\n");
}

struct ToolRun {
  const char* program;
  std::vector<std::string> args;
};

// Each tool once as it creates its outputs, and twice as it fails: its own
// files never get descriptor 1 or 2, and its failure message going nowhere
// changes neither its status nor any file.
const std::vector<ToolRun>& tool_runs() {
  static const std::vector<ToolRun> rows = {
      {"imginfo", {"IN.IMG"}},
      {"imginfo", {"--json", "IN.IMG", "NOPE.IMG"}},
      {"mkvrt", {"IN.IMG"}},
      {"mkvrt", {"-o", "RGB.vrt", "--rgb", "IN.IMG", "IN.IMG", "IN.IMG"}},
      {"img2png", {"IN.IMG", "OUT.png"}},
      {"img2png", {"NOPE.IMG", "OUT.png"}},
      {"png2img", {"PIC.png", "OUT.IMG"}},
      {"png2img", {"PIC.png", "IN.IMG"}},  // exists: refused
      {"findbad", {"-a", "ANS", "IN.IMG"}},
      {"findbad", {"--json", "IN.IMG"}},
      {"imgstat", {"--plot", "P.png", "--json", "IN.IMG"}},
      {"imgstat", {"--csv", "IN.IMG"}},
  };
  return rows;
}

TEST(ReliabilityStart, ToolsWithClosedStandardStreamsLeaveEveryFileAsAnOpenScreenDoes) {
  if (!built("img2png")) GTEST_SKIP() << "a build without libpng has no img2png";
  // Bit 1: standard output closed; bit 2: standard error closed.
  for (const int closed : {1, 2, 3}) {
    const char* what = closed == 1 ? "stdout" : closed == 2 ? "stderr" : "both";
    for (const ToolRun& t : tool_runs()) {
      SCOPED_TRACE(std::string(t.program) + " " + t.args.front() + " with closed " + what);
      Workdir open_dir;
      Workdir closed_dir;
      ASSERT_NO_FATAL_FAILURE(tool_fixture(open_dir));
      ASSERT_NO_FATAL_FAILURE(tool_fixture(closed_dir));
      const Result screen = run(command(t.program, t.args), open_dir.path(), "");
      Limits limits;
      limits.stdout_closed = (closed & 1) != 0;
      limits.stderr_closed = (closed & 2) != 0;
      const Result r = run(command(t.program, t.args), closed_dir.path(), "", limits);
      EXPECT_EQ(r.status, screen.status) << r.err;
      if (!limits.stdout_closed) {
        EXPECT_EQ(r.out, screen.out);
      }
      if (!limits.stderr_closed) {
        EXPECT_EQ(r.err, screen.err);
      }
      EXPECT_EQ(differing(folder(open_dir), folder(closed_dir)), std::vector<std::string>{})
          << "entries that differ from the run with the screen open";
    }
  }
}

// A closed standard input: the keyboard is at its end, as with an empty
// input, and no file of the run takes descriptor 0 (a log holding answers
// would otherwise be read as the dialogue).
TEST(ReliabilityStart, ClosedStandardInputIsAnEmptyKeyboard) {
  const std::string answers_in_log = "IN.IMG\r\n0,0,0\r\n0,0,0\r\nOUT.IMG\r\n0\r\n0\r\n";
  for (const char* program : {"rerow", "nohead", "histogram", "fcbedit", "grayshow", "rgbshow"}) {
    SCOPED_TRACE(program);
    Workdir empty_dir;
    Workdir closed_dir;
    Result results[2];
    for (int closed = 0; closed < 2; ++closed) {
      const Workdir& dir = closed == 1 ? closed_dir : empty_dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "3"});
      write_file(dir / "TELMIR.LOG", answers_in_log);
      std::vector<std::string> argv = {"/bin/sh", "-c", closed == 1 ? "exec \"$0\" \"$@\" <&-" : "exec \"$0\" \"$@\"",
                                       bin(program), "IN.IMG"};
      results[closed] = run(argv, dir.path(), "");
    }
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(differing(folder(empty_dir), folder(closed_dir)), std::vector<std::string>{});
  }
}

// A standard output that cannot take the report (a full device): every tool
// that writes its report there (its --help and --version text too) fails
// with status 1 and a message on standard error that names the standard
// output, never status 0 with the report lost.
TEST(ReliabilityStart, ToolsWhoseReportCannotBeWrittenFail) {
  if (!built("img2png")) GTEST_SKIP() << "a build without libpng has no img2png";
  const std::vector<ToolRun> rows = {
      {"imginfo", {"IN.IMG"}},
      {"imginfo", {"--json", "IN.IMG"}},
      {"mkvrt", {"-o", "-", "IN.IMG"}},
      {"img2png", {"IN.IMG", "-"}},
      {"findbad", {"IN.IMG"}},
      {"findbad", {"--json", "IN.IMG"}},
      {"findbad", {"-a", "ANS", "IN.IMG"}},
      {"imgstat", {"IN.IMG"}},
      {"imgstat", {"--json", "IN.IMG"}},
      {"imgstat", {"--csv", "IN.IMG"}},
      {"imginfo", {"--help"}},
      {"mkvrt", {"--version"}},
      {"findbad", {"--help"}},
  };
  for (const ToolRun& t : rows) {
    SCOPED_TRACE(std::string(t.program) + " " + t.args.front());
    Workdir dir;
    ASSERT_NO_FATAL_FAILURE(tool_fixture(dir));
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    const std::vector<std::string> tool = command(t.program, t.args);
    argv.insert(argv.end(), tool.begin(), tool.end());
    const Result r = run(argv, dir.path(), "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, std::string(t.program) + ": ") && has(r.err, "standard output")) << r.err;
  }
}

// ---- A FIFO where a file is expected.

struct FifoRow {
  int line;
  const char* program;
  std::vector<std::string> args;
  std::string answers;
  std::string shown;  // on the screen (standard output), or on standard error for the tools
  int status;
  bool replaced;  // --force: the FIFO is removed and the output made in its place
};

/// Runs `row` with F a FIFO in a fixture folder; `peer` holds the FIFO's
/// other end open for the whole run (the open itself then succeeds).
void expect_fifo_refused(const FifoRow& row, bool peer) {
  Workdir dir;
  ASSERT_NO_FATAL_FAILURE(tool_fixture(dir));
  const std::string log = read_file(dir / "TELMIR.LOG");
  ASSERT_EQ(::mkfifo((dir / "F").c_str(), 0666), 0);
  const int held = peer ? ::open((dir / "F").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
  ASSERT_EQ(held >= 0, peer);
  telmir_test::Launch l;
  l.program = bin(row.program);
  l.args = command(row.program, row.args);
  l.cwd = dir.path();
  l.input = row.answers;
  l.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "TELMIR_DISPLAY=snapshot:SNAP.png"};
  // A safety net only: an open that waited for the FIFO's other end would hang the run.
  l.timeout = std::chrono::seconds(20);
  const telmir_test::Outcome o = telmir_test::launch(l);
  if (held >= 0) ::close(held);
  EXPECT_FALSE(o.timed_out) << "the run hung";
  EXPECT_EQ(o.code(), row.status) << o.describe() << "\n" << o.out << o.err;
  EXPECT_TRUE(has(o.out, row.shown) || has(o.err, row.shown)) << "screen:\n" << o.out << "\nerror:\n" << o.err;
  EXPECT_EQ(fs::is_fifo(dir / "F"), !row.replaced);
  EXPECT_TRUE(read_file(dir / "TELMIR.LOG").starts_with(log));
}

// Every file name a program or tool opens, named by a FIFO: refused at once
// with the program's own open error and status 29 (ESPIPE, not a regular
// file), or, for an output that must not exist, its own refusal; the display
// programs take a FIFO without writer as an empty band. The log and the
// report as FIFOs, and the tools' inputs, have their own tests.
TEST(ReliabilityFifos, EveryNameARunOpensIsRefusedAtOnceAsAFifo) {
  if (!built("img2png")) GTEST_SKIP() << "a build without libpng has no img2png";
  const std::string diskio_open = "\r\nDISKIO: OPEN ERROR =  29\r\nDISKIO:ERROR ON FILE F               \r\n";
  const std::string diskio_create = "DISKIO: CREATE ERROR =  29\r\nDISKIO:ERROR ON FILE F               \r\n";
  const std::string window = "IN.IMG\n0,0,0\n0,0,0\n";
  const std::string exits = "          3\r\nSTOPPED AT ERROR - EXIT SUBROUTINE\r\n";
  const std::vector<FifoRow> rows = {
      // The input image of each DISKIO program.
      {__LINE__, "histogram", {}, "F\n", diskio_open + exits, 0, false},
      {__LINE__, "rerow", {}, "F\n", diskio_open + exits, 0, false},
      {__LINE__, "nohead", {}, "F\n", diskio_open + exits, 0, false},
      // The outputs of rerow and nohead.
      {__LINE__, "rerow", {}, window + "F\n0\n0\n", diskio_create, 0, false},
      {__LINE__, "nohead", {}, window + "F\n", "NOHEAD: CREATE ERROR =  29 ON FILE F\r\n" + exits, 0, false},
      // fcbedit's image.
      {__LINE__,
       "fcbedit",
       {},
       "F\n0\n",
       "FILENAME = Runtime error: OPEN on unit 10: Illegal seek (status 29): not a regular file\r\n",
       2,
       false},
      // The tools' outputs: an existing name is refused; --force removes the FIFO and writes a file in its place.
      {__LINE__, "img2png", {"IN.IMG", "F"}, "", "F", 1, false},
      {__LINE__, "img2png", {"--force", "IN.IMG", "F"}, "", "", 0, true},
      {__LINE__, "png2img", {"PIC.png", "F"}, "", "F", 1, false},
      {__LINE__, "png2img", {"--force", "PIC.png", "F"}, "", "", 0, true},
      {__LINE__, "mkvrt", {"-o", "F", "IN.IMG"}, "", "F", 1, false},
      {__LINE__, "mkvrt", {"--force", "-o", "F", "IN.IMG"}, "", "", 0, true},
      {__LINE__, "findbad", {"-a", "F", "IN.IMG"}, "", "F", 1, false},
      {__LINE__, "findbad", {"--force", "-a", "F", "IN.IMG"}, "", "", 0, true},
      {__LINE__, "imgstat", {"--plot", "F", "IN.IMG"}, "", "F", 1, false},
      {__LINE__, "imgstat", {"--force", "--plot", "F", "IN.IMG"}, "", "", 0, true},
  };
  for (const FifoRow& row : rows) {
    for (const bool peer : {false, true}) {
      SCOPED_TRACE("row at line " + std::to_string(row.line) + (peer ? ", its other end held open" : ""));
      expect_fifo_refused(row, peer);
    }
  }
  // The display programs read bands as streams: a FIFO without writer is an empty band, the run ends by itself.
  for (const FifoRow& row : {FifoRow{__LINE__, "rgbshow", {}, "F\nF\nF\n\r", "", 0, false},
                             FifoRow{__LINE__, "grayshow", {}, "F\n\r", "", 0, false}}) {
    SCOPED_TRACE(row.program);
    expect_fifo_refused(row, false);
  }
}

// ---- Typed names.

// A typed name holding a NUL byte is an invalid name (EINVAL, 22) through
// that open's own error path: the part before the NUL is never used, no
// file is created, and the byte is shown as '?' where the name is echoed.
TEST(ReliabilityNames, ANulByteInATypedNameIsAnInvalidName) {
  const std::string window = "IN.IMG\n0,0,0\n0,0,0\n";
  const std::string open_error = "\r\nDISKIO: OPEN ERROR =  22\r\nDISKIO:ERROR ON FILE IN.IMG?X        \r\n";
  struct Row {
    int line;
    const char* program;
    std::string answers;
    std::string shown;
    int status;
  };
  const std::vector<Row> rows = {
      {__LINE__, "fcbedit", "IN.IMG\0X\n13\n9\n0\n"s, "FILENAME = Runtime error: OPEN on unit 10: Invalid argument\r\n",
       2},
      {__LINE__, "histogram", "IN.IMG\0X\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n"s, open_error, 0},
      {__LINE__, "rerow", "IN.IMG\0X\n0,0,0\n0,0,0\nNEW.IMG\n0\n0\n"s, open_error, 0},
      {__LINE__, "nohead", "IN.IMG\0X\n0,0,0\n0,0,0\nOUT.RAW\n"s, open_error, 0},
      {__LINE__, "rerow", window + "NEW.IMG\0.BAK\n0\n0\n"s,
       "DISKIO: CREATE ERROR =  22\r\nDISKIO:ERROR ON FILE NEW.IMG?.BAK    \r\n", 0},
      {__LINE__, "nohead", window + "OUT.RAW\0.BAK\n"s, "NOHEAD: CREATE ERROR =  22 ON FILE OUT.RAW?.BAK\r\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row at line " + std::to_string(row.line) + ": " + row.program);
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "3"});
    const std::string image = read_file(dir / "IN.IMG");
    const Result r = run({bin(row.program)}, dir.path(), row.answers);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out, row.shown)) << r.out;
    EXPECT_FALSE(has(r.out, "\0"s)) << "the typed name echoed raw: a NUL byte on the screen";
    EXPECT_TRUE(read_file(dir / "IN.IMG") == image);
    for (const char* made : {"NEW.IMG", "OUT.RAW", "IN.IMG?X", "X"}) {
      EXPECT_FALSE(fs::exists(dir / made)) << made;
    }
  }
}

// ---- Answers.

// An integer answer is an optional sign and digits: +-1 is refused like --1
// (the same report, its own text echoed), wherever an integer is asked for;
// -1 and +1 are integers.
TEST(ReliabilityAnswers, PlusMinusOneIsRefusedLikeMinusMinusOne) {
  struct Row {
    int line;
    const char* program;
    std::string before;  // the answers before the one tried
    std::string after;   // what follows it when it is accepted
  };
  const std::vector<Row> rows = {
      {__LINE__, "histogram", "IN.IMG\n", ",1,0\n0,0,0\nT\n0,255\n1\nn\n"},
      {__LINE__, "nohead", "IN.IMG\n0,0,0\n", ",1,0\nOUT.RAW\n"},
      {__LINE__, "rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n", "\n0\n"},
      {__LINE__, "fcbedit", "IN.IMG\n", "\n0\n0\n"},
      {__LINE__, "fcbedit", "IN.IMG\n13\n", "\n0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row at line " + std::to_string(row.line) + ": " + row.program);
    std::map<std::string, Result> runs;
    for (const char* answer : {"+-1", "--1", "-+1", "-1", "+1"}) {
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "3"});
      runs[answer] = run({bin(row.program)}, dir.path(), row.before + answer + row.after);
    }
    for (const char* refused : {"+-1", "--1", "-+1"}) {
      SCOPED_TRACE(refused);
      const Result& r = runs[refused];
      EXPECT_EQ(r.status, 2) << r.out;
      const std::string report = "Runtime error: READ on unit 5: '"s + refused + "' is not an integer\r\n";
      EXPECT_TRUE(r.out.ends_with(report)) << r.out;
    }
    std::string as_plus_minus = runs["--1"].out;
    as_plus_minus.replace(as_plus_minus.rfind("'--1'"), 5, "'+-1'");
    EXPECT_EQ(runs["+-1"].out, as_plus_minus);
    for (const char* accepted : {"-1", "+1"}) {
      EXPECT_FALSE(has(runs[accepted].out, "Runtime error: READ on unit 5")) << accepted << "\n" << runs[accepted].out;
    }
  }
}

// ---- Stored names.

void write_at(const fs::path& p, std::size_t at, std::string_view bytes) {
  std::string file = read_file(p);
  file.replace(at, bytes.size(), bytes);
  write_file(p, file);
}

// Bytes 28-43 of the header, the stored name, shown on the screen and in
// the log (and beside the report): every control character (below 32, and
// 127) is shown as '?', so the screen, the log and the report are exactly
// those of a run on an image whose stored name holds '?' in those places. A
// line end in the name never forges a record of its own.
TEST(ReliabilityStoredName, ControlCharactersAreShownAsQuestionMarksOnScreenLogAndReport) {
  const std::string hostile =
      "X\r\n\x1b[2\t\x7f\x01\x1f"
      "FORGED"s;
  const std::string shown = "X???[2????FORGED";
  ASSERT_EQ(hostile.size(), 16u);
  ASSERT_EQ(shown.size(), 16u);
  struct Row {
    const char* program;
    const char* answers;
  };
  for (const Row row :
       {Row{"nohead", "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n"}, Row{"rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n1\n1\n2\n"},
        Row{"histogram", "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\ny\nIN.IMG\n2,1,0\n0,0,0\nU\n0,255\n1\nn\n"}}) {
    SCOPED_TRACE(row.program);
    std::map<std::string, std::string> files[2];
    Result results[2];
    for (int k = 0; k < 2; ++k) {
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "5"});
      write_at(dir / "IN.IMG", 28, k == 0 ? hostile : shown);
      results[k] = run({bin(row.program)}, dir.path(), row.answers);
      files[k] = folder(dir);
      ASSERT_EQ(results[k].status, 0) << results[k].out;
    }
    EXPECT_TRUE(has(results[0].out, shown)) << results[0].out;
    EXPECT_EQ(results[0].out, results[1].out);
    for (const char* name : {"TELMIR.LOG", "GRAYTABL.OUT"}) {
      EXPECT_EQ(files[0].count(name), files[1].count(name)) << name;
      if (files[0].count(name) == 1) {
        EXPECT_EQ(files[0].at(name), files[1].at(name)) << name;
      }
    }
    EXPECT_TRUE(has(files[0].at("TELMIR.LOG"), shown));
  }
}

// ---- Limits.

// Under a file-size limit every tool that writes reports the failed write
// with its message and status 1, exactly as with SIGXFSZ ignored, and leaves
// no file: with SIGXFSZ at its default action it would die (status 153).
TEST(ReliabilityLimits, ToolsUnderAFileSizeLimitReportTheFailedWriteNotDie) {
  if (!built("img2png")) GTEST_SKIP() << "a build without libpng has no img2png";
  struct Row {
    const char* program;
    std::vector<std::string> args;
    long long fsize;
    const char* shown;  // on standard error
  };
  const std::vector<Row> rows = {
      {"png2img", {"PIC.png", "OUT.IMG"}, 1000, "OUT.IMG: cannot write scanline 1"},
      {"png2img", {"PIC.png", "OUT.IMG"}, 7000, "OUT.IMG: cannot write scanline 10"},
      {"img2png", {"IN.IMG", "OUT.png"}, 50, "File too large"},
      {"mkvrt", {"IN.IMG"}, 20, "File too large"},
      {"findbad", {"-a", "ANS", "IN.IMG"}, 10, "File too large"},
      {"imgstat", {"--plot", "P.png", "IN.IMG"}, 100, "File too large"},
  };
  // One run in a fresh fixture: its result and the folder after it.
  const auto limited = [](const Row& row, bool signal_kills, Result& result) {
    Workdir dir;
    tool_fixture(dir);
    Limits limits;
    limits.fsize = row.fsize;
    limits.fsize_signal = signal_kills;
    result = run(command(row.program, row.args), dir.path(), "", limits);
    return folder(dir);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " fsize=" + std::to_string(row.fsize));
    Result results[2];
    const std::map<std::string, std::string> files[2] = {limited(row, false, results[0]),
                                                         limited(row, true, results[1])};
    EXPECT_EQ(results[0].status, 1) << results[0].err;
    EXPECT_EQ(results[1].status, results[0].status) << "153 is death by SIGXFSZ";
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_TRUE(has(results[0].err, row.shown)) << results[0].err;
    EXPECT_EQ(differing(files[0], files[1]), std::vector<std::string>{}) << "as with SIGXFSZ ignored";
    EXPECT_EQ(files[0].size(), 3u) << "IN.IMG, PIC.png and the log only";
  }
}

// png2img's message for a failed write names its reason, as the other
// tools' messages do.
TEST(ReliabilityLimits, Png2ImgNamesTheReasonOfAFailedWrite) {
  if (!built("png2img")) GTEST_SKIP() << "a build without libpng has no png2img";
  Workdir dir;
  ASSERT_NO_FATAL_FAILURE(tool_fixture(dir));
  Limits limits;
  limits.fsize = 1000;
  const Result r = run(command("png2img", {"PIC.png", "OUT.IMG"}), dir.path(), "", limits);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "OUT.IMG: cannot write") && has(r.err, "File too large")) << r.err;
}

// findbad's memory does not grow with the image: 2,000,000 scanlines of 100
// zero bytes (a sparse file) under a 16 MiB address-space limit, where a
// difference kept for every scanline pair would need 16 MB, and 32 MB with
// the copy a median by sorting makes.
TEST(ReliabilityLimits, FindbadOnATallImageKeepsToAFixedMemory) {
  Limits limits;
  limits.address_space = 16LL * 1024 * 1024;
  Workdir dir;
  ASSERT_NO_FATAL_FAILURE(mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "5"}));
  {
    const Result probe = run(command("findbad", {"IN.IMG"}), dir.path(), "", limits);
    if (probe.status == 127 || has(probe.err, "Sanitizer"))
      GTEST_SKIP() << "findbad does not start under the limit: " << probe.err.substr(0, 200);
    ASSERT_EQ(probe.status, 0) << probe.err;
  }
  constexpr std::int32_t kLines = 2'000'000;
  {
    // FCB(24), the number of scanlines, at byte 92 of the header, little-endian.
    std::fstream f(dir / "IN.IMG", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(92);
    const std::array<char, 4> lines = {static_cast<char>(kLines & 0xFF), static_cast<char>((kLines >> 8) & 0xFF),
                                       static_cast<char>((kLines >> 16) & 0xFF), static_cast<char>(kLines >> 24)};
    f.write(lines.data(), lines.size());
    ASSERT_TRUE(f.good());
  }
  fs::resize_file(dir / "IN.IMG", (std::uintmax_t{kLines} + 1) * 100);
  const Result r = run(command("findbad", {"IN.IMG"}), dir.path(), "", limits);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "IN.IMG: 2000000 scanlines of 100 pixels, 8 bits; median difference 0.00;")) << r.out;
  EXPECT_TRUE(has(r.out, "\n0 groups, 0 bad scanlines\n")) << r.out;
}

// imgstat under an address-space limit that leaves no room for a thread per
// share (each thread's stack is 8 MiB): the shares whose thread cannot start,
// or cannot have its tables, are counted on the main thread, and the report
// is the one of a single thread.
TEST(ReliabilityLimits, ImgstatWithoutRoomForItsThreadsCountsOnFewer) {
  Workdir dir;
  ASSERT_NO_FATAL_FAILURE(mkimage(dir, {"IN.IMG", "--bits", "16", "--pixels", "300", "--lines", "4096"}));
  const Result one = run(command("imgstat", {"--threads", "1", "IN.IMG"}), dir.path(), "");
  ASSERT_EQ(one.status, 0) << one.err;
  Limits limits;
  limits.address_space = 48LL * 1024 * 1024;
  {
    const Result probe = run(command("imgstat", {"--threads", "1", "IN.IMG"}), dir.path(), "", limits);
    if (probe.status == 127 || has(probe.err, "Sanitizer"))
      GTEST_SKIP() << "imgstat does not start under the limit: " << probe.err.substr(0, 200);
    ASSERT_EQ(probe.status, 0) << probe.err;
  }
  const Result r = run(command("imgstat", {"--threads", "16", "IN.IMG"}), dir.path(), "", limits);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, one.out);
}

// Another process holds the log's lock for the whole run: the run waits a
// bounded time for each group, then writes it anyway, whole, and ends as it
// would have. (rerow without answers writes one group, its heading.)
TEST(ReliabilityLocks, AHeldLogLockDelaysARunButNeverStopsIt) {
  Workdir free_dir;
  const Result free_run = run({bin("rerow")}, free_dir.path(), "");
  Workdir dir;
  write_file(dir / "TELMIR.LOG", "");
  const int held = ::open((dir / "TELMIR.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Result r = run({bin("rerow")}, dir.path(), "");
  ::close(held);
  EXPECT_EQ(r.status, free_run.status);
  EXPECT_EQ(r.out, free_run.out);
  EXPECT_EQ(masked(read_file(dir / "TELMIR.LOG")), masked(read_file(free_dir / "TELMIR.LOG")));
}

}  // namespace
}  // namespace faults
