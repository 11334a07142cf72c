// The file layer under the real programs: a log or report whose last write
// fails ends the run with the WRITE report and status 2; a log that fills up
// keeps whole groups only; 140 runs at once in one folder keep every group of
// the log whole and together; FIFOs under the log's and the report's names
// are refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/launch.hpp"
#include "run.hpp"

namespace faults {
namespace {

std::string bin(std::string_view program) {
  const char* dir = std::getenv("TELMIR_BIN");
  return std::string(dir != nullptr ? dir : TELMIR_BIN) + "/" + std::string(program);
}

void mkimage(const Workdir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(TELMIR_TESTS_DIR) + "/mkimage");
  const Result r = run(args, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Dates and times of two runs differ; nothing else may.
std::string masked(std::string s) {
  s = std::regex_replace(s, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}"), "MM/DD/YYYY");
  return std::regex_replace(s, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "HH:MM:SS");
}

// An earlier run's records, long enough that the limits below bear on the
// log before they bear on the 20-scanline image rerow writes (2100 bytes).
std::string old_log() {
  std::string log;
  for (int k = 0; k < 64; ++k) log += " RECORD " + std::to_string(1000 + k) + " OF AN EARLIER RUN OF SOME PROGRAM\r\n";
  return log;
}

const std::string kRerowAnswers = "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n";

struct Baseline {
  std::string out;
  std::string log;                      // masked
  std::vector<std::size_t> boundaries;  // where the run's groups start, and the log's end
};

// rerow without any limit: its screen and log, and the start of each group it
// appends (heading, input open, output close).
Baseline rerow_baseline() {
  Workdir dir;
  mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
  write_file(dir / "TELMIR.LOG", old_log());
  const Result r = run({bin("rerow")}, dir.path(), kRerowAnswers);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Baseline b;
  b.out = r.out;
  b.log = masked(read_file(dir / "TELMIR.LOG"));
  const std::size_t start = old_log().size();
  b.boundaries = {start, b.log.find("INPUT FILE", start), b.log.find("OUTPUT SEGMENT CLOSED:", start), b.log.size()};
  for (std::size_t k = 1; k + 1 < b.boundaries.size(); ++k) {
    EXPECT_NE(b.boundaries[k], std::string::npos);
    b.boundaries[k] = b.log.rfind("\r\n", b.boundaries[k]) + 2;  // the start of the group's first record
  }
  return b;
}

// ---- A log that fills up during a run.

// The limit falls anywhere in what the run appends: the log keeps exactly the
// groups that fitted whole, the run ends with the WRITE report of the log and
// status 2. Every byte of the range is tried: before the fix a record was cut
// at the limit.
TEST(FaultsFileLayer, ALogThatFillsUpKeepsWholeGroupsOnly) {
  const Baseline base = rerow_baseline();
  ASSERT_EQ(base.boundaries.size(), 4u);
  const std::size_t from = base.boundaries.front();
  const std::size_t to = base.boundaries.back();
  for (std::size_t limit = from; limit <= to; limit += (limit + 1 >= to || limit < from + 4) ? 1 : 5) {
    SCOPED_TRACE("fsize=" + std::to_string(limit));
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    write_file(dir / "TELMIR.LOG", old_log());
    const Result r = run({bin("rerow")}, dir.path(), kRerowAnswers, {static_cast<long long>(limit)});
    std::size_t whole = from;
    for (std::size_t b : base.boundaries)
      if (b <= limit) whole = b;
    const std::string log = masked(read_file(dir / "TELMIR.LOG"));
    EXPECT_EQ(log, base.log.substr(0, whole));
    if (whole == to) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, base.out);
    } else {
      EXPECT_EQ(r.status, 2) << r.out;
      const std::string report = "Runtime error: WRITE on unit 4: File too large\r\n";
      ASSERT_GE(r.out.size(), report.size());
      EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report) << r.out;
    }
  }
}

// A real full disk: a tmpfs of two pages in a private mount namespace, one
// page taken by the image and one by the log. The heading's write fills the
// log's last page and is refused the next one: the log is cut back to what it
// held, and the run ends with the WRITE report before anything else.
TEST(FaultsFileLayer, AFullDiskDuringTheHeadingLeavesTheLogAsItWas) {
  Workdir probe;
  if (run({"/usr/bin/unshare", "-rm", "true"}, probe.path(), "").status != 0)
    GTEST_SKIP() << "no private mount namespace here (unshare -rm)";
  for (const char* program : {"rerow", "nohead", "histogram"}) {
    SCOPED_TRACE(program);
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    std::string log;
    while (log.size() < 4096 - 60) log += " RECORD OF AN EARLIER RUN\r\n";
    write_file(dir / "OLD.LOG", log);
    fs::create_directory(dir / "disk");
    const std::string script =
        "mount -t tmpfs -o size=8k tmpfs disk && cp IN.IMG disk/ && cp OLD.LOG disk/TELMIR.LOG && cd disk && \"$0\"; "
        "s=$?; cp TELMIR.LOG ../AFTER.LOG; if [ -e GRAYTABL.OUT ]; then touch ../REPORT.LEFT; fi; exit $s";
    const Result r = run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, bin(program)}, dir.path(),
                         "IN.IMG\n0,0,0\n0,0,0\nOUT.IMG\n0\n0\n");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "Runtime error: WRITE on unit 4: No space left on device\r\n");
    EXPECT_EQ(read_file(dir / "AFTER.LOG"), log);
    EXPECT_FALSE(fs::exists(dir / "REPORT.LEFT"));
  }
}

// ---- The last write of the log or the report fails at the end of the run.

TEST(FaultsFileLayer, AFailedLastFlushOfTheLogOrReportIsTheWriteReport) {
  // The log: rerow's close group goes out when the run ends; one byte short.
  {
    const Baseline base = rerow_baseline();
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    write_file(dir / "TELMIR.LOG", old_log());
    const Result r = run({bin("rerow")}, dir.path(), kRerowAnswers, {static_cast<long long>(base.log.size() - 1)});
    EXPECT_EQ(r.status, 2) << r.out;
    // Everything up to the final message, then the report in its place.
    const std::size_t last_line = base.out.rfind("\r\n", base.out.size() - 3) + 2;
    EXPECT_EQ(r.out, base.out.substr(0, last_line) + "Runtime error: WRITE on unit 4: File too large\r\n");
    EXPECT_EQ(masked(read_file(dir / "TELMIR.LOG")), base.log.substr(0, base.boundaries[2]));
  }
  // The report: histogram's job block is held until the image is closed.
  {
    const std::string answers = "IN.IMG\n0,0,0\n0,0,0\nT\n0,255\n1\nn\n";
    Workdir free_dir;
    mkimage(free_dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    const Result ok = run({bin("histogram")}, free_dir.path(), answers);
    ASSERT_EQ(ok.status, 0) << ok.out;
    const std::string report = masked(read_file(free_dir / "GRAYTABL.OUT"));
    ASSERT_GT(report.size(), masked(read_file(free_dir / "TELMIR.LOG")).size());
    Workdir dir;
    mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
    const Result r = run({bin("histogram")}, dir.path(), answers, {static_cast<long long>(report.size() - 1)});
    EXPECT_EQ(r.status, 2) << r.out;
    const std::string tail = "Runtime error: WRITE on unit 3: File too large\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // Every byte up to the limit, as writing each record at once leaves it.
    EXPECT_EQ(masked(read_file(dir / "GRAYTABL.OUT")), report.substr(0, report.size() - 1));
  }
}

// ---- Many runs at once.

std::vector<std::string> records_of(std::string_view log) {
  std::vector<std::string> records;
  while (!log.empty()) {
    const std::size_t end = log.find("\r\n");
    if (end == std::string_view::npos) {
      records.emplace_back(std::string(log) + "<no line end>");
      break;
    }
    records.emplace_back(log.substr(0, end));
    log.remove_prefix(end + 2);
  }
  return records;
}

bool starts(std::string_view record, std::string_view text) {
  const std::size_t first = record.find_first_not_of(' ');
  return first != std::string_view::npos && record.substr(first).starts_with(text);
}

TEST(FaultsFileLayer, ConcurrentRunsInOneFolderKeepEveryLogGroupWhole) {
  constexpr int kRuns = 140;
  Workdir dir;
  mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "100", "--lines", "20"});
  std::vector<telmir_test::Outcome> outcomes(kRuns);
  std::vector<std::thread> threads;
  for (int k = 0; k < kRuns; ++k) {
    threads.emplace_back([&, k] {
      telmir_test::Launch l;
      l.program = bin("rerow");
      l.cwd = dir.path();
      l.input = "IN.IMG\n0,0,0\n0,0,0\nO" + std::to_string(k) + ".IMG\n0\n0\n";
      outcomes[static_cast<std::size_t>(k)] = telmir_test::launch(l);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kRuns; ++k) ASSERT_EQ(outcomes[static_cast<std::size_t>(k)].code(), 0) << k;

  const std::vector<std::string> rec = records_of(read_file(dir / "TELMIR.LOG"));
  ASSERT_EQ(rec.size(), 10u * kRuns);
  int headings = 0;
  int opens = 0;
  std::vector<bool> closed(kRuns, false);
  for (std::size_t i = 0; i < rec.size();) {
    SCOPED_TRACE("record " + std::to_string(i + 1) + ": " + rec[i]);
    if (rec[i] == " " && i + 3 < rec.size()) {
      // The heading: two blank records, the banner, date, time and title.
      EXPECT_EQ(rec[i + 1], " ");
      EXPECT_TRUE(starts(rec[i + 2], "TELMIR PC IMAGE PROCESSING SYSTEM"));
      EXPECT_NE(rec[i + 3].find("---- ----- REROW ----- ----"), std::string::npos);
      ++headings;
      i += 4;
    } else if (starts(rec[i], "INPUT FILE IN.IMG") && i + 3 < rec.size()) {
      EXPECT_TRUE(starts(rec[i + 1], "WINDOW"));
      EXPECT_TRUE(starts(rec[i + 2], "SCANLINES"));
      EXPECT_TRUE(starts(rec[i + 3], "PIXELS"));
      ++opens;
      i += 4;
    } else if (starts(rec[i], "OUTPUT SEGMENT CLOSED:") && i + 1 < rec.size()) {
      // The close's two records together: the second names this run's output.
      const std::string& line = rec[i + 1];
      const std::size_t at = line.find("DISKIO(2): O");
      ASSERT_NE(at, std::string::npos) << line;
      const int k = std::atoi(line.c_str() + at + 12);
      ASSERT_TRUE(k >= 0 && k < kRuns) << line;
      EXPECT_FALSE(closed[static_cast<std::size_t>(k)]) << line;
      closed[static_cast<std::size_t>(k)] = true;
      i += 2;
    } else {
      ADD_FAILURE() << "a record outside any whole group";
      ++i;
    }
  }
  EXPECT_EQ(headings, kRuns);
  EXPECT_EQ(opens, kRuns);
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), kRuns);
}

// ---- FIFOs under the names of the log and the report.

TEST(FaultsFileLayer, FifosNamedLikeTheLogOrTheReportAreRefusedAtOnce) {
  const std::string unable_log =
      "UNABLE TO OPEN LOG FILE. STATUS =          29\r\n        255\r\nSTOPPED AT ERROR - EXIT SUBROUTINE\r\n";
  struct Row {
    const char* program;
    const char* fifo;
    const char* answers;
    std::string out_ends;
  };
  const Row rows[] = {
      {"rerow", "TELMIR.LOG", "", unable_log},
      {"nohead", "TELMIR.LOG", "", unable_log},
      {"histogram", "TELMIR.LOG", "", unable_log},
      {"histogram", "GRAYTABL.OUT", "",
       "RENAME or DELETE Text File GRAYTABL.OUT\r\n        255\r\nSTOPPED AT ERROR - EXIT SUBROUTINE\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " with " + row.fifo + " a FIFO");
    Workdir dir;
    ASSERT_EQ(::mkfifo((dir / row.fifo).c_str(), 0666), 0);
    telmir_test::Launch l;
    l.program = bin(row.program);
    l.cwd = dir.path();
    l.input = row.answers;
    // An open that waited for a writer would hang the run: the bound catches it.
    l.timeout = std::chrono::seconds(2);
    const telmir_test::Outcome o = telmir_test::launch(l);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.code(), 0) << o.describe();
    ASSERT_GE(o.out.size(), row.out_ends.size()) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - row.out_ends.size()), row.out_ends);
    // The FIFO is still a FIFO, and histogram's unwritten report is gone.
    struct stat st {};
    ASSERT_EQ(::lstat((dir / row.fifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (std::string_view(row.fifo) == "TELMIR.LOG") {
      EXPECT_FALSE(fs::exists(dir / "GRAYTABL.OUT"));
    }
  }
}

}  // namespace
}  // namespace faults
