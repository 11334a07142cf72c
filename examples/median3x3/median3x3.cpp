// median3x3 IN OUT: a new image OUT whose every pixel is the median of the 3 x 3 neighbourhood of the same pixel
// of IN (at the edges the nearest pixels of the image stand in for the missing ones). No dialogue: the files are
// read and written through imgio's image-file API, and OUT is laid out exactly as DISKIO writes an image.
#include <imgio/imagefile.hpp>
#include <imgio/pixels.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int fail(const char* what, const std::string& name, int error) {
  std::fprintf(stderr, "median3x3: %s %s: %s\n", what, name.c_str(), std::strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: median3x3 IN OUT\n");
    return 2;
  }
  const std::string in_name = argv[1];
  const std::string out_name = argv[2];

  imgio::ImageFile in;
  if (in.open(in_name) != imgio::ImageOpen::Ok) return fail("cannot read", in_name, in.open_status());
  if (!in.readable()) {
    std::fprintf(stderr, "median3x3: %s: the header describes no image the suite reads\n", in_name.c_str());
    return 1;
  }
  const int bits = in.bits();
  const auto width = static_cast<std::size_t>(in.pixels());
  const std::int64_t lines = in.lines();

  imgio::ImageWriter out;  // created exclusively: an existing OUT is never touched
  if (const int e = out.create(out_name, out_name, bits, in.pixels(), in.lines()); e != 0) {
    return fail("cannot create", out_name, e);
  }

  // Three decoded scanlines: above, this one, below (the edge scanlines stand in for themselves).
  std::vector<std::byte> record(static_cast<std::size_t>(std::max(in.record_length(), out.record_length())));
  std::array<std::vector<std::int32_t>, 3> rows;
  for (auto& row : rows) row.assign(width, 0);
  std::vector<std::int32_t> result(width, 0);
  auto read = [&](std::int64_t s, std::vector<std::int32_t>& row) {
    if (in.read_scanline(s, record) != imgio::IoStatus::Ok) return false;
    imgio::decode_pixels(record, bits, row);
    return true;
  };

  if (lines > 0 && !read(1, rows[1])) return fail("cannot read a scanline of", in_name, EIO);
  rows[0] = rows[1];
  for (std::int64_t s = 1; s <= lines; ++s) {
    if (s < lines) {
      if (!read(s + 1, rows[2])) return fail("cannot read a scanline of", in_name, EIO);
    } else {
      rows[2] = rows[1];
    }
    for (std::size_t p = 0; p < width; ++p) {
      const std::size_t left = p > 0 ? p - 1 : p;
      const std::size_t right = p + 1 < width ? p + 1 : p;
      std::array<std::int32_t, 9> v{};
      std::size_t k = 0;
      for (const auto& row : rows) {
        v[k++] = row[left];
        v[k++] = row[p];
        v[k++] = row[right];
      }
      std::nth_element(v.begin(), v.begin() + 4, v.end());
      result[p] = v[4];
    }
    imgio::encode_pixels(result, bits, record);
    if (out.write_scanline(std::span<const std::byte>(record).first(static_cast<std::size_t>(out.record_length()))) !=
        imgio::IoStatus::Ok) {
      return fail("cannot write", out_name, EIO);
    }
    std::swap(rows[0], rows[1]);  // this scanline is the one above the next
    std::swap(rows[1], rows[2]);
  }
  if (const int e = out.close(); e != 0) return fail("cannot complete", out_name, e);
  return 0;
}
