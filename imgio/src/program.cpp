// Start-up and guarded end of the programs' mains.
#include "imgio/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

#include "imgio/filename.hpp"
#include "imgio/textio.hpp"
#include "imgio/version.hpp"

namespace imgio {
namespace {

// The program name and status the terminate handler reports; set once by
// guarded_main before the body runs.
std::array<char, 64> g_failing_program{};
int g_failure_status = kDialogueFailure;
int g_help_status = 0;

/// Writes "<program>: <reason>" and a line end to standard error in one
/// unbuffered write, without allocating.
void report_failure(std::string_view program, std::string_view reason) {
  std::array<char, 256> line{};
  std::size_t n = 0;
  auto put = [&](std::string_view text) {
    const std::size_t room = line.size() - 1 - n;
    const std::size_t take = std::min(text.size(), room);
    // A reason comes from anywhere: control characters never reach the screen raw.
    for (std::size_t i = 0; i < take; ++i) line[n + i] = echoed_byte(text[i]);
    n += take;
  };
  put(program);
  put(": ");
  put(reason);
  line[n++] = '\n';
  std::fwrite(line.data(), 1, n, stderr);
  std::fflush(stderr);
}

std::string_view failing_program() { return {g_failing_program.data()}; }

/// After a failure: flush and close whatever the run holds open, as the
/// run-time error report does. A second failure while closing is dropped.
void close_after_failure() noexcept {
  try {
    close_all_streams();
  } catch (...) {
  }
}

[[noreturn]] void on_terminate() noexcept {
  report_failure(failing_program(), "unexpected internal failure (the run was stopped)");
  close_after_failure();
  std::_Exit(g_failure_status);
}

bool put_stdout(std::string_view text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

}  // namespace

void start_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd`: every lower one is open by now.
    const int got = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (got != fd) std::_Exit(kDialogueFailure);
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string_view suite_version() { return kVersion; }

bool answer_help_or_version(const ProgramHelp& help, int argc, char** argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return false;
  const std::string_view arg = argv[1];
  bool ok = true;
  if (arg == "--help") {
    ok = put_stdout(help.usage);
  } else if (arg == "--version") {
    ok = put_stdout(help.name) && put_stdout(" ") && put_stdout(suite_version()) && put_stdout("\n");
  } else {
    return false;
  }
  ok = std::fflush(stdout) == 0 && ok;
  g_help_status = ok ? 0 : 1;
  return true;
}

int help_status() { return g_help_status; }

int guarded_main(std::string_view program, int failure_status, int (*body)(int, char**), int argc, char** argv) {
  const std::size_t take = std::min(program.size(), g_failing_program.size() - 1);
  std::copy_n(program.data(), take, g_failing_program.data());
  g_failing_program[take] = '\0';
  g_failure_status = failure_status;
  std::set_terminate(on_terminate);
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    report_failure(program, "out of memory (the run was stopped)");
  } catch (const std::exception& e) {
    report_failure(program, e.what());
  } catch (...) {
    report_failure(program, "unexpected internal failure (the run was stopped)");
  }
  close_after_failure();
  return failure_status;
}

int run_program(const ProgramHelp& help, int failure_status, int (*body)(int, char**), int argc, char** argv) {
  start_process();
  if (answer_help_or_version(help, argc, argv)) return help_status();
  return guarded_main(help.name, failure_status, body, argc, argv);
}

}  // namespace imgio
