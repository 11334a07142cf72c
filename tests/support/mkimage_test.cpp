// The layout of the files mkimage writes, checked byte by byte against the
// image file format (not against the suite's own image routine).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launch.hpp"

namespace {
namespace fs = std::filesystem;

// Each test gets a new temporary directory, so its output names cannot meet files of another test.
// After a failure the directory is kept for inspection.
class MkimageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "telmir-mkimage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "mkimage_test: temporary directory kept: " << dir_ << "\n";
    } else {
      fs::remove_all(dir_);
    }
  }

  /// Runs mkimage with OUT = dir/out and the given arguments; its exit status (its standard error in dir/stderr).
  int mkimage(std::vector<std::string> args, const std::string& out = "out.img") {
    telmir_test::Launch run;
    // The path is built by joining adjacent literals, so TELMIR_BIN must expand to a string
    // literal.
    run.program = TELMIR_BIN "/../tests/mkimage";
    run.args = {"mkimage", (dir_ / out).string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    const telmir_test::Outcome o = telmir_test::launch(run);
    std::ofstream(dir_ / "stderr", std::ios::binary) << o.err;
    // A failed start or a death by signal gives -1, which cannot be mistaken for one of mkimage's
    // own statuses 0, 1 and 2.
    return o.failure.empty() && o.signal == 0 ? o.status : -1;
  }

  std::vector<std::uint8_t> bytes(const std::string& name = "out.img") {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

// at() throws when the file is too short. The bytes are joined as unsigned values, so the top byte
// can be shifted into the sign bit before the conversion.
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
                                   std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24);
}
// Entries count from 1: entry 12 begins at byte 44.
std::int32_t fcb(const std::vector<std::uint8_t>& b, int n) { return le32(b, 4 * static_cast<std::size_t>(n - 1)); }
std::int16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(std::uint16_t(b.at(at) | b.at(at + 1) << 8));
}

TEST_F(MkimageTest, FullRecordHeaderFor512Bytes) {
  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "512", "--lines", "400"}), 0);
  auto b = bytes();
  // A 512-byte record holds the header block exactly, so the file is one header record plus 400
  // scanlines, with no tail after them.
  ASSERT_EQ(b.size(), 401u * 512);
  struct Row {
    int entry, value;
  } rows[] = {{1, 8},  {2, 512}, {3, 400},  {4, 0},    {12, 512}, {13, 0}, {14, 402}, {20, 14},
              {21, 1}, {22, 0},  {23, 512}, {24, 400}, {25, 8},   {26, 0}, {128, 0}};
  for (auto r : rows) {
    SCOPED_TRACE(r.entry);
    EXPECT_EQ(fcb(b, r.entry), r.value);
  }
  // Scanline s is record s + 1; 8-bit values are 100 x s + p modulo 256.
  EXPECT_EQ(b[512], 101);
  // 612 modulo 256 is 100. The last scanline, record 401, begins with 40001 modulo 256 = 65 and
  // ends with 64.
  EXPECT_EQ(b[512 + 511], (100 + 512) % 256);
  EXPECT_EQ(b[400 * 512], (40000 + 1) % 256);
  EXPECT_EQ(b[400 * 512 + 511], (40000 + 512) % 256);
}

TEST_F(MkimageTest, ShortRecordsKeepTheHeaderTailAfterTheScanlines) {
  // L = 100: record 1 holds entries 1 to 25, records 2 and 3 the scanlines,
  // records 4 and 5 and 12 bytes of record 6 the rest of the header block.
  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "100", "--lines", "2", "--fcb", "26=-7", "--fcb", "75=75", "--fcb",
                     "76=76", "--fcb", "101=101", "--fcb", "128=-128"}),
            0);
  auto b = bytes();
  // The scanlines end at byte 300 but the header block runs to 512, which rounds up to six records
  // of 100 bytes.
  ASSERT_EQ(b.size(), 600u);
  EXPECT_EQ(fcb(b, 1), 8);
  EXPECT_EQ(fcb(b, 12), 100);
  EXPECT_EQ(fcb(b, 25), 8);
  // Entry 26 starts at byte 100. Its value -7 would put 249 there, so 101 shows that pixel 1 of
  // scanline 1 was written later.
  EXPECT_EQ(b[100], 101);  // entry 26 was overwritten by scanline 1
  EXPECT_EQ(b[199], 200);
  EXPECT_EQ(b[200], (200 + 1) % 256);
  EXPECT_EQ(b[299], (200 + 100) % 256);  // entry 75's last byte, now scanline 2
  // Entry 76 starts at 4 x 75 = 300, the first byte after scanline 2, so it survives whole. Entry
  // 128 starts at 508 and ends the block.
  EXPECT_EQ(le32(b, 300), 76);
  EXPECT_EQ(le32(b, 400), 101);
  EXPECT_EQ(le32(b, 508), -128);
  for (std::size_t k = 512; k < 600; ++k) EXPECT_EQ(b[k], 0) << k;
}

TEST_F(MkimageTest, SixteenBitPixelsAreLittleEndianTwosComplement) {
  ASSERT_EQ(
      mkimage({"--bits", "16", "--pixels", "3", "--lines", "2", "--raw", "--pattern", "list:-1,256,32767,-32768"}), 0);
  auto b = bytes();
  ASSERT_EQ(b.size(), 12u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[3], 0x01);
  // The four values run on over two scanlines of three pixels: -32768 opens scanline 2, and the
  // list then starts again.
  const std::int16_t values[] = {-1, 256, 32767, -32768, -1, 256};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(le16(b, 2 * i), values[i]) << i;
}

TEST_F(MkimageTest, Patterns) {
  // The pixels are the stored values, so the 8-bit row for const:300 expects 300 - 256 = 44. The
  // line number in each row tells which one failed.
  struct Row {
    int line;
    std::vector<std::string> args;
    std::vector<int> pixels;  // scanline by scanline
  } rows[] = {
      {__LINE__, {"--bits", "16", "--pattern", "grid"}, {101, 102, 103, 201, 202, 203}},
      {__LINE__, {"--bits", "16", "--pattern", "signed"}, {-101, -102, -103, 201, 202, 203}},
      {__LINE__, {"--bits", "8", "--pattern", "signed"}, {101, 102, 103, 201, 202, 203}},
      {__LINE__, {"--bits", "16", "--pattern", "const:-300"}, {-300, -300, -300, -300, -300, -300}},
      {__LINE__, {"--bits", "16", "--pattern", "list:1,2,3,4"}, {1, 2, 3, 4, 1, 2}},
      {__LINE__, {"--bits", "8", "--pattern", "rows:7,9"}, {7, 7, 7, 9, 9, 9}},
      {__LINE__, {"--bits", "8", "--pattern", "const:300"}, {44, 44, 44, 44, 44, 44}},
  };
  int k = 0;
  for (auto& r : rows) {
    SCOPED_TRACE(r.line);
    // Each row needs its own file, since mkimage refuses to write over an existing one.
    std::string out = "p" + std::to_string(k++);
    auto args = r.args;
    args.insert(args.end(), {"--pixels", "3", "--lines", "2", "--raw"});
    ASSERT_EQ(mkimage(args, out), 0);
    auto b = bytes(out);
    // Reads the depth from the second argument, so each row has to begin with --bits.
    bool wide = args[1] == "16";
    ASSERT_EQ(b.size(), wide ? 12u : 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(wide ? le16(b, 2 * i) : b[i], r.pixels[i]) << i;
  }
}

TEST_F(MkimageTest, NameIsBytes28To43) {
  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "600", "--lines", "1"}, "SCENE1.IMG"), 0);
  auto b = bytes("SCENE1.IMG");
  // The ten characters of the name are filled up with six spaces to 16.
  EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 44), "SCENE1.IMG      ");
  // Entries 7 and 12 lie at bytes 24 and 44, directly before and after the name, so these checks
  // show that it did not spill over.
  EXPECT_EQ(fcb(b, 7), 0);
  EXPECT_EQ(fcb(b, 12), 600);

  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "600", "--lines", "1"}, "averylongname.img"), 0);
  b = bytes("averylongname.img");
  EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 44), "averylongnam    ");

  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "600", "--lines", "1", "--name", "ABCDEFGHIJKLMNOP"}, "n.img"), 0);
  b = bytes("n.img");
  EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 44), "ABCDEFGHIJKLMNOP");
  // The name begins at entry 8, so the same bytes read as a number hold 'A' in the lowest byte.
  EXPECT_EQ(fcb(b, 8), 'A' | 'B' << 8 | 'C' << 16 | 'D' << 24);
}

TEST_F(MkimageTest, RecordLengthOptionsAndCuts) {
  // A record longer than the pixels is padded with zero bytes; the header
  // block fills the first 512 bytes of a 640-byte record 1.
  ASSERT_EQ(mkimage({"--bits", "16", "--pixels", "3", "--lines", "2", "--reclen", "640", "--fcb", "1=-2"}), 0);
  auto b = bytes();
  ASSERT_EQ(b.size(), 3u * 640);
  // A value given with --fcb replaces the one the writer would set, while entry 25 still carries
  // the depth of 16.
  EXPECT_EQ(fcb(b, 1), -2);
  EXPECT_EQ(fcb(b, 25), 16);
  EXPECT_EQ(fcb(b, 12), 640);
  EXPECT_EQ(le16(b, 640), 101);
  EXPECT_EQ(le16(b, 644), 103);
  // Three 16-bit pixels fill 6 bytes, so the padding of scanline 1 runs from byte 646 to 1279.
  for (std::size_t k = 640 + 6; k < 2 * 640; ++k) EXPECT_EQ(b[k], 0) << k;
  EXPECT_EQ(le16(b, 1280), 201);

  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "100", "--lines", "2", "--truncate", "250"}, "cut.img"), 0);
  // The cut falls inside scanline 2, which covers bytes 200 to 299, so a file may end in the
  // middle of a record.
  EXPECT_EQ(bytes("cut.img").size(), 250u);
  ASSERT_EQ(mkimage({"--bits", "8", "--pixels", "5", "--lines", "3", "--raw", "--reclen", "7"}, "raw.img"), 0);
  auto raw = bytes("raw.img");
  ASSERT_EQ(raw.size(), 21u);
  // Raw files have no header record: scanline 2 begins at byte 7. Its five pixels end at byte 11,
  // which leaves bytes 12 and 13 as padding.
  EXPECT_EQ(raw[7], 201);
  EXPECT_EQ(raw[13], 0);
}

TEST_F(MkimageTest, RefusesBadArgumentsAndExistingFiles) {
  // Each row breaks one rule: a required option is missing, a value is out of range or unreadable,
  // or, in the last row, an option has no value after it.
  const std::vector<std::vector<std::string>> rows = {
      {"--pixels", "3", "--lines", "2"},
      {"--bits", "12", "--pixels", "3", "--lines", "2"},
      {"--bits", "8", "--lines", "2"},
      {"--bits", "8", "--pixels", "3"},
      {"--bits", "8", "--pixels", "x", "--lines", "2"},
      {"--bits", "8", "--pixels", "3", "--lines", "2", "--fcb", "129=1"},
      {"--bits", "8", "--pixels", "3", "--lines", "2", "--pattern", "stripes"},
      {"--bits", "8", "--pixels", "3", "--lines", "2", "--truncate", "10000"},
      {"--bits", "8", "--pixels", "3", "--lines", "2", "--name", "ABCDEFGHIJKLMNOPQ"},
      {"--bits", "8", "--pixels", "3", "--lines", "2", "--reclen"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r));
    EXPECT_EQ(mkimage(r, "bad.img"), 2);
    // Usage errors are found before the output is opened, so not even an empty file may appear.
    EXPECT_FALSE(fs::exists(dir_ / "bad.img"));
  }
  std::ofstream(dir_ / "keep.img") << "precious";
  // Refusing an existing file is status 1, not 2, because the arguments are good and it is the
  // creation that fails. The contents are compared as well, since the cleanup of a failed write
  // must not touch a file mkimage did not create.
  EXPECT_EQ(mkimage({"--bits", "8", "--pixels", "3", "--lines", "2"}, "keep.img"), 1);
  auto kept = bytes("keep.img");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
}

}  // namespace
