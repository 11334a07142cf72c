// The console of a fuzzer: the screen goes to /dev/null, the keyboard reads
// answers that each iteration puts into a memory file on standard input, and
// the working files live in a private temporary folder, named by absolute
// paths (the fuzzer's own corpus paths may be relative to the current folder).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imgio/textio.hpp"
#include "textio_internal.hpp"  // imgio's console reset

namespace fuzz {

inline void die(const char* what) {
  std::perror(what);
  std::abort();
}

/// Sends standard output to /dev/null and makes a new temporary folder.
/// Returns its path followed by '/'.
inline std::string quiet_console_and_temp_dir(const char* tag) {
  int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) die("/dev/null");
  ::close(null_fd);
  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + tag + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) die("temporary folder");
  return dir + "/";
}

/// Puts `answers` on standard input and makes the console forget what the
/// previous dialogue left behind.
inline void set_answers(std::string_view answers) {
  static int fd = -1;
  if (fd < 0) {
    fd = ::memfd_create("answers", 0);
    if (fd < 0) die("memfd_create");
  }
  if (::ftruncate(fd, 0) != 0) die("ftruncate");
  if (!answers.empty() && ::pwrite(fd, answers.data(), answers.size(), 0) != static_cast<ssize_t>(answers.size()))
    die("pwrite");
  if (::lseek(fd, 0, SEEK_SET) != 0 || ::dup2(fd, STDIN_FILENO) < 0) die("stdin");
  imgio::reset_console();
}

/// Replaces the file `name` with `bytes`.
inline void write_file(const std::string& path, const unsigned char* bytes, std::size_t size) {
  const char* name = path.c_str();
  ::unlink(name);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(name);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) die("write");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace fuzz
