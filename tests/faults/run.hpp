// Runs a program of the build in a folder of its own through the tests' one
// launcher (tests/support/launch.hpp): standard input from a buffer, standard
// output and error captured through pipes (so that a file-size limit never
// cuts the captured transcript), optionally under a file-size limit (SIGXFSZ
// ignored: a full disk) or as an unprivileged user (so that permissions mean
// something when the tests run as root).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launch.hpp"

namespace faults {

namespace fs = std::filesystem;

inline constexpr uid_t kNobody = 65534;

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct Limits {
  long long fsize = -1;          // RLIMIT_FSIZE in bytes; -1: none
  bool unprivileged = false;     // run as user and group 65534, no supplementary groups
  bool screen_gone = false;      // standard output a pipe that nobody reads (a reader that has quit)
  bool stdout_closed = false;    // standard output closed at the start, as `>&-` leaves it
  bool stderr_closed = false;    // standard error closed at the start, as `2>&-` leaves it
  bool fsize_signal = false;     // under the file-size limit, SIGXFSZ left at its default action (it kills)
  long long address_space = -1;  // RLIMIT_AS in bytes; -1: none
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

/// A fresh temporary folder open to every user; removed with its contents.
class Workdir {
 public:
  Workdir() {
    std::string tmpl = (fs::temp_directory_path() / "telmir-faults-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    fs::permissions(path_, fs::perms::all);
  }
  ~Workdir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::all, ec);
    fs::remove_all(path_, ec);
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

/// Runs `argv` (argv[0] a path) in `dir` with `input` on standard input, through the tests' launcher.
inline Result run(const std::vector<std::string>& argv, const fs::path& dir, std::string_view input,
                  Limits limits = {}) {
  telmir_test::Launch l;
  l.program = argv.at(0);
  l.args = argv;
  l.cwd = dir;
  l.input = std::string(input);
  if (limits.fsize >= 0) l.fsize = static_cast<rlim_t>(limits.fsize);
  l.fsize_signal = limits.fsize_signal;
  if (limits.address_space >= 0) l.address_space = static_cast<rlim_t>(limits.address_space);
  l.unprivileged = limits.unprivileged;
  l.stdout_unread = limits.screen_gone;
  l.stdout_closed = limits.stdout_closed;
  l.stderr_closed = limits.stderr_closed;
  const telmir_test::Outcome o = telmir_test::launch(l);
  Result r;
  r.status = o.code();
  r.out = o.out;
  r.err = o.failure.empty() ? o.err : o.err + o.failure + "\n";
  return r;
}

#ifdef TELMIR_BIN
/// The path of a program of the build: from TELMIR_BIN in the environment,
/// else the build's own bin folder.
inline std::string program_path(std::string_view program) {
  const char* dir = std::getenv("TELMIR_BIN");
  return std::string(dir != nullptr ? dir : TELMIR_BIN) + "/" + std::string(program);
}
#endif

#ifdef TELMIR_TESTS_DIR
/// Runs the test tool mkimage in `dir` with `args` (the image's name first).
inline Result make_image(const Workdir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(TELMIR_TESTS_DIR) + "/mkimage");
  return run(args, dir.path(), "");
}
#endif

}  // namespace faults
