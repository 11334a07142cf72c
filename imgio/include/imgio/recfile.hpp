// Binary files of fixed-length records, attached to stream numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace imgio {

enum class IoStatus : std::uint8_t { Ok, Short, Failed };

/// A binary file read and written by record number (record 1 at byte 0).
/// Move-only; closes itself. Every transfer is checked.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  /// Opens an existing file for reading. Returns 0 or the errno status.
  [[nodiscard]] int open_existing(const std::string& path, std::int32_t record_length);
  /// Creates a new file (exclusive: an existing file is never touched) for
  /// reading and writing. Returns 0 or the errno status.
  [[nodiscard]] int create_new(const std::string& path, std::int32_t record_length);

  bool is_open() const { return fd_ >= 0; }
  std::int32_t record_length() const { return reclen_; }
  const std::string& path() const { return path_; }

  /// Reads record `n` (from 1) into the first record_length() bytes of `dest`.
  /// Short: the file ends inside or before the record.
  [[nodiscard]] IoStatus read_record(std::int64_t n, std::span<std::byte> dest);
  /// Writes record `n` from the first record_length() bytes of `src`.
  [[nodiscard]] IoStatus write_record(std::int64_t n, std::span<const std::byte> src);
  /// Reads or writes bytes at a byte offset (the header block).
  [[nodiscard]] IoStatus read_at(std::int64_t offset, std::span<std::byte> dest);
  [[nodiscard]] IoStatus write_at(std::int64_t offset, std::span<const std::byte> src);
  /// Extends the file with zero bytes to at least `size` bytes.
  [[nodiscard]] IoStatus extend_to(std::int64_t size);

  /// Flushes and closes. Returns 0 or the errno status.
  [[nodiscard]] int close();

 private:
  int fd_ = -1;
  std::int32_t reclen_ = 0;
  std::string path_;
  // Read-ahead of whole records for sequential window reads.
  std::byte* ahead_ = nullptr;
  std::size_t ahead_cap_ = 0;
  std::int64_t ahead_off_ = 0;
  std::size_t ahead_len_ = 0;
};

/// The image file attached to `unit`, or null.
RecordFile* record_stream(int unit);
/// Attaches `file` to `unit`, closing whatever was attached before.
RecordFile& attach_record_stream(int unit, RecordFile&& file);
/// Closes and detaches the file on `unit`. Returns 0 or the errno status.
[[nodiscard]] int close_record_stream(int unit);
/// Closes every attached image file (STOPRUN).
void close_all_record_streams();

}  // namespace imgio
