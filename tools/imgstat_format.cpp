/*
 * Turns the finished statistics of one image into text, JSON or CSV, and reads the percentile list
 * of the command line. Percentiles are held throughout as whole thousandths of a percent:
 * parse_percentiles produces them and percent_text writes them back, in the CSV heading as in the
 * results. csv_of, json_of and text_of each take the same statistics and return a complete string;
 * nothing here writes to a file or keeps state between calls.
 */
#include "imgstat_format.hpp"

#include <charconv>
#include <cstdio>

#include "json.hpp"

namespace tools {

namespace {

/// A single-precision figure exactly: the float's own value as the shortest
/// decimal that reads back as that value in double precision.
std::string float_text(float v) { return json_number(static_cast<double>(v)); }

/// A number appended as JSON writes it (a finite double: the shortest text that reads back as it).
template <typename T>
void append_number(std::string& out, T v) {
  // 32 bytes are enough for the shortest form of any double, which takes at most 24 characters.
  // Should the conversion fail all the same, nothing is appended.
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc{} ? end : buf);
}

std::string optional_number(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "null"; }

const char* mapping_name(const ImageStats& s) {
  // "shifted" is the case of a negative low bound whose range is still smaller than kRescaledFrom;
  // the map has its rescaled flag set there too, so this test must come before the plain one.
  if (s.job.map.rescaled && s.lower < 0 && histogram::range_size(s.lower, s.upper) < histogram::kRescaledFrom)
    return "shifted";
  return s.job.map.rescaled ? "rescaled" : "direct";
}

}  // namespace

std::string percent_text(std::int32_t milli) {
  std::string out = std::to_string(milli / 1000);
  // The three digits keep leading zeros and the loop drops trailing ones: 50 gives ".050" and then
  // "0.05", 2500 gives "2.5". A part of 0 is left out, so the loop always meets a digit that stops
  // it.
  if (const std::int32_t part = milli % 1000; part != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", part);
    std::string decimals = buf;
    while (decimals.back() == '0') decimals.pop_back();
    out += decimals;
  }
  return out;
}

// Returns false at the first bad item. The items before it are then still in out, so the list is
// to be used only after true. Order and duplicates are kept as given.
bool parse_percentiles(std::string_view text, std::vector<std::int32_t>& out) {
  out.clear();
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::int64_t whole = 0, part = 0;
    std::size_t k = 0, digits = 0;
    // At most four digits are taken, which keeps the number small. A fifth stays unread and fails
    // the length test below.
    for (; k < item.size() && item[k] >= '0' && item[k] <= '9' && k < 4; ++k) whole = whole * 10 + (item[k] - '0');
    if (k == 0) return false;
    if (k < item.size() && item[k] == '.') {
      for (++k; k < item.size() && item[k] >= '0' && item[k] <= '9' && digits < 3; ++k, ++digits)
        part = part * 10 + (item[k] - '0');
      // A point needs a digit after it: "5." is refused.
      if (digits == 0) return false;
      // Fills up to thousandths: in "2.5" part is 5 and becomes 500, so the item is 2500.
      for (std::size_t d = digits; d < 3; ++d) part *= 10;
    }
    // Whatever is left over, such as a space, a sign or a fourth decimal, refuses the list.
    if (k != item.size()) return false;
    const std::int64_t milli = whole * 1000 + part;
    if (milli > 100000) return false;
    out.push_back(static_cast<std::int32_t>(milli));
    if (comma == std::string_view::npos) return true;
    // After a trailing comma the next item is empty and is refused for having no digit, so "10,"
    // fails.
    text.remove_prefix(comma + 1);
  }
}

std::string csv_heading(const std::vector<std::int32_t>& percentiles) {
  std::string out = "file,gray_level,count,cumulative_percent,min,max";
  // The columns follow the order given: 50 and 99.9 add ",p50,p99.9".
  for (const std::int32_t p : percentiles) out += ",p" + percent_text(p);
  return out + "\n";
}

// Gives one line per class and no heading. The order of the fields must stay that of csv_heading.
std::string csv_of(const ImageStats& s) {
  // The name quoted as CSV quotes a field: inside double quotes, a quote doubled.
  std::string name = "\"";
  // The name a"b is written as "a""b", so commas and quotes in it cannot split the field.
  for (const char c : s.file) name += c == '"' ? std::string("\"\"") : std::string(1, c);
  name += "\"";
  // The image's own figures, the same on each of its rows (empty when there is none).
  std::string tail = "," + (s.min ? std::to_string(*s.min) : "") + "," + (s.max ? std::to_string(*s.max) : "");
  for (const Percentile& p : s.percentiles) tail += "," + std::to_string(p.value);
  // Without percentile values, one empty field for each requested percentile keeps the rows as
  // wide as the heading.
  if (s.percentiles.empty())
    for (std::size_t k = 0; k < s.requested_percentiles; ++k) tail += ",";
  std::string out;
  out.reserve(s.rows.size() * (name.size() + tail.size() + 40));
  for (const ClassRow& r : s.rows) {
    out += name;
    out += ',';
    append_number(out, r.gray_level);
    out += ',';
    append_number(out, r.count);
    out += ',';
    // Written as a double, in the shortest form that reads back as the same value, without
    // rounding to fixed decimals.
    append_number(out, static_cast<double>(r.cumulative));
    out += tail;
    out += '\n';
  }
  return out;
}

// Ends with a newline like the objects of json_of, so results and errors can be mixed in one
// stream of lines.
std::string json_error(std::string_view file, std::string_view why) {
  return "{\"file\":" + json_string(file) + ",\"error\":" + json_string(why) + "}\n";
}

// Builds the object on a single line in a fixed order of keys. The numbers passed to w select the
// window's figures; text_of uses the same ones for the same figures, so the two must be changed
// together.
std::string json_of(const ImageStats& s) {
  const imgio::Fcb& w = s.window;
  const histogram::JobResult& job = s.job;
  std::string out = "{\"file\":" + json_string(s.file) + ",\"bits\":" + std::to_string(w(25));
  out += ",\"window\":{\"first_line\":" + std::to_string(w(5)) + ",\"lines\":" + std::to_string(w(3)) +
         ",\"line_skip\":" + std::to_string(w(7)) + ",\"first_pixel\":" + std::to_string(w(4)) +
         ",\"pixels\":" + std::to_string(w(2)) + ",\"pixel_skip\":" + std::to_string(w(6)) +
         ",\"window_lines\":" + std::to_string(w(16)) + ",\"window_pixels\":" + std::to_string(w(15)) + "}";
  out += ",\"bounds\":{\"low\":" + std::to_string(s.lower) + ",\"high\":" + std::to_string(s.upper) + "}";
  out += ",\"class_frequency\":" + std::to_string(job.frequency);
  out += std::string(",\"mapping\":\"") + mapping_name(s) + "\"";
  out += ",\"tested\":" + std::to_string(job.stats.tested) + ",\"below\":" + std::to_string(job.counts.below) +
         ",\"above\":" + std::to_string(job.counts.above) + ",\"used\":" + std::to_string(job.stats.used);
  out += ",\"min\":" + optional_number(s.min) + ",\"max\":" + optional_number(s.max);
  out += ",\"mean\":" + float_text(job.stats.mean) + ",\"variance\":" + float_text(s.variance) +
         ",\"deviation\":" + float_text(s.deviation) + ",\"variance_divisor\":\"" + (s.population ? "N" : "N-1") + "\"";
  // The mode is held as a class index; the map's label turns it into the gray level shown to the
  // user.
  out += ",\"mode\":{\"gray_level\":" + std::to_string(job.map.label(job.mode.cls)) +
         ",\"count\":" + std::to_string(job.mode.count) + "}";
  // The key depends on what was requested, not on what was found: if there are no values, the
  // array is present but empty.
  if (s.requested_percentiles > 0) {
    out += ",\"percentiles\":[";
    for (std::size_t k = 0; k < s.percentiles.size(); ++k)
      out += std::string(k > 0 ? "," : "") + "{\"percent\":" + percent_text(s.percentiles[k].milli) +
             ",\"value\":" + std::to_string(s.percentiles[k].value) + "}";
    out += "]";
  }
  out += ",\"classes\":[";
  // Up to 10000 rows an image: appended in place, without a string of their own each.
  out.reserve(out.size() + s.rows.size() * 72 + 4);
  for (std::size_t k = 0; k < s.rows.size(); ++k) {
    const ClassRow& r = s.rows[k];
    out += k > 0 ? ",{\"gray_level\":" : "{\"gray_level\":";
    append_number(out, r.gray_level);
    out += ",\"count\":";
    append_number(out, r.count);
    out += ",\"cumulative\":";
    append_number(out, static_cast<double>(r.cumulative));
    out += r.shown ? ",\"shown\":true}" : ",\"shown\":false}";
  }
  out += "]}\n";
  return out;
}

// Rounds the figures for reading, the mean to one decimal and the variance and deviation to three,
// whereas json_of writes them exactly.
std::string text_of(const ImageStats& s) {
  const imgio::Fcb& w = s.window;
  const histogram::JobResult& job = s.job;
  char buf[640];
  std::snprintf(buf, sizeof buf,
                "%s:\n  window: first line %d, %d lines, line skip %d; first pixel %d, %d pixels, pixel skip %d\n"
                "  bounds %d to %d, class frequency %d (%s mapping)\n"
                "  pixels tested %lld, below %lld, above %lld, used %lld\n"
                "  mean %.1f, variance %.3f, standard deviation %.3f%s\n"
                "  mode: gray level %d, %lld times\n",
                s.file.c_str(), w(5), w(3), w(7), w(4), w(2), w(6), s.lower, s.upper, job.frequency, mapping_name(s),
                static_cast<long long>(job.stats.tested), static_cast<long long>(job.counts.below),
                static_cast<long long>(job.counts.above), static_cast<long long>(job.stats.used),
                static_cast<double>(job.stats.mean), static_cast<double>(s.variance), static_cast<double>(s.deviation),
                s.population ? " (divisor N)" : "", job.map.label(job.mode.cls),
                static_cast<long long>(job.mode.count));
  std::string out = buf;
  // Only min is tested, so max has to be set whenever min is.
  if (s.min) out += "  smallest value " + std::to_string(*s.min) + ", largest " + std::to_string(*s.max) + "\n";
  if (!s.percentiles.empty()) {
    out += "  percentiles:";
    for (std::size_t k = 0; k < s.percentiles.size(); ++k)
      out += std::string(k > 0 ? "," : "") + " " + percent_text(s.percentiles[k].milli) + " % " +
             std::to_string(s.percentiles[k].value);
    out += "\n";
  }
  return out;
}

}  // namespace tools
