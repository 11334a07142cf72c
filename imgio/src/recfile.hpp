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
class alignas(64) RecordFile {  // 256 bytes: a stream's entry found by a shift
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
    if (dest.size() >= static_cast<std::size_t>(reclen_)) {
      if (const std::byte* held = record_in_block(n)) {
        std::memcpy(dest.data() + from, held + from, len);
        return IoStatus::Ok;
      }
    }
    return read_record_from_file(n, dest, from, len);
  }
  /// Record `n` (record_length() bytes) when it lies wholly in the block read
  /// ahead, taken as read (as read_record takes it); null, nothing changed,
  /// when it does not. Valid until the next call of this file.
  [[nodiscard]] const std::byte* record_in_block(std::int64_t n) { return in_block(n) ? take_from_block(n) : nullptr; }
  /// Whether record `n` lies wholly in the block read ahead.
  bool in_block(std::int64_t n) const {
    // One unsigned compare: n below the block's first record wraps past the count.
    return static_cast<std::uint64_t>(n) - static_cast<std::uint64_t>(ahead_first_) < ahead_count_;
  }
  /// The next read of a sequential window, when `record` lies wholly in the
  /// block read ahead and is at least `used` bytes long: the record taken as
  /// read (as take_from_block does), the cursor moved `skip` + 1 records on,
  /// to `shown`, and the record's bytes in `held`. False, nothing changed,
  /// otherwise, and when the next record's number would not lie below the
  /// largest 32-bit number (a record of the block is at least 1, so it lies
  /// above the smallest, and cursor() gives it without a store).
  bool take_next_from_block(std::int32_t record, std::int32_t skip, std::size_t used, std::int32_t& shown,
                            const std::byte*& held) {
    const std::uint64_t index = static_cast<std::uint64_t>(record) - static_cast<std::uint64_t>(ahead_first_);
    const std::int64_t after = std::int64_t{record} + skip + 1;
    const auto len = static_cast<std::size_t>(reclen_);
    // One branch: every test gives 0 or 1.
    if ((index >= ahead_count_) | (used > len) | (after >= std::numeric_limits<std::int32_t>::max())) return false;
    last_record_ = record;
    shown = static_cast<std::int32_t>(after);
    held = ahead_data_ + index * len;
    return true;
  }
  /// Record `n`, which in_block(n) found, taken as read.
  const std::byte* take_from_block(std::int64_t n) {
    last_record_ = n;
    const std::uint64_t index = static_cast<std::uint64_t>(n) - static_cast<std::uint64_t>(ahead_first_);
    return ahead_data_ + index * static_cast<std::uint64_t>(reclen_);
  }
  /// Writes record `n` from the first record_length() bytes of `src`: held
  /// back when it follows the records held and lies inside the reserved range
  /// (or starts a new one), else written by itself. Failed: this write
  /// failed, or a held block that went out before it failed (an I/O error the
  /// reservation cannot rule out; take_lost_records tells how many records
  /// accepted before never reached the file whole).
  [[nodiscard]] IoStatus write_record(std::int64_t n, std::span<const std::byte> src) {
    if (src.size() >= static_cast<std::size_t>(reclen_) && can_hold(n)) {
      std::memcpy(hold_slot(), src.data(), static_cast<std::size_t>(reclen_));
      return IoStatus::Ok;
    }
    return write_record_to_file(n, src);
  }
  /// Whether record `n` follows the records held and lies inside the
  /// reserved range, so that write_record would hold it back.
  bool can_hold(std::int64_t n) const {
    return n == behind_next_ && behind_len_ + static_cast<std::size_t>(reclen_) <= reserved_;
  }
  /// The place of the record that can_hold found, counted as held from now
  /// on: the caller copies the record's record_length() bytes there at once,
  /// before any other call of this file.
  std::byte* hold_slot() {
    std::byte* slot = behind_data_ + behind_len_;
    behind_len_ += static_cast<std::size_t>(reclen_);
    ++behind_next_;
    return slot;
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
  void set_write_behind(std::size_t bytes) { behind_want_ = bytes; }
  /// After a failed write, cut the file back to the end of the last record
  /// that reached it whole, so that it holds whole records only.
  void set_whole_records(bool on) { whole_records_ = on; }
  /// Writes out the records held back. Failed: the records from the first
  /// one that did not reach the file whole are dropped (take_lost_records);
  /// the failure stays (every write and flush fails) until taken.
  [[nodiscard]] IoStatus flush();
  /// The records write_record accepted and that never reached the file whole,
  /// after a failed flush; 0 when there was none. Clears the failure.
  [[nodiscard]] std::int64_t take_lost_records();
  /// Whether records are held back now.
  bool holds_writes() const { return behind_len_ > 0; }
  /// The errno status of the last write that failed (of a record by itself
  /// or of the held block), 0 when none has.
  int last_write_error() const { return write_errno_; }

  /// Writes out what is held back, gives back the reservation past the end of
  /// the file, and closes. Returns 0 or the errno status (of the block's write
  /// when that failed, else of the close).
  [[nodiscard]] int close();

  /// Size of the read-ahead block (kReadAheadBytes unless changed; 0 reads
  /// every record by itself).
  void set_read_ahead(std::size_t bytes);
  /// Number of read system calls made since the file was opened.
  std::int64_t read_calls() const { return read_calls_; }

  /// The record the next transfer of DISKIO goes to, in 64 bits (FCB(14)
  /// holds it saturated to 32 bits): `cursor` when FCB(14) still holds what
  /// set_cursor stored there, else FCB(14) itself (the caller moved it).
  /// For every FCB(14) strictly between the two saturated values that is
  /// FCB(14) itself, stored or not: the per-record fast paths, which only
  /// leave such values, need not store them.
  std::int64_t cursor(std::int32_t fcb14) const { return fcb14 == cursor_shown_ ? cursor_ : fcb14; }
  /// Stores `record` as the cursor and returns the 32-bit value for FCB(14).
  std::int32_t set_cursor(std::int64_t record) {
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    cursor_ = record;
    cursor_shown_ = static_cast<std::int32_t>(record > hi ? hi : record < lo ? lo : record);
    return cursor_shown_;
  }

 private:
  void attach(File&& file, std::int32_t record_length);
  [[nodiscard]] IoStatus read_record_from_file(std::int64_t n, std::span<std::byte> dest, std::size_t from,
                                               std::size_t len);
  bool read_from_cache(std::int64_t offset, std::span<std::byte> dest, std::size_t from, std::size_t part);
  [[nodiscard]] IoStatus read_block(std::int64_t n, std::int64_t offset, std::span<std::byte> dest, std::size_t from,
                                    std::size_t part);
  [[nodiscard]] IoStatus write_record_to_file(std::int64_t n, std::span<const std::byte> src);
  void drop_read_ahead() {
    ahead_first_ = 1;
    ahead_count_ = 0;
  }
  void drop_held() {
    behind_len_ = 0;
    behind_next_ = 0;
    reserved_ = 0;
  }
  [[nodiscard]] std::int64_t read_full(std::int64_t offset, std::byte* dest, std::size_t len);
  /// The bytes from `offset` on that records may be held back in: at most
  /// `want`, whole records, inside RLIMIT_FSIZE and allocated on the device;
  /// 0 when that cannot be had.
  std::size_t reserve_range(std::int64_t offset, std::size_t want);
  [[nodiscard]] IoStatus write_through(std::int64_t offset, std::span<const std::byte> src);
  void cut_to_whole_records(std::int64_t offset, std::size_t done);

  File file_;
  std::int32_t reclen_ = 0;
  // Read-ahead for sequential window reads: one block, allocated once,
  // holding the bytes from ahead_off_ on. Any write drops it.
  std::unique_ptr<std::byte[]> ahead_;
  std::byte* ahead_data_ = nullptr;
  std::size_t ahead_cap_ = 0;
  std::size_t ahead_want_ = 0;
  std::int64_t ahead_first_ = 1;  // the records wholly in the block: ahead_count_ from the first on
  std::uint64_t ahead_count_ = 0;
  std::int64_t last_record_ = 0;
  std::int64_t read_calls_ = 0;
  // The size of a file opened for reading only, when it was opened: the
  // records ending there or before were whole (0: none known).
  std::int64_t whole_below_ = 0;
  bool parts_from_cache_ = true;  // false after a read the page cache did not hold
  int whole_hits_ = 0;            // whole records the cache held since then
  // Write-behind: one page-aligned block holding the records from behind_off_
  // on, inside the reserved range [behind_off_, behind_off_ + reserved_).
  std::unique_ptr<std::byte[]> behind_;
  std::byte* behind_data_ = nullptr;
  std::size_t behind_cap_ = 0;
  std::size_t behind_want_ = 0;
  std::int64_t behind_off_ = 0;
  std::size_t behind_len_ = 0;
  std::int64_t behind_next_ = 0;  // the record that would follow the held ones; 0: none held
  std::size_t reserved_ = 0;
  std::int64_t reserved_end_ = 0;  // the furthest byte ever reserved
  bool reserve_unsupported_ = false;
  bool whole_records_ = false;
  bool behind_failed_ = false;
  int behind_errno_ = 0;
  int write_errno_ = 0;
  std::int64_t behind_lost_ = 0;
  // DISKIO's record cursor.
  std::int64_t cursor_ = 0;
  std::int32_t cursor_shown_ = 0;
  detail::RemovedUnlessKept created_;  // remove_unless_records
};

/// Default read-ahead block of a record file.
inline constexpr std::size_t kReadAheadBytes = std::size_t{128} * 1024;
/// Write-behind block of an image output that holds its scanline records.
inline constexpr std::size_t kWriteBehindBytes = std::size_t{1024} * 1024;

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

/// The record file attached to `unit`, or null: an index into the table, the
/// held text records written out first (using an image is something another
/// process could see). Inline: every DISKIO transfer looks its stream up.
inline RecordFile* record_stream(int unit) {
  if (static_cast<unsigned>(unit) >= static_cast<unsigned>(detail::kStreamCount)) return nullptr;
  if (detail::held_text_unit >= 0) [[unlikely]] {
    detail::settle_held_text();
  }
  RecordFile& file = detail::record_files[static_cast<std::size_t>(unit)];
  return file.is_open() ? &file : nullptr;
}
/// Attaches `file` to `unit`, closing whatever was attached before. Null when
/// `unit` is not a stream number (0 to 99).
RecordFile* attach_record_stream(int unit, RecordFile&& file);
/// Closes and detaches the file on `unit`. Returns 0 or the errno status.
[[nodiscard]] int close_record_stream(int unit);
/// Writes out what every attached record file holds back (before the run
/// waits for the operator). Failures stay with each file until its next call.
void flush_record_streams();
/// Closes every attached record file (STOPRUN).
void close_all_record_streams();

}  // namespace imgio
