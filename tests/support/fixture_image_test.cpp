// The in-memory fixture writer gives the very bytes mkimage writes for the same image (mkimage's own layout is
// checked byte by byte against the image file format in mkimage_test).
#include "fixture_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "launch.hpp"

namespace {

namespace fs = std::filesystem;

// The name is left for the test to fill in, and `pixel` keeps its default. The rows give mkimage
// no --pattern, so that default has to match the grid values 100 x s + p for the bytes to agree.
telmir_test::FixtureImage image(int bits, std::int64_t pixels, std::int64_t lines, std::int64_t reclen = 0,
                                std::vector<std::pair<int, std::int32_t>> fcb = {}) {
  telmir_test::FixtureImage im;
  im.bits = bits;
  im.pixels = pixels;
  im.lines = lines;
  im.reclen = reclen;
  im.fcb = std::move(fcb);
  return im;
}

TEST(FixtureImage, SameBytesAsMkimage) {
  struct Row {
    std::vector<std::string> args;  // after mkimage OUT
    telmir_test::FixtureImage image;
  };
  // The rows differ in how a record compares with the 512-byte header block: 100 bytes is shorter,
  // 60 pixels x 2 = 120 bytes is padded to 130, 640 bytes is longer, and the last image has no
  // scanlines.
  std::vector<Row> rows = {
      {{"--bits", "8", "--pixels", "100", "--lines", "2"}, image(8, 100, 2)},
      {{"--bits", "16", "--pixels", "60", "--lines", "7", "--reclen", "130"}, image(16, 60, 7, 130)},
      {{"--bits", "8", "--pixels", "640", "--lines", "3", "--fcb", "13=3"}, image(8, 640, 3, 0, {{13, 3}})},
      {{"--bits", "16", "--pixels", "300", "--lines", "0"}, image(16, 300, 0)},
  };
  std::string tmpl = (fs::temp_directory_path() / "telmir-fixture-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  int k = 0;
  for (Row& row : rows) {
    const std::string name = "F" + std::to_string(++k) + ".IMG";
    SCOPED_TRACE(name);
    // mkimage takes the header name from the last part of OUT when --name is absent, so the
    // fixture needs the same name or the name bytes would differ.
    row.image.name = name;
    telmir_test::Launch run;
    run.program = fs::path(TELMIR_BIN).parent_path() / "tests" / "mkimage";
    run.args = {"mkimage", (dir / name).string()};
    run.args.insert(run.args.end(), row.args.begin(), row.args.end());
    const telmir_test::Outcome o = telmir_test::launch(run);
    ASSERT_EQ(o.code(), 0) << o.describe() << o.err;
    std::ifstream in(dir / name, std::ios::binary);
    // Stream buffer iterators skip no whitespace, and a file that did not open gives an empty
    // vector, which fails the comparison.
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(telmir_test::fixture_bytes(row.image), written);
  }
  fs::remove_all(dir);
}

}  // namespace
