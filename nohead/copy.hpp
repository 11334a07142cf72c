// nohead's steps: the headerless output file and the copy of the window's
// scanline records into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"

namespace nohead {

inline constexpr std::string_view kLogTitle = "=========== NOHEAD ===========";
inline constexpr std::int32_t kInputUnit = 10;
inline constexpr std::int32_t kOutputUnit = 11;
/// Records are gathered into blocks of about this size before they are
/// written: one system call per block, not per record.
inline constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

enum class WriteOutcome : std::uint8_t { Ok, Failed };

/// The headerless output: records of R bytes one after another, nothing else.
///
/// Records are gathered in a block and written a block at a time, but what
/// the file holds after a failed write is what writing each record by itself
/// would have left: whole records only. A failed write cuts the file back to
/// the last whole record, records_written() counts exactly those records, and
/// every later put() fails. Not copyable; closes itself (after a last flush)
/// when still open at destruction.
class RawOutput {
 public:
  /// `block_bytes`: the size of the gathering block, rounded down to whole
  /// records (at least one).
  explicit RawOutput(std::size_t block_bytes = kWriteBlock) : block_want_(block_bytes) {}
  RawOutput(const RawOutput&) = delete;
  RawOutput& operator=(const RawOutput&) = delete;
  ~RawOutput();

  /// Creates `path` as a new file for writing only (exclusive: an existing
  /// file is never opened, let alone truncated) with records of
  /// `record_length` bytes, 1 to 16384. Returns 0 or the errno status.
  [[nodiscard]] int create(const std::string& path, std::int32_t record_length);

  /// Appends the first R bytes of `record` as the next record. Failed when a
  /// write of the gathered records failed (now or before).
  [[nodiscard]] WriteOutcome put(std::span<const std::byte> record);
  /// Writes the gathered records. Failed when a write failed (now or before).
  [[nodiscard]] WriteOutcome flush();
  /// Flushes (a failure there is a failed record write, seen in
  /// records_written()) and closes. Returns 0, or the errno status of a
  /// failed close.
  [[nodiscard]] int close();

  /// Records wholly in the file (gathered ones not counted until written).
  std::int32_t records_written() const { return written_; }
  /// Whether a write has failed.
  bool failed() const { return failed_; }
  /// Write system calls made so far.
  std::int64_t write_calls() const { return write_calls_; }
  std::int32_t record_length() const { return reclen_; }

 private:
  int fd_ = -1;
  std::int32_t reclen_ = 0;
  std::size_t block_want_;
  std::unique_ptr<std::byte[]> block_;
  std::size_t block_cap_ = 0;
  std::size_t fill_ = 0;
  std::int32_t written_ = 0;
  bool failed_ = false;
  std::int64_t write_calls_ = 0;
};

/// How the copy loop ended.
enum class CopyEnd : std::uint8_t {
  EndOfWindow,  // every scanline of the window was read and written
  WriteFailed,  // a record write failed: the copy stopped there
  ReadFailed,   // DISKIO failed a read (FCB(1) below -1)
};

/// Reads the window's scanlines with DISKIO operation 9 on stream 10 and
/// writes the first R bytes of the buffer after each read as the next record
/// of `out`, until the end of the window or a failure. On return nothing is
/// left gathered: the records read before it are in the file (all of them,
/// or up to the failed write). The read that finds the end of the window is
/// made only after every record before it is known to be written, so a
/// failed write never shows "DISKIO:END OF FILE ON ".
[[nodiscard]] CopyEnd copy_window(imgio::Fcb& in, imgio::ScanBuffer buffer, RawOutput& out);

}  // namespace nohead
