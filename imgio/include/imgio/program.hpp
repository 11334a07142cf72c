// The start and the end of every program's main: the standard descriptors and
// signals set up before anything is opened, --help and --version, and no
// exception leaving main.
#pragma once

#include <string_view>

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// First call of every main, before anything is opened: each of descriptors 0,
/// 1 and 2 that is closed is opened on /dev/null, so no file of the run can
/// become standard input, output or error; SIGXFSZ and SIGPIPE are ignored, so
/// a write past a file-size limit or into a pipe without reader fails with its
/// errno value (EFBIG, EPIPE) and is reported like any other failed write.
/// When /dev/null cannot be opened the process ends at once with status 2.
void start_process();

/// What --help prints for one program: its name and a short usage text (what
/// it does, its dialogue, its files, its exit statuses, the manual page).
struct ProgramHelp {
  std::string_view name;
  std::string_view usage;
};

/// The version of the suite, as --version prints it after the program's name.
std::string_view suite_version();

/// When the only command-line argument is exactly "--help" or "--version",
/// writes the usage or "<name> <version>" to standard output and returns true:
/// main then returns 0 (or 1 when that output failed: `help_status`) before it
/// creates, opens or appends anything. Any other arguments (none, several, a
/// file named "--help" reached as "./--help") return false and keep their
/// meaning.
[[nodiscard]] bool answer_help_or_version(const ProgramHelp& help, int argc, char** argv);
/// 0 when the last answer_help_or_version output went out whole, else 1.
int help_status();

/// Runs `body(argc, argv)` and returns its status. Any exception escaping it
/// (std::bad_alloc included) becomes one line on standard error,
/// "<program>: <reason>", every open stream is flushed and closed as the
/// run-time error report does, and the status is `failure_status`; an
/// exception that would end the process through std::terminate (one thrown
/// from a destructor or a noexcept function) gets the same line and status,
/// never an abort.
int guarded_main(std::string_view program, int failure_status, int (*body)(int, char**), int argc, char** argv);

/// The whole of a main: start_process(), then --help or --version when that is
/// the only argument (status help_status()), else guarded_main.
int run_program(const ProgramHelp& help, int failure_status, int (*body)(int, char**), int argc, char** argv);

/// The status of a dialogue program whose run ended by an escaped exception:
/// the status of the run-time error report, a run that did not reach the end
/// of its dialogue (EXIT and STOPRUN end with 0).
inline constexpr int kDialogueFailure = 2;

}  // namespace imgio
#pragma GCC visibility pop
