// Command-line conventions shared by the companion tools: one option table per
// tool from which both the parser (getopt_long) and --help are made, messages
// on standard error prefixed with the tool's name, exit status 0 (done),
// 1 (the work failed) and 2 (a usage error), number parsing, "-" for the
// standard streams, and output files that appear only when complete.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imgio/file.hpp"
#include "imgio/imagefile.hpp"

namespace tools {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

/// The tool's name, set once by run_tool.
inline std::string_view g_tool = "tool";

/// "tool: text" on standard error.
void complain(std::string_view text);

inline constexpr int kNoShort = 0;

/// One option of a tool's table. `key` is the short letter, or a number from
/// 256 on for an option that has only the long form.
struct Option {
  int key;
  std::string_view long_name;
  std::string_view value;  // the value's name in --help ("K"); empty: takes none; "[WxH]": may take one (--opt=WxH)
  std::string_view help;   // '\n' starts a further line of the explanation
};

/// Everything --help shows, and the table the parser is made from. --help (-h)
/// and --version are added to every table.
struct ToolInfo {
  std::string_view name;
  std::string_view usage;  // the lines after "Usage: ", each starting with the name
  std::string_view about;  // what the tool does, before the options
  std::span<const Option> options;
  std::string_view after;  // notes and the exit statuses, after the options
};

/// The whole --help text.
std::string help_text(const ToolInfo& info);

/// What the option handler says of one option.
using OptionHandler = std::function<std::string(int key, std::string_view value)>;  // "" or the usage error

/// Parses the command line by the tool's table: short and long forms, "--opt=value" and "--opt value", "--" ending
/// the options, operands anywhere. `handle` gets each option (returning "" or the text of a usage error); operands
/// go to `operands`. Returns -1 when the tool is to run; otherwise the status main returns: 0 after --help or
/// --version, 2 after a usage error ("tool: what" and "Try 'tool --help'." on standard error).
[[nodiscard]] int parse_command_line(const ToolInfo& info, int argc, char** argv, const OptionHandler& handle,
                                     std::vector<std::string>& operands);

/// A usage error found after parsing: the message and the pointer to --help; returns kUsage.
[[nodiscard]] int usage_error(std::string_view text);

/// The main of every tool: the process set up first (standard descriptors open, SIGXFSZ and SIGPIPE ignored),
/// then `body`, with any escaping exception turned into one line and status 1.
int run_tool(std::string_view name, int (*body)(int, char**), int argc, char** argv);

std::string errno_text(int status);

/// A whole decimal integer in [lo, hi].
[[nodiscard]] bool parse_int(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out);
/// A decimal number (for thresholds).
[[nodiscard]] bool parse_double(std::string_view text, double& out);
/// Exactly `count` comma-separated integers.
[[nodiscard]] bool parse_int_list(std::string_view text, std::size_t count, std::int64_t lo, std::int64_t hi,
                                  std::vector<std::int64_t>& out);

/// True for the name "-": the standard input or output.
inline bool is_stream_name(std::string_view name) { return name == "-"; }

/// Opens an input the tool reads as a whole file (positioned reads): a FIFO, device or socket is refused at once
/// (ESPIPE), and so is "-" (`why_no_stream` says why). False after the message.
[[nodiscard]] bool check_regular_input(const std::string& path, std::string_view why_no_stream);

/// True when `a` and `b` name the same file: the same existing file (hard and symbolic links included), or, for
/// names that do not exist yet, the same name in the same folder ("A" and "./A").
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

/// Refuses a list of output names in which two name the same file, before anything is created; false after the
/// message ("A: given twice as an output", "./A: the same file as the output A").
[[nodiscard]] bool distinct_outputs(const std::vector<std::string>& names);

/// An output that appears under its name only when complete, or the standard output for "-". The file is written
/// unnamed in the target's folder, and commit() gives it a temporary name there (created exclusively: never a name
/// in use) and then the target's name, with SIGINT, SIGTERM and SIGHUP held off between the two, so a signal never
/// leaves the temporary name behind. An existing name is never touched unless `force` is given, and then replaced
/// (renamed over) only by the complete, closed and synced new file: on every failure before that the old file stays
/// as it was. An input of the run is never replaced.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  /// Without commit: nothing is left under any name, the target untouched.
  ~Output();

  /// Checks the target and creates the unnamed file; false after the message ("NAME: file exists (give --force to
  /// replace it)", "NAME: is also an input file", "NAME: is a directory", or the create's errno text).
  [[nodiscard]] bool begin(const std::string& target, bool force, const std::vector<std::string>& inputs = {},
                           bool allow_stream = false);
  /// Writes all of `bytes`; false after the message.
  [[nodiscard]] bool write(std::span<const std::byte> bytes);
  [[nodiscard]] bool write(std::string_view text);
  /// Closes (checked) and gives the file its name; false after the message. Without commit nothing is left.
  [[nodiscard]] bool commit();
  /// The commit of several outputs of one run: every file closed under its temporary name first, and only when all
  /// are complete, every one given its name. A failure before the naming leaves every target as it was; one while
  /// naming (the folder refusing a rename) takes back the names this run created. False after the message.
  [[nodiscard]] static bool commit_all(std::span<Output> outputs);
  /// The file being written (the standard output for "-").
  imgio::File& file() { return stream_ ? stdout_ : out_.file(); }
  const std::string& target() const { return target_; }
  bool is_stream() const { return stream_; }

 private:
  /// The file complete and, when it is to replace another, synced; false after the message.
  [[nodiscard]] bool synced();
  /// Closes the file under its temporary name; false after the message.
  [[nodiscard]] bool stage();
  /// Renames the temporary name to the target (over it only with --force); false after the message.
  [[nodiscard]] bool name();
  /// Removes the target this run named without --force (a later output of the run failed).
  void take_back();
  /// Removes the temporary name, if any.
  void unstage();

  imgio::NewOutput out_;  // created for temp_, the temporary name
  imgio::File stdout_;
  std::string target_;
  std::string temp_;
  bool force_ = false;
  bool stream_ = false;
  bool failed_ = false;
  bool staged_ = false;  // temp_ names the complete, closed file
};

/// "tool: PATH: what" for a failed image open.
std::string open_failure(const std::string& path, imgio::ImageOpen result, int status);

/// Why an image whose FCB(1) is the negative `mark` is refused (the failed-write mark or another status).
[[nodiscard]] std::string failed_mark_reason(std::int32_t mark);

/// What open_readable does with an image marked failed: a negative FCB(1), as a close after a failed write stores
/// (-2), which histogram and nohead refuse.
enum class FailedMark : std::uint8_t {
  Accept,  // the caller judges the header itself (mkvrt and findbad refuse it through check_image)
  Refuse,  // refused with one line naming the mark and --accept-failed
};

/// Opens an image whose scanlines are to be read; false after the message.
[[nodiscard]] bool open_readable(imgio::ImageFile& image, const std::string& path,
                                 FailedMark failed = FailedMark::Accept);

}  // namespace tools
