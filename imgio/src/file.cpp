// File and NewOutput: the one place where descriptors are opened, moved
// through and closed.
#include "imgio/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "file_removal.hpp"
#include "file_sys.hpp"

namespace imgio {

namespace detail {

FileSys real_file_sys() {
  return FileSys{
      [](int fd, void* buf, std::size_t len) { return ::read(fd, buf, len); },
      [](int fd, const void* buf, std::size_t len) { return ::write(fd, buf, len); },
      [](int fd, void* buf, std::size_t len, off_t offset) { return ::pread(fd, buf, len, offset); },
      [](int fd, const void* buf, std::size_t len, off_t offset) { return ::pwrite(fd, buf, len, offset); },
      [](int fd) { return ::close(fd); },
      [](int dir_fd) { return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666); },
  };
}

FileSys& file_sys() {
  static FileSys calls = real_file_sys();
  return calls;
}

}  // namespace detail

namespace {

int last_error() { return errno != 0 ? errno : EIO; }

enum class Until : std::uint8_t {
  Once,       // one successful call
  EndOfFile,  // until done or a call returns 0 (reads)
  Done,       // until done; a call that moves nothing fails with EIO (writes)
};

// The one transfer loop: `call(done)` moves bytes from position `done` of the
// request on and returns what the system call returned.
template <typename Call>
int transfer(std::size_t len, std::size_t& done, Until until, Call call) {
  done = 0;
  while (done < len) {
    const ssize_t r = call(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (r == 0) {
      if (until == Until::Done) return EIO;
      break;
    }
    done += static_cast<std::size_t>(r);
    if (until == Until::Once) break;
  }
  return 0;
}

bool offset_ok(std::int64_t offset, std::size_t len) {
  return offset >= 0 && len <= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() - offset);
}

int valid_name(std::string_view name) {
  if (name.empty()) return ENOENT;
  if (name.find('\0') != std::string_view::npos) return EINVAL;
  return 0;
}

// A descriptor whose file is not what `accept` takes.
int refused_kind(const struct stat& st, Accept accept) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (accept == Accept::RegularOnly && !S_ISREG(st.st_mode)) return ESPIPE;
  return 0;
}

}  // namespace

// ---- File.

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, true)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, true);
  }
  return *this;
}

File::~File() { (void)close(); }

File File::adopt(int fd) {
  File f;
  f.fd_ = fd;
  f.owned_ = true;
  return f;
}

File File::borrow(int fd) {
  File f;
  f.fd_ = fd;
  f.owned_ = false;
  return f;
}

int File::open_with(std::string_view name, int flags, Accept accept) {
  if (int e = close(); e != 0) return e;
  if (int e = valid_name(name); e != 0) return e;
  const std::string path(name);
  int fd = -1;
  do {
    // O_NONBLOCK: a FIFO without a partner or a device that waits for its
    // line cannot hold the open.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = last_error();
    // A FIFO opened for writing without a reader says ENXIO: say what it is.
    struct stat st {};
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0)
      if (int kind = refused_kind(st, accept); kind != 0) return kind;
    return e;
  }
  File opened = adopt(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (int kind = refused_kind(st, accept); kind != 0) return kind;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return last_error();
  *this = std::move(opened);
  return 0;
}

int File::open_read(std::string_view name, Accept accept) { return open_with(name, O_RDONLY, accept); }

int File::open_update(std::string_view name) { return open_with(name, O_RDWR, Accept::RegularOnly); }

int File::create_new(std::string_view name, bool readable) {
  const int e = open_with(name, (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL, Accept::RegularOnly);
  if (e != EEXIST) return e;
  // Taken by something that is no regular file: say what it is.
  struct stat st {};
  if (::lstat(std::string(name).c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    if (int kind = refused_kind(st, Accept::RegularOnly); kind != 0) return kind;
  return EEXIST;
}

int File::open_append(std::string_view name) {
  return open_with(name, O_WRONLY | O_CREAT | O_APPEND, Accept::RegularOnly);
}

int File::read_at(std::int64_t offset, std::span<std::byte> dest, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return EBADF;
  if (!offset_ok(offset, dest.size())) return EINVAL;
  return transfer(dest.size(), got, Until::EndOfFile, [&](std::size_t at) {
    return detail::file_sys().pread(fd_, dest.data() + at, dest.size() - at,
                                    static_cast<off_t>(offset) + static_cast<off_t>(at));
  });
}

int File::read_cached_at(std::int64_t offset, std::span<std::byte> dest, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return EBADF;
  if (!offset_ok(offset, dest.size())) return EINVAL;
  iovec part{dest.data(), dest.size()};
  const ssize_t n = ::preadv2(fd_, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int File::write_at(std::int64_t offset, std::span<const std::byte> src, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return EBADF;
  if (!offset_ok(offset, src.size())) return EINVAL;
  return transfer(src.size(), done, Until::Done, [&](std::size_t at) {
    return detail::file_sys().pwrite(fd_, src.data() + at, src.size() - at,
                                     static_cast<off_t>(offset) + static_cast<off_t>(at));
  });
}

int File::read_some(std::span<std::byte> dest, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return EBADF;
  return transfer(dest.size(), got, Until::Once,
                  [&](std::size_t at) { return detail::file_sys().read(fd_, dest.data() + at, dest.size() - at); });
}

int File::read_full(std::span<std::byte> dest, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return EBADF;
  return transfer(dest.size(), got, Until::EndOfFile,
                  [&](std::size_t at) { return detail::file_sys().read(fd_, dest.data() + at, dest.size() - at); });
}

int File::write_all(std::span<const std::byte> src, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return EBADF;
  return transfer(src.size(), done, Until::Done,
                  [&](std::size_t at) { return detail::file_sys().write(fd_, src.data() + at, src.size() - at); });
}

int File::size(std::int64_t& bytes) const {
  bytes = 0;
  if (fd_ < 0) return EBADF;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  bytes = static_cast<std::int64_t>(st.st_size);
  return 0;
}

int File::truncate(std::int64_t bytes) {
  if (fd_ < 0) return EBADF;
  if (bytes < 0) return EINVAL;
  int r = 0;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(bytes));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : last_error();
}

int File::sync() {
  if (fd_ < 0) return EBADF;
  int r = 0;
  do {
    r = ::fsync(fd_);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : last_error();
}

int File::lock_exclusive(int wait_ms) {
  if (fd_ < 0) return EBADF;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  long pause_ns = 1'000'000;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return last_error();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited_ms =
        (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (waited_ms >= wait_ms) return EWOULDBLOCK;
    // The holder writes one group and lets go: short pauses, growing a little.
    timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 16'000'000) pause_ns *= 2;
  }
}

int File::unlock() {
  if (fd_ < 0) return EBADF;
  int r = 0;
  do {
    r = ::flock(fd_, LOCK_UN);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : last_error();
}

int File::close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  if (!std::exchange(owned_, true)) return 0;
  // Linux closes the descriptor whatever close returns: never retried.
  if (detail::file_sys().close(fd) != 0 && errno != EINTR) return last_error();
  return 0;
}

// ---- Files removed when a signal ends the process.

namespace {

struct RemovalSlot {
  std::atomic<bool> claimed{false};
  std::atomic<int> dir_fd{-1};  // >= 0: the handler removes `name` in this folder
  char name[256] = {};
};

constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<RemovalSlot, 16> g_removals;
std::array<struct sigaction, kCleanupSignals.size()> g_earlier{};
std::atomic<bool> g_handlers_installed{false};

void remove_files_on_signal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  for (RemovalSlot& slot : g_removals) {
    const int dir = slot.dir_fd.exchange(-1);
    if (dir >= 0) ::unlinkat(dir, slot.name, 0);
  }
  for (std::size_t k = 0; k < kCleanupSignals.size(); ++k) {
    if (kCleanupSignals[k] != sig) continue;
    const struct sigaction& earlier = g_earlier[k];
    if ((earlier.sa_flags & SA_SIGINFO) != 0) {
      earlier.sa_sigaction(sig, info, context);
    } else if (earlier.sa_handler == SIG_DFL) {
      // The default action: put it back and raise the signal again; it
      // arrives as soon as this handler returns.
      ::sigaction(sig, &earlier, nullptr);
      ::raise(sig);
    } else if (earlier.sa_handler != SIG_IGN) {
      earlier.sa_handler(sig);
    }
  }
  errno = saved;
}

void install_cleanup_handlers() {
  if (g_handlers_installed.exchange(true)) return;
  for (std::size_t k = 0; k < kCleanupSignals.size(); ++k) {
    struct sigaction now {};
    if (::sigaction(kCleanupSignals[k], nullptr, &now) != 0) continue;
    // An ignored signal ends nothing: the owner removes the file itself.
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    g_earlier[k] = now;
    struct sigaction mine {};
    mine.sa_sigaction = remove_files_on_signal;
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&mine.sa_mask);
    ::sigaction(kCleanupSignals[k], &mine, nullptr);
  }
}

}  // namespace

namespace detail {

int remove_on_signal(int dir_fd, std::string_view name) {
  if (dir_fd < 0 || name.empty() || name.size() >= sizeof RemovalSlot::name) return -1;
  install_cleanup_handlers();
  for (std::size_t k = 0; k < g_removals.size(); ++k) {
    RemovalSlot& slot = g_removals[k];
    if (slot.claimed.exchange(true)) continue;
    name.copy(slot.name, name.size());
    slot.name[name.size()] = '\0';
    slot.dir_fd.store(dir_fd);  // the name is complete before the handler can see it
    return static_cast<int>(k);
  }
  return -1;
}

void forget_on_signal(int slot, bool remove_now) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= g_removals.size()) return;
  RemovalSlot& r = g_removals[static_cast<std::size_t>(slot)];
  const int dir = r.dir_fd.exchange(-1);
  if (remove_now && dir >= 0) ::unlinkat(dir, r.name, 0);
  r.claimed.store(false);
}

RemovedUnlessKept& RemovedUnlessKept::operator=(RemovedUnlessKept&& other) noexcept {
  if (this != &other) {
    settle();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
    base_ = std::move(other.base_);
  }
  return *this;
}

void RemovedUnlessKept::arm(std::string_view path) {
  settle();
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty()) return;
  base_ = std::make_unique<char[]>(base.size() + 1);
  base.copy(base_.get(), base.size());
  base_[base.size()] = '\0';
  dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);  // a path only: never blocks
  if (dir_fd_ >= 0) {
    slot_ = remove_on_signal(dir_fd_, base);
  } else {
    base_.reset();
  }
}

void RemovedUnlessKept::forget_slot() { forget_on_signal(std::exchange(slot_, -1), false); }

void RemovedUnlessKept::let_go(bool remove) {
  if (remove) ::unlinkat(dir_fd_, base_.get(), 0);
  // The slot before the folder: the handler never sees a descriptor closed under it.
  if (slot_ >= 0) forget_slot();
  ::close(std::exchange(dir_fd_, -1));
  base_.reset();
}

}  // namespace detail

// ---- NewOutput.

namespace {

// A new file in the folder `dir_fd` under a short temporary name of its own
// (in `name`), removed if a signal ends the process (`slot`, -1 after a
// failure). The descriptor, or the errno status negated.
int open_temporary(int dir_fd, std::span<char, 32> name, int& slot) {
  static std::atomic<unsigned> counter{0};
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    std::snprintf(name.data(), name.size(), ".tmp%x.%x", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
    slot = detail::remove_on_signal(dir_fd, name.data());
    if (slot < 0) return -EMFILE;
    int fd = -1;
    do {
      fd = ::openat(dir_fd, name.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int e = last_error();
    detail::forget_on_signal(std::exchange(slot, -1), false);  // not ours to remove
    if (e != EEXIST) return -e;
  }
  return -EEXIST;
}

}  // namespace

NewOutput::~NewOutput() { discard(); }

void NewOutput::discard() {
  (void)file_.close();  // an unnamed file vanishes with its last descriptor
  detail::forget_on_signal(std::exchange(temp_slot_, -1), true);
  if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
  final_name_.clear();
}

int NewOutput::create(std::string_view final_name) {
  discard();
  if (int e = valid_name(final_name); e != 0) return e;
  const std::size_t slash = final_name.rfind('/');
  const std::string dir = slash == std::string_view::npos ? std::string(".")
                          : slash == 0                    ? std::string("/")
                                                          : std::string(final_name.substr(0, slash));
  final_name_ = std::string(slash == std::string_view::npos ? final_name : final_name.substr(slash + 1));
  if (final_name_.empty()) {
    discard();
    return EISDIR;
  }
  do {
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir_fd_ < 0 && errno == EINTR);
  if (dir_fd_ < 0) {
    const int e = last_error();
    discard();
    return e;
  }
  struct stat st {};
  // The name is taken, or cannot be one (ENAMETOOLONG): say so before any byte is written.
  const int taken = ::fstatat(dir_fd_, final_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                    : errno == ENOENT                                                      ? 0
                                                                                           : last_error();
  if (taken != 0) {
    discard();
    return taken;
  }

  int fd = -1;
  do {
    fd = detail::file_sys().open_unnamed(dir_fd_);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    file_ = File::adopt(fd);
    return 0;
  }
  // No unnamed files on this file system (the kernel says so in one of
  // these): a short temporary name, whatever the final name's length.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    const int e = last_error();
    discard();
    return e;
  }
  fd = open_temporary(dir_fd_, temp_name_, temp_slot_);
  if (fd < 0) {
    discard();
    return -fd;
  }
  file_ = File::adopt(fd);
  return 0;
}

int NewOutput::commit() {
  if (!file_.is_open() || dir_fd_ < 0) return EBADF;
  if (temp_slot_ < 0) {
    // The unnamed file gets its name first (it would vanish at the close),
    // then the close is checked; a failed close takes the name away again.
    int r = ::linkat(file_.fd(), "", dir_fd_, final_name_.c_str(), AT_EMPTY_PATH);
    if (r != 0 && (errno == ENOENT || errno == EPERM)) {
      // AT_EMPTY_PATH needs a privilege; the descriptor's entry in /proc does not.
      char proc_path[64];
      std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", file_.fd());
      r = ::linkat(AT_FDCWD, proc_path, dir_fd_, final_name_.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (r != 0) {
      const int e = last_error();
      discard();
      return e;
    }
    if (int e = file_.close(); e != 0) {
      ::unlinkat(dir_fd_, final_name_.c_str(), 0);
      discard();
      return e;
    }
    discard();
    return 0;
  }
  if (int e = file_.close(); e != 0) {
    discard();
    return e;
  }
  // link, not rename: an existing final name is never replaced.
  int r = ::linkat(dir_fd_, temp_name_, dir_fd_, final_name_.c_str(), 0);
  if (r != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
    r = ::renameat2(dir_fd_, temp_name_, dir_fd_, final_name_.c_str(), RENAME_NOREPLACE);
  }
  const int e = r == 0 ? 0 : last_error();
  discard();  // removes the temporary name (after a rename, nothing is there)
  return e;
}

}  // namespace imgio
