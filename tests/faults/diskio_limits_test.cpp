// The edges of DISKIO's files. The largest images it accepts: a header of
// 2147483646 scanlines (the last record number, 2147483647, is the largest
// 32-bit number) on a sparse file; a window of its last scanline delivers
// exactly that one scanline to nohead, rerow and histogram. And a device that
// fills up: the outputs hold what one write per record leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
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

std::size_t count_of(const std::string& text, std::string_view part) {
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
      EXPECT_EQ(count_of(r.out, "DISKIO:END OF FILE ON IN.IMG"), 1u) << r.out;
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

// The window of the last ten scanlines: after its first record, each read is
// served from the block read ahead up to the record before the last, whose
// next record number would be the largest 32-bit one, and the reads end at
// the window's end, once.
TEST(DiskioLimits, TheLastScanlinesOfTheLargestImageComeInOrderToTheEnd) {
  Workdir dir;
  make_largest_image(dir);
  Limits limits;
  limits.fsize = 1 << 20;  // a runaway copy stops here
  const Result copy = run({bin("nohead")}, dir.path(), "IN.IMG\n2147483637,10,0\n0,0,0\nOUT.RAW\n", limits);
  ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
  EXPECT_EQ(read_file(dir / "OUT.RAW"), std::string(900, '\0') + kLast);
  EXPECT_EQ(count_of(copy.out, "DISKIO:END OF FILE ON IN.IMG"), 1u) << copy.out;
  EXPECT_TRUE(has(copy.out, "SCANLINES WRITTEN =          10\r\n")) << copy.out;
  const Result hist = run({bin("histogram")}, dir.path(), "IN.IMG\n2147483637,10,0\n0,0,0\nLAST\n0,255\n1\nN\n");
  ASSERT_EQ(hist.status, 0) << hist.out << hist.err;
  const std::string report = read_file(dir / "GRAYTABL.OUT");
  EXPECT_TRUE(has(report, "; NO. LINES  10; NO. PIXEL 100\r\n")) << report;
  EXPECT_TRUE(has(report, " TOTAL PIXELS TESTED               1000.\r\n")) << report;
}

// A new tmpfs of `bytes` at `at`, in a mount namespace of this process's own
// (so nothing outside the test sees it). False when that cannot be had.
bool small_device(const fs::path& at, std::size_t bytes) {
  static const bool private_mounts =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!private_mounts) return false;
  fs::create_directory(at);
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Writes records of `reclen` bytes from `records` at (first - 1 + k) x L, one
// pwrite each, until one fails; returns the number written whole. This is the
// plain path the programs' outputs are measured against.
std::int64_t write_one_by_one(int fd, const std::string& records, std::int64_t reclen, std::int64_t first) {
  std::int64_t whole = 0;
  for (std::size_t at = 0; at + static_cast<std::size_t>(reclen) <= records.size();
       at += static_cast<std::size_t>(reclen)) {
    const off_t offset = static_cast<off_t>((first - 1 + whole) * reclen);
    if (::pwrite(fd, records.data() + at, static_cast<std::size_t>(reclen), offset) != reclen) break;
    ++whole;
  }
  return whole;
}

// The device fills up during the copy. nohead: the file holds whole records
// only, as many as one write per record gets in, and the count says so;
// rerow: the failing write is the one of the first record that does not fit,
// so the header stores -2 and the scanlines written, and the file is as long
// as one write per record leaves it.
TEST(DiskioLimits, FullDeviceLeavesWhatOneWritePerRecordLeaves) {
  constexpr std::size_t kDevice = 1 << 20;
  constexpr std::int64_t kL = 100;
  constexpr std::int64_t kImageLines = 20000;  // 2 MB of scanlines: twice the device
  Workdir dir;
  const Result made = run({std::string(TELMIR_TESTS_DIR) + "/mkimage", "IN.IMG", "--bits", "8", "--pixels", "100",
                           "--lines", std::to_string(kImageLines)},
                          dir.path(), "");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string records = read_file(dir / "IN.IMG").substr(static_cast<std::size_t>(kL));
  if (!small_device(dir / "REF1", kDevice)) GTEST_SKIP() << "no private mount namespace (needs root)";

  // nohead against records written one by one, each on a device of its own.
  const std::string ref_raw = (dir / "REF1" / "OUT.RAW").string();
  const int raw = ::open(ref_raw.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(raw, 0);
  const std::int64_t raw_whole = write_one_by_one(raw, records, kL, 1);
  ASSERT_EQ(::ftruncate(raw, static_cast<off_t>(raw_whole * kL)), 0);  // whole records only
  ::close(raw);
  ASSERT_LT(raw_whole, kImageLines);
  ASSERT_TRUE(small_device(dir / "FULL1", kDevice));
  const Result nohead = run({bin("nohead")}, dir.path(), "IN.IMG\n0,0,0\n0,0,0\nFULL1/OUT.RAW\n");
  ASSERT_EQ(nohead.status, 0) << nohead.out << nohead.err;
  const std::string got_raw = read_file(dir / "FULL1" / "OUT.RAW");
  EXPECT_EQ(static_cast<std::int64_t>(got_raw.size()), raw_whole * kL);
  EXPECT_EQ(got_raw, records.substr(0, static_cast<std::size_t>(raw_whole * kL)));
  char count[64];
  std::snprintf(count, sizeof count, "SCANLINES WRITTEN = %11lld\r\n", static_cast<long long>(raw_whole));
  EXPECT_TRUE(has(nohead.out, count)) << nohead.out;
  EXPECT_FALSE(has(nohead.out, "DISKIO:END OF FILE ON")) << "the copy ended at the failed write";

  // rerow: the creation's header block and length, then scanline s as record
  // s + 1, one pwrite each.
  ASSERT_TRUE(small_device(dir / "REF2", kDevice));
  const std::string ref_img = (dir / "REF2" / "OUT.IMG").string();
  const int img = ::open(ref_img.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(img, 0);
  const std::string header(512, '\0');
  ASSERT_EQ(::pwrite(img, header.data(), header.size(), 0), 512);
  ASSERT_EQ(::ftruncate(img, 600), 0);
  const std::int64_t img_whole = write_one_by_one(img, records, kL, 2);
  ::close(img);
  ASSERT_LT(img_whole, kImageLines);
  ASSERT_TRUE(small_device(dir / "FULL2", kDevice));
  const Result rerow = run({bin("rerow")}, dir.path(), "IN.IMG\n0,0,0\n0,0,0\nFULL2/OUT.IMG\n0\n0\n");
  ASSERT_EQ(rerow.status, 0) << rerow.out << rerow.err;
  const std::string got_img = read_file(dir / "FULL2" / "OUT.IMG");
  EXPECT_EQ(got_img.size(), fs::file_size(ref_img));
  ASSERT_GE(got_img.size(), 100u);
  EXPECT_EQ(le32(got_img, 0), -2) << "FCB(1)";
  EXPECT_EQ(le32(got_img, 92), img_whole) << "FCB(24)";
  EXPECT_EQ(got_img.substr(100, static_cast<std::size_t>(img_whole * kL)),
            records.substr(0, static_cast<std::size_t>(img_whole * kL)));
  EXPECT_EQ(count_of(rerow.out, "DISKIO:ERROR ON FILE OUT.IMG"), 1u) << rerow.out;
}

}  // namespace
}  // namespace faults
