// Binary files of fixed-length records, attached to stream numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "file_removal.hpp"
#include "imgio/file.hpp"

namespace imgio {

/// Default read-ahead block of a record file.
inline constexpr std::size_t kReadAheadBytes = std::size_t{128} * 1024;
/// Write-behind block of an image output that holds its scanline records.
inline constexpr std::size_t kWriteBehindBytes = std::size_t{1024} * 1024;

/// DISKIO's record cursor: the record its next transfer goes to, in 64 bits,
/// while FCB(14) holds it saturated to 32 bits. Only an image of 2^31 - 2
/// scanlines needs more than FCB(14): its window ends at record 2^31, one
/// past the largest 32-bit number.
class RecordCursor {
 public:
  /// The record, given FCB(14) as the caller left it: the stored record
  /// while FCB(14) still holds what set() returned, else FCB(14) itself (the
  /// caller moved it).
  std::int64_t record(std::int32_t fcb14) const { return fcb14 == shown_ ? record_ : fcb14; }
  /// Stores `record` and returns the 32-bit value for FCB(14).
  std::int32_t set(std::int64_t record) {
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    record_ = record;
    shown_ = static_cast<std::int32_t>(record > hi ? hi : record < lo ? lo : record);
    return shown_;
  }
  /// Whether FCB(14) = `record` needs no set(): a value strictly between the
  /// saturated ones is the record itself, stored or not (record() gives it
  /// back whatever was stored last). The per-record paths, which only leave
  /// such values, store nothing.
  static constexpr bool shows_itself(std::int64_t record) {
    return record > std::numeric_limits<std::int32_t>::min() && record < std::numeric_limits<std::int32_t>::max();
  }

 private:
  std::int64_t record_ = 0;
  std::int32_t shown_ = 0;
};

/// A binary file read and written by record number (record 1 at byte 0), on
/// a File. Move-only; closes itself (records still held back go out first).
///
/// Reads: a read going forward to the next record fetches a whole read-ahead
/// block; later records come from it without a system call. A read that
/// skips records within a block's reach takes just its record when the page
/// cache holds it, else the block.
///
/// Writes: with a write-behind block (set_write_behind), consecutive records
/// are held back only inside a byte range that has been made sure cannot fail
/// (reserve_range: inside RLIMIT_FSIZE and allocated on the device); a record
/// outside such a range is written by itself at once, exactly as without the
/// block. So the file, and every status a caller sees, are those of one write
/// per record, wherever a file-size limit or a full disk stops the writes.
class alignas(64) RecordFile {
 public:
  RecordFile() = default;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  /// Opens an existing regular file for reading. Returns 0 or the errno status.
  [[nodiscard]] int open_existing(std::string_view path, std::int32_t record_length);
  /// Creates a new file (exclusive: an existing file is never touched) for
  /// reading and writing. Returns 0 or the errno status.
  [[nodiscard]] int create_new(std::string_view path, std::int32_t record_length);

  /// For a file create_new has just made under `path`: removed at the close,
  /// and by SIGINT, SIGTERM or SIGHUP ending the process while no record
  /// write has begun, unless a record of write_record reached it whole (the
  /// header block of write_at does not count). An output no scanline reached
  /// is no output: the name stays free for the next run.
  void remove_unless_records(std::string_view path) { created_.arm(path); }

  /// Takes `file` (open for reading and writing, or reading) as the record
  /// file, as the opens above do after their open.
  void adopt(File&& file, std::int32_t record_length) { attach(std::move(file), record_length); }
  bool is_open() const { return file_.is_open(); }
  std::int32_t record_length() const { return reclen_; }

  /// Reads record `n` (from 1) into the first record_length() bytes of `dest`.
  /// Short: the file ends inside or before the record. A record inside the
  /// block read ahead is copied from it without a system call.
  [[nodiscard]] IoStatus read_record(std::int64_t n, std::span<std::byte> dest) {
    return read_record_part(n, dest, 0, static_cast<std::size_t>(reclen_ > 0 ? reclen_ : 0));
  }
  /// Reads bytes `from` to `from + len - 1` of record `n` into the same
  /// places of `dest`; the other bytes of `dest` are left unspecified. Fails
  /// and is Short as read_record is for the whole record: only a record that
  /// the file held whole when it was opened is read in part (a file opened
  /// for reading only), any other in full. Needs from + len <= record_length().
  [[nodiscard]] IoStatus read_record_part(std::int64_t n, std::span<std::byte> dest, std::size_t from,
                                          std::size_t len) {
    const std::byte* held = nullptr;
    if (dest.size() >= static_cast<std::size_t>(reclen_) && take_from_block(n, held)) {
      std::memcpy(dest.data() + from, held + from, len);
      return IoStatus::Ok;
    }
    return read_record_from_file(n, dest, from, len);
  }
  /// Whether record `n` lies wholly in the block read ahead: then it is taken
  /// as read (as read_record takes it) and `record` points at its
  /// record_length() bytes, valid until the next call of this file; else
  /// nothing changed. The one way a record leaves the block: every read, and
  /// DISKIO's per-record path, take it here.
  [[nodiscard]] bool take_from_block(std::int64_t n, const std::byte*& record) {
    // One unsigned compare: n below the block's first record wraps past the count.
    const std::uint64_t index = static_cast<std::uint64_t>(n) - static_cast<std::uint64_t>(ahead_.first);
    if (index >= ahead_.count) return false;
    ahead_.last_record = n;
    record = ahead_.data + index * static_cast<std::uint64_t>(reclen_);
    return true;
  }
  /// Writes record `n` from the first record_length() bytes of `src`: held
  /// back when it follows the records held and lies inside the reserved range
  /// (or starts a new one), else written by itself. Failed: this write
  /// failed, or a held block that went out before it failed (an I/O error the
  /// reservation cannot rule out; take_lost_records tells how many records
  /// accepted before never reached the file whole).
  [[nodiscard]] IoStatus write_record(std::int64_t n, std::span<const std::byte> src) {
    std::byte* slot = nullptr;
    if (n >= 1 && hold_slot(n, src.size(), slot)) {
      std::memcpy(slot, src.data(), static_cast<std::size_t>(reclen_));
      return IoStatus::Ok;
    }
    return write_record_to_file(n, src);
  }
  /// Whether record `n` (at least 1), from a source of `size` bytes, joins
  /// the records held back: it follows them inside the reserved range and the
  /// source holds a whole record. Then it counts as held from now on and
  /// `slot` is its place, where the caller copies the record's
  /// record_length() bytes at once, before any other call of this file; else
  /// nothing changed (a file that is not open, or whose held block failed,
  /// holds nothing). The one way a record joins the block: write_record and
  /// the per-record paths of DISKIO and RecordOutput take it here.
  [[nodiscard]] bool hold_slot(std::int64_t n, std::size_t size, std::byte*& slot) {
    const auto len = static_cast<std::size_t>(reclen_);
    if (n != behind_.next || size < len || behind_.len + len > behind_.reserved) return false;
    slot = behind_.data + behind_.len;
    behind_.len += len;
    ++behind_.next;
    return true;
  }
  /// Reads or writes bytes at a byte offset (the header block). Like every
  /// access other than a consecutive write_record, they write out what is
  /// held back first and fail when that fails.
  [[nodiscard]] IoStatus read_at(std::int64_t offset, std::span<std::byte> dest);
  [[nodiscard]] IoStatus write_at(std::int64_t offset, std::span<const std::byte> src);
  /// Extends the file with zero bytes to at least `size` bytes.
  [[nodiscard]] IoStatus extend_to(std::int64_t size);

  /// Holds consecutive record writes back in a block of `bytes` (rounded down
  /// to whole records; allocated once, at the first held write). 0, the
  /// default, or less than two records: every record is written by itself.
  void set_write_behind(std::size_t bytes) { behind_.want = bytes; }
  /// After a failed write, cut the file back to the end of the last record
  /// that reached it whole, so that it holds whole records only.
  void set_whole_records(bool on) { behind_.whole_records = on; }
  /// Writes out the records held back. Failed: the records from the first
  /// one that did not reach the file whole are dropped (take_lost_records);
  /// the failure stays (every write and flush fails) until taken.
  [[nodiscard]] IoStatus flush();
  /// The records write_record accepted and that never reached the file whole,
  /// after a failed flush; 0 when there was none. Clears the failure.
  [[nodiscard]] std::int64_t take_lost_records();
  /// Whether records are held back now.
  bool holds_writes() const { return behind_.len > 0; }
  /// The errno status of the last write that failed (of a record by itself
  /// or of the held block), 0 when none has.
  int last_write_error() const { return behind_.write_errno; }

  /// Writes out what is held back, gives back the reservation past the end of
  /// the file, and closes. Returns 0 or the errno status (of the block's write
  /// when that failed, else of the close).
  [[nodiscard]] int close();

  /// Size of the read-ahead block (kReadAheadBytes unless changed; 0 reads
  /// every record by itself).
  void set_read_ahead(std::size_t bytes);
  /// Number of read system calls made since the file was opened.
  std::int64_t read_calls() const { return ahead_.read_calls; }

  /// DISKIO's cursor on this stream (RecordCursor).
  std::int64_t cursor(std::int32_t fcb14) const { return cursor_.record(fcb14); }
  std::int32_t set_cursor(std::int64_t record) { return cursor_.set(record); }

 private:
  void attach(File&& file, std::int32_t record_length);
  [[nodiscard]] IoStatus read_record_from_file(std::int64_t n, std::span<std::byte> dest, std::size_t from,
                                               std::size_t len);
  bool read_from_cache(std::int64_t offset, std::span<std::byte> dest, std::size_t from, std::size_t part);
  [[nodiscard]] IoStatus read_block(std::int64_t n, std::int64_t offset, std::span<std::byte> dest, std::size_t from,
                                    std::size_t part);
  [[nodiscard]] IoStatus write_record_to_file(std::int64_t n, std::span<const std::byte> src);
  void drop_read_ahead() {
    ahead_.first = 1;
    ahead_.count = 0;
  }
  void drop_held() {
    behind_.len = 0;
    behind_.next = 0;
    behind_.reserved = 0;
  }
  [[nodiscard]] std::int64_t read_full(std::int64_t offset, std::byte* dest, std::size_t len);
  /// The bytes from `offset` on that records may be held back in: at most
  /// `want`, whole records, inside RLIMIT_FSIZE and allocated on the device;
  /// 0 when that cannot be had.
  std::size_t reserve_range(std::int64_t offset, std::size_t want);
  [[nodiscard]] IoStatus write_through(std::int64_t offset, std::span<const std::byte> src);
  void cut_to_whole_records(std::int64_t offset, std::size_t done);

  // Read-ahead for sequential window reads: one block, allocated once,
  // holding the records from `first` on. Any write drops it.
  struct ReadAhead {
    std::byte* data = nullptr;
    std::int64_t first = 1;   // the records wholly in the block: `count` from `first` on
    std::uint64_t count = 0;  //
    std::int64_t last_record = 0;
    std::unique_ptr<std::byte[]> storage;
    std::size_t cap = 0;
    std::size_t want = kReadAheadBytes;
    std::int64_t read_calls = 0;
    // The size of a file opened for reading only, when it was opened: the
    // records ending there or before were whole (0: none known).
    std::int64_t whole_below = 0;
    int whole_hits = 0;            // whole records the cache held since the last miss
    bool parts_from_cache = true;  // false after a read the page cache did not hold
  };
  // Write-behind: one page-aligned block holding the records from `offset` on,
  // inside the reserved range [offset, offset + reserved).
  struct WriteBehind {
    std::byte* data = nullptr;
    std::size_t len = 0;
    std::int64_t next = 0;  // the record that would follow the held ones; 0: none held
    std::size_t reserved = 0;
    std::int64_t offset = 0;
    std::unique_ptr<std::byte[]> storage;
    std::size_t cap = 0;
    std::size_t want = 0;
    std::int64_t reserved_end = 0;  // the furthest byte ever reserved
    std::int64_t lost = 0;          // records of a failed block, until taken
    int block_errno = 0;            // the failed block's write
    int write_errno = 0;            // the last failed write of any kind
    bool failed = false;            // a held block failed: every write fails until taken
    bool whole_records = false;
    bool reserve_unsupported = false;
  };

  // Each group is reset whole (a moved-from file, a new attach): no member
  // can be missed.
  File file_;
  std::int32_t reclen_ = 0;
  ReadAhead ahead_;
  WriteBehind behind_;
  RecordCursor cursor_;
  detail::RemovedUnlessKept created_;  // remove_unless_records
};
// A stream's entry is found by a shift of its number.
static_assert(sizeof(RecordFile) == 256);

/// Stream numbers 0 to 99.
namespace detail {
inline constexpr int kStreamCount = 100;
/// The stream table's record files, indexed by stream number (streams.cpp).
extern std::array<RecordFile, kStreamCount> record_files;
/// The text stream holding records not yet written, -1 when none does
/// (streams.cpp keeps it).
extern int held_text_unit;
/// Writes out the held text records (a failure ends the run with the WRITE
/// report), before an image stream is used.
void settle_held_text();
}  // namespace detail

/// The table's entry for `unit`, open or not, or null when `unit` is not a
/// stream number; nothing written out. For the per-record paths, whose
/// record either stays in memory (the block read ahead, the records held
/// back) or goes on to the checked path through record_stream.
inline RecordFile* record_slot(int unit) {
  if (static_cast<unsigned>(unit) >= static_cast<unsigned>(detail::kStreamCount)) return nullptr;
  return &detail::record_files[static_cast<std::size_t>(unit)];
}
/// The record file attached to `unit`, or null, the held text records
/// written out first (using an image is something another process could
/// see). Inline: every DISKIO transfer looks its stream up.
inline RecordFile* record_stream(int unit) {
  RecordFile* file = record_slot(unit);
  if (file == nullptr) return nullptr;
  if (detail::held_text_unit >= 0) [[unlikely]] {
    detail::settle_held_text();
  }
  return file->is_open() ? file : nullptr;
}
/// Attaches `file` to `unit`, closing whatever was attached before. Null when
/// `unit` is not a stream number (0 to 99) or the file's records are longer
/// than the scanline buffer: every record of the table fits the buffer, so
/// the per-record paths copy a record into it without a test of its length.
RecordFile* attach_record_stream(int unit, RecordFile&& file);
/// Closes and detaches the file on `unit`. Returns 0 or the errno status.
[[nodiscard]] int close_record_stream(int unit);
/// Writes out what every attached record file holds back (before the run
/// waits for the operator). Failures stay with each file until its next call.
void flush_record_streams();

}  // namespace imgio
