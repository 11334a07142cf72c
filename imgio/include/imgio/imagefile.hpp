// Image files outside the dialogue: an existing image read by scanline
// number with its header checks, and a new image written exactly as DISKIO
// creates, writes and closes one. Used by the companion tools.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imgio/fcb.hpp"
#include "imgio/file.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// What opening an existing image found.
enum class ImageOpen : std::uint8_t {
  Ok,           // header loaded; scanlines readable when readable() says so
  CannotOpen,   // the file cannot be opened (errno in open_status())
  ShortHeader,  // the file is shorter than the 512-byte header block
  ReadFailed,   // the header block cannot be read
};

/// An existing image file: its header block loaded into an FCB, its
/// scanlines read by number (scanline s is record s + 1). Move-only.
class RecordFile;

class ImageFile {
 public:
  ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ~ImageFile();

  /// Opens `path` for reading and loads the header block. Scanline reads use
  /// the stored record length FCB(12).
  [[nodiscard]] ImageOpen open(const std::string& path);

  /// The header block as loaded (all zero before a successful open).
  const Fcb& fcb() const { return fcb_; }
  /// FCB(25), bits a pixel.
  std::int32_t bits() const { return fcb_(25); }
  /// FCB(23), pixels a scanline.
  std::int32_t pixels() const { return fcb_(23); }
  /// FCB(24), scanlines.
  std::int32_t lines() const { return fcb_(24); }
  /// FCB(12), bytes a record.
  std::int32_t record_length() const { return fcb_(12); }
  /// FCB(25) / 8.
  int bytes_per_pixel() const { return fcb_(25) / 8; }
  /// Length of the file in bytes when it was opened.
  std::int64_t file_size() const { return size_; }
  /// The errno value of a failed open (CannotOpen), else 0.
  int open_status() const { return status_; }
  /// The header describes scanlines the suite can read: check_header, the
  /// findings DISKIO refuses a file for (kDiskioRefuses), finds none.
  bool readable() const;

  /// Reads scanline `s` (1 to lines()) into the first record_length() bytes
  /// of `dest`. Short: the file ends inside or before the record.
  [[nodiscard]] IoStatus read_scanline(std::int64_t s, std::span<std::byte> dest);

 private:
  std::unique_ptr<RecordFile> file_;  // the record layer stays inside the library
  Fcb fcb_;
  std::int64_t size_ = 0;
  int status_ = 0;
};

/// A new image file written exactly as DISKIO's output open, its writes and
/// its close leave one: the whole header block at byte 0 at creation (the
/// file then made up to a whole record), scanline i as record i + 1, and at
/// the close FCB(2) = FCB(23), FCB(3) = FCB(24) and entries 1 to N rewritten
/// at byte 0 (N = 128 when L >= 512, else L / 4).
class ImageWriter {
 public:
  ImageWriter();
  ImageWriter(ImageWriter&& other) noexcept;
  ImageWriter& operator=(ImageWriter&& other) noexcept;
  /// Without close(): the file is closed as it stands (its header not completed).
  ~ImageWriter();

  /// Creates `path` (exclusive: an existing file is never touched) for an
  /// image of `pixels` pixels of `bits` bits. The FCB is the one rerow hands
  /// DISKIO: FCB(1) = bits, FCB(2) = pixels, FCB(3) = `lines`, the rest 0,
  /// then DISKIO's own entries (stream `unit` in FCB(20), the short name of
  /// `typed_name` in FCB(8) to FCB(11), FCB(12) = pixels x bits / 8); the
  /// typed name is the one the file will have (`path` may be a temporary
  /// name that is renamed afterwards). `record_length` above that pads
  /// each record with zero bytes. Returns 0 or the errno status; EINVAL (and
  /// nothing created) when the record length would be below 100 or above
  /// 16384, or bits is not 8 or 16.
  [[nodiscard]] int create(const std::string& path, std::string_view typed_name, std::int32_t bits, std::int32_t pixels,
                           std::int32_t lines, std::int32_t record_length = 0, std::int32_t unit = 14);

  /// The same image written into `file`, an empty file open for writing and
  /// reading (such as the file of a NewOutput, borrowed): nothing is created
  /// by name. EINVAL as above.
  [[nodiscard]] int create(File&& file, std::string_view typed_name, std::int32_t bits, std::int32_t pixels,
                           std::int32_t lines, std::int32_t record_length = 0, std::int32_t unit = 14);

  /// Writes the first record_length() bytes of `record` as the next scanline.
  [[nodiscard]] IoStatus write_scanline(std::span<const std::byte> record);
  /// After a failed write_scanline: why, as an errno status (0 when the
  /// system gave no reason).
  int last_error() const;

  /// Completes the header and closes the file. Returns 0 or the errno status
  /// (EIO when the header rewrite fails).
  [[nodiscard]] int close();

  /// The new image's FCB as it stands (the header the close will write).
  const Fcb& fcb() const { return fcb_; }
  /// FCB(12), the bytes every write_scanline takes.
  std::int32_t record_length() const { return fcb_(12); }

 private:
  std::unique_ptr<RecordFile> file_;
  Fcb fcb_;
};

/// The smallest record length DISKIO creates.
inline constexpr std::int32_t kMinRecordLength = 100;

}  // namespace imgio
#pragma GCC visibility pop
