// Command-line conventions shared by the companion tools: messages on
// standard error prefixed with the tool's name, exit status 0 (done),
// 1 (the work failed) and 2 (a usage error), number parsing, and output files
// that never replace an existing file unless asked to.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "imgio/imagefile.hpp"

namespace tools {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

/// The tool's name, set once by main.
inline std::string_view g_tool = "tool";

/// "tool: text" on standard error.
inline void complain(std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(g_tool.size()), g_tool.data(), static_cast<int>(text.size()),
               text.data());
}

/// A usage error: the message, a pointer to --help, exit status 2.
[[noreturn]] inline void usage_error(std::string_view text) {
  complain(text);
  std::fprintf(stderr, "Try '%.*s --help'.\n", static_cast<int>(g_tool.size()), g_tool.data());
  std::exit(kUsage);
}

inline std::string errno_text(int status) { return std::strerror(status); }

/// A whole decimal integer in [lo, hi].
[[nodiscard]] inline bool parse_int(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || v < lo || v > hi) return false;
  out = v;
  return true;
}

/// A decimal number (for thresholds).
[[nodiscard]] inline bool parse_double(std::string_view text, double& out) {
  std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  out = v;
  return true;
}

/// Exactly `count` comma-separated integers.
[[nodiscard]] inline bool parse_int_list(std::string_view text, std::size_t count, std::int64_t lo, std::int64_t hi,
                                         std::vector<std::int64_t>& out) {
  out.clear();
  while (true) {
    auto comma = text.find(',');
    std::int64_t v = 0;
    if (!parse_int(text.substr(0, comma), lo, hi, v)) return false;
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out.size() == count;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// An output file written under a temporary name beside its target and put
/// in place only when complete, so a failed run leaves no partial file and an
/// existing file is replaced only with --force (and then only by a complete
/// one). Without --force the move refuses to replace a file that appeared
/// meanwhile.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  /// Checks the target and picks the temporary name. False (with `error`)
  /// when the target exists and `force` is not given, or when it is one of
  /// the `inputs` (which even --force does not replace).
  [[nodiscard]] bool begin(const std::string& target, bool force, std::string& error,
                           const std::vector<std::string>& inputs = {}) {
    target_ = target;
    force_ = force;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      for (const std::string& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
          error = target + ": is also an input file";
          return false;
        }
      }
    }
    if (::lstat(target.c_str(), &st) == 0) {
      if (!force) {
        error = target + ": file exists (give --force to replace it)";
        return false;
      }
      if (S_ISDIR(st.st_mode)) {
        error = target + ": is a directory";
        return false;
      }
    }
    auto slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    temp_ = dir + "." + base + ".part" + std::to_string(::getpid());
    ::unlink(temp_.c_str());  // a leftover of an earlier run of the same process id
    return true;
  }

  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  /// Moves the finished temporary file to the target.
  [[nodiscard]] bool commit(std::string& error) {
    int r = 0;
    if (force_) {
      r = ::rename(temp_.c_str(), target_.c_str());
    } else {
      r = ::link(temp_.c_str(), target_.c_str());
      if (r == 0) ::unlink(temp_.c_str());
    }
    if (r != 0) {
      int e = errno;
      error = target_ + ": " + (e == EEXIST ? std::string("file exists (give --force to replace it)") : errno_text(e));
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string temp_;
  bool force_ = false;
};

/// A text file written through stdio and checked at the close.
class TextOut {
 public:
  ~TextOut() {
    if (f_ != nullptr) std::fclose(f_);
  }
  [[nodiscard]] bool open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    f_ = ::fdopen(fd, "w");
    if (f_ == nullptr) ::close(fd);
    return f_ != nullptr;
  }
  std::FILE* get() { return f_; }
  /// Flushes and closes; false when any write failed.
  [[nodiscard]] bool close() {
    if (f_ == nullptr) return false;
    bool ok = std::ferror(f_) == 0;
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
  }

 private:
  std::FILE* f_ = nullptr;
};

/// "tool: PATH: what" for a failed image open.
inline std::string open_failure(const std::string& path, imgio::ImageOpen result, int status) {
  switch (result) {
    case imgio::ImageOpen::CannotOpen: return path + ": cannot open: " + errno_text(status);
    case imgio::ImageOpen::ShortHeader: return path + ": shorter than the 512-byte header block: not an image";
    default: return path + ": cannot read the header block";
  }
}

/// Opens an image whose scanlines are to be read; false after the message.
[[nodiscard]] inline bool open_readable(imgio::ImageFile& image, const std::string& path) {
  imgio::ImageOpen r = image.open(path);
  if (r != imgio::ImageOpen::Ok) {
    complain(open_failure(path, r, image.open_status()));
    return false;
  }
  if (!image.readable()) {
    complain(path + ": header outside what the suite reads (see imginfo " + path + ")");
    return false;
  }
  return true;
}

}  // namespace tools
