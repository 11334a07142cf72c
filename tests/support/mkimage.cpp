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

#include "fixture_image.hpp"

namespace {

constexpr int kEntries = telmir_test::kFixtureEntries;
// With records up to 2^24 bytes and 2^20 lines, offsets stay near 2^44, well inside 64 bits.
constexpr std::int64_t kMaxRecord = 1 << 24;
constexpr std::int64_t kMaxLines = 1 << 20;

constexpr std::string_view kUsage =
    "usage: mkimage OUT --bits 8|16 --pixels P --lines N [--reclen L] [--pattern P]"
    " [--name TEXT] [--fcb n=v]... [--truncate BYTES] [--raw]\n"
    "  patterns: grid (default), signed, const:V, list:v1,v2,..., rows:v1,v2,...\n";

enum class Pattern { kGrid, kSigned, kConst, kList, kRows };

// bits and pixels of 0 and lines of -1 mean "not given", which parse checks at the end. Lines
// cannot use 0 for that, because an image without scanlines is valid.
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
  // The whole text must be used up, so "12x", an empty text and a leading space or plus sign are
  // refused, as is a number too large for 64 bits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi)
    usage(std::string(what) + ": '" + std::string(text) + "' is not a number from " + std::to_string(lo) + " to " +
          std::to_string(hi));
  return v;
}

std::vector<std::int64_t> value_list(std::string_view what, std::string_view text) {
  std::vector<std::int64_t> out;
  while (true) {
    auto comma = text.find(',');
    // The range admits both signed and unsigned 32-bit values. An empty item, as in "1,,2" or
    // after a trailing comma, is refused by number(), so the list holds at least one value and can
    // serve as a divisor later.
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
    // Takes the next argument and moves the loop past it, whatever it looks like, so a value may
    // begin with a minus sign.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(std::string(a) + " needs a value");
      return argv[++i];
    };
    if (a == "--bits") {
      // The range alone would let 12 through; the second check leaves only the two real depths.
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
      // Repeated entries are kept in the order given, not merged here.
      o.fcb.emplace_back(n, v);
    } else if (a == "--truncate") {
      o.truncate = number("--truncate", value(), 0, INT64_MAX);
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a.starts_with("-") && a.size() > 1) {
      // A lone "-" is not an option: it falls through and names a file.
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
  // 60 pixels of 16 bits give 120 bytes. The check that follows is needed for this derived length:
  // 2^24 pixels of 16 bits would give 2^25 bytes, over the limit.
  if (o.reclen == 0) o.reclen = o.pixels * o.bits / 8;
  if (o.reclen > kMaxRecord) usage("the record length is too large");
  return o;
}

/// The image of the options, for the fixture writer.
telmir_test::FixtureImage fixture(const Options& o) {
  telmir_test::FixtureImage im;
  im.bits = o.bits;
  im.pixels = o.pixels;
  im.lines = o.lines;
  im.reclen = o.reclen;
  if (o.name) {
    im.name = *o.name;
  } else {
    auto slash = o.out.find_last_of('/');
    im.name = slash == std::string::npos ? o.out : o.out.substr(slash + 1);
    // Only a name taken from the path is cut to 12 characters, so "dir/averylongname.img" becomes
    // "averylongnam"; one given with --name may use 16.
    if (im.name.size() > 12) im.name.resize(12);
  }
  im.fcb = o.fcb;
  // The function keeps a reference to the options, so they must outlive the image; main holds both
  // to its end. Scanlines and pixels are counted from 1.
  im.pixel = [&o](std::int64_t s, std::int64_t p) -> std::int64_t {
    switch (o.pattern) {
      case Pattern::kGrid:
        return 100 * s + p;
      case Pattern::kSigned:
        // Only odd scanlines of 16-bit images are negative: pixel 2 is -102 in scanline 1 and 202
        // in scanline 2.
        return o.bits == 16 && s % 2 == 1 ? -(100 * s + p) : 100 * s + p;
      case Pattern::kConst:
        return o.values[0];
      case Pattern::kList: {
        // The list runs on across scanlines. With 3 pixels and 4 values, pixel 1 of scanline 2 has
        // index (1 x 3 + 0) % 4 = 3, the last value.
        auto k = static_cast<std::size_t>(((s - 1) * o.pixels + (p - 1)) % static_cast<std::int64_t>(o.values.size()));
        return o.values[k];
      }
      case Pattern::kRows:
        return o.values[static_cast<std::size_t>((s - 1) % static_cast<std::int64_t>(o.values.size()))];
    }
    return 0;
  };
  return im;
}

class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {
    // O_EXCL refuses a file that already exists. This failure goes to fail(), which removes
    // nothing, so the existing file is left alone.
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
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                           static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of 0 bytes sets no errno, so one is supplied for the message.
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
    // fd_ is cleared first so that neither the failure path nor the destructor closes the
    // descriptor a second time. A late write error can show up in close, hence the check.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) remove_and_fail();
  }

 private:
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "mkimage: %s %s: %s\n", what, path_.c_str(), std::strerror(errno));
    std::exit(1);
  }
  [[noreturn]] void remove_and_fail() {
    // Saved because close and unlink may overwrite the error that the message has to report.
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
  const telmir_test::FixtureImage im = fixture(o);
  const std::int64_t len = o.reclen;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(len));

  // Lengths are checked before anything is created, so a bad --truncate
  // leaves no file behind.
  std::int64_t full = o.raw ? o.lines * len : im.file_length();
  if (o.truncate && *o.truncate > full)
    usage("--truncate " + std::to_string(*o.truncate) + " is past the end of the file (" + std::to_string(full) +
          " bytes)");

  // Written record by record (files may be large), in the order of a closed output image.
  Output out(o.out);
  if (o.raw) {
    for (std::int64_t s = 1; s <= o.lines; ++s) {
      // Without a header, scanline s starts at (s - 1) x len; in the full layout record 1 comes
      // first and the scanline moves to s x len.
      telmir_test::fixture_record(im, s, rec);
      out.write_at((s - 1) * len, rec);
    }
  } else {
    const auto block = telmir_test::fixture_header(im);
    // Sets the full length first, so bytes that no later write reaches read as zero. For two
    // 100-byte lines the file has 600 bytes and the block covers 512, leaving 88 zeros.
    out.set_length(full);
    // The order matters when records are shorter than the block: the whole block goes down first,
    // then the scanlines overwrite its middle. Reversed, the block would wipe out the first
    // scanlines.
    out.write_at(0, block);
    for (std::int64_t s = 1; s <= o.lines; ++s) {
      telmir_test::fixture_record(im, s, rec);
      out.write_at(s * len, rec);
    }
    // Entries take 4 bytes each. The count must stay within record 1, or this write would damage
    // scanline 1.
    out.write_at(0, std::span(block).first(static_cast<std::size_t>(4 * im.rewritten_entries())));
  }
  // The cut comes last, because a write past the new end would make the file grow again.
  if (o.truncate) out.set_length(*o.truncate);
  // Closed explicitly so that an error gives exit status 1; the destructor ignores the result of
  // close.
  out.close();
  return 0;
}
