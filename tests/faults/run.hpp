// Runs a program of the build in a folder of its own, with its standard input
// from a buffer and its standard output and error captured through pipes (so
// that a file-size limit never cuts the captured transcript), optionally
// under a file-size limit (SIGXFSZ ignored: a full disk) or as an
// unprivileged user (so that permissions mean something when the tests run
// as root).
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

namespace faults {

namespace fs = std::filesystem;

inline constexpr uid_t kNobody = 65534;

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct Limits {
  long long fsize = -1;       // RLIMIT_FSIZE in bytes; -1: none
  bool unprivileged = false;  // run as user and group 65534, no supplementary groups
  bool screen_gone = false;   // standard output a pipe that nobody reads (a reader that has quit)
  bool stdout_closed = false;  // standard output closed at the start, as `>&-` leaves it
  bool stderr_closed = false;  // standard error closed at the start, as `2>&-` leaves it
  bool fsize_signal = false;   // under the file-size limit, SIGXFSZ left at its default action (it kills)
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

/// Runs `argv` (argv[0] a path) in `dir` with `input` on standard input.
inline Result run(const std::vector<std::string>& argv, const fs::path& dir, std::string_view input,
                  Limits limits = {}) {
  int in_fd = ::memfd_create("answers", 0);
  if (in_fd < 0) throw std::runtime_error("memfd_create");
  if (!input.empty() && ::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("answers");
  ::lseek(in_fd, 0, SEEK_SET);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  if (limits.screen_gone) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in_fd, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (limits.unprivileged) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(126);
    }
    if (limits.stdout_closed) ::close(STDOUT_FILENO);
    if (limits.stderr_closed) ::close(STDERR_FILENO);
    if (limits.address_space >= 0) {
      rlimit rl{static_cast<rlim_t>(limits.address_space), static_cast<rlim_t>(limits.address_space)};
      if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(126);
    }
    if (limits.fsize >= 0) {
      ::signal(SIGXFSZ, limits.fsize_signal ? SIG_DFL : SIG_IGN);
      rlimit rl{static_cast<rlim_t>(limits.fsize), static_cast<rlim_t>(limits.fsize)};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Result r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_pipes = limits.screen_gone ? 1 : 2;
  char chunk[65536];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0 && sinks[k]->size() < (64u << 20)) {
        sinks[k]->append(chunk, static_cast<std::size_t>(n));
      } else if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

}  // namespace faults
