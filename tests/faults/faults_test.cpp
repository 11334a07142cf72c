// Fault injection on the real programs: a full disk, a read-only folder, an
// image cut at every record boundary and inside records, a header with each
// field out of the data model, and the answers cut at every line. After each
// fault the image, the log and the report that existed before are byte for
// byte what they were, except for what the program appends to the log.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run.hpp"

namespace faults {
namespace {

const std::string kOldLog = " \r\n \r\n RECORDS OF AN EARLIER RUN\r\n";
const std::string kStop = "Stop - Program terminated.\r\n";
const std::string kExit3 = "          3\r\nSTOPPED AT ERROR - EXIT SUBROUTINE\r\n";

std::string bin(std::string_view program) { return program_path(program); }

void mkimage(const Workdir& dir, std::vector<std::string> args) {
  const Result r = make_image(dir, std::move(args));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

std::int32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  return static_cast<std::int32_t>(v);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// No sanitizer report, and the program ended by itself.
#define EXPECT_CLEAN_RUN(r)                                                  \
  do {                                                                       \
    EXPECT_EQ((r).err.find("Sanitizer"), std::string::npos) << (r).err;      \
    EXPECT_EQ((r).err.find("runtime error:"), std::string::npos) << (r).err; \
    EXPECT_LT((r).status, 128) << (r).out << (r).err;                        \
  } while (0)

// The log kept every byte it had; the run only appended.
#define EXPECT_LOG_KEPT(dir)                                                        \
  do {                                                                              \
    const std::string log = read_file((dir) / "TELMIR.LOG");                        \
    EXPECT_EQ(log.substr(0, kOldLog.size()), kOldLog) << "TELMIR.LOG lost records"; \
  } while (0)

// ---------------------------------------------------------------- full disk

// rerow copies a 20-scanline window (N = 0) into a new image while the
// file-size limit stops the output at, before and inside records. A failed
// write must leave an output whose header says so (FCB(1) = -2, refused by
// histogram and nohead) and whose scanline records are those of the input
// up to the count the header gives.
TEST(FaultsFullDisk, RerowMarksTheOutputFailedAndKeepsWholeScanlines) {
  const std::vector<long long> limits = {1200, 1250, 1300, 1999, 2050, 2099, 2100};
  for (long long limit : limits) {
    SCOPED_TRACE("fsize=" + std::to_string(limit));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    write_file(dir / "TELMIR.LOG", kOldLog);
    const std::string input = read_file(dir / "IN.IMG");

    const Result r = run({bin("rerow")}, dir.path(), "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", {limit, false});
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "IN.IMG"), input);
    EXPECT_LOG_KEPT(dir);

    const std::string out = read_file(dir / "OUT.IMG");
    ASSERT_GE(out.size(), 600u) << r.out;
    EXPECT_LE(static_cast<long long>(out.size()), limit);
    const bool failed = limit < 2100;
    EXPECT_EQ(r.out.find("DISKIO:ERROR ON FILE OUT.IMG") != std::string::npos, failed) << r.out;
    EXPECT_EQ(le32(out, 0), failed ? -2 : 8) << "FCB(1) of the output";
    const std::int32_t lines = le32(out, 92);  // FCB(24)
    EXPECT_EQ(le32(out, 8), lines) << "FCB(3) = FCB(24)";
    ASSERT_GE(lines, 0);
    ASSERT_LE(static_cast<std::size_t>(lines + 1) * 100, out.size());
    for (std::int32_t s = 1; s <= lines; ++s)
      EXPECT_EQ(out.substr(100 * static_cast<std::size_t>(s), 100),
                input.substr(100 * static_cast<std::size_t>(s), 100))
          << "scanline " << s;
    if (!failed) {
      EXPECT_EQ(lines, 20);
    }
  }
}

// The disk fills while rerow creates its output (the header block and the
// records it runs into): the run ends without a message, and what is left
// of the new file is refused by histogram, whose input open stops it.
TEST(FaultsFullDisk, RerowOutputCutAtCreationIsRefusedLater) {
  for (long long limit : {400LL, 511LL, 512LL, 550LL, 599LL}) {
    SCOPED_TRACE("fsize=" + std::to_string(limit));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    const std::string input = read_file(dir / "IN.IMG");
    const Result r = run({bin("rerow")}, dir.path(), "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", {limit, false});
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ends_with(r.out, "DISKIO:ERROR ON FILE OUT.IMG         \r\n" + kStop)) << r.out;
    EXPECT_EQ(read_file(dir / "IN.IMG"), input);
    if (!fs::exists(dir / "OUT.IMG")) continue;
    fs::remove(dir / "GRAYTABL.OUT");
    const Result later = run({bin("histogram")}, dir.path(), "OUT.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n");
    EXPECT_CLEAN_RUN(later);
    EXPECT_TRUE(ends_with(later.out, kExit3)) << later.out;
  }
}

// nohead copies 20 records of 100 bytes while the limit stops the output at
// a record boundary, inside a record and at the very end: the output holds
// whole records only, exactly as many as the count on the screen says, each
// the input's record.
TEST(FaultsFullDisk, NoheadKeepsWholeRecordsAndCountsThem) {
  struct Row {
    long long limit;
    int written;
  };
  const std::vector<Row> rows = {{1000, 10}, {1050, 10}, {1099, 10}, {1100, 11}, {1999, 19}, {2000, 20}, {2500, 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE("fsize=" + std::to_string(row.limit));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    write_file(dir / "TELMIR.LOG", kOldLog);
    const std::string input = read_file(dir / "IN.IMG");

    const Result r = run({bin("nohead")}, dir.path(), "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", {row.limit, false});
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "IN.IMG"), input);
    EXPECT_LOG_KEPT(dir);
    char count[64];
    std::snprintf(count, sizeof count, "SCANLINES WRITTEN = %11d\r\n", row.written);
    EXPECT_TRUE(ends_with(r.out, std::string(count) + kStop)) << r.out;
    EXPECT_EQ(read_file(dir / "OUT.RAW"), input.substr(100, 100 * static_cast<std::size_t>(row.written)));
  }
}

// fcbedit writes the header block back in place; a limit below the end of
// the write-back makes that write fail: the run-time error report for WRITE
// on stream 10, exit status 2, and no byte of the file other than the
// edited entry can have changed.
TEST(FaultsFullDisk, FcbeditReportsTheFailedWriteBack) {
  for (long long limit : {0LL, 4LL, 6LL, 100LL, 511LL, 512LL}) {
    SCOPED_TRACE("fsize=" + std::to_string(limit));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "640", "--lines", "2"});
    const std::string before = read_file(dir / "IN.IMG");

    const Result r = run({bin("fcbedit")}, dir.path(), "IN.IMG\n2\n-77\n0\n", {limit, false});
    EXPECT_CLEAN_RUN(r);
    const std::string after = read_file(dir / "IN.IMG");
    ASSERT_EQ(after.size(), before.size());
    std::string edited = before;
    edited.replace(4, 4, std::string("\xB3\xFF\xFF\xFF", 4));  // -77
    if (limit >= 512) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(after, edited);
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Runtime error: WRITE on unit 10"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kStop), std::string::npos) << r.out;
    for (std::size_t k = 0; k < after.size(); ++k)
      if (after[k] != before[k]) {
        EXPECT_EQ(after[k], edited[k]) << "byte " << k;
      }
  }
}

// The disk is full before the log's records or the report's block fit: the
// write that fails ends the run with the run-time error report for WRITE on
// that stream (exit status 2), never with the ordinary end; the log keeps its
// earlier records and the image is untouched.
TEST(FaultsFullDisk, LogAndReportWritesThatFailEndTheRun) {
  struct Row {
    const char* program;
    long long limit;
    const char* answers;
    const char* report;
  };
  const std::vector<Row> rows = {
      {"rerow", 0, "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", "Runtime error: WRITE on unit 4"},
      {"rerow", 100, "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", "Runtime error: WRITE on unit 4"},
      {"nohead", 0, "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", "Runtime error: WRITE on unit 4"},
      {"nohead", 120, "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", "Runtime error: WRITE on unit 4"},
      {"histogram", 0, "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n", "Runtime error: WRITE on unit 4"},
      {"histogram", 700, "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n", "Runtime error: WRITE on unit 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " fsize=" + std::to_string(row.limit));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    write_file(dir / "TELMIR.LOG", kOldLog);
    const std::string input = read_file(dir / "IN.IMG");
    const Result r = run({bin(row.program)}, dir.path(), row.answers, {row.limit, false});
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(row.report), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "IN.IMG"), input);
    EXPECT_LOG_KEPT(dir);
  }
}

// ---------------------------------------------------------- read-only folder

// Permissions mean nothing to root, so these programs run as user 65534,
// from copies of the programs in a folder that user can reach.
class FaultsReadOnly : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    programs_ = new Workdir;
    for (const char* p : {"histogram", "rerow", "nohead", "fcbedit"}) {
      fs::copy_file(bin(p), *programs_ / p);
      fs::permissions(*programs_ / p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    }
  }
  static void TearDownTestSuite() {
    delete programs_;
    programs_ = nullptr;
  }
  void SetUp() override {
    if (::geteuid() != 0 && ::geteuid() != kNobody)
      GTEST_SKIP() << "needs root to run the programs as user 65534 (a read-only folder means nothing to root, "
                      "and an ordinary user cannot change to 65534)";
  }
  static std::string program(const char* name) { return (*programs_ / name).string(); }
  static Result run_as_nobody(const char* name, const Workdir& dir, std::string_view answers) {
    return run({program(name)}, dir.path(), answers, {-1, ::geteuid() == 0});
  }
  static inline Workdir* programs_ = nullptr;
};

constexpr fs::perms kReadOnlyDir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kReadOnlyFile = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

const std::string kNoLog =
    " UNABLE TO OPEN LOG FILE. STATUS =          13\r\n        255\r\nSTOPPED AT ERROR - EXIT SUBROUTINE\r\n";
const std::string kNoReport =
    " RENAME or DELETE Text File GRAYTABL.OUT\r\n        255\r\nSTOPPED AT ERROR - EXIT SUBROUTINE\r\n";

// TELMIR.LOG cannot be created in a read-only folder, nor opened when it is
// a read-only file: the log message with the status (EACCES), EXIT 255,
// and nothing else is done.
TEST_F(FaultsReadOnly, LogCannotBeOpened) {
  struct Row {
    const char* program;
    bool folder_read_only;
    bool log_exists;
    const char* answers;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"rerow", true, false, "IN.IMG\n", kNoLog.c_str()},
      {"nohead", true, false, "IN.IMG\n", kNoLog.c_str()},
      {"rerow", false, true, "IN.IMG\n", kNoLog.c_str()},
      {"nohead", false, true, "IN.IMG\n", kNoLog.c_str()},
      {"histogram", false, true, "IN.IMG\n", kNoLog.c_str()},
      // histogram creates its report first: in a read-only folder that fails.
      {"histogram", true, false, "IN.IMG\n", kNoReport.c_str()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + (row.folder_read_only ? " read-only folder" : " read-only log"));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "3"});
    const std::string input = read_file(dir / "IN.IMG");
    if (row.log_exists) {
      write_file(dir / "TELMIR.LOG", kOldLog);
      fs::permissions(dir / "TELMIR.LOG", kReadOnlyFile);
    }
    if (row.folder_read_only) fs::permissions(dir.path(), kReadOnlyDir);

    const Result r = run_as_nobody(row.program, dir, row.answers);
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.expected);
    EXPECT_EQ(read_file(dir / "IN.IMG"), input);
    if (row.log_exists) {
      EXPECT_EQ(read_file(dir / "TELMIR.LOG"), kOldLog);
    } else {
      EXPECT_FALSE(fs::exists(dir / "TELMIR.LOG"));
    }
    // histogram's report, created and never written to, is removed at the end.
    EXPECT_FALSE(fs::exists(dir / "GRAYTABL.OUT"));
  }
}

// A read-only folder with a log that can be appended to: the output image or
// headerless file cannot be created; nothing is created, the input and the
// log's earlier records stay.
TEST_F(FaultsReadOnly, OutputCannotBeCreated) {
  struct Row {
    const char* program;
    const char* answers;
    const char* output;
  };
  const std::vector<Row> rows = {
      {"rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", "OUT.IMG"},
      {"nohead", "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", "OUT.RAW"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "3"});
    const std::string input = read_file(dir / "IN.IMG");
    write_file(dir / "TELMIR.LOG", kOldLog);
    fs::permissions(dir / "TELMIR.LOG", fs::perms::all);
    fs::permissions(dir.path(), kReadOnlyDir);

    const Result r = run_as_nobody(row.program, dir, row.answers);
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(dir / row.output)) << r.out;
    EXPECT_EQ(read_file(dir / "IN.IMG"), input);
    EXPECT_LOG_KEPT(dir);
    if (std::string_view(row.program) == "rerow") {
      EXPECT_NE(r.out.find("DISKIO: CREATE ERROR =  13"), std::string::npos) << r.out;
      EXPECT_TRUE(ends_with(r.out, "DISKIO:ERROR ON FILE OUT.IMG         \r\n" + kStop)) << r.out;
    }
  }
}

// GRAYTABL.OUT exists and is read-only: the report message and EXIT 255;
// the report and the log are untouched.
TEST_F(FaultsReadOnly, ExistingReportIsKept) {
  Workdir dir;
  const std::string report = "\r\n AN EARLIER REPORT\r\n";
  write_file(dir / "GRAYTABL.OUT", report);
  fs::permissions(dir / "GRAYTABL.OUT", kReadOnlyFile);
  write_file(dir / "TELMIR.LOG", kOldLog);
  fs::permissions(dir / "TELMIR.LOG", fs::perms::all);
  const Result r = run_as_nobody("histogram", dir, "IN.IMG\n");
  EXPECT_CLEAN_RUN(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNoReport);
  EXPECT_EQ(read_file(dir / "GRAYTABL.OUT"), report);
  EXPECT_EQ(read_file(dir / "TELMIR.LOG"), kOldLog);
}

// fcbedit on an image file that its user may read but not write: the
// open for the write-back fails before any question about the entries, with
// the run-time error report for OPEN on stream 10; the file is untouched.
TEST_F(FaultsReadOnly, FcbeditImageCannotBeWritten) {
  Workdir dir;
  mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "2"});
  const std::string input = read_file(dir / "IN.IMG");
  fs::permissions(dir / "IN.IMG", kReadOnlyFile);
  const Result r = run_as_nobody("fcbedit", dir, "IN.IMG\n2\n5\n0\n");
  EXPECT_CLEAN_RUN(r);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Runtime error: OPEN on unit 10"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FCB(1)  = "), std::string::npos) << "no table before the file is known to be writable";
  EXPECT_EQ(read_file(dir / "IN.IMG"), input);
}

// ------------------------------------------------------------ lost screen

// The screen is a pipe whose reader has gone (answers from a file, the
// screen piped into a program that quit). Screen writes fail, and that must
// not end the run: the output image, the headerless copy, the report and the
// edited header are complete, exactly as when the screen is there.
TEST(FaultsScreen, ReaderGoneLosesNothingOfTheFiles) {
  struct Row {
    const char* program;
    const char* answers;
  };
  const std::vector<Row> rows = {
      {"nohead", "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n"},
      {"rerow", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n1\n1\n2\n"},
      {"histogram", "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n"},
      {"fcbedit", "IN.IMG\n13\n3\n0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    // The same run twice: with the screen read, and with its reader gone.
    std::array<std::string, 2> image, output, log;
    for (std::size_t gone = 0; gone < 2; ++gone) {
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "101", "--lines", "5"});
      write_file(dir / "TELMIR.LOG", kOldLog);
      const Result r = run({bin(row.program)}, dir.path(), row.answers, {-1, false, gone == 1});
      EXPECT_CLEAN_RUN(r);
      EXPECT_EQ(r.status, 0) << (gone ? "reader gone" : "screen read");
      image[gone] = read_file(dir / "IN.IMG");
      for (const char* name : {"OUT.RAW", "OUT.IMG", "GRAYTABL.OUT"})
        if (fs::exists(dir / name)) output[gone] = read_file(dir / name);
      log[gone] = read_file(dir / "TELMIR.LOG");
    }
    EXPECT_TRUE(image[1] == image[0]) << "the image differs";
    EXPECT_EQ(output[1].size(), output[0].size());
    if (std::string_view(row.program) != "histogram") {
      EXPECT_TRUE(output[1] == output[0]) << "the output differs";  // the report holds the date and time
    }
    EXPECT_EQ(log[1].size(), log[0].size());
  }
}

// The display programs likewise: with the snapshot screen, the picture file
// is written whether or not anybody reads the prompts.
TEST(FaultsScreen, DisplayReaderGoneStillDeliversThePicture) {
  struct Row {
    const char* program;
    const char* answers;
  };
  const std::vector<Row> rows = {
      {"grayshow", "BAND\n\r"},
      {"rgbshow", "BAND\nBAND\nBAND\n\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    std::array<std::string, 2> picture;
    for (std::size_t gone = 0; gone < 2; ++gone) {
      Workdir dir;
      mkimage(dir, {"BAND", "--bits", "8", "--pixels", "640", "--lines", "3"});
      const std::string program = bin(row.program);
      const Result r = run({"/usr/bin/env", "TELMIR_DISPLAY=snapshot:out.png", program}, dir.path(), row.answers,
                           {-1, false, gone == 1});
      EXPECT_CLEAN_RUN(r);
      EXPECT_EQ(r.status, 0) << (gone ? "reader gone" : "screen read") << r.err;
      picture[gone] = read_file(dir / "out.png");
    }
    EXPECT_FALSE(picture[0].empty());
    EXPECT_TRUE(picture[1] == picture[0]) << "the snapshot differs";
  }
}

// ------------------------------------------------------------ file names

// Output names that lead elsewhere: a symbolic link to another file, or one
// that points nowhere. Creation is exclusive and never follows the link, so
// the file it points to keeps its bytes and nothing appears where the
// dangling link points. An input name that is a folder is refused.
TEST(FaultsNames, LinksAndFolders) {
  struct Row {
    const char* program;
    const char* link;  // the link the program is asked to create
    const char* answers;
    bool refused_with_exit3;
  };
  const std::vector<Row> rows = {
      {"nohead", "OUT.RAW", "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n", true},
      {"rerow", "OUT.IMG", "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n", false},
      {"histogram", "GRAYTABL.OUT", "IN.IMG\n", false},
  };
  for (const Row& row : rows) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(row.program) + (dangling ? " dangling link " : " link to a file ") + row.link);
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "2"});
      write_file(dir / "VICTIM", "not to be touched\n");
      fs::create_symlink(dangling ? "NOWHERE" : "VICTIM", dir / row.link);
      const std::string input = read_file(dir / "IN.IMG");
      const Result r = run({bin(row.program)}, dir.path(), row.answers);
      EXPECT_CLEAN_RUN(r);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_file(dir / "VICTIM"), "not to be touched\n");
      EXPECT_FALSE(fs::exists(dir / "NOWHERE"));
      EXPECT_TRUE(fs::is_symlink(dir / row.link));
      EXPECT_EQ(read_file(dir / "IN.IMG"), input);
      if (row.refused_with_exit3) {
        EXPECT_TRUE(ends_with(r.out, kExit3)) << r.out;
      }
    }
  }

  for (const char* program : {"histogram", "nohead", "rerow", "fcbedit"}) {
    SCOPED_TRACE(std::string(program) + " reading a folder");
    Workdir dir;
    fs::create_directory(dir / "FOLDER");
    const bool editor = std::string_view(program) == "fcbedit";
    const Result r = run({bin(program)}, dir.path(), editor ? "FOLDER\n0\n" : "FOLDER\n0,0,0\n0,0,0\nOUT\n0\n0\n");
    EXPECT_CLEAN_RUN(r);
    EXPECT_EQ(r.status, editor ? 2 : 0) << r.out;
    if (!editor) {
      EXPECT_NE(r.out.find("DISKIO:ERROR ON FILE FOLDER"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(dir / "FOLDER"));
  }
}

// ---------------------------------------------------------------- cut files

// A 16-bit image of 64 pixels (records of 128 bytes) and 8 scanlines, cut at
// every record boundary and 50 bytes into every record. Below 512 bytes the
// header cannot be read; above, the reads deliver the whole records and the
// first cut one fails. histogram and nohead stop with EXIT 3 at the failure;
// nohead's output keeps the records read before it; rerow stops too.
TEST(FaultsCutFile, EveryRecordBoundaryAndInsideRecords) {
  constexpr std::size_t kRecord = 128;
  constexpr std::size_t kFull = 9 * kRecord;
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k <= 9; ++k) cuts.push_back(k * kRecord);
  for (std::size_t k = 0; k < 9; ++k) cuts.push_back(k * kRecord + 50);

  for (std::size_t cut : cuts) {
    const bool header_read = cut >= 512;
    const std::size_t whole = cut >= kRecord ? cut / kRecord - 1 : 0;  // scanline records in the file
    const bool complete = cut == kFull;
    for (const char* program : {"histogram", "nohead", "rerow"}) {
      SCOPED_TRACE(std::string(program) + " cut at " + std::to_string(cut));
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "16", "--pixels", "64", "--lines", "8", "--pattern", "signed", "--truncate",
                    std::to_string(cut)});
      write_file(dir / "TELMIR.LOG", kOldLog);
      const std::string input = read_file(dir / "IN.IMG");
      ASSERT_EQ(input.size(), cut);

      const std::string name = program;
      const std::string answers = name == "histogram" ? "IN.IMG\n0,0,0\n0,0,0\nCUT\n0,10000\n1\nn\n"
                                  : name == "nohead"  ? "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n"
                                                      : "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n";
      const Result r = run({bin(program)}, dir.path(), answers);
      EXPECT_CLEAN_RUN(r);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_file(dir / "IN.IMG"), input);
      EXPECT_LOG_KEPT(dir);
      if (!complete) {
        EXPECT_NE(r.out.find("DISKIO:ERROR ON FILE IN.IMG"), std::string::npos) << r.out;
      }

      if (name == "histogram") {
        EXPECT_TRUE(ends_with(r.out, complete ? "HISTOGRAM\r\n" : kExit3)) << r.out;
        if (!complete) {
          EXPECT_EQ(read_file(dir / "GRAYTABL.OUT"), "");
        }
      } else if (name == "nohead") {
        if (complete) {
          EXPECT_TRUE(ends_with(r.out, kStop)) << r.out;
          EXPECT_EQ(read_file(dir / "OUT.RAW"), input.substr(kRecord));
        } else {
          EXPECT_TRUE(ends_with(r.out, kExit3)) << r.out;
          // The output is not asked for when the input cannot be opened.
          EXPECT_EQ(fs::exists(dir / "OUT.RAW"), header_read);
          if (header_read) {
            EXPECT_EQ(read_file(dir / "OUT.RAW"), input.substr(kRecord, whole * kRecord));
          }
        }
      } else if (complete) {
        EXPECT_TRUE(ends_with(r.out, "NORMAL COMPLETION\r\n")) << r.out;
      }
    }
  }
}

// ------------------------------------------------- headers out of the model

// One field of an otherwise sound header set outside the data model. The
// window answers are "/", so the window entries stored in the header are
// used as they are. histogram and nohead refuse the file or end the window
// in order; rerow ends in order; fcbedit shows it and, answered 0, leaves
// the file byte for byte as it was.
TEST(FaultsHeader, EachFieldOutOfTheModel) {
  struct Row {
    const char* fcb;
    bool refused;  // histogram and nohead must stop with EXIT 3
  };
  const std::vector<Row> rows = {
      {"1=-2", true},
      {"1=-1", true},
      {"12=0", true},
      {"12=-100", true},
      {"12=99", true},
      {"12=16385", true},
      {"12=2147483647", true},
      {"23=0", true},
      {"23=-1", true},
      {"23=8193", true},
      {"23=2147483647", true},
      {"24=0", true},
      {"24=-1", true},
      {"24=2147483647", true},
      {"24=2147483646", true},
      {"25=0", true},
      {"25=7", true},
      {"25=32", true},
      {"25=-8", true},
      {"6=-1", true},
      {"7=-1", true},
      {"6=-2147483648", true},
      {"7=-2147483648", true},
      {"4=2147483647", false},
      {"5=2147483647", false},
      {"15=2147483647", false},
      {"16=2147483647", false},
      {"4=-2147483648", false},
      {"15=-2147483648", false},
      {"6=2147483647", false},
      {"7=2147483647", false},
  };
  for (const Row& row : rows) {
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "4", "--fcb", row.fcb});
    if (std::string_view(row.fcb) == "4=2147483647") {
      // and a window that runs past the end of 32 bits
      mkimage(dir, {"IN2.IMG", "--bits", "8", "--pixels", "100", "--lines", "4", "--fcb", "4=2147483647", "--fcb",
                    "15=2147483647", "--fcb", "5=2147483647", "--fcb", "16=2147483647"});
      fs::rename(dir / "IN2.IMG", dir / "IN.IMG");
    }
    const std::string input = read_file(dir / "IN.IMG");
    for (const char* program : {"histogram", "nohead", "rerow", "fcbedit"}) {
      SCOPED_TRACE(std::string(program) + " with FCB(" + row.fcb + ")");
      write_file(dir / "TELMIR.LOG", kOldLog);
      std::error_code ec;
      fs::remove(dir / "GRAYTABL.OUT", ec);
      fs::remove(dir / "OUT.RAW", ec);
      fs::remove(dir / "OUT.IMG", ec);
      const std::string name = program;
      const std::string answers = name == "histogram" ? "IN.IMG\n/\n/\nHEADER\n0,255\n1\nn\n"
                                  : name == "nohead"  ? "IN.IMG\n/\n/\nOUT.RAW\n"
                                  : name == "rerow"   ? "IN.IMG\n/\n/\nOUT.IMG\n0\n0\n"
                                                      : "IN.IMG\n0\n";
      const Result r = run({bin(program)}, dir.path(), answers);
      EXPECT_CLEAN_RUN(r);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_file(dir / "IN.IMG"), input);
      if (name == "fcbedit") continue;
      EXPECT_LOG_KEPT(dir);
      if (row.refused && name != "rerow") {
        EXPECT_TRUE(ends_with(r.out, kExit3)) << r.out;
      }
      if (!row.refused && name == "histogram") {
        EXPECT_TRUE(ends_with(r.out, "HISTOGRAM\r\n") || ends_with(r.out, kExit3)) << r.out;
      }
    }
  }
}

// ------------------------------------------------------ answers cut short

// Each program's answers, cut after every line: the input ends while a
// question waits, which ends the run with the run-time error report (READ,
// or OPEN at the blank-name question) and exit status 2; the image is untouched and the log only gained.
// All the lines: the run ends normally.
TEST(FaultsAnswers, CutAtEveryLine) {
  struct Row {
    const char* program;
    std::vector<std::string> lines;
    const char* last_words;
  };
  const std::vector<Row> rows = {
      {"histogram", {"IN.IMG", "0,0,0", "0,0,0", "TITLE", "0,255", "1", "n"}, "HISTOGRAM\r\n"},
      {"rerow", {"IN.IMG", "0,0,0", "0,0,0", "OUT.IMG", "1", "1", "3"}, "NORMAL COMPLETION\r\n"},
      {"nohead", {"IN.IMG", "0,0,0", "0,0,0", "OUT.RAW"}, "Stop - Program terminated.\r\n"},
      {"fcbedit", {"IN.IMG", "2", "-77", "10", "ABC", "0"}, "Stop - Program terminated.\r\n"},
      // A blank name: the blank-name rule asks for it (fcbedit asks for each
      // of its two opens), and the input may end there too.
      {"histogram", {"", "IN.IMG", "0,0,0", "0,0,0", "TITLE", "0,255", "1", "n"}, "HISTOGRAM\r\n"},
      {"rerow", {"IN.IMG", "0,0,0", "0,0,0", "", "OUT.IMG", "0", "0"}, "NORMAL COMPLETION\r\n"},
      {"nohead", {"", "IN.IMG", "0,0,0", "0,0,0", "", "OUT.RAW"}, "Stop - Program terminated.\r\n"},
      {"fcbedit", {"", "IN.IMG", "IN.IMG", "2", "-77", "10", "ABC", "0"}, "Stop - Program terminated.\r\n"},
  };
  for (const Row& row : rows) {
    for (std::size_t k = 0; k <= row.lines.size(); ++k) {
      SCOPED_TRACE(std::string(row.program) + " after " + std::to_string(k) + " lines");
      Workdir dir;
      mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "101", "--lines", "6"});
      write_file(dir / "TELMIR.LOG", kOldLog);
      const std::string input = read_file(dir / "IN.IMG");
      std::string answers;
      for (std::size_t j = 0; j < k; ++j) answers += row.lines[j] + "\n";

      const Result r = run({bin(row.program)}, dir.path(), answers);
      EXPECT_CLEAN_RUN(r);
      const bool all = k == row.lines.size();
      EXPECT_EQ(r.status, all ? 0 : 2) << r.out;
      if (all) {
        EXPECT_TRUE(ends_with(r.out, row.last_words)) << r.out;
      } else {
        // READ, or OPEN when the input ends at the blank-name question.
        const std::size_t at = r.out.rfind("Runtime error: ");
        EXPECT_NE(at, std::string::npos) << r.out;
        if (at != std::string::npos) {
          EXPECT_EQ(r.out.find("\r\n", at) + 2, r.out.size()) << "the report ends the run";
          const std::string_view statement = std::string_view(r.out).substr(at + 15, 5);
          EXPECT_TRUE(statement == "READ " || statement == "OPEN ") << r.out;
        }
      }
      if (std::string_view(row.program) == "fcbedit" && all) {
        std::string edited = input;
        edited.replace(4, 4, std::string("\xB3\xFF\xFF\xFF", 4));
        edited.replace(28, 16, "ABC             ");
        EXPECT_EQ(read_file(dir / "IN.IMG"), edited);
      } else {
        EXPECT_EQ(read_file(dir / "IN.IMG"), input);
      }
      if (std::string_view(row.program) == "fcbedit") {
        EXPECT_EQ(read_file(dir / "TELMIR.LOG"), kOldLog) << "fcbedit writes no log";
      } else {
        EXPECT_LOG_KEPT(dir);
      }
    }
  }
}

}  // namespace
}  // namespace faults
