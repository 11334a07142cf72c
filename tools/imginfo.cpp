// imginfo: shows the 25 header entries of image files under the FCB editor's
// labels and checks each header against its file.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "cli.hpp"
#include "findings.hpp"
#include "imgio/fcb.hpp"
#include "imgio/filename.hpp"
#include "imgio/imagefile.hpp"
#include "json.hpp"

namespace {

constexpr tools::Option kOptions[] = {
    {'j', "json", "", "one JSON object per file and line instead of the table\n(the schema is in imginfo(1))"},
};

constexpr tools::ToolInfo kInfo{
    "imginfo",
    "imginfo [OPTION]... FILE...",
    "Show the 25 header entries of each image file with the FCB editor's labels,\n"
    "and check the header against the file. FILE - reads an image from the\n"
    "standard input (a pipe or a file), to its end.\n"
    "\n"
    "Findings, one line each with its reason:\n"
    "  error    the suite cannot use the file as it is: cannot be opened or is\n"
    "           shorter than the 512-byte header block; bits per pixel FCB(25)\n"
    "           not 8 or 16; record length FCB(12) not positive, below the pixel\n"
    "           bytes of a scanline or over 16384; no pixels or scanlines, more\n"
    "           than 8192 pixels; a file shorter than max(ceil(512/L), lines+1) x L\n"
    "           (missing scanlines); a negative FCB(1) (histogram and nohead\n"
    "           refuse the file)\n"
    "  warning  record length below 100; a file longer than expected; a width\n"
    "           FCB(23) or record length FCB(12) other than 640 (rgbshow and\n"
    "           grayshow assume 640)\n"
    "A FIFO, device or socket named as FILE is refused at once (not a regular file).\n",
    kOptions,
    "JSON: {\"file\":NAME, \"ok\":BOOL, \"size\":BYTES, \"expected_size\":BYTES|null,\n"
    "  \"bits\", \"pixels\", \"lines\", \"record_length\":INT|null, \"name\":TEXT|null,\n"
    "  \"entries\":[{\"entry\",\"label\",\"description\",\"value\"}...]|null,\n"
    "  \"findings\":[{\"severity\":\"error\"|\"warning\",\"id\",\"reason\"}...]}.\n"
    "Strings are UTF-8; a byte that is not part of valid UTF-8 is written as the\n"
    "escape \\udcXX (XX its value), control characters as \\u00XX. The stored name\n"
    "(name, entry 8) shows every byte outside 32 to 126 as '?', as the text does.\n"
    "\n"
    "Exit status: 0 no file has an error, 1 some file has one, 2 usage error.\n",
};

// What one input gave, printed by print_table or print_json. Without a header block the FCB keeps
// its initial value and must not be shown, and the findings hold the error that stopped the
// reading.
struct Report {
  std::string file;
  bool header = false;  // the header block was read
  imgio::Fcb fcb;
  std::int64_t size = 0;
  // Stays -1 when the header gives no usable expected length; the printers test for >= 0.
  std::int64_t expected = -1;
  std::vector<tools::HeaderFinding> findings;
  bool has_error() const {
    for (const auto& f : findings)
      if (f.error) return true;
    return false;
  }
};

// Needs the FCB and the size set beforehand, since both go into the checks; this is the one place
// that marks the header as read.
void finish(Report& r) {
  r.header = true;
  // The length needs a positive record length and line count, and lines + 1 must stay within 32
  // bits, hence the upper limit. For L = 640 and 480 lines the help text's formula gives max(1,
  // 481) * 640 = 307840.
  if (r.fcb(12) > 0 && r.fcb(24) > 0 && r.fcb(24) < 0x7FFFFFFF)
    r.expected = imgio::closed_file_length(r.fcb(12), r.fcb(24));
  r.findings = tools::check_image(r.fcb, r.size);
}

/// The header and the length of an image on the standard input, read to its end.
Report examine_stream() {
  Report r;
  r.file = "-";
  imgio::File in = imgio::File::borrow(STDIN_FILENO);
  std::array<std::byte, imgio::kHeaderBytes> block{};
  std::size_t got = 0;
  int e = in.read_full(block, got);
  r.size = static_cast<std::int64_t>(got);
  std::array<std::byte, 65536> rest{};
  // The rest of the stream is only counted, so an input of whatever length takes the same 64 KB
  // buffer. A short first read skips the loop. A read that gives nothing ends it, at the end of
  // the input or on an error, which stays in e for the test below.
  while (e == 0 && got == block.size()) {
    std::size_t more = 0;
    e = in.read_some(rest, more);
    if (more == 0) break;
    r.size += static_cast<std::int64_t>(more);
  }
  // Tested before the short header, so that a failed read is reported as such and not as a short
  // file.
  if (e != 0) {
    r.findings.push_back({true, "open", "cannot read: " + tools::errno_text(e)});
    return r;
  }
  if (got < block.size()) {
    r.findings.push_back({true, "short-header", "shorter than the 512-byte header block: not an image"});
    return r;
  }
  r.fcb.from_header(block);
  finish(r);
  return r;
}

Report examine(const std::string& path) {
  if (tools::is_stream_name(path)) return examine_stream();
  Report r;
  r.file = path;
  imgio::File probe;
  if (int e = probe.open_read(path); e != 0) {
    r.findings.push_back(
        {true, "open", "cannot open: " + tools::errno_text(e) + (e == ESPIPE ? " (not a regular file)" : "")});
    return r;
  }
  imgio::ImageFile image;
  imgio::ImageOpen result = image.open(path);
  // Taken before the result is tested, so that the report of a file refused as an image still
  // carries whatever length the image object gives.
  r.size = image.file_size();
  if (result != imgio::ImageOpen::Ok) {
    std::string why = tools::open_failure(path, result, image.open_status());
    // The message is taken to begin with the path and two more characters: for "a.img" the first 7
    // are dropped, because the name is printed separately. A text shorter than that would make
    // substr throw.
    r.findings.push_back(
        {true, result == imgio::ImageOpen::ShortHeader ? "short-header" : "open", why.substr(path.size() + 2)});
    return r;
  }
  r.fcb = image.fcb();
  finish(r);
  return r;
}

// The stored name as shown, in the table and in JSON alike.
std::string_view name_of(const imgio::Fcb& fcb, std::array<char, 16>& storage) {
  // The returned view points into storage, so it is valid only while the caller's array lives, and
  // a further call with the same array overwrites it.
  storage = fcb.name();
  imgio::show_file_bytes(storage);
  return {storage.data(), storage.size()};
}

void print_table(const Report& r) {
  std::printf("%s:\n", r.file.c_str());
  if (r.header) {
    std::array<char, 16> name{};
    for (const auto& field : imgio::kFcbFields) {
      if (field.entry == 8) {
        // The name view has no terminating zero, which %s needs, hence the std::string; the
        // temporary lives until printf returns.
        std::printf("  %.*s%s%.*s\n", static_cast<int>(field.label.size()), field.label.data(),
                    std::string(name_of(r.fcb, name)).c_str(), static_cast<int>(field.description.size()),
                    field.description.data());
      } else {
        // Eleven columns hold the widest 32-bit value, -2147483648.
        std::printf("  %.*s%11d%.*s\n", static_cast<int>(field.label.size()), field.label.data(), r.fcb(field.entry),
                    static_cast<int>(field.description.size()), field.description.data());
      }
    }
    if (r.expected >= 0)
      std::printf("  file length %lld bytes, expected %lld\n", static_cast<long long>(r.size),
                  static_cast<long long>(r.expected));
    else
      std::printf("  file length %lld bytes\n", static_cast<long long>(r.size));
  }
  for (const auto& f : r.findings) std::printf("  %s: %s\n", f.error ? "error" : "warning", f.reason.c_str());
}

// Builds the whole object as one string and writes it with a single call, ending in a newline: one
// line per file, since json_string escapes control characters.
void print_json(const Report& r) {
  using tools::json_string;
  std::string out = "{\"file\":" + json_string(r.file) + ",\"ok\":" + (r.has_error() ? "false" : "true");
  auto num = [&](bool known, long long v) { return known ? std::to_string(v) : std::string("null"); };
  // A size counts as known when the header was read or the size is above 0; an empty input gives
  // null rather than 0.
  out += ",\"size\":" + num(r.header || r.size > 0, r.size);
  out += ",\"expected_size\":" + num(r.expected >= 0, r.expected);
  out += ",\"bits\":" + num(r.header, r.fcb(25));
  out += ",\"pixels\":" + num(r.header, r.fcb(23));
  out += ",\"lines\":" + num(r.header, r.fcb(24));
  out += ",\"record_length\":" + num(r.header, r.fcb(12));
  std::array<char, 16> name{};
  out += ",\"name\":" + (r.header ? json_string(name_of(r.fcb, name)) : std::string("null"));
  out += ",\"entries\":";
  if (r.header) {
    out += "[";
    bool first = true;
    for (const auto& field : imgio::kFcbFields) {
      if (!first) out += ",";
      first = false;
      std::string_view description = field.description;
      // Leading spaces and dashes only lay out the table; " - text" becomes "text" in JSON.
      while (!description.empty() && (description.front() == ' ' || description.front() == '-'))
        description.remove_prefix(1);
      out += "{\"entry\":" + std::to_string(field.entry) + ",\"label\":" + json_string(field.label) +
             ",\"description\":" + json_string(description) + ",\"value\":" +
             (field.entry == 8 ? json_string(name_of(r.fcb, name)) : std::to_string(r.fcb(field.entry))) + "}";
    }
    out += "]";
  } else {
    out += "null";
  }
  out += ",\"findings\":[";
  for (std::size_t k = 0; k < r.findings.size(); ++k) {
    const auto& f = r.findings[k];
    if (k > 0) out += ",";
    out += std::string("{\"severity\":\"") + (f.error ? "error" : "warning") + "\",\"id\":" + json_string(f.id) +
           ",\"reason\":" + json_string(f.reason) + "}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

int run(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv,
      [&](int key, std::string_view) -> std::string {
        if (key == 'j') json = true;
        return {};
      },
      files);
  if (parsed >= 0) return parsed;
  if (files.empty()) return tools::usage_error("no image file given");

  bool any_error = false;
  for (std::size_t k = 0; k < files.size(); ++k) {
    Report r = examine(files[k]);
    if (json) {
      print_json(r);
    } else {
      if (k > 0) std::printf("\n");
      print_table(r);
    }
    // An error in one file does not stop the others and only sets the exit status; warnings leave
    // it alone. The JSON findings already hold the errors, so they are repeated through complain
    // only with the table.
    if (r.has_error()) {
      any_error = true;
      if (!json)
        for (const auto& f : r.findings)
          if (f.error) tools::complain(r.file + ": " + f.reason);
    }
  }
  // Output is buffered, so a full disk may show only when it is flushed; ferror also catches a
  // write that failed earlier. The status is then failure even when no image had an error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tools::complain("cannot write the standard output");
    return tools::kFailed;
  }
  return any_error ? tools::kFailed : tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("imginfo", run, argc, argv); }
