// The largest images DISKIO accepts: a header of 2147483646 scanlines (the
// last record number, 2147483647, is the largest 32-bit number) on a sparse
// file. A window of its last scanline delivers exactly that one scanline to
// nohead, rerow and histogram.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"

namespace faults {
namespace {

std::string bin(std::string_view program) {
  const char* dir = std::getenv("TELMIR_BIN");
  return std::string(dir != nullptr ? dir : TELMIR_BIN) + "/" + std::string(program);
}

std::int32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  return static_cast<std::int32_t>(v);
}

constexpr std::int64_t kLines = 2147483646;
constexpr std::int64_t kRecord = 100;
// The last scanline: "LASTLINE" and 92 zero bytes.
const std::string kLast = std::string("LASTLINE") + std::string(92, '\0');

// IN.IMG: 8-bit, 100 pixels, 2147483646 scanlines; only record 1 and the last
// record hold data, the rest is a hole.
void make_largest_image(const Workdir& dir) {
  const Result made = run({std::string(TELMIR_TESTS_DIR) + "/mkimage", "IN.IMG", "--bits", "8", "--pixels", "100",
                           "--lines", "1", "--fcb", "3=2147483646", "--fcb", "24=2147483646"},
                          dir.path(), "");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string path = (dir / "IN.IMG").string();
  ASSERT_EQ(::truncate(path.c_str(), (kLines + 1) * kRecord), 0) << "a sparse file of 200 GiB";
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(kLines * kRecord), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(kLast.data(), 1, kLast.size(), f), kLast.size());
  ASSERT_EQ(std::fclose(f), 0);
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The window "2147483646,1,0" is the last scanline alone; before the end of
// the window was decided in 64 bits, FCB(14) stopped at FCB(26) and the
// window never ended.
TEST(DiskioLimits, LastScanlineOfTheLargestImageIsDeliveredOnce) {
  struct Row {
    const char* program;
    const char* answers;
  };
  const Row rows[] = {
      {"nohead", "IN.IMG\n2147483646,1,0\n0,0,0\nOUT.RAW\n"},
      // One group of one bad scanline at the top: the read of the bad
      // scanline finds the end of the window.
      {"rerow", "IN.IMG\n2147483646,1,0\n0,0,0\nOUT.IMG\n1\n1\n1\n"},
      {"histogram", "IN.IMG\n2147483646,1,0\n0,0,0\nLAST\n0,255\n1\nN\n"},
  };
  Workdir dir;
  make_largest_image(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    Limits limits;
    limits.fsize = 1 << 20;  // a runaway copy stops here
    const Result r = run({bin(row.program)}, dir.path(), row.answers, limits);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[LINES *****PIXELS  100BYTESIZE  8]")) << r.out;
    const std::string_view name = row.program;
    if (name == "nohead") {
      EXPECT_EQ(read_file(dir / "OUT.RAW"), kLast);
      EXPECT_TRUE(has(r.out, "DISKIO:END OF FILE ON IN.IMG          \r\nSCANLINES WRITTEN =           1\r\n")) << r.out;
    } else if (name == "rerow") {
      const std::string out = read_file(dir / "OUT.IMG");
      ASSERT_EQ(out.size(), 600u);  // ceil(512 / 100) records: one scanline
      EXPECT_EQ(le32(out, 92), 1) << "FCB(24)";
      EXPECT_EQ(out.substr(100, 100), kLast);
      EXPECT_EQ(count(r.out, "DISKIO:END OF FILE ON IN.IMG"), 1u) << r.out;
      EXPECT_TRUE(has(r.out, "[LINES     1PIXELS  100BYTESIZE  8]")) << r.out;
      EXPECT_TRUE(has(r.out, "NORMAL COMPLETION")) << r.out;
    } else {
      const std::string report = read_file(dir / "GRAYTABL.OUT");
      EXPECT_TRUE(has(report, "; NO. LINES   1; NO. PIXEL 100\r\n")) << report;
      EXPECT_TRUE(has(report, " TOTAL PIXELS TESTED                100.\r\n")) << report;
      EXPECT_TRUE(has(report, " MODE:  GRAY LEVEL     0 OCCURS          92. TIMES\r\n")) << report;
    }
    EXPECT_EQ(fs::file_size(dir / "IN.IMG"), static_cast<std::uintmax_t>((kLines + 1) * kRecord)) << "input unchanged";
  }
}

}  // namespace
}  // namespace faults
