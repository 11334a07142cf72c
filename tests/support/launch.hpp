// The one process launcher of the tests: runs a program of the build (or any executable) in a session of its own,
// its standard input from bytes, a file or /dev/null, its standard output and error captured through pipes (so a
// file-size limit given to the program never cuts the transcript), under optional limits. It waits on events only:
// the pipes and a process descriptor of the child; the timeout is a safety net that kills a hung program.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telmir_test {

struct Launch {
  std::filesystem::path program;  // the executable
  std::vector<std::string> args;  // args[0] is the name the program sees; empty: the program's path
  std::filesystem::path cwd;      // empty: the caller's folder
  // Standard input: these bytes (a memory file), else this file, else this descriptor of the caller's (say the
  // read end of a pipe the caller writes into from another thread; left open), else /dev/null.
  std::optional<std::string> input;
  std::optional<std::filesystem::path> input_file;
  int input_fd = -1;
  // Standard output: this descriptor of the caller's (say the write end of a pipe the caller reads while the
  // program runs; left open), not captured; else a pipe of the launcher, captured.
  int output_fd = -1;
  // The whole environment as NAME=VALUE; absent: the caller's.
  std::optional<std::vector<std::string>> env;

  std::optional<rlim_t> fsize;          // RLIMIT_FSIZE; SIGXFSZ ignored (a full disk) unless fsize_signal
  bool fsize_signal = false;            // SIGXFSZ left at its default action (it kills)
  std::optional<rlim_t> address_space;  // RLIMIT_AS
  bool unprivileged = false;            // user and group 65534, no supplementary groups
  bool stdout_unread = false;           // standard output a pipe whose reader has gone
  bool stdout_closed = false;           // standard output closed at the start, as `>&-` leaves it
  bool stderr_closed = false;           // standard error closed at the start, as `2>&-` leaves it

  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  std::size_t capture_limit = std::size_t{256} << 20;  // bytes of output beyond which the program is killed
};

struct Outcome {
  std::string out;      // standard output
  std::string err;      // standard error
  int status = -1;      // the exit status when the program exited
  int signal = 0;       // the signal that ended it
  std::string failure;  // why it could not be started, or why it was killed; empty otherwise
  bool timed_out = false;
  long peak_kib = 0;  // the program's maximum resident set size

  /// The exit status, or 128 + the signal, as a shell reports it; 127 when it could not be started.
  int code() const;
  /// One line for a failure message: the failure, the signal or the exit status.
  std::string describe() const;
};

/// Runs the program to its end (or kills it and its session at the timeout or the capture limit).
Outcome launch(const Launch& run);

}  // namespace telmir_test
