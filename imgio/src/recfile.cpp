#include "recfile.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace imgio {

namespace {
// The read-ahead block starts on a 64-byte boundary: the kernel's copy into
// a block that malloc leaves 16 bytes off measured about 4 times slower.
constexpr std::size_t kBlockAlign = 64;
// The write-behind block starts on a page: the kernel copies it into the page
// cache a page at a time (a block left where malloc put it measured about a
// fifth slower).
constexpr std::size_t kPageAlign = 4096;

std::byte* aligned_block(std::unique_ptr<std::byte[]>& p, std::size_t bytes, std::size_t align) {
  p = std::make_unique_for_overwrite<std::byte[]>(bytes + align);  // once per file, not per record
  const auto at = reinterpret_cast<std::uintptr_t>(p.get());
  return p.get() + ((align - at % align) % align);
}

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
}  // namespace

RecordFile::RecordFile(RecordFile&& other) noexcept { *this = std::move(other); }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    file_ = std::move(other.file_);
    reclen_ = std::exchange(other.reclen_, 0);
    ahead_ = std::exchange(other.ahead_, ReadAhead{});
    behind_ = std::exchange(other.behind_, WriteBehind{});
    cursor_ = std::exchange(other.cursor_, RecordCursor{});
    created_ = std::move(other.created_);
  }
  return *this;
}

// The safety net: records still held back are written out as a close would.
RecordFile::~RecordFile() { (void)close(); }

int RecordFile::open_existing(std::string_view path, std::int32_t record_length) {
  (void)close();
  File file;
  if (int status = file.open_read(path)) return status;
  attach(std::move(file), record_length);
  std::int64_t size = 0;
  if (file_.size(size) == 0) ahead_.whole_below = size;  // a FIFO or a device tells 0
  return 0;
}

int RecordFile::create_new(std::string_view path, std::int32_t record_length) {
  (void)close();
  File file;
  if (int status = file.create_new(path)) return status;
  attach(std::move(file), record_length);
  return 0;
}

// A freshly opened file: default read-ahead, no write-behind, nothing held.
void RecordFile::attach(File&& file, std::int32_t record_length) {
  file_ = std::move(file);
  reclen_ = record_length;
  ahead_ = ReadAhead{};
  behind_ = WriteBehind{};
  cursor_ = RecordCursor{};
}

void RecordFile::set_read_ahead(std::size_t bytes) {
  ahead_.want = bytes;
  drop_read_ahead();
}

// Bytes read at `offset` (fewer at the end of the file), or -1 after an error.
std::int64_t RecordFile::read_full(std::int64_t offset, std::byte* dest, std::size_t len) {
  ++ahead_.read_calls;
  std::size_t got = 0;
  if (file_.read_at(offset, std::span<std::byte>(dest, len), got) != 0) return -1;
  return static_cast<std::int64_t>(got);
}

// Bytes `from` to `from + part - 1` of the record at `offset` straight from
// the page cache, when it holds them; false when it does not. After a miss
// whole records are taken even where a part would do: reads that touch every
// page of the records keep the kernel's read-ahead going, where a part of
// each record (one page in four of a 16-bit window) would step past its marks
// and leave every block to wait for the disk. Parts come back after a run of
// whole records the cache held, longer than the kernel reads ahead: the file
// is cached, and the miss was one page the kernel was busy with.
bool RecordFile::read_from_cache(std::int64_t offset, std::span<std::byte> dest, std::size_t from, std::size_t part) {
  constexpr int kHitsBeforeParts = 64;
  const std::size_t at = ahead_.parts_from_cache ? from : 0;
  const std::size_t want = ahead_.parts_from_cache ? part : static_cast<std::size_t>(reclen_);
  std::size_t cached = 0;
  if (file_.read_cached_at(offset + static_cast<std::int64_t>(at), dest.subspan(at, want), cached) == 0 &&
      cached == want) {
    ++ahead_.read_calls;
    if (!ahead_.parts_from_cache && ++ahead_.whole_hits >= kHitsBeforeParts) ahead_.parts_from_cache = true;
    return true;
  }
  ahead_.parts_from_cache = false;
  ahead_.whole_hits = 0;
  return false;
}

// Reads the block from record `n` (at `offset`) on and takes the part of
// record `n` from it.
IoStatus RecordFile::read_block(std::int64_t n, std::int64_t offset, std::span<std::byte> dest, std::size_t from,
                                std::size_t part) {
  if (ahead_.cap != ahead_.want) {
    ahead_.data = aligned_block(ahead_.storage, ahead_.want, kBlockAlign);
    ahead_.cap = ahead_.want;
  }
  drop_read_ahead();
  const std::int64_t got = read_full(offset, ahead_.data, ahead_.cap);
  if (got < 0) return IoStatus::Failed;
  if (got < reclen_) return IoStatus::Short;
  ahead_.first = n;
  ahead_.count = static_cast<std::uint64_t>(got / reclen_);
  std::memcpy(dest.data() + from, ahead_.data + from, part);
  return IoStatus::Ok;
}

// A record outside the block read ahead (read_record took the block's).
IoStatus RecordFile::read_record_from_file(std::int64_t n, std::span<std::byte> dest, std::size_t from,
                                           std::size_t part) {
  if (!file_.is_open() || n < 1) return IoStatus::Failed;
  if (reclen_ <= 0) return IoStatus::Ok;  // nothing to transfer
  const auto len = static_cast<std::size_t>(reclen_);
  if (dest.size() < len || n - 1 > kMaxOffset / reclen_ - 1 || from > len || part > len - from) return IoStatus::Failed;
  const std::int64_t offset = (n - 1) * reclen_;
  if (behind_.len > 0 && flush() != IoStatus::Ok) return IoStatus::Failed;
  // A part of a record is read by itself only when the record is known whole.
  if (offset + reclen_ > ahead_.whole_below) {
    from = 0;
    part = len;
  }
  const std::int64_t previous = std::exchange(ahead_.last_record, n);

  // A read going forward a short way from the last one is taken as a
  // sequential window read: fetch a whole block. A read that skips records,
  // but no further than a block reaches, takes just its record when the page
  // cache holds it (a window of every 4th scanline reads a quarter of the
  // file), and the block when it does not (reads with gaps would defeat the
  // kernel's read-ahead, while blocks one after another keep it going).
  // Anything else (the first read, a jump, a wide skip) reads just its record
  // straight into `dest`.
  const std::int64_t step = previous > 0 && n > previous ? (n - previous) * static_cast<std::int64_t>(len) : 0;
  const bool usable = ahead_.want >= 2 * len;
  bool block = usable && step == static_cast<std::int64_t>(len);
  if (usable && step > static_cast<std::int64_t>(len) && step <= static_cast<std::int64_t>(ahead_.want)) {
    if (read_from_cache(offset, dest, from, part)) return IoStatus::Ok;
    block = true;
  }
  if (block) return read_block(n, offset, dest, from, part);

  const std::int64_t got = read_full(offset + static_cast<std::int64_t>(from), dest.data() + from, part);
  if (got < 0) return IoStatus::Failed;
  return got < static_cast<std::int64_t>(part) ? IoStatus::Short : IoStatus::Ok;
}

std::size_t RecordFile::reserve_range(std::int64_t offset, std::size_t want) {
  if (behind_.reserve_unsupported) return 0;
  const auto len = static_cast<std::size_t>(reclen_);
  std::size_t bytes = want / len * len;
  // A write past the file-size limit fails part way: hold back only records
  // that end inside it.
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    const auto limit = static_cast<std::int64_t>(lim.rlim_cur);
    const std::int64_t room = limit > offset ? limit - offset : 0;
    if (static_cast<std::int64_t>(bytes) > room) bytes = static_cast<std::size_t>(room) / len * len;
  }
  if (bytes < 2 * len) return 0;
  // The device's blocks for the range (one call per block), so that a full
  // disk cannot meet the held records; the file's length is left as it is.
  int r;
  do {
    r = ::fallocate(file_.fd(), FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(bytes));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno == EOPNOTSUPP || errno == ENOSYS) behind_.reserve_unsupported = true;
    return 0;
  }
  const std::int64_t end = offset + static_cast<std::int64_t>(bytes);
  if (end > behind_.reserved_end) behind_.reserved_end = end;
  return bytes;
}

// A record that does not follow the held ones inside the reserved range
// (write_record took those).
IoStatus RecordFile::write_record_to_file(std::int64_t n, std::span<const std::byte> src) {
  if (!file_.is_open() || n < 1) return IoStatus::Failed;
  if (reclen_ <= 0) return IoStatus::Ok;  // nothing to transfer
  const auto len = static_cast<std::size_t>(reclen_);
  if (src.size() < len || n - 1 > kMaxOffset / reclen_ - 1) return IoStatus::Failed;
  if (behind_.failed) return IoStatus::Failed;
  const std::int64_t offset = (n - 1) * reclen_;
  drop_read_ahead();  // it may hold what this record replaces
  if (behind_.len > 0 && flush() != IoStatus::Ok) return IoStatus::Failed;

  if (behind_.want >= 2 * len) {
    if (behind_.cap != behind_.want / len * len) {
      behind_.cap = behind_.want / len * len;
      behind_.data = aligned_block(behind_.storage, behind_.cap, kPageAlign);
    }
    behind_.reserved = reserve_range(offset, behind_.cap);
    if (behind_.reserved > 0) {
      behind_.offset = offset;
      behind_.next = n;
      std::byte* slot = nullptr;
      (void)hold_slot(n, len, slot);  // the range's first record: it has room
      std::memcpy(slot, src.data(), len);
      return IoStatus::Ok;
    }
  }
  // No range that cannot fail: this record by itself, as one write per
  // record goes.
  return write_through(offset, src.first(len));
}

IoStatus RecordFile::write_through(std::int64_t offset, std::span<const std::byte> src) {
  std::size_t done = 0;
  created_.writing();
  const int status = file_.write_at(offset, src, done);
  if (status == 0) {
    created_.keep();
    return IoStatus::Ok;
  }
  behind_.write_errno = status;
  cut_to_whole_records(offset, done);
  return IoStatus::Failed;
}

void RecordFile::cut_to_whole_records(std::int64_t offset, std::size_t done) {
  const auto len = static_cast<std::size_t>(reclen_);
  if (!behind_.whole_records || done % len == 0) return;
  (void)file_.truncate(offset + static_cast<std::int64_t>(done / len * len));
}

IoStatus RecordFile::flush() {
  if (behind_.failed) return IoStatus::Failed;
  if (behind_.len == 0) return IoStatus::Ok;
  std::size_t done = 0;
  created_.writing();
  const int status = file_.write_at(behind_.offset, std::span<const std::byte>(behind_.data, behind_.len), done);
  if (done >= static_cast<std::size_t>(reclen_)) created_.keep();  // a whole record reached the file
  if (status != 0) {
    // The block starts on a record, so the records written whole are the
    // first done / L; the rest never reached the file whole.
    const auto len = static_cast<std::size_t>(reclen_);
    behind_.failed = true;
    behind_.block_errno = status;
    behind_.write_errno = status;
    behind_.lost = static_cast<std::int64_t>(behind_.len / len - done / len);
    cut_to_whole_records(behind_.offset, done);
  }
  drop_held();
  return status == 0 ? IoStatus::Ok : IoStatus::Failed;
}

std::int64_t RecordFile::take_lost_records() {
  behind_.failed = false;
  return std::exchange(behind_.lost, 0);
}

IoStatus RecordFile::read_at(std::int64_t offset, std::span<std::byte> dest) {
  if (!file_.is_open() || offset < 0) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  const std::int64_t got = read_full(offset, dest.data(), dest.size());
  if (got < 0) return IoStatus::Failed;
  return static_cast<std::size_t>(got) < dest.size() ? IoStatus::Short : IoStatus::Ok;
}

IoStatus RecordFile::write_at(std::int64_t offset, std::span<const std::byte> src) {
  if (!file_.is_open() || offset < 0) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  drop_read_ahead();
  std::size_t done = 0;
  return file_.write_at(offset, src, done) == 0 ? IoStatus::Ok : IoStatus::Failed;
}

IoStatus RecordFile::extend_to(std::int64_t size) {
  if (!file_.is_open() || size < 0) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  std::int64_t now = 0;
  if (file_.size(now) != 0) return IoStatus::Failed;
  if (now >= size) return IoStatus::Ok;
  drop_read_ahead();
  return file_.truncate(size) == 0 ? IoStatus::Ok : IoStatus::Failed;
}

int RecordFile::close() {
  if (!file_.is_open()) return 0;
  int status = 0;
  if (flush() != IoStatus::Ok) status = behind_.block_errno != 0 ? behind_.block_errno : EIO;
  // The reservation past the final end goes back to the device: cutting the
  // file to its own length frees the blocks kept beyond it.
  std::int64_t length = 0;
  if (behind_.reserved_end > 0 && file_.size(length) == 0 && length < behind_.reserved_end)
    (void)file_.truncate(length);
  behind_.failed = false;
  behind_.lost = 0;
  drop_held();
  behind_.reserved_end = 0;
  drop_read_ahead();
  const int closed = file_.close();
  created_.settle();
  return status != 0 ? status : closed;
}

// The stream table of record files lives with the run layer (streams.cpp).

}  // namespace imgio
