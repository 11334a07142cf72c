// mkimage: writes small image files for the tests, byte for byte as a closed
// output file of the suite's image routine would be laid out, without using
// that routine (so the tests can check it against this tool).
//
//   mkimage OUT --bits 8|16 --pixels P --lines N [--reclen L] [--pattern P]
//           [--name TEXT] [--fcb n=v]... [--truncate BYTES] [--raw]
//
// Exit status: 0 written, 1 the file could not be created or written (a
// partly written file is removed), 2 a usage error (nothing is created).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kEntries = 128;
constexpr std::int64_t kHeaderBytes = 512;
constexpr std::int64_t kMaxRecord = 1 << 24;
constexpr std::int64_t kMaxLines = 1 << 20;

constexpr std::string_view kUsage =
    "usage: mkimage OUT --bits 8|16 --pixels P --lines N [--reclen L] [--pattern P]"
    " [--name TEXT] [--fcb n=v]... [--truncate BYTES] [--raw]\n"
    "  patterns: grid (default), signed, const:V, list:v1,v2,..., rows:v1,v2,...\n";

enum class Pattern { kGrid, kSigned, kConst, kList, kRows };

struct Options {
  std::string out;
  int bits = 0;
  std::int64_t pixels = 0;
  std::int64_t lines = -1;
  std::int64_t reclen = 0;  // 0: pixels x bits / 8
  Pattern pattern = Pattern::kGrid;
  std::vector<std::int64_t> values;  // const, list and rows
  std::optional<std::string> name;
  std::vector<std::pair<int, std::int32_t>> fcb;
  std::optional<std::int64_t> truncate;
  bool raw = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "mkimage: %s\n%.*s", problem.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

std::int64_t number(std::string_view what, std::string_view text, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi)
    usage(std::string(what) + ": '" + std::string(text) + "' is not a number from " + std::to_string(lo) +
          " to " + std::to_string(hi));
  return v;
}

std::vector<std::int64_t> value_list(std::string_view what, std::string_view text) {
  std::vector<std::int64_t> out;
  while (true) {
    auto comma = text.find(',');
    out.push_back(number(what, text.substr(0, comma), INT32_MIN, UINT32_MAX));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void parse_pattern(Options& o, std::string_view p) {
  if (p == "grid") {
    o.pattern = Pattern::kGrid;
  } else if (p == "signed") {
    o.pattern = Pattern::kSigned;
  } else if (p.starts_with("const:")) {
    o.pattern = Pattern::kConst;
    o.values = {number("--pattern const", p.substr(6), INT32_MIN, UINT32_MAX)};
  } else if (p.starts_with("list:")) {
    o.pattern = Pattern::kList;
    o.values = value_list("--pattern list", p.substr(5));
  } else if (p.starts_with("rows:")) {
    o.pattern = Pattern::kRows;
    o.values = value_list("--pattern rows", p.substr(5));
  } else {
    usage("unknown pattern '" + std::string(p) + "'");
  }
}

Options parse(int argc, char** argv) {
  Options o;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(std::string(a) + " needs a value");
      return argv[++i];
    };
    if (a == "--bits") {
      o.bits = static_cast<int>(number("--bits", value(), 8, 16));
      if (o.bits != 8 && o.bits != 16) usage("--bits must be 8 or 16");
    } else if (a == "--pixels") {
      o.pixels = number("--pixels", value(), 1, kMaxRecord);
    } else if (a == "--lines") {
      o.lines = number("--lines", value(), 0, kMaxLines);
    } else if (a == "--reclen") {
      o.reclen = number("--reclen", value(), 1, kMaxRecord);
    } else if (a == "--pattern") {
      parse_pattern(o, value());
    } else if (a == "--name") {
      std::string_view n = value();
      if (n.size() > 16) usage("--name takes at most 16 characters");
      o.name = std::string(n);
    } else if (a == "--fcb") {
      std::string_view nv = value();
      auto eq = nv.find('=');
      if (eq == std::string_view::npos) usage("--fcb takes n=v");
      int n = static_cast<int>(number("--fcb entry", nv.substr(0, eq), 1, kEntries));
      auto v = static_cast<std::int32_t>(number("--fcb value", nv.substr(eq + 1), INT32_MIN, INT32_MAX));
      o.fcb.emplace_back(n, v);
    } else if (a == "--truncate") {
      o.truncate = number("--truncate", value(), 0, INT64_MAX);
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a.starts_with("-") && a.size() > 1) {
      usage("unknown option " + std::string(a));
    } else if (have_out) {
      usage("more than one output file named");
    } else {
      o.out = std::string(a);
      have_out = true;
    }
  }
  if (!have_out) usage("no output file named");
  if (o.bits == 0) usage("--bits is required");
  if (o.pixels == 0) usage("--pixels is required");
  if (o.lines < 0) usage("--lines is required");
  if (o.reclen == 0) o.reclen = o.pixels * o.bits / 8;
  if (o.reclen > kMaxRecord) usage("the record length is too large");
  return o;
}

void put_le32(std::span<std::uint8_t> at, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (std::size_t k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

/// The 512-byte header block: entry n in bytes 4(n-1) to 4n-1, least
/// significant byte first; entries 8 to 11 are the 16 name characters.
std::array<std::uint8_t, kHeaderBytes> header_block(const Options& o) {
  std::array<std::int32_t, kEntries + 1> e{};  // e[n] is entry n
  auto lines = static_cast<std::int32_t>(o.lines);
  auto pixels = static_cast<std::int32_t>(o.pixels);
  e[1] = o.bits;
  e[2] = pixels;
  e[3] = lines;
  e[12] = static_cast<std::int32_t>(o.reclen);
  e[14] = lines + 2;
  e[20] = 14;
  e[21] = 1;
  e[23] = pixels;
  e[24] = lines;
  e[25] = o.bits;

  std::string name;
  if (o.name) {
    name = *o.name;
  } else {
    auto slash = o.out.find_last_of('/');
    name = slash == std::string::npos ? o.out : o.out.substr(slash + 1);
    if (name.size() > 12) name.resize(12);
  }
  name.resize(16, ' ');
  for (int k = 0; k < 4; ++k) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b)
      v |= std::uint32_t{static_cast<unsigned char>(name[static_cast<std::size_t>(4 * k + b)])} << (8 * b);
    e[static_cast<std::size_t>(8 + k)] = static_cast<std::int32_t>(v);
  }
  for (auto [n, v] : o.fcb) e[static_cast<std::size_t>(n)] = v;

  std::array<std::uint8_t, kHeaderBytes> block{};
  for (std::size_t n = 1; n <= kEntries; ++n) put_le32(std::span(block).subspan(4 * (n - 1), 4), e[n]);
  return block;
}

/// Value of pixel p of scanline s (both counted from 1).
std::int64_t pixel(const Options& o, std::int64_t s, std::int64_t p) {
  switch (o.pattern) {
    case Pattern::kGrid:
      return 100 * s + p;
    case Pattern::kSigned:
      return o.bits == 16 && s % 2 == 1 ? -(100 * s + p) : 100 * s + p;
    case Pattern::kConst:
      return o.values[0];
    case Pattern::kList: {
      auto k = static_cast<std::size_t>(((s - 1) * o.pixels + (p - 1)) % static_cast<std::int64_t>(o.values.size()));
      return o.values[k];
    }
    case Pattern::kRows:
      return o.values[static_cast<std::size_t>((s - 1) % static_cast<std::int64_t>(o.values.size()))];
  }
  return 0;
}

/// Scanline s as one record of L bytes: pixels least significant byte first,
/// two's complement, cut at L; bytes after the last pixel are zero.
void fill_record(const Options& o, std::int64_t s, std::vector<std::uint8_t>& rec) {
  std::fill(rec.begin(), rec.end(), std::uint8_t{0});
  const std::int64_t b = o.bits / 8;
  const auto len = static_cast<std::int64_t>(rec.size());
  for (std::int64_t p = 1; p <= o.pixels && (p - 1) * b < len; ++p) {
    auto v = static_cast<std::uint64_t>(pixel(o, s, p));
    for (std::int64_t k = 0; k < b && (p - 1) * b + k < len; ++k)
      rec[static_cast<std::size_t>((p - 1) * b + k)] = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create");
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }

  void write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        remove_and_fail();
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void set_length(std::int64_t length) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) remove_and_fail();
  }
  void close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) remove_and_fail();
  }

 private:
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "mkimage: %s %s: %s\n", what, path_.c_str(), std::strerror(errno));
    std::exit(1);
  }
  [[noreturn]] void remove_and_fail() {
    int err = errno;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    ::unlink(path_.c_str());
    errno = err;
    fail("cannot write");
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::int64_t len = o.reclen;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(len));

  // Lengths are checked before anything is created, so a bad --truncate
  // leaves no file behind.
  std::int64_t full = o.raw ? o.lines * len : std::max((kHeaderBytes + len - 1) / len, o.lines + 1) * len;
  if (o.truncate && *o.truncate > full)
    usage("--truncate " + std::to_string(*o.truncate) + " is past the end of the file (" + std::to_string(full) +
          " bytes)");

  Output out(o.out);
  if (o.raw) {
    for (std::int64_t s = 1; s <= o.lines; ++s) {
      fill_record(o, s, rec);
      out.write_at((s - 1) * len, rec);
    }
  } else {
    // The header block runs past record 1 when L < 512; the scanline records
    // then overwrite its tail, and closing rewrites only what fits record 1.
    const auto block = header_block(o);
    out.set_length(full);
    out.write_at(0, block);
    for (std::int64_t s = 1; s <= o.lines; ++s) {
      fill_record(o, s, rec);
      out.write_at(s * len, rec);
    }
    const std::int64_t entries = len >= kHeaderBytes ? kEntries : len / 4;
    out.write_at(0, std::span(block).first(static_cast<std::size_t>(4 * entries)));
  }
  if (o.truncate) out.set_length(*o.truncate);
  out.close();
  return 0;
}
