/*
 * Gives the command-line tools one frame: options parsed from a table that also produces the help
 * text, errors told under the tool's name, inputs checked, and outputs that take their name at the
 * end. run_tool stores the name in g_tool, which messages and temporary file names read, then runs
 * the tool's body; the body calls parse_command_line, which returns -1 to go on or an exit status.
 * An output passes through begin, write and commit in that order, and commit_all takes several
 * outputs through syncing, a temporary name and the final name together.
 */
#include "cli.hpp"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imgio/program.hpp"

namespace tools {

namespace {

constexpr int kHelpKey = 'h';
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

void append_option(std::string& out, const Option& o) {
  std::string left = "  ";
  left += o.key > 0 && o.key < 256 ? std::string("-") + static_cast<char>(o.key) + ", " : std::string("    ");
  left += "--";
  left += o.long_name;
  // An optional value is stored with its bracket, so the equals sign goes inside it: [WxH] is
  // shown as --opt[=WxH].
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
    // The explanation shares the option's line when at least two blanks remain before column 24: "
    // -n, --max-run=N" has 17 characters and gets 7 blanks. A longer left part, or a further line
    // of the explanation, starts on a new line after 24 blanks.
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
      // For findbad's table with the common entries the string becomes ":t:n:a:o:jrh": one colon
      // for a required value, two for an optional one, and nothing at all for keys from 256 on.
      shorts += static_cast<char>(o.key);
      if (!o.value.empty()) shorts += ':';
      if (optional) shorts += ':';
    }
    // getopt_long reads the name as a C string through this pointer, so long_name must view
    // NUL-terminated text that outlives the scan, as a string literal does. With a null flag
    // pointer the call returns the key itself.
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
  // A long option is named without its value, so --foo=3 is reported as --foo. A short one comes
  // from optopt, since in a cluster such as -jx the word alone does not tell which letter failed.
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
    // The reset leaves optind at 0 although the scan starts at argv[1], so 0 is read as 1;
    // option_error needs this position to find the word at fault.
    const int previous = optind < 1 ? 1 : optind;
    const int key = ::getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') return option_error(key, argv, previous);
    // Help and version answer as soon as they are met: options before them have already gone to
    // the handler, later ones are not looked at, and an error earlier on the line wins.
    if (key == kHelpKey) return answer(help_text(info));
    if (key == kVersionKey) return answer(version_line(info));
    if (std::string error = handle(key, optarg != nullptr ? std::string_view(optarg) : std::string_view());
        !error.empty())
      return usage_error(error);
  }
  // getopt_long moves operands behind the options as it scans, unless POSIXLY_CORRECT is set, so
  // the words from optind on are the operands. They are appended; the vector is not cleared first.
  for (int k = optind; k < argc; ++k) operands.emplace_back(argv[k]);
  return -1;
}

int run_tool(std::string_view name, int (*body)(int, char**), int argc, char** argv) {
  imgio::start_process();
  // Set before the body runs, because complain and the temporary names read it. It is a view, so
  // the name must outlive the run.
  g_tool = name;
  return imgio::guarded_main(name, kFailed, body, argc, argv);
}

std::string errno_text(int status) { return std::strerror(status); }

bool parse_int(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up, so "12x" and an empty text fail, and a number too large for 64
  // bits fails through ec. On failure out keeps its old value.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_double(std::string_view text, double& out) {
  std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  // strtod reports a number out of range in errno and does not clear it, so it is zeroed first. It
  // also reads words such as inf and nan, which a caller must refuse where they do not fit, as
  // findbad's --threshold does.
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  out = v;
  return true;
}

bool parse_int_list(std::string_view text, std::size_t count, std::int64_t lo, std::int64_t hi,
                    std::vector<std::int64_t>& out) {
  out.clear();
  while (true) {
    auto comma = text.find(',');
    std::int64_t v = 0;
    // An empty piece fails in parse_int, so "1,,2" and "1,2," are refused. On failure out may hold
    // the numbers read so far.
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

namespace {

/// The folder of `name` ("." when it has no slash) and its last part.
std::pair<std::string, std::string> split_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", name};
  // "a/b" gives "a" and "b"; "/b" gives "/" and "b". Without the special case the folder of "/b"
  // would be empty, and stat fails on an empty path.
  return {slash == 0 ? std::string("/") : name.substr(0, slash), name.substr(slash + 1)};
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// SIGINT, SIGTERM and SIGHUP held off while it lives; one that arrives meanwhile is delivered at its end. The
/// process has no other thread then (imgstat's workers are joined before its plots are written).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  // If one name exists and the other does not, they cannot be the same file.
  if (a_exists || b_exists) return a_exists && b_exists && same_inode(sa, sb);
  const auto [a_dir, a_base] = split_name(a);
  const auto [b_dir, b_base] = split_name(b);
  // With neither there, the last parts must match and the folders be the same: "A" and "./A" both
  // give the last part "A" and the folder ".". A folder that cannot be examined makes the answer
  // false.
  return a_base == b_base && ::stat(a_dir.c_str(), &sa) == 0 && ::stat(b_dir.c_str(), &sb) == 0 && same_inode(sa, sb);
}

bool distinct_outputs(const std::vector<std::string>& names) {
  for (std::size_t j = 1; j < names.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (!same_file(names[i], names[j])) continue;
      complain(names[j] == names[i] ? names[j] + ": given twice as an output"
                                    : names[j] + ": the same file as the output " + names[i]);
      return false;
    }
  }
  return true;
}

Output::~Output() { unstage(); }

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
  // Checked ahead of the --force test, so that not even --force can replace an input of the run.
  for (const std::string& input : inputs) {
    if (same_file(target, input)) {
      complain(target + ": is also an input file");
      return false;
    }
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (!force) {
      complain(target + ": file exists (give --force to replace it)");
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      complain(target + ": is a directory");
      return false;
    }
  } else if (errno != ENOENT) {
    complain(target + ": cannot create: " + errno_text(errno));  // a name too long, a folder that is a file
    return false;
  }
  // The temporary name, in the target's folder: the tool's name, the process and a count, taken only when free.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  static unsigned count = 0;
  for (int attempt = 0;; ++attempt) {
    // For findbad in process 4711 the first name is ".findbad-4711-0.part". The folder is the
    // target's own because rename and link do not cross file systems. A name in use moves on to
    // the next count, up to 100 tries.
    temp_ =
        folder + "." + std::string(g_tool) + "-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".part";
    const int e = out_.create(temp_);
    if (e == 0) return true;
    if (e != EEXIST || attempt == 99) {
      complain(target + ": cannot create: " + errno_text(e));
      return false;
    }
  }
}

bool Output::write(std::span<const std::byte> bytes) {
  // After one failure further writes fail silently, so the message appears once, and synced then
  // refuses the commit.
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

bool Output::commit() { return commit_all(std::span(this, 1)); }

bool Output::stage() {
  if (stream_) return true;
  if (int e = out_.commit(); e != 0) {
    complain(target_ + ": cannot complete: " + errno_text(e));
    failed_ = true;
    return false;
  }
  staged_ = true;
  return true;
}

bool Output::synced() {
  // Writes made through file() do not set failed_, so a caller that uses it must itself skip the
  // commit after a failure, as findbad's repair_band does.
  if (failed_) return false;
  // A file that replaces another is on the device before it takes the name.
  if (stream_ || !force_) return true;
  if (int e = out_.file().sync(); e != 0) {
    complain(target_ + ": cannot write: " + errno_text(e));
    return false;
  }
  return true;
}

bool Output::name() {
  if (stream_) return true;
  int r = 0;
  if (force_) {
    r = ::rename(temp_.c_str(), target_.c_str());
  } else {
    // The check in begin may be out of date by now, so the kernel is asked to refuse an existing
    // target in the same step as the rename.
    r = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a link never replaces either.
      r = ::link(temp_.c_str(), target_.c_str());
      if (r == 0) ::unlink(temp_.c_str());
    }
  }
  if (r != 0) {
    const int e = errno;
    complain(target_ + ": " + (e == EEXIST ? std::string("file exists (give --force to replace it)") : errno_text(e)));
    return false;
  }
  staged_ = false;
  return true;
}

void Output::take_back() {
  // A target replaced under --force is left in place: the old file is gone, and removing the new
  // one would leave nothing.
  if (!stream_ && !force_) ::unlink(target_.c_str());
}

void Output::unstage() {
  if (staged_) ::unlink(temp_.c_str());
  staged_ = false;
}

bool Output::commit_all(std::span<Output> outputs) {
  for (Output& o : outputs)
    if (!o.synced()) return false;
  // Held from the first temporary name to the last final one. The syncs above stay outside, so a
  // slow device does not delay a signal.
  const SignalsHeld held;
  for (Output& o : outputs) {
    if (!o.stage()) {
      for (Output& s : outputs) s.unstage();
      return false;
    }
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (outputs[k].name()) continue;
    // With three outputs and the second refused, k is 1: the first loses its new name, and the
    // second and third lose their temporary ones.
    for (std::size_t j = 0; j < k; ++j) outputs[j].take_back();
    for (std::size_t j = k; j < outputs.size(); ++j) outputs[j].unstage();
    return false;
  }
  return true;
}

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

std::string failed_mark_reason(std::int32_t mark) {
  return (mark == imgio::kFailed ? std::string("marked failed (FCB(1) = -2, stored by a close after a failed write)")
                                 : "FCB(1) is " + std::to_string(mark) + " (negative)") +
         ": histogram and nohead refuse it; give --accept-failed to read it anyway";
}

bool open_readable(imgio::ImageFile& image, const std::string& path, FailedMark failed) {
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
  // With Accept a negative mark passes here, and the caller must judge the header itself, as
  // findbad does through check_image.
  if (const std::int32_t mark = image.fcb()(1); failed == FailedMark::Refuse && mark < 0) {
    complain(path + ": " + failed_mark_reason(mark));
    return false;
  }
  return true;
}

}  // namespace tools
