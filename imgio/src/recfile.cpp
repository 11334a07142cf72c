#include "imgio/recfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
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
std::byte* block_start(const std::unique_ptr<std::byte[]>& p, std::size_t align = kBlockAlign) {
  const auto at = reinterpret_cast<std::uintptr_t>(p.get());
  return p.get() + ((align - at % align) % align);
}
}  // namespace

RecordFile::RecordFile(RecordFile&& other) noexcept { *this = std::move(other); }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    reclen_ = std::exchange(other.reclen_, 0);
    path_ = std::move(other.path_);
    ahead_ = std::move(other.ahead_);
    ahead_cap_ = std::exchange(other.ahead_cap_, 0);
    ahead_want_ = std::exchange(other.ahead_want_, 0);
    ahead_off_ = std::exchange(other.ahead_off_, 0);
    ahead_len_ = std::exchange(other.ahead_len_, 0);
    last_record_ = std::exchange(other.last_record_, 0);
    read_calls_ = std::exchange(other.read_calls_, 0);
    behind_ = std::move(other.behind_);
    behind_cap_ = std::exchange(other.behind_cap_, 0);
    behind_want_ = std::exchange(other.behind_want_, 0);
    behind_off_ = std::exchange(other.behind_off_, 0);
    behind_len_ = std::exchange(other.behind_len_, 0);
    behind_failed_ = std::exchange(other.behind_failed_, false);
    behind_errno_ = std::exchange(other.behind_errno_, 0);
    behind_lost_ = std::exchange(other.behind_lost_, 0);
  }
  return *this;
}

// The safety net: records still held back are written out as a close would.
RecordFile::~RecordFile() { (void)close(); }

namespace {

int open_fd(const std::string& path, int flags, int& fd) {
  if (path.empty()) return ENOENT;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int status = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    fd = -1;
    return status;
  }
  return 0;
}

}  // namespace

int RecordFile::open_existing(const std::string& path, std::int32_t record_length) {
  if (fd_ >= 0) (void)close();
  int fd = -1;
  if (int status = open_fd(path, O_RDONLY, fd)) return status;
  attach(fd, path, record_length);
  return 0;
}

int RecordFile::create_new(const std::string& path, std::int32_t record_length) {
  if (fd_ >= 0) (void)close();
  int fd = -1;
  // O_EXCL: an existing file of that name is never opened, let alone truncated.
  if (int status = open_fd(path, O_RDWR | O_CREAT | O_EXCL, fd)) return status;
  attach(fd, path, record_length);
  return 0;
}

// A freshly opened file: default read-ahead, no write-behind, nothing held.
void RecordFile::attach(int fd, const std::string& path, std::int32_t record_length) {
  fd_ = fd;
  reclen_ = record_length;
  path_ = path;
  ahead_want_ = kReadAheadBytes;
  ahead_len_ = 0;
  last_record_ = 0;
  read_calls_ = 0;
  behind_want_ = 0;
  behind_len_ = 0;
  behind_failed_ = false;
  behind_errno_ = 0;
  behind_lost_ = 0;
}

void RecordFile::set_read_ahead(std::size_t bytes) {
  ahead_want_ = bytes;
  ahead_len_ = 0;
}

// Reads up to `len` bytes at `offset`, going on after partial reads until the
// end of the file. Returns the bytes read, or -1 after a read error.
std::int64_t RecordFile::pread_full(std::int64_t offset, std::byte* dest, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ++read_calls_;
    ssize_t r = ::pread(fd_, dest + got, len - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

IoStatus RecordFile::read_record(std::int64_t n, std::span<std::byte> dest) {
  if (fd_ < 0 || n < 1) return IoStatus::Failed;
  if (reclen_ <= 0) return IoStatus::Ok;  // nothing to transfer
  const auto len = static_cast<std::size_t>(reclen_);
  if (dest.size() < len) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  if (n - 1 > std::numeric_limits<std::int64_t>::max() / reclen_ - 1) return IoStatus::Failed;
  const std::int64_t offset = (n - 1) * reclen_;
  const std::int64_t previous = std::exchange(last_record_, n);

  // Served from the block read ahead.
  if (ahead_len_ > 0 && offset >= ahead_off_ &&
      offset + reclen_ <= ahead_off_ + static_cast<std::int64_t>(ahead_len_)) {
    std::memcpy(dest.data(), block_start(ahead_) + (offset - ahead_off_), len);
    return IoStatus::Ok;
  }

  // A read going forward a short way from the last one is taken as a
  // sequential window read: fetch a whole block. Anything else (the first
  // read, a jump, a wide skip) reads just its record straight into `dest`.
  const bool forward = previous > 0 && n > previous &&
                       (n - previous) * static_cast<std::int64_t>(len) <= static_cast<std::int64_t>(ahead_want_ / 4);
  if (forward && ahead_want_ >= 2 * len) {
    if (ahead_cap_ != ahead_want_) {
      ahead_ = std::make_unique<std::byte[]>(ahead_want_ + kBlockAlign);  // once per file, not per record
      ahead_cap_ = ahead_want_;
    }
    ahead_len_ = 0;
    std::int64_t got = pread_full(offset, block_start(ahead_), ahead_cap_);
    if (got < 0) return IoStatus::Failed;
    ahead_off_ = offset;
    ahead_len_ = static_cast<std::size_t>(got);
    if (ahead_len_ < len) return IoStatus::Short;
    std::memcpy(dest.data(), block_start(ahead_), len);
    return IoStatus::Ok;
  }

  std::int64_t got = pread_full(offset, dest.data(), len);
  if (got < 0) return IoStatus::Failed;
  return static_cast<std::size_t>(got) < len ? IoStatus::Short : IoStatus::Ok;
}

bool RecordFile::holds_record(std::int64_t n) const {
  if (ahead_len_ == 0 || reclen_ <= 0 || n < 1) return false;
  if (n - 1 > std::numeric_limits<std::int64_t>::max() / reclen_ - 1) return false;
  const std::int64_t offset = (n - 1) * reclen_;
  return offset >= ahead_off_ && offset + reclen_ <= ahead_off_ + static_cast<std::int64_t>(ahead_len_);
}

IoStatus RecordFile::write_record(std::int64_t n, std::span<const std::byte> src) {
  if (fd_ < 0 || n < 1) return IoStatus::Failed;
  if (reclen_ <= 0) return IoStatus::Ok;  // nothing to transfer
  const auto len = static_cast<std::size_t>(reclen_);
  if (src.size() < len) return IoStatus::Failed;
  if (n - 1 > std::numeric_limits<std::int64_t>::max() / reclen_ - 1) return IoStatus::Failed;
  const std::int64_t offset = (n - 1) * reclen_;
  const std::size_t room = behind_want_ / len * len;
  if (behind_failed_) return IoStatus::Failed;
  if (room < 2 * len) return write_at(offset, src.first(len));

  const bool follows = behind_len_ > 0 && offset == behind_off_ + static_cast<std::int64_t>(behind_len_);
  if (!follows || behind_len_ + len > behind_cap_) {
    if (flush() != IoStatus::Ok) return IoStatus::Failed;
    if (behind_cap_ != room) {
      behind_ = std::make_unique<std::byte[]>(room + kPageAlign);  // once per file, not per record
      behind_cap_ = room;
    }
    behind_off_ = offset;
  }
  ahead_len_ = 0;  // the read-ahead may hold what this record replaces
  std::memcpy(block_start(behind_, kPageAlign) + behind_len_, src.data(), len);
  behind_len_ += len;
  return IoStatus::Ok;
}

IoStatus RecordFile::set_write_behind(std::size_t bytes) {
  const IoStatus status = flush();
  behind_want_ = bytes;
  return status;
}

IoStatus RecordFile::flush() {
  if (behind_failed_) return IoStatus::Failed;
  if (behind_len_ == 0) return IoStatus::Ok;
  std::size_t done = 0;
  const IoStatus status = pwrite_full(behind_off_, block_start(behind_, kPageAlign), behind_len_, done);
  if (status != IoStatus::Ok) {
    // The block starts on a record, so the records written whole are the
    // first done / L; the rest never reached the file whole.
    const auto len = static_cast<std::size_t>(reclen_);
    behind_failed_ = true;
    behind_errno_ = errno;
    behind_lost_ = static_cast<std::int64_t>(behind_len_ / len - done / len);
  }
  behind_len_ = 0;
  return status;
}

std::int64_t RecordFile::take_lost_records() {
  behind_failed_ = false;
  return std::exchange(behind_lost_, 0);
}

// Writes `len` bytes at `offset`, going on after partial writes; `done` is
// the number of bytes that reached the file.
IoStatus RecordFile::pwrite_full(std::int64_t offset, const std::byte* src, std::size_t len, std::size_t& done) {
  done = 0;
  while (done < len) {
    ssize_t r = ::pwrite(fd_, src + done, len - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return IoStatus::Failed;
    }
    if (r == 0) {
      errno = EIO;
      return IoStatus::Failed;
    }
    done += static_cast<std::size_t>(r);
  }
  return IoStatus::Ok;
}

IoStatus RecordFile::read_at(std::int64_t offset, std::span<std::byte> dest) {
  if (fd_ < 0 || offset < 0) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  std::int64_t got = pread_full(offset, dest.data(), dest.size());
  if (got < 0) return IoStatus::Failed;
  return static_cast<std::size_t>(got) < dest.size() ? IoStatus::Short : IoStatus::Ok;
}

IoStatus RecordFile::write_at(std::int64_t offset, std::span<const std::byte> src) {
  if (fd_ < 0 || offset < 0) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  ahead_len_ = 0;
  std::size_t done = 0;
  return pwrite_full(offset, src.data(), src.size(), done);
}

IoStatus RecordFile::extend_to(std::int64_t size) {
  if (fd_ < 0 || size < 0) return IoStatus::Failed;
  if (flush() != IoStatus::Ok) return IoStatus::Failed;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return IoStatus::Failed;
  if (st.st_size >= size) return IoStatus::Ok;
  ahead_len_ = 0;
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? IoStatus::Ok : IoStatus::Failed;
}

int RecordFile::close() {
  if (fd_ < 0) return 0;
  int status = 0;
  if (flush() != IoStatus::Ok) status = behind_errno_ != 0 ? behind_errno_ : EIO;
  behind_failed_ = false;
  behind_lost_ = 0;
  behind_len_ = 0;
  int r = ::close(std::exchange(fd_, -1));
  if (r != 0 && errno != EINTR && status == 0) status = errno;
  ahead_len_ = 0;
  return status;
}

// ---- The stream table: one record file per stream number.

namespace {

std::map<int, RecordFile>& streams() {
  static std::map<int, RecordFile> table;
  return table;
}

}  // namespace

RecordFile* record_stream(int unit) {
  auto& table = streams();
  auto it = table.find(unit);
  return it == table.end() || !it->second.is_open() ? nullptr : &it->second;
}

RecordFile& attach_record_stream(int unit, RecordFile&& file) {
  RecordFile& slot = streams()[unit];
  if (slot.is_open()) (void)slot.close();
  slot = std::move(file);
  return slot;
}

int close_record_stream(int unit) {
  auto& table = streams();
  auto it = table.find(unit);
  if (it == table.end()) return 0;
  int status = it->second.close();
  table.erase(it);
  return status;
}

void close_all_record_streams() {
  for (auto& [unit, file] : streams()) (void)file.close();
  streams().clear();
}

}  // namespace imgio
