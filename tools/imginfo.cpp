// imginfo: shows the 25 header entries of image files under the FCB editor's
// labels and checks each header against its file.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "imgio/fcb.hpp"
#include "imgio/imagefile.hpp"

namespace {

constexpr std::string_view kHelp =
    "Usage: imginfo FILE... [--json]\n"
    "Show the 25 header entries of each image file with the FCB editor's labels,\n"
    "and check the header against the file.\n"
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
    "\n"
    "Options:\n"
    "  --json   one JSON object per file and line instead of the table:\n"
    "           {\"file\":NAME, \"ok\":BOOL, \"size\":BYTES, \"expected_size\":BYTES|null,\n"
    "            \"bits\":FCB(25), \"pixels\":FCB(23), \"lines\":FCB(24),\n"
    "            \"record_length\":FCB(12), \"name\":FCB(8)-FCB(11) (16 characters),\n"
    "            \"entries\":[{\"entry\":N, \"label\":TEXT, \"description\":TEXT,\n"
    "                        \"value\":INT (entry 8: the 16 name characters)}, ...],\n"
    "            \"findings\":[{\"severity\":\"error\"|\"warning\", \"id\":KEY,\n"
    "                         \"reason\":TEXT}, ...]}\n"
    "           \"entries\" and the numbers are null when the header cannot be read.\n"
    "  --help   show this text\n"
    "\n"
    "Exit status: 0 no file has an error, 1 some file has one, 2 usage error.\n";

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '.';
  return out;
}

struct Report {
  std::string file;
  bool header = false;  // the header block was read
  imgio::Fcb fcb;
  std::int64_t size = 0;
  std::int64_t expected = -1;
  std::vector<imgio::HeaderFinding> findings;
  bool has_error() const {
    for (const auto& f : findings)
      if (f.error) return true;
    return false;
  }
};

Report examine(const std::string& path) {
  Report r;
  r.file = path;
  imgio::ImageFile image;
  imgio::ImageOpen result = image.open(path);
  r.size = image.file_size();
  if (result != imgio::ImageOpen::Ok) {
    std::string why = tools::open_failure(path, result, image.open_status());
    r.findings.push_back({true, result == imgio::ImageOpen::ShortHeader ? "short-header" : "open",
                          why.substr(path.size() + 2)});
    return r;
  }
  r.header = true;
  r.fcb = image.fcb();
  if (r.fcb(12) > 0 && r.fcb(24) > 0 && r.fcb(24) < 0x7FFFFFFF)
    r.expected = imgio::closed_file_length(r.fcb(12), r.fcb(24));
  r.findings = imgio::check_image(r.fcb, r.size);
  return r;
}

std::string_view name_of(const imgio::Fcb& fcb, std::array<char, 16>& storage) {
  storage = fcb.name();
  return {storage.data(), storage.size()};
}

void print_table(const Report& r) {
  std::printf("%s:\n", r.file.c_str());
  if (r.header) {
    std::array<char, 16> name{};
    for (const auto& field : imgio::kFcbFields) {
      if (field.entry == 8) {
        std::printf("  %.*s%s%.*s\n", static_cast<int>(field.label.size()), field.label.data(),
                    printable(name_of(r.fcb, name)).c_str(), static_cast<int>(field.description.size()),
                    field.description.data());
      } else {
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

void print_json(const Report& r) {
  std::string out = "{\"file\":" + json_string(r.file) + ",\"ok\":" + (r.has_error() ? "false" : "true");
  auto num = [&](bool known, long long v) { return known ? std::to_string(v) : std::string("null"); };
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

}  // namespace

int main(int argc, char** argv) {
  tools::g_tool = "imginfo";
  bool json = false;
  bool options_done = false;
  std::vector<std::string> files;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    if (!options_done && a == "--help") {
      std::fputs(kHelp.data(), stdout);
      return tools::kDone;
    }
    if (!options_done && a == "--json") {
      json = true;
    } else if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 1 && a.front() == '-') {
      tools::usage_error("unknown option " + std::string(a));
    } else {
      files.emplace_back(a);
    }
  }
  if (files.empty()) tools::usage_error("no image file given");

  bool any_error = false;
  for (std::size_t k = 0; k < files.size(); ++k) {
    Report r = examine(files[k]);
    if (json) {
      print_json(r);
    } else {
      if (k > 0) std::printf("\n");
      print_table(r);
    }
    if (r.has_error()) {
      any_error = true;
      if (!json)
        for (const auto& f : r.findings)
          if (f.error) tools::complain(r.file + ": " + f.reason);
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tools::complain("cannot write the standard output");
    return tools::kFailed;
  }
  return any_error ? tools::kFailed : tools::kDone;
}
