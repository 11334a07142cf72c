// Golden transcripts: every folder tests/golden/cases/<program>/<case>/ is one
// test. The runner makes a fresh temporary directory, runs the case's setup
// script there, starts the real program with the case's standard input,
// environment and limits, and compares its standard output, standard error,
// exit status and files byte for byte with the expected ones. Only dates and
// times in standard output, TELMIR.LOG and GRAYTABL.OUT are masked.
//
// The folder layout is described in tests/golden/README.md.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "launch.hpp"

extern char** environ;

namespace golden {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProgramTimeout = 60s;
// Without a limits file a runaway program is still stopped (by SIGXFSZ)
// before it fills the disk.
constexpr rlim_t kRunawayFileSize = rlim_t{256} << 20;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
fs::path source_dir() { return env_or("TELMIR_SOURCE", TELMIR_SOURCE); }
fs::path bin_dir() { return env_or("TELMIR_BIN", TELMIR_BIN); }
fs::path tests_dir() { return env_or("TELMIR_TESTS", TELMIR_TESTS); }

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The lines of a small text file, without their LF or CR LF ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

/// Every dd/dd/dddd becomes MM/DD/YYYY and every dd:dd:dd becomes HH:MM:SS.
std::string mask(std::string text) {
  auto fits = [&](std::size_t at, std::string_view shape) {
    if (at + shape.size() > text.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      char c = text[at + k];
      if (shape[k] == 'd' ? !(c >= '0' && c <= '9') : c != shape[k]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (fits(i, "dd/dd/dddd")) {
      text.replace(i, 10, "MM/DD/YYYY");
      i += 10;
    } else if (fits(i, "dd:dd:dd")) {
      text.replace(i, 8, "HH:MM:SS");
      i += 8;
    } else {
      ++i;
    }
  }
  return text;
}

bool masked_file(const fs::path& name) { return name.filename() == "TELMIR.LOG" || name.filename() == "GRAYTABL.OUT"; }

/// Bytes as one readable line: CR as \r, LF as \n, tab as \t, form feed
/// as \f, backslash as \\, other unprintable bytes as \xNN.
std::string escape(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\f')
      out += "\\f";
    else if (c == '\\')
      out += "\\\\";
    else if (c >= 0x20 && c < 0x7F)
      out += ch;
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

/// True when the bytes look like data rather than text: a zero byte, or
/// more than one byte in 16 that is neither printable nor a text control
/// (CR, LF, tab, form feed).
bool binary(std::string_view bytes) {
  std::size_t odd = 0;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) return true;
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t' && c != '\f') || c >= 0x7F) ++odd;
  }
  return odd * 16 > bytes.size();
}

/// Rows of 16 bytes in hexadecimal around offset at, expected and actual
/// interleaved, with a caret under the first difference.
std::string hex_rows(std::string_view expected, std::string_view actual, std::size_t at) {
  std::ostringstream out;
  const std::size_t first = at / 16 > 0 ? at / 16 - 1 : 0;
  for (std::size_t row = first; row <= at / 16 + 1; ++row) {
    for (auto [label, s] : {std::pair{"expected", expected}, std::pair{"actual  ", actual}}) {
      if (row * 16 >= s.size()) continue;
      char head[32];
      std::snprintf(head, sizeof head, "\n  %s %08zX:", label, row * 16);
      out << head;
      for (std::size_t k = row * 16; k < std::min(s.size(), row * 16 + 16); ++k) {
        char b[8];
        std::snprintf(b, sizeof b, " %02X", static_cast<unsigned char>(s[k]));
        out << b;
      }
    }
    if (row == at / 16) out << "\n" << std::string(21 + 3 * (at % 16), ' ') << "^^";
  }
  return out.str();
}

/// Empty when equal; otherwise the first differing offset and both sides
/// around it (text escaped on one line each, binary data as hexadecimal
/// rows), with a caret under the first difference.
std::string difference(std::string_view what, std::string_view expected, std::string_view actual) {
  if (expected == actual) return {};
  const auto pe = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first;
  const auto at = static_cast<std::size_t>(pe - expected.begin());

  std::ostringstream msg;
  msg << what << " differs at byte " << at;
  const bool text = !binary(expected) && !binary(actual);
  if (text) {
    const auto line_start = expected.substr(0, at).rfind('\n');
    const auto column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    msg << " (line " << 1 + std::count(expected.begin(), pe, '\n') << ", column " << column << ")";
  }
  msg << ": expected " << expected.size() << " bytes, actual " << actual.size() << " bytes";
  if (at == actual.size()) msg << " (actual ends there)";
  if (at == expected.size()) msg << " (expected ends there)";
  if (!text) return msg.str() + hex_rows(expected, actual, at);

  constexpr std::size_t kBefore = 40, kAfter = 40;
  const std::size_t from = at > kBefore ? at - kBefore : 0;
  const std::string lead = from > 0 ? "..." : "";
  auto side = [&](std::string_view s) {
    return lead + escape(s.substr(from, at - from + kAfter)) + (at + kAfter < s.size() ? "..." : "|end");
  };
  const std::string caret(lead.size() + escape(expected.substr(from, at - from)).size(), ' ');
  msg << "\n  expected: " << side(expected) << "\n  actual:   " << side(actual) << "\n            " << caret << "^";
  return msg.str();
}

/// A failure with the description of the first difference, if any.
void same(const std::string& what, std::string_view expected, std::string_view actual) {
  std::string d = difference(what, expected, actual);
  if (!d.empty()) ADD_FAILURE() << d;
}

struct Launch {
  fs::path program;
  std::vector<std::string> args;  // args[0] is the name the program sees
  fs::path cwd;
  std::optional<fs::path> stdin_file;  // absent: empty input
  fs::path stdout_file, stderr_file;
  std::vector<std::string> env;  // NAME=VALUE, the whole environment
  std::optional<rlim_t> fsize;
  std::chrono::milliseconds timeout = kProgramTimeout;
};

using Outcome = telmir_test::Outcome;

/// Runs the program through the tests' launcher, in a session of its own, for at most run.timeout, and writes its
/// standard output and error into run.stdout_file and run.stderr_file.
Outcome execute(const Launch& run) {
  telmir_test::Launch l;
  l.program = run.program;
  l.args = run.args;
  l.cwd = run.cwd;
  l.input_file = run.stdin_file;
  l.env = run.env;
  l.fsize = run.fsize;
  l.timeout = run.timeout;
  l.capture_limit = static_cast<std::size_t>(kRunawayFileSize);
  Outcome o = telmir_test::launch(l);
  std::ofstream(run.stdout_file, std::ios::binary | std::ios::trunc) << o.out;
  std::ofstream(run.stderr_file, std::ios::binary | std::ios::trunc) << o.err;
  return o;
}

/// The inherited environment without TELMIR_* settings (a case sets what it
/// needs in its env file), with the given NAME=VALUE entries put in front.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("TELMIR_")) continue;
    auto name = entry.substr(0, entry.find('=') + 1);
    bool overridden =
        std::any_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.starts_with(name); });
    if (!overridden) env.emplace_back(entry);
  }
  return env;
}

struct Case {
  std::string program, name, test_name;
  fs::path dir;
};

// Shown after the test name in listings: keep it short.
void PrintTo(const Case& c, std::ostream* os) { *os << c.program << "/" << c.name; }

/// True when the case makes or reads PNG files (the snapshot screen, pngpixel, img2png, png2img): its cmd, env,
/// setup or check names "png". Such cases are left out of a build without libpng.
bool uses_png(const fs::path& dir) {
  for (const char* file : {"cmd", "env", "setup", "check"}) {
    std::ifstream in(dir / file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.find("png") != std::string::npos) return true;
  }
  return false;
}

/// True when the program the case runs (the first word of cmd) is built, in bin/ or tests/. In a build that
/// leaves parts out, a case of a program not built is not registered (in a full build it runs, and fails).
bool program_built(const fs::path& dir) {
  std::ifstream in(dir / "cmd", std::ios::binary);
  std::string program;
  in >> program;
  return !program.empty() && (fs::exists(bin_dir() / program) || fs::exists(tests_dir() / program));
}

#ifdef TELMIR_HAVE_PNG
constexpr bool kHavePng = true;
#else
constexpr bool kHavePng = false;
#endif

std::vector<Case> discover_cases() {
  std::vector<Case> cases;
  std::error_code ec;
  const fs::path root = source_dir() / "tests" / "golden" / "cases";
  for (const auto& prog : fs::directory_iterator(root, ec)) {
    if (!prog.is_directory()) continue;
    for (const auto& c : fs::directory_iterator(prog.path(), ec)) {
      if (!c.is_directory() || (!kHavePng && (uses_png(c.path()) || !program_built(c.path())))) continue;
      cases.push_back({prog.path().filename().string(), c.path().filename().string(), {}, c.path()});
    }
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.dir < b.dir; });
  // Test names take letters, digits and underscores only; keep them unique.
  std::vector<std::string> used;
  for (auto& c : cases) {
    std::string n = c.program + "_" + c.name;
    for (char& ch : n)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    std::string unique = n;
    for (int k = 2; std::find(used.begin(), used.end(), unique) != used.end(); ++k)
      unique = n + "_" + std::to_string(k);
    used.push_back(unique);
    c.test_name = unique;
  }
  return cases;
}

/// The temporary directory of one case: root/work is where everything runs,
/// root/ also holds the captured output. Removed unless the test failed.
class Workspace {
 public:
  explicit Workspace(const std::string& label) {
    std::string pattern = (fs::temp_directory_path() / ("telmir-golden-" + label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
      return;
    }
    root_ = pattern;
    fs::create_directory(work());
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    if (root_.empty()) return;
    if (::testing::Test::HasFailure()) {
      std::cout << "golden: temporary directory kept: " << root_.string() << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }
  bool ok() const { return !root_.empty(); }
  const fs::path& root() const { return root_; }
  fs::path work() const { return root_ / "work"; }

 private:
  fs::path root_;
};

/// Runs setup or check with bash -e in the work directory, with the build's
/// bin/ and tests/ folders first on PATH and SRC set to the source tree.
void script(const Workspace& ws, const fs::path& file, const std::string& label) {
  std::string path = "PATH=" + bin_dir().string() + ":" + tests_dir().string() + ":" + env_or("PATH", "/usr/bin:/bin");
  Launch r{.program = "/bin/bash",
           .args = {"bash", "-e", file.string()},
           .cwd = ws.work(),
           .stdin_file = std::nullopt,
           .stdout_file = ws.root() / (label + ".out"),
           .stderr_file = ws.root() / (label + ".err"),
           .env = environment({path, "SRC=" + source_dir().string()}),
           .fsize = std::nullopt};
  Outcome o = execute(r);
  if (o.failure.empty() && o.signal == 0 && o.status == 0) return;
  ADD_FAILURE() << label << " script failed: " << o.describe() << "\n--- its standard output:\n"
                << read_file(r.stdout_file).value_or("") << "--- its standard error:\n"
                << read_file(r.stderr_file).value_or("");
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, Transcript) {
  const Case& c = GetParam();
  const fs::path& dir = c.dir;
  Workspace ws(c.test_name);
  ASSERT_TRUE(ws.ok());
  SCOPED_TRACE("case " + dir.string() + ", run in " + ws.work().string());

  // The command line: the program and its arguments, separated by blanks.
  auto cmd_text = read_file(dir / "cmd");
  ASSERT_TRUE(cmd_text) << "no cmd file";
  std::vector<std::string> cmd_lines = lines_of(*cmd_text);
  std::erase_if(cmd_lines, [](const std::string& l) { return trim(l).empty(); });
  ASSERT_EQ(cmd_lines.size(), 1u) << "cmd must hold exactly one line";
  std::vector<std::string> args;
  std::istringstream words(cmd_lines[0]);
  for (std::string w; words >> w;) args.push_back(w);
  fs::path program;
  for (const fs::path& d : {bin_dir(), tests_dir()})
    if (program.empty() && ::access((d / args[0]).c_str(), X_OK) == 0) program = d / args[0];
  ASSERT_FALSE(program.empty() || args[0].find('/') != std::string::npos)
      << "program '" << args[0] << "' not found in " << bin_dir() << " or " << tests_dir();

  std::vector<std::string> env;
  if (auto text = read_file(dir / "env")) {
    for (const auto& line : lines_of(*text)) {
      if (trim(line).empty()) continue;
      auto eq = line.find('=');
      ASSERT_TRUE(eq != std::string::npos && eq > 0) << "env line '" << line << "' is not NAME=VALUE";
      env.push_back(line);
    }
  }
  std::optional<rlim_t> fsize;
  if (auto text = read_file(dir / "limits")) {
    for (const auto& line : lines_of(*text)) {
      std::string_view l = trim(line);
      if (l.empty()) continue;
      ASSERT_TRUE(l.starts_with("fsize=")) << "limits line '" << line << "' is not fsize=N";
      l.remove_prefix(6);
      rlim_t n = 0;
      auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), n);
      ASSERT_TRUE(ec == std::errc{} && end == l.data() + l.size()) << "limits line '" << line << "' is not fsize=N";
      fsize = n;
    }
  }
  int expected_status = 0;
  if (auto text = read_file(dir / "expect" / "status")) {
    std::string_view s = trim(*text);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), expected_status);
    ASSERT_TRUE(ec == std::errc{} && end == s.data() + s.size()) << "expect/status is not a number";
  }
  auto expected_stdout = read_file(dir / "expect" / "stdout");
  ASSERT_TRUE(expected_stdout) << "no expect/stdout file (write an empty one for no output)";

  if (fs::exists(dir / "setup")) {
    script(ws, dir / "setup", "setup");
    if (HasFailure()) return;
  }

  Launch run{.program = program,
             .args = args,
             .cwd = ws.work(),
             .stdin_file = fs::exists(dir / "stdin") ? std::optional(dir / "stdin") : std::nullopt,
             .stdout_file = ws.root() / "stdout",
             .stderr_file = ws.root() / "stderr",
             .env = environment(env),
             .fsize = fsize};
  const Outcome o = execute(run);
  const std::string actual_stdout = read_file(run.stdout_file).value_or("");
  const std::string actual_stderr = read_file(run.stderr_file).value_or("");
  ASSERT_TRUE(o.failure.empty()) << o.failure << "\n--- standard error:\n" << actual_stderr;
  EXPECT_TRUE(o.signal == 0 && o.status == expected_status)
      << args[0] << " ended with " << o.describe() << ", expected exit status " << expected_status
      << "\n--- standard error:\n"
      << actual_stderr;

  same("standard output", *expected_stdout, mask(actual_stdout));
  if (auto expected_stderr = read_file(dir / "expect" / "stderr")) {
    same("standard error", *expected_stderr, actual_stderr);
  }

  const fs::path files = dir / "expect" / "files";
  std::error_code ec;
  if (fs::is_directory(files)) {
    for (const auto& f : fs::recursive_directory_iterator(files, ec)) {
      if (!f.is_regular_file()) continue;
      const fs::path name = fs::relative(f.path(), files);
      auto actual = read_file(ws.work() / name);
      if (!actual || fs::is_directory(ws.work() / name)) {
        ADD_FAILURE() << "file " << name << " was not made";
        continue;
      }
      std::string a = masked_file(name) ? mask(*actual) : *actual;
      same("file " + name.string(), read_file(f.path()).value_or(""), a);
    }
  }
  if (auto text = read_file(dir / "expect" / "absent")) {
    for (const auto& line : lines_of(*text)) {
      std::string_view l = trim(line);
      if (l.empty()) continue;
      struct stat st;
      EXPECT_NE(::lstat((ws.work() / l).c_str(), &st), 0) << "file " << l << " exists but should not";
    }
  }
  if (fs::exists(dir / "check")) script(ws, dir / "check", "check");
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);
INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(discover_cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.test_name; });

// The runner's own pieces.

TEST(GoldenRunner, MasksDatesAndTimesOnly) {
  struct Row {
    int line;
    std::string in, out;
  };
  const Row rows[] = {
      {__LINE__, " 12/22/2026  13:45:07\r\n", " MM/DD/YYYY  HH:MM:SS\r\n"},
      {__LINE__, "01/02/2003x04:05:06", "MM/DD/YYYYxHH:MM:SS"},
      {__LINE__, "1/22/2026 3:45:07", "1/22/2026 3:45:07"},
      {__LINE__, "12-22-2026 13.45.07", "12-22-2026 13.45.07"},
      {__LINE__, "12/22/202", "12/22/202"},
      {__LINE__, "13:45:0", "13:45:0"},
      {__LINE__, "LINES  400PIXELS  512", "LINES  400PIXELS  512"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(mask(r.in), r.out);
  }
}

TEST(GoldenRunner, DescribesTheFirstDifference) {
  same("x", "same\r\n", "same\r\n");
  const std::string d = difference("standard output", " ENTER\r\n NAME \r\n", " ENTER\r\n NAME\r\n");
  EXPECT_NE(d.find("differs at byte 13 (line 2, column 6)"), std::string::npos) << d;
  EXPECT_NE(d.find("expected:  ENTER\\r\\n NAME \\r\\n|end"), std::string::npos) << d;
  EXPECT_NE(d.find("actual:    ENTER\\r\\n NAME\\r\\n|end"), std::string::npos) << d;
  // The caret stands under the first differing byte of the escaped text.
  auto caret = d.rfind('^');
  auto line_start = d.rfind('\n', caret) + 1;
  auto expected_at = d.find("expected: ") + std::string("expected: ").size();
  auto expected_line_start = d.rfind('\n', expected_at) + 1;
  EXPECT_EQ(caret - line_start, expected_at - expected_line_start + std::string(" ENTER\\r\\n NAME").size()) << d;

  const std::string shorter = difference("f", "abc", "ab");
  EXPECT_NE(shorter.find("(actual ends there)"), std::string::npos) << shorter;
  EXPECT_EQ(escape(std::string("\x01\xFF\\\t", 4)), "\\x01\\xFF\\\\\\t");

  // Binary data: hexadecimal rows of 16 bytes, the caret under byte 0x23.
  std::string e(64, '\0'), a = e;
  a[0x23] = '\x7F';
  const std::string bin = difference("file a.img", e, a);
  EXPECT_NE(bin.find("file a.img differs at byte 35: expected 64 bytes"), std::string::npos) << bin;
  EXPECT_NE(bin.find("actual   00000020: 00 00 00 7F 00"), std::string::npos) << bin;
  EXPECT_NE(bin.find("\n" + std::string(21 + 9, ' ') + "^^"), std::string::npos) << bin;
}

TEST(GoldenRunner, ProgramEnvironmentDropsInheritedTelmirSettings) {
  ::setenv("TELMIR_DISPLAY", "window", 1);
  ::setenv("GOLDEN_PROBE", "outer", 1);
  auto env = environment({"GOLDEN_PROBE=inner", "TELMIR_DISPLAY=snapshot:out.png"});
  EXPECT_EQ(std::count(env.begin(), env.end(), "GOLDEN_PROBE=inner"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "GOLDEN_PROBE=outer"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "TELMIR_DISPLAY=snapshot:out.png"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "TELMIR_DISPLAY=window"), 0);
  ::unsetenv("TELMIR_DISPLAY");
  ::unsetenv("GOLDEN_PROBE");
}

TEST(GoldenRunner, KillsAProgramThatRunsTooLong) {
  Workspace ws("runner-timeout");
  ASSERT_TRUE(ws.ok());
  Launch r{.program = "/bin/sh",
           .args = {"sh", "-c", "sleep 30; echo late"},
           .cwd = ws.work(),
           .stdin_file = std::nullopt,
           .stdout_file = ws.root() / "stdout",
           .stderr_file = ws.root() / "stderr",
           .env = environment({}),
           .fsize = std::nullopt,
           .timeout = 200ms};
  const auto start = std::chrono::steady_clock::now();
  Outcome o = execute(r);
  EXPECT_TRUE(o.timed_out) << o.describe();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(read_file(r.stdout_file), "");
}

TEST(GoldenRunner, ReportsAProgramThatCannotStart) {
  Workspace ws("runner-nostart");
  ASSERT_TRUE(ws.ok());
  Launch r{.program = ws.root() / "no-such-program",
           .args = {"no-such-program"},
           .cwd = ws.work(),
           .stdin_file = std::nullopt,
           .stdout_file = ws.root() / "stdout",
           .stderr_file = ws.root() / "stderr",
           .env = {},
           .fsize = std::nullopt};
  Outcome o = execute(r);
  EXPECT_NE(o.failure.find("execve"), std::string::npos) << o.describe();
}

}  // namespace golden
