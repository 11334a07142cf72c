// Answers of 256 MiB without a line end, typed to each dialogue program
// under a 256 MiB address-space limit: the answer is used (its first
// characters, or its values however far apart) or refused with the READ
// report, the run ends by itself, and its memory stays a few MiB whatever
// the line's length. The answers come through a pipe, so no file holds them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run.hpp"

namespace faults {
namespace {

// Under AddressSanitizer a program reserves terabytes of address space, so
// the limit cannot be set there; the peak resident size still tells.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kLong = std::size_t{256} << 20;
constexpr rlim_t kAddressLimit = rlim_t{256} << 20;
// What a run may hold at its peak: far below the answer's length (a
// sanitized program starts near 20 MiB of its own).
constexpr long kPeakKiB = 64 * 1024;

std::string bin(std::string_view program) {
  const char* dir = std::getenv("TELMIR_BIN");
  return std::string(dir != nullptr ? dir : TELMIR_BIN) + "/" + std::string(program);
}

// An answer stream: `before`, then `count` copies of `filler`, then `after`,
// then the end of the input.
struct Answers {
  std::string before;
  char filler = ' ';
  std::size_t count = kLong;
  std::string after;
};

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal
  std::string out;
  std::string err;
  long peak_kib = 0;  // the program's maximum resident set size
};

// Runs `program` in `dir` through the tests' launcher, the answers written into a pipe on its standard input
// from a thread of the test while the launcher captures the screen.
Outcome run_answers(const std::string& program, const Workdir& dir, const Answers& a) {
  static const bool pipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;  // a program that quits early
  (void)pipe_ignored;
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::thread writer([&a, to = in[1]] {
    auto put = [to](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::write(to, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the program has stopped reading
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    };
    const std::string block(std::size_t{1} << 16, a.filler);
    bool reading = put(a.before);
    for (std::size_t left = a.count; reading && left > 0;) {
      const std::size_t n = std::min(left, block.size());
      reading = put(std::string_view(block).substr(0, n));
      left -= n;
    }
    if (reading) put(a.after);
    ::close(to);
  });
  telmir_test::Launch l;
  l.program = program;
  l.cwd = dir.path();
  l.input_fd = in[0];
  if (!kSanitized) l.address_space = kAddressLimit;
  const telmir_test::Outcome o = telmir_test::launch(l);
  ::close(in[0]);  // a writer still blocked on a program that quit early now sees the pipe broken
  writer.join();
  if (!o.failure.empty()) throw std::runtime_error(o.failure);
  return Outcome{o.code(), o.out, o.err, o.peak_kib};
}

void mkimage(const Workdir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(TELMIR_TESTS_DIR) + "/mkimage");
  const Result r = run(args, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

const std::string kName = "DISKIO:ENTER INPUT FILENAME \r\n";
const std::string kScanlines = "ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: \r\n";
const std::string kPixels = "ENTER 1ST PIXEL, NO. PIXELS, SKIPS: \r\n";
const std::string kWindow = "        DISKIO(2): IN.IMG          [LINES     3PIXELS    4BYTESIZE  8]\r\n";
const std::string kInputEnds = "Runtime error: READ on unit 5: end of input before all values were read\r\n";
const std::string kWritten = "SCANLINES WRITTEN =" + std::string(11, ' ');
const std::string kStop = "Stop - Program terminated.\r\n";
const std::string kFcbPrompt = "FCB(#) TO CHANGE:   <1-25>;   [0 TO END] = ";

struct Row {
  int line;
  const char* program;
  Answers answers;
  std::vector<std::string> shown;  // in this order on the screen
  int status;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.program << ", row at line " << r.line; }

// Each row is a test of its own, so that the runs go in parallel.
const Row kRows[] = {
    // A file name followed by 256 MiB of blanks: the name is used.
    {__LINE__, "histogram", {"IN.IMG", ' ', kLong, ""}, {kName, kScanlines, kInputEnds}, 2},
    {__LINE__, "rerow", {"IN.IMG", ' ', kLong, ""}, {kName, kScanlines, kInputEnds}, 2},
    {__LINE__, "nohead", {"IN.IMG", ' ', kLong, ""}, {kName, kScanlines, kInputEnds}, 2},
    {__LINE__,
     "fcbedit",
     {"IN.IMG", ' ', kLong, ""},
     {"FCB(24) =" + std::string(11, ' ') + "3", kFcbPrompt + kInputEnds},
     2},
    // Free-layout values 256 MiB apart: still three values.
    {__LINE__, "histogram", {"IN.IMG\n1,", ' ', kLong, "2\t0"}, {kScanlines, kPixels, kInputEnds}, 2},
    {__LINE__, "nohead", {"IN.IMG\n2", '\t', kLong, ",2,0\n0,0,0\nOUT.RAW"}, {kWindow, kWritten + "2\r\n" + kStop}, 0},
    // An output name followed by 256 MiB of blanks: the name is used, the run completes.
    {__LINE__,
     "nohead",
     {"IN.IMG\n0,0,0\n0,0,0\nOUT.RAW", ' ', kLong, ""},
     {kWindow, "OUTPUT FILENAME = ", kWritten + "3\r\n" + kStop},
     0},
    // An integer of 256 MiB digits: refused, its first 40 characters echoed.
    {__LINE__,
     "rerow",
     {"IN.IMG\n1", '0', kLong, ""},
     {kScanlines, "Runtime error: READ on unit 5: '1" + std::string(39, '0') + "...' is not an integer\r\n"},
     2},
    // 256 MiB of zeros: the number 0, which ends the edit.
    {__LINE__, "fcbedit", {"IN.IMG\n", '0', kLong, ""}, {kFcbPrompt + kStop}, 0},
};

class FaultsAnswers : public testing::TestWithParam<Row> {};

TEST_P(FaultsAnswers, LongAnswerWithoutLineEndIsUsedOrRefusedInBoundedMemory) {
  const Row& r = GetParam();
  SCOPED_TRACE(testing::Message() << "row at line " << r.line << ": " << r.program);
  Workdir dir;
  mkimage(dir, {"IN.IMG", "--bits", "8", "--pixels", "4", "--lines", "3"});
  const Outcome o = run_answers(bin(r.program), dir, r.answers);
  EXPECT_EQ(o.status, r.status) << o.out << o.err;
  EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("memory"), std::string::npos) << o.err;
  EXPECT_LT(o.peak_kib, kPeakKiB);
  std::size_t at = 0;
  for (const std::string& s : r.shown) {
    const std::size_t found = o.out.find(s, at);
    ASSERT_NE(found, std::string::npos) << "missing from the screen: " << s << "\nscreen:\n" << o.out;
    at = found + s.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultsAnswers, testing::ValuesIn(kRows), [](const testing::TestParamInfo<Row>& row) {
  return std::string(row.param.program) + "_line" + std::to_string(row.param.line);
});

}  // namespace
}  // namespace faults
