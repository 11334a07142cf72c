// Image files for the companion tools: reading by scanline number, the header
// checks, and writing a new image as DISKIO does.
#include "imgio/imagefile.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "diskio_ops.hpp"
#include "imgio/diskio.hpp"
#include "recfile.hpp"

namespace imgio {

// Reads an image's header and scanlines through a RecordFile, and writes a new image the same way.
// Both sides keep the header as an FCB: the reader fills it from the first block and takes its
// record length from entry 12, the writer prepares it, counts lines in it and stores it again at
// the end. A reader calls open, then read_scanline; a writer calls create, write_scanline for each
// line, then close, which settles the counts.
ImageFile::ImageFile() : file_(std::make_unique<RecordFile>()) {}
ImageFile::ImageFile(ImageFile&& other) noexcept = default;
ImageFile& ImageFile::operator=(ImageFile&& other) noexcept = default;
ImageFile::~ImageFile() = default;

ImageWriter::ImageWriter() : file_(std::make_unique<RecordFile>()) {}
ImageWriter::ImageWriter(ImageWriter&& other) noexcept = default;
ImageWriter& ImageWriter::operator=(ImageWriter&& other) noexcept = default;
ImageWriter::~ImageWriter() = default;

ImageOpen ImageFile::open(const std::string& path) {
  if (!file_) file_ = std::make_unique<RecordFile>();  // after a move
  fcb_.clear();
  size_ = 0;
  // The stored record length is unknown until the header is read, so this first open uses the
  // header's size as the length.
  status_ = file_->open_existing(path, static_cast<std::int32_t>(kHeaderBytes));
  if (status_ != 0) return ImageOpen::CannotOpen;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) size_ = st.st_size;
  std::array<std::byte, kHeaderBytes> block{};
  switch (file_->read_at(0, block)) {
    case IoStatus::Ok:
      break;
    case IoStatus::Short:
      return ImageOpen::ShortHeader;
    case IoStatus::Failed:
      return ImageOpen::ReadFailed;
  }
  fcb_.from_header(block);
  // Scanlines are records of the stored length.
  if (fcb_(12) > 0) {
    status_ = file_->open_existing(path, fcb_(12));
    if (status_ != 0) return ImageOpen::CannotOpen;
  }
  // Ok means the header was read, not that its values are usable: readable() runs check_header on
  // them.
  return ImageOpen::Ok;
}

bool ImageFile::readable() const { return file_ && file_->is_open() && check_header(fcb_) == WindowCheck::Ok; }

IoStatus ImageFile::read_scanline(std::int64_t s, std::span<std::byte> dest) {
  if (!readable() || s < 1 || s > lines()) return IoStatus::Failed;
  // Record 1 belongs to the header, so scanline 1 is record 2.
  return file_->read_record(s + 1, dest);
}

namespace {

/// The FCB rerow hands DISKIO for a new image, completed as DISKIO's output
/// open completes it; EINVAL for a size outside what DISKIO creates.
int prepare_output(Fcb& fcb, std::string_view typed_name, std::int32_t bits, std::int32_t pixels, std::int32_t lines,
                   std::int32_t record_length, std::int32_t unit) {
  if (bits != 8 && bits != 16) return EINVAL;
  if (pixels < 1 || pixels > kMaxPixels) return EINVAL;
  // As rerow prepares its output FCB: entries 1 to 3, everything else 0.
  fcb.clear();
  fcb(1) = bits;
  fcb(2) = pixels;
  fcb(3) = lines;
  // DISKIO's output open.
  fcb(20) = unit;
  const auto name = short_name(typed_name);
  fcb.set_name(std::string_view(name.data(), name.size()));
  diskio_ops::set_output_entries(fcb);
  // The caller's length can raise entry 12 but not lower it: 2048 replaces 1024, while 512 leaves
  // 1024 in place.
  if (record_length > fcb(12)) fcb(12) = record_length;
  if (fcb(12) < kMinRecordLength || fcb(12) > static_cast<std::int32_t>(kBufferBytes)) return EINVAL;
  return 0;
}

}  // namespace

int ImageWriter::create(const std::string& path, std::string_view typed_name, std::int32_t bits, std::int32_t pixels,
                        std::int32_t lines, std::int32_t record_length, std::int32_t unit) {
  if (!file_) file_ = std::make_unique<RecordFile>();  // after a move
  if (int status = prepare_output(fcb_, typed_name, bits, pixels, lines, record_length, unit)) return status;
  if (int status = diskio_ops::create_image(*file_, path, fcb_)) return status;
  return diskio_ops::write_created_header(*file_, fcb_) == IoStatus::Ok ? 0 : EIO;
}

int ImageWriter::create(File&& file, std::string_view typed_name, std::int32_t bits, std::int32_t pixels,
                        std::int32_t lines, std::int32_t record_length, std::int32_t unit) {
  if (!file_) file_ = std::make_unique<RecordFile>();  // after a move
  if (int status = prepare_output(fcb_, typed_name, bits, pixels, lines, record_length, unit)) return status;
  // The file is taken over only once the parameters have passed, so after EINVAL the caller still
  // owns it.
  file_->adopt(std::move(file), fcb_(12));
  return diskio_ops::write_created_header(*file_, fcb_) == IoStatus::Ok ? 0 : EIO;
}

IoStatus ImageWriter::write_scanline(std::span<const std::byte> record) {
  if (!file_ || !file_->is_open()) return IoStatus::Failed;
  IoStatus status = file_->write_record(fcb_(14), record);
  if (status != IoStatus::Ok) return status;
  // Both entries advance only after a successful write: after a failure entry 14 still names the
  // same record and the line is not counted.
  fcb_(24) += 1;
  fcb_(14) += 1;
  return IoStatus::Ok;
}

int ImageWriter::last_error() const { return file_ ? file_->last_write_error() : 0; }

int ImageWriter::close() {
  if (!file_ || !file_->is_open()) return EBADF;
  // The sizes given to create are replaced by entries 23 and 24, so the stored line count follows
  // the lines written. This must come before the header is rewritten.
  fcb_(2) = fcb_(23);
  fcb_(3) = fcb_(24);
  if (diskio_ops::rewrite_header(*file_, fcb_) != IoStatus::Ok) {
    (void)file_->close();
    return EIO;
  }
  // The result of closing is passed on, since a write error may show up only here.
  return file_->close();
}

}  // namespace imgio
