// The system calls under File, reached through one table so that tests can
// put in the failures a real file rarely shows (a write that moves no byte, a
// close that fails, a file system without unnamed files).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace imgio::detail {

struct FileSys {
  ssize_t (*read)(int fd, void* buf, std::size_t len);
  ssize_t (*write)(int fd, const void* buf, std::size_t len);
  ssize_t (*pread)(int fd, void* buf, std::size_t len, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, std::size_t len, off_t offset);
  int (*close)(int fd);
  /// An unnamed file (O_TMPFILE) in the folder `dir_fd`, read and write.
  int (*open_unnamed)(int dir_fd);
};

/// The calls in use: the system's own unless a test has replaced some.
FileSys& file_sys();
/// The system's own calls.
FileSys real_file_sys();

}  // namespace imgio::detail
