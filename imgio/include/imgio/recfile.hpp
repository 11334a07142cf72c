// Binary files of fixed-length records, attached to stream numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  /// Writes record `n` from the first record_length() bytes of `src`. With a
  /// write-behind block, a record that follows the last one written is only
  /// copied into the block (a full block is written out first; a record that
  /// follows none starts a new block); Failed then means that writing out the
  /// block failed, or that an earlier failure has not been taken yet
  /// (take_lost_records). Without one, the record is written by itself.
  [[nodiscard]] IoStatus write_record(std::int64_t n, std::span<const std::byte> src);
  /// Reads or writes bytes at a byte offset (the header block). Like every
  /// access other than a consecutive write_record, they write out the
  /// write-behind block first and fail when that fails.
  [[nodiscard]] IoStatus read_at(std::int64_t offset, std::span<std::byte> dest);
  [[nodiscard]] IoStatus write_at(std::int64_t offset, std::span<const std::byte> src);
  /// Extends the file with zero bytes to at least `size` bytes.
  [[nodiscard]] IoStatus extend_to(std::int64_t size);

  /// Gathers consecutive record writes in a write-behind block of `bytes`
  /// (rounded down to whole records; allocated once, at the first such write).
  /// 0, the default, or less than two records: every record is written by
  /// itself. Writes out what the block holds first.
  [[nodiscard]] IoStatus set_write_behind(std::size_t bytes);
  /// Writes out the write-behind block. The block goes out with one pwrite
  /// loop from its first record on, so a failure leaves in the file exactly
  /// the bytes that writing its records one at a time would have left: every
  /// byte up to the one the system refused (a file-size limit or a full disk
  /// cuts both the same way). Failed: the records from the first one that did
  /// not reach the file whole are dropped; take_lost_records() tells how
  /// many. The failure stays (every write and flush fails) until taken.
  [[nodiscard]] IoStatus flush();
  /// The number of records that write_record accepted (returned Ok) and that
  /// never reached the file whole, after a failed flush; 0 when there was
  /// none. Clears the failure.
  [[nodiscard]] std::int64_t take_lost_records();

  /// Writes out the write-behind block and closes. Returns 0 or the errno
  /// status (of the block's write when that failed).
  [[nodiscard]] int close();

  /// Size of the read-ahead block that serves sequential record reads
  /// (kReadAheadBytes unless changed; 0 reads every record by itself).
  void set_read_ahead(std::size_t bytes);
  /// Whether record `n` lies whole in the block read ahead, so that reading it
  /// makes no system call and cannot fail.
  bool holds_record(std::int64_t n) const;
  /// Number of read system calls made since the file was opened.
  std::int64_t read_calls() const { return read_calls_; }

 private:
  void attach(int fd, const std::string& path, std::int32_t record_length);
  [[nodiscard]] std::int64_t pread_full(std::int64_t offset, std::byte* dest, std::size_t len);
  [[nodiscard]] IoStatus pwrite_full(std::int64_t offset, const std::byte* src, std::size_t len, std::size_t& done);

  int fd_ = -1;
  std::int32_t reclen_ = 0;
  std::string path_;
  // Read-ahead for sequential window reads: one block, allocated at open,
  // holding the bytes from ahead_off_ on. Any write drops it.
  std::unique_ptr<std::byte[]> ahead_;
  std::size_t ahead_cap_ = 0;
  std::size_t ahead_want_ = 0;
  std::int64_t ahead_off_ = 0;
  std::size_t ahead_len_ = 0;
  std::int64_t last_record_ = 0;
  std::int64_t read_calls_ = 0;
  // Write-behind for consecutive record writes: one page-aligned block,
  // holding the records from behind_off_ on. A failed write-out keeps the
  // number of records lost until the caller takes it.
  std::unique_ptr<std::byte[]> behind_;
  std::size_t behind_cap_ = 0;
  std::size_t behind_want_ = 0;
  std::int64_t behind_off_ = 0;
  std::size_t behind_len_ = 0;
  bool behind_failed_ = false;
  int behind_errno_ = 0;
  std::int64_t behind_lost_ = 0;
};

/// Default read-ahead block of a record file.
inline constexpr std::size_t kReadAheadBytes = 128 * 1024;
/// Write-behind block of an image output that gathers its scanline records.
inline constexpr std::size_t kWriteBehindBytes = 1024 * 1024;

/// The image file attached to `unit`, or null.
RecordFile* record_stream(int unit);
/// Attaches `file` to `unit`, closing whatever was attached before.
RecordFile& attach_record_stream(int unit, RecordFile&& file);
/// Closes and detaches the file on `unit`. Returns 0 or the errno status.
[[nodiscard]] int close_record_stream(int unit);
/// Closes every attached image file (STOPRUN).
void close_all_record_streams();

}  // namespace imgio
