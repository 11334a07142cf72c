/*
 * Gives command-line tools their shared option parsing, help text, error messages, number parsing
 * and file checks. run_tool sets g_tool before it runs the tool's body, because complain and
 * usage_error put that name in what they print. parse_command_line merges a tool's own options
 * with the common ones, and returns -1 to go on or an exit status to stop with. The helpers that
 * return bool and take a path or a target complain themselves before they report a failure, while
 * the number parsers only return false. An Output is used in the order begin, write, commit.
 */
#include "cli.hpp"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgio/program.hpp"

namespace tools {

namespace {

constexpr int kHelpKey = 'h';
// Lies above 255, so append_option and getopt_tables both treat the option as having no short
// form.
constexpr int kVersionKey = 0x7FFF;

constexpr Option kCommon[] = {
    {kHelpKey, "help", "", "show this text and exit"},
    {kVersionKey, "version", "", "show the version and exit"},
};

// 0 or the errno status of the write.
int write_stdout(std::string_view text) {
  imgio::File out = imgio::File::borrow(STDOUT_FILENO);
  std::size_t done = 0;
  return out.write_all(std::as_bytes(std::span(text.data(), text.size())), done);
}

// Lays out one option with its help text starting at column 24. For 'h' and "help" the left part
// is "  -h, --help", 12 characters, so 12 spaces follow.
void append_option(std::string& out, const Option& o) {
  std::string left = "  ";
  left += o.key > 0 && o.key < 256 ? std::string("-") + static_cast<char>(o.key) + ", " : std::string("    ");
  left += "--";
  left += o.long_name;
  // A value that starts with '[' is optional, and the bracket moves in front of the equals sign:
  // "[N]" is shown as "[=N]". getopt_tables reads the same mark.
  if (o.value.starts_with('[')) {
    left += "[=";
    left += o.value.substr(1);
  } else if (!o.value.empty()) {
    left += '=';
    left += o.value;
  }
  constexpr std::size_t kColumn = 24;
  out += left;
  std::string_view help = o.help;
  bool first = true;
  while (true) {
    const std::size_t end = help.find('\n');
    const std::string_view line = help.substr(0, end);
    // The help starts on the option's own line only if at least two spaces separate them, so a
    // left part of up to 22 characters fits. Longer ones, and every later line of help, go on a
    // new line indented to the column.
    if (first && left.size() + 2 <= kColumn) {
      out.append(kColumn - left.size(), ' ');
    } else {
      out += '\n';
      out.append(kColumn, ' ');
    }
    first = false;
    out += line;
    if (end == std::string_view::npos) break;
    help.remove_prefix(end + 1);
  }
  out += '\n';
}

}  // namespace

// The whole line is built first and handed over in one write_all call. Its result is dropped
// because there is no further place to report a failure to.
void complain(std::string_view text) {
  std::string line(g_tool);
  line += ": ";
  line += text;
  line += '\n';
  imgio::File err = imgio::File::borrow(STDERR_FILENO);
  std::size_t done = 0;
  (void)err.write_all(std::as_bytes(std::span(line.data(), line.size())), done);
}

std::string help_text(const ToolInfo& info) {
  std::string out = "Usage: ";
  std::string_view usage = info.usage;
  bool first = true;
  while (!usage.empty()) {
    const std::size_t end = usage.find('\n');
    // Seven spaces, the width of "Usage: ", line up the further usage lines under the first.
    if (!first) out += "       ";
    first = false;
    out += usage.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    usage.remove_prefix(end + 1);
  }
  out += info.about;
  out += "\nOptions:\n";
  for (const Option& o : info.options) append_option(out, o);
  for (const Option& o : kCommon) append_option(out, o);
  if (!info.after.empty()) {
    out += '\n';
    out += info.after;
  }
  return out;
}

// Returns the status so that a caller can complain and stop in one return statement.
int usage_error(std::string_view text) {
  complain(text);
  std::string line = "Try '";
  line += g_tool;
  line += " --help'.\n";
  imgio::File err = imgio::File::borrow(STDERR_FILENO);
  std::size_t done = 0;
  (void)err.write_all(std::as_bytes(std::span(line.data(), line.size())), done);
  return kUsage;
}

namespace {

/// getopt_long's tables for `all`: the short option string and the long options, closed by an empty entry.
void getopt_tables(const std::vector<Option>& all, std::string& shorts, std::vector<struct option>& longs) {
  shorts = ":";  // ':' first: a missing value comes back as ':'
  for (const Option& o : all) {
    const bool has_short = o.key > 0 && o.key < 256;
    const bool optional = o.value.starts_with('[');
    if (has_short) {
      shorts += static_cast<char>(o.key);
      // One colon marks a required value and two an optional one, so key 'k' gives "k", "k:" or
      // "k::".
      if (!o.value.empty()) shorts += ':';
      if (optional) shorts += ':';
    }
    // The table keeps bare pointers to the names, and getopt_long reads them as C strings. Each
    // long_name must therefore be null-terminated and outlive the scan. With a null flag pointer,
    // getopt_long returns o.key itself, so long and short forms reach the same branch.
    longs.push_back({o.long_name.data(),
                     o.value.empty() ? no_argument
                     : optional      ? optional_argument
                                     : required_argument,
                     nullptr, o.key});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
}

/// The usage error for getopt's '?' or ':' (`key`), `previous` the scan's position before the call.
int option_error(int key, char** argv, int previous) {
  // The word in error: the one just passed, or the current one while a cluster of short options goes on.
  const std::string_view word = argv[optind > previous ? optind - 1 : previous];
  // A long option is named without its value, "--size=3" becoming "--size". For a short one optopt
  // supplies the letter, since the word may be a cluster such as "-ab".
  const std::string what = word.starts_with("--") ? std::string(word.substr(0, word.find('=')))
                                                  : std::string("-") + static_cast<char>(optopt);
  // getopt_long names the option in optopt when it exists but takes no value ("--help=x").
  if (key == '?' && word.starts_with("--") && word.find('=') != std::string_view::npos && optopt != 0)
    return usage_error("option " + what + " takes no value");
  return usage_error(key == '?' ? "unknown option " + what : "option " + what + " needs a value");
}

/// The line of --version.
std::string version_line(const ToolInfo& info) {
  std::string line(info.name);
  line += " ";
  line += imgio::suite_version();
  line += '\n';
  return line;
}

/// --help or --version: the text on the standard output, and the status: a
/// text that could not be written is a failure, said on standard error.
int answer(std::string_view text) {
  if (const int e = write_stdout(text); e != 0) {
    // Help that never reached its reader must not count as success, so scripts see kFailed.
    complain("cannot write the standard output: " + errno_text(e));
    return kFailed;
  }
  return kDone;
}

}  // namespace

int parse_command_line(const ToolInfo& info, int argc, char** argv, const OptionHandler& handle,
                       std::vector<std::string>& operands) {
  std::vector<Option> all(info.options.begin(), info.options.end());
  all.insert(all.end(), std::begin(kCommon), std::end(kCommon));
  std::string shorts;
  std::vector<struct option> longs;
  getopt_tables(all, shorts, longs);

  opterr = 0;
  optind = 0;  // a full re-initialisation of getopt's scan
  while (true) {
    // Before the first call optind is 0, but the scan starts at argv[1], so the position is raised
    // to 1 for option_error.
    const int previous = optind < 1 ? 1 : optind;
    const int key = ::getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') return option_error(key, argv, previous);
    if (key == kHelpKey) return answer(help_text(info));
    if (key == kVersionKey) return answer(version_line(info));
    // The handler returns an empty string to accept the option, or the error text. Options are
    // handled in the order of the scan, so those ahead of --help have already taken effect. A
    // missing optional value arrives as an empty view, the same as "--name=".
    if (std::string error = handle(key, optarg != nullptr ? std::string_view(optarg) : std::string_view());
        !error.empty())
      return usage_error(error);
  }
  // Operands are appended, so whatever the caller's vector already held stays in front.
  for (int k = optind; k < argc; ++k) operands.emplace_back(argv[k]);
  return -1;
}

int run_tool(std::string_view name, int (*body)(int, char**), int argc, char** argv) {
  imgio::start_process();
  g_tool = name;
  return imgio::guarded_main(name, kFailed, body, argc, argv);
}

// The returned string is a copy, which matters because a later strerror call may overwrite its
// buffer.
std::string errno_text(int status) { return std::strerror(status); }

// Accepts a decimal number within lo to hi, both included, and leaves out untouched on failure.
// from_chars takes no leading '+', so one is removed first. The end check rejects trailing text:
// "12x" stops at the x.
bool parse_int(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_double(std::string_view text, double& out) {
  // strtod needs a null-terminated string, which a view does not promise, hence the copy.
  std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old value would make a good
  // number fail.
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  out = v;
  return true;
}

// With count 2, "3,4" passes, while "3", "3,4,5" and "3,,4" fail. On failure out may hold the
// numbers read so far.
bool parse_int_list(std::string_view text, std::size_t count, std::int64_t lo, std::int64_t hi,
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

bool check_regular_input(const std::string& path, std::string_view why_no_stream) {
  if (is_stream_name(path)) {
    complain("-: the standard input cannot be used here: " + std::string(why_no_stream));
    return false;
  }
  imgio::File probe;
  if (int e = probe.open_read(path); e != 0) {
    complain(path + ": cannot open: " + errno_text(e) + (e == ESPIPE ? " (not a regular file)" : ""));
    return false;
  }
  return true;
}

bool Output::begin(const std::string& target, bool force, const std::vector<std::string>& inputs, bool allow_stream) {
  target_ = target;
  force_ = force;
  if (is_stream_name(target)) {
    if (!allow_stream) {
      complain("-: the standard output cannot be used here");
      return false;
    }
    stream_ = true;
    stdout_ = imgio::File::borrow(STDOUT_FILENO);
    return true;
  }
  struct stat st {};
  // stat follows links, and device and inode are compared rather than names, so an input reached
  // through another path or link is still recognised. This has to precede the unlink below, which
  // with force would remove that input.
  if (::stat(target.c_str(), &st) == 0) {
    for (const std::string& input : inputs) {
      struct stat in {};
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
        complain(target + ": is also an input file");
        return false;
      }
    }
  }
  // lstat looks at the name itself, so a dangling symbolic link also counts as existing.
  if (::lstat(target.c_str(), &st) == 0) {
    if (!force) {
      complain(target + ": file exists (give --force to replace it)");
      return false;
    }
    // Refused even with force, and before anything is removed.
    if (S_ISDIR(st.st_mode)) {
      complain(target + ": is a directory");
      return false;
    }
    // --force: the old file goes first, since the new one is never linked over a name.
    if (::unlink(target.c_str()) != 0) {
      complain(target + ": cannot replace: " + errno_text(errno));
      return false;
    }
  }
  if (int e = out_.create(target); e != 0) {
    complain(target + ": cannot create: " + errno_text(e));
    return false;
  }
  return true;
}

bool Output::write(std::span<const std::byte> bytes) {
  // After one failed write the object stays failed: further writes and commit return false without
  // repeating the message.
  if (failed_) return false;
  std::size_t done = 0;
  imgio::File& f = stream_ ? stdout_ : out_.file();
  if (int e = f.write_all(bytes, done); e != 0) {
    complain((stream_ ? std::string("the standard output") : target_) + ": cannot write: " + errno_text(e));
    failed_ = true;
    return false;
  }
  return true;
}

bool Output::write(std::string_view text) { return write(std::as_bytes(std::span(text.data(), text.size()))); }

bool Output::commit() {
  if (failed_) return false;
  // Stream output was already written as it came, so nothing is left to put in place.
  if (stream_) return true;
  if (int e = out_.commit(); e != 0) {
    // EEXIST here means the name was taken after begin looked, so the message matches the one
    // begin gives.
    complain(target_ + ": " + (e == EEXIST ? std::string("file exists (give --force to replace it)") : errno_text(e)));
    return false;
  }
  return true;
}

// status is used only for CannotOpen; any result without its own case gets the last message.
std::string open_failure(const std::string& path, imgio::ImageOpen result, int status) {
  switch (result) {
    case imgio::ImageOpen::CannotOpen:
      return path + ": cannot open: " + errno_text(status);
    case imgio::ImageOpen::ShortHeader:
      return path + ": shorter than the 512-byte header block: not an image";
    default:
      return path + ": cannot read the header block";
  }
}

bool open_readable(imgio::ImageFile& image, const std::string& path) {
  // Comes first so that "-" is refused before it could be opened as a file name.
  if (!check_regular_input(path, "an image is read by scanline number")) return false;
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
