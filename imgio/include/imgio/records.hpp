// A headerless output of fixed-length records on a stream number: the record
// stream of the image layer without its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "imgio/file.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// Records of L bytes written one after another from byte 0, nothing else:
/// no header, no record marks. The file is attached to a stream number, so
/// STOPRUN and EXIT close it with the run's other files. A file that no
/// record reached is removed at its close, and when SIGINT, SIGTERM or SIGHUP
/// ends the process before any record write began: the name stays free.
///
/// Callers write one record per call, as with one write per record; the
/// layer holds records back only where they cannot fail (see DISKIO). A
/// failed write leaves whole records only: the file is cut back to the end of
/// the last record that reached it whole, and every later write fails.
class RecordOutput {
 public:
  RecordOutput() = default;
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

  /// Creates `path` as a new file (exclusive: an existing file is never
  /// opened, let alone truncated) for records of `record_length` bytes,
  /// 1 to 16384, on stream `unit` (0 to 99), holding back at most
  /// `block_bytes` at a time. Returns 0 or the errno status (EINVAL for a
  /// record length out of range, EBADF for a unit out of range or in use).
  [[nodiscard]] int create(std::int32_t unit, std::string_view path, std::int32_t record_length,
                           std::size_t block_bytes = std::size_t{1} << 20);

  /// Writes the first L bytes of `record` as the next record. Failed: this
  /// write failed, or one before it did.
  [[nodiscard]] IoStatus write(std::span<const std::byte> record);

  /// Writes out what is held back (a failure there is a failed record write,
  /// seen in records_written()) and closes. Returns 0 or the errno status of
  /// the close.
  [[nodiscard]] int close();

  /// The records wholly in the file, or going there without fail.
  std::int64_t records_written() const { return written_; }
  /// Whether a write has failed.
  bool failed() const { return failed_; }

 private:
  std::int32_t unit_ = -1;
  std::int64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace imgio
#pragma GCC visibility pop
