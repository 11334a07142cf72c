// The file layer: every file of every program and tool is opened, read,
// written and closed through File. Interrupted calls, short transfers and
// zero returns are handled here once; every failure is an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// Outcome of a record transfer: done, cut short by the end of the file, or failed.
enum class IoStatus : std::uint8_t { Ok, Short, Failed };

/// What an open accepts besides a regular file.
enum class Accept : std::uint8_t {
  /// Images, TELMIR.LOG, GRAYTABL.OUT, the tools' inputs: a FIFO, device or
  /// socket is refused with ESPIPE, a folder with EISDIR.
  RegularOnly,
  /// Band files of the display programs and similar inputs: FIFOs and pipes
  /// are read too (a FIFO that has no writer reads as empty); a folder is
  /// refused with EISDIR.
  Stream,
};

/// A file descriptor owned by one object. Move-only; the destructor closes it
/// (the status is dropped: call close() wherever a close must be reported).
///
/// Every call returns 0 or an errno value. Opens never block (O_NONBLOCK at
/// the open, cleared after it), always add O_CLOEXEC and O_NOCTTY, refuse a
/// name holding a NUL byte (EINVAL) and an empty name (ENOENT). Every call
/// goes on after EINTR.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Opens an existing file for reading.
  [[nodiscard]] int open_read(std::string_view name, Accept accept = Accept::RegularOnly);
  /// Opens an existing regular file for reading and writing.
  [[nodiscard]] int open_update(std::string_view name);
  /// Creates a new regular file (O_CREAT|O_EXCL: an existing name, a dangling
  /// symbolic link included, is refused with EEXIST and never touched; a
  /// FIFO, device or socket there with ESPIPE, a folder with EISDIR), open for
  /// writing and, when `readable`, for reading.
  [[nodiscard]] int create_new(std::string_view name, bool readable = true);
  /// Opens a regular file for appending (O_APPEND), created when missing;
  /// existing bytes are kept.
  [[nodiscard]] int open_append(std::string_view name);

  /// Takes ownership of the open descriptor `fd` (closed at destruction).
  static File adopt(int fd);
  /// Uses the descriptor `fd` without owning it (standard input and output):
  /// close() and the destructor leave it open.
  static File borrow(int fd);

  /// True while a descriptor is held.
  bool is_open() const { return fd_ >= 0; }
  /// The descriptor, -1 when none (for calls this class does not offer).
  int fd() const { return fd_; }

  /// Reads at `offset` until `dest` is full or the file ends; `got` tells how
  /// many bytes arrived (got < dest.size(): the end of the file).
  [[nodiscard]] int read_at(std::int64_t offset, std::span<std::byte> dest, std::size_t& got);
  /// One read at `offset` of what the page cache holds now, never waiting
  /// for the device: EAGAIN when the first byte is not cached, else `got`
  /// bytes (fewer than asked: the rest is not cached, or the file ends).
  /// Where the system cannot read without waiting it fails (EOPNOTSUPP);
  /// callers fall back to read_at.
  [[nodiscard]] int read_cached_at(std::int64_t offset, std::span<std::byte> dest, std::size_t& got);
  /// Writes all of `src` at `offset`, going on after short writes; `done`
  /// tells how many bytes reached the file, also after a failure. A write
  /// that moves no byte fails with EIO.
  [[nodiscard]] int write_at(std::int64_t offset, std::span<const std::byte> src, std::size_t& done);

  /// One successful read at the file position; got == 0 at the end of the file.
  [[nodiscard]] int read_some(std::span<std::byte> dest, std::size_t& got);
  /// Reads at the file position until `dest` is full or the file ends.
  [[nodiscard]] int read_full(std::span<std::byte> dest, std::size_t& got);
  /// Writes all of `src` at the file position (the end, for an append file);
  /// `done` as for write_at.
  [[nodiscard]] int write_all(std::span<const std::byte> src, std::size_t& done);

  /// The file's size in bytes.
  [[nodiscard]] int size(std::int64_t& bytes) const;
  /// Cuts or extends the file to `bytes` (extension reads as zero bytes).
  [[nodiscard]] int truncate(std::int64_t bytes);
  /// Forces the file's data to the device: 0 or the errno of fsync.
  [[nodiscard]] int sync();

  /// Takes an exclusive advisory lock (flock) on the whole file, waiting up to
  /// `wait_ms` milliseconds for another holder to let go (0: no wait).
  /// EWOULDBLOCK when it is still held then.
  [[nodiscard]] int lock_exclusive(int wait_ms);
  /// Lets go of the advisory lock.
  [[nodiscard]] int unlock();

  /// Closes the descriptor (a borrowed one is only let go). 0 or the errno of
  /// the close; an interrupted close counts as closed.
  [[nodiscard]] int close();

 private:
  [[nodiscard]] int open_with(std::string_view name, int flags, Accept accept);

  int fd_ = -1;
  bool owned_ = true;
};

/// A new output file that appears under its final name only when it is
/// complete. It is an unnamed file (O_TMPFILE) in the target's folder, linked
/// to the final name by commit(). Where the file system has no unnamed files,
/// it is a file with a short temporary name in that folder, removed by the
/// destructor and when SIGINT, SIGTERM or SIGHUP ends the process (removed,
/// then the signal's earlier handling goes on). Never a partial file under the
/// final name; a final name of any legal length (up to 255 bytes) works.
class NewOutput {
 public:
  NewOutput() = default;
  NewOutput(const NewOutput&) = delete;
  NewOutput& operator=(const NewOutput&) = delete;
  /// Without commit(): nothing is left under any name.
  ~NewOutput();

  /// Creates the unnamed file for `final_name`. EEXIST when that name exists
  /// already; otherwise the errno of the folder's open or the file's creation.
  [[nodiscard]] int create(std::string_view final_name);
  /// The file to write (readable too).
  File& file() { return file_; }
  /// Closes the file (checked) and gives it its final name, never replacing
  /// anything there (EEXIST). 0 or the errno; after a failure nothing is left
  /// under any name.
  [[nodiscard]] int commit();
  /// True when the unnamed-file route was not available and a temporary name
  /// is in use.
  bool uses_temporary_name() const { return temp_slot_ >= 0; }

 private:
  void discard();

  File file_;
  int dir_fd_ = -1;
  std::string final_name_;  // relative to dir_fd_
  int temp_slot_ = -1;      // the temporary name's removal slot, -1: an unnamed file
  char temp_name_[32] = {};
};

}  // namespace imgio
#pragma GCC visibility pop
