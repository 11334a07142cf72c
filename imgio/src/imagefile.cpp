// Image files for the companion tools: reading by scanline number, the header
// checks, and writing a new image as DISKIO does.
#include "imgio/imagefile.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

#include "imgio/diskio.hpp"

namespace imgio {

ImageOpen ImageFile::open(const std::string& path) {
  fcb_.clear();
  size_ = 0;
  status_ = file_.open_existing(path, static_cast<std::int32_t>(kHeaderBytes));
  if (status_ != 0) return ImageOpen::CannotOpen;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) size_ = st.st_size;
  std::array<std::byte, kHeaderBytes> block{};
  switch (file_.read_at(0, block)) {
    case IoStatus::Ok: break;
    case IoStatus::Short: return ImageOpen::ShortHeader;
    case IoStatus::Failed: return ImageOpen::ReadFailed;
  }
  fcb_.from_header(block);
  // Scanlines are records of the stored length.
  if (fcb_(12) > 0) {
    status_ = file_.open_existing(path, fcb_(12));
    if (status_ != 0) return ImageOpen::CannotOpen;
  }
  return ImageOpen::Ok;
}

bool ImageFile::readable() const { return file_.is_open() && check_header(fcb_) == WindowCheck::Ok; }

IoStatus ImageFile::read_scanline(std::int64_t s, std::span<std::byte> dest) {
  if (!readable() || s < 1 || s > lines()) return IoStatus::Failed;
  return file_.read_record(s + 1, dest);
}

std::vector<HeaderFinding> check_image(const Fcb& fcb, std::int64_t file_size) {
  std::vector<HeaderFinding> out;
  auto add = [&](bool error, std::string_view id, std::string reason) {
    out.push_back({error, id, std::move(reason)});
  };
  const std::int64_t l = fcb(12), pixels = fcb(23), lines = fcb(24), bits = fcb(25);
  const bool bits_ok = bits == 8 || bits == 16;

  if (fcb(1) < 0)
    add(true, "negative-fcb1",
        "FCB(1) is " + std::to_string(fcb(1)) +
            " (negative: histogram and nohead refuse the file; a close after a failed write stores -2)");
  if (!bits_ok) add(true, "bits", "FCB(25) bits per pixel is " + std::to_string(bits) + ", not 8 or 16");
  if (pixels <= 0) add(true, "no-pixels", "FCB(23) pixels per scanline is " + std::to_string(pixels));
  if (pixels > kMaxPixels)
    add(true, "too-wide", "FCB(23) is " + std::to_string(pixels) + " pixels, more than the 8192 a scanline holds");
  if (lines <= 0) add(true, "no-lines", "FCB(24) scanlines is " + std::to_string(lines));
  if (l <= 0) {
    add(true, "reclen", "FCB(12) record length is " + std::to_string(l));
  } else {
    if (l > static_cast<std::int64_t>(kBufferBytes))
      add(true, "reclen-too-long", "FCB(12) record length " + std::to_string(l) + " exceeds the 16384-byte buffer");
    if (bits_ok && pixels > 0 && l < pixels * bits / 8)
      add(true, "reclen-below-pixels",
          "FCB(12) record length " + std::to_string(l) + " is below the " + std::to_string(pixels * bits / 8) +
              " bytes of a scanline");
    if (l < kMinRecordLength)
      add(false, "reclen-below-100",
          "FCB(12) record length " + std::to_string(l) +
              " is below 100: the 25 header entries run into the first scanline");
  }
  if (l > 0 && lines > 0 && lines < 0x7FFFFFFF) {
    const std::int64_t want = closed_file_length(static_cast<std::int32_t>(l), static_cast<std::int32_t>(lines));
    if (file_size < want) {
      const std::int64_t whole = file_size / l - 1;  // scanline records present in full
      add(true, "length-short",
          "file is " + std::to_string(file_size) + " bytes, " + std::to_string(want) + " expected: " +
              (whole < lines ? "scanlines " + std::to_string(whole < 0 ? 1 : whole + 1) + " to " +
                                   std::to_string(lines) + " missing or cut short"
                             : std::string("the header block is cut short")));
    } else if (file_size > want) {
      add(false, "length-long",
          "file is " + std::to_string(file_size) + " bytes, " + std::to_string(want) + " expected: " +
              std::to_string(file_size - want) + " bytes after the last record");
    }
  }
  if (pixels != 640)
    add(false, "width-not-640",
        "FCB(23) width is " + std::to_string(pixels) + ", not 640: rgbshow and grayshow show 640 pixels per scanline");
  if (l != 640)
    add(false, "reclen-not-640",
        "FCB(12) record length is " + std::to_string(l) + ", not 640: rgbshow and grayshow step through 640-byte records");
  return out;
}

int ImageWriter::create(const std::string& path, std::string_view typed_name, std::int32_t bits, std::int32_t pixels, std::int32_t lines,
                        std::int32_t record_length, std::int32_t unit) {
  if (bits != 8 && bits != 16) return EINVAL;
  if (pixels < 1 || pixels > kMaxPixels) return EINVAL;
  // As rerow prepares its output FCB: entries 1 to 3, everything else 0.
  fcb_.clear();
  fcb_(1) = bits;
  fcb_(2) = pixels;
  fcb_(3) = lines;
  // DISKIO's output open.
  fcb_(20) = unit;
  const auto name = short_name(typed_name);
  fcb_.set_name(std::string_view(name.data(), name.size()));
  fcb_(14) = 2;
  fcb_(21) = 1;
  fcb_(25) = fcb_(1);
  fcb_(23) = fcb_(2);
  fcb_(12) = fcb_(23) * fcb_(25) / 8;
  fcb_(24) = 0;
  if (record_length > fcb_(12)) fcb_(12) = record_length;
  if (fcb_(12) < kMinRecordLength || fcb_(12) > static_cast<std::int32_t>(kBufferBytes)) return EINVAL;

  if (int status = file_.create_new(path, fcb_(12))) return status;
  // The whole header block at byte 0, whatever L is (it runs past record 1
  // when L < 512); then the file is made up to a whole record.
  std::array<std::byte, kHeaderBytes> block{};
  fcb_.to_header(block);
  if (file_.write_at(0, block) != IoStatus::Ok || file_.extend_to(created_file_length(fcb_(12))) != IoStatus::Ok)
    return EIO;
  return 0;
}

IoStatus ImageWriter::write_scanline(std::span<const std::byte> record) {
  if (!file_.is_open()) return IoStatus::Failed;
  IoStatus status = file_.write_record(fcb_(14), record);
  if (status != IoStatus::Ok) return status;
  fcb_(24) += 1;
  fcb_(14) += 1;
  return IoStatus::Ok;
}

int ImageWriter::close() {
  if (!file_.is_open()) return EBADF;
  fcb_(2) = fcb_(23);
  fcb_(3) = fcb_(24);
  // Entries 1 to N only, so the rewrite stays inside record 1.
  const int n = header_rewrite_entries(fcb_(12));
  std::array<std::byte, kHeaderBytes> block{};
  fcb_.to_header(block);
  if (file_.write_at(0, std::span<const std::byte>(block).first(static_cast<std::size_t>(4 * n))) != IoStatus::Ok) {
    (void)file_.close();
    return EIO;
  }
  return file_.close();
}

}  // namespace imgio
