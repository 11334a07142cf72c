#include "imgstat_plot.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli.hpp"
#include "png_writer.hpp"

namespace tools {

namespace {

constexpr int kBaseline = kPlotTop + kPlotHeight;  // the x axis row
constexpr const char* kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};

/// An RGB picture with the drawing operations the plot needs.
class Canvas {
 public:
  Canvas() : pixels_(static_cast<std::size_t>(kPlotWidth) * kPlotHeightPx * 3) {
    fill(0, 0, kPlotWidth, kPlotHeightPx, kBackground);
  }
  ~Canvas() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void set(int x, int y, std::uint32_t rgb) {
    if (x < 0 || y < 0 || x >= kPlotWidth || y >= kPlotHeightPx) return;
    std::uint8_t* p = at(x, y);
    p[0] = static_cast<std::uint8_t>(rgb >> 16);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb);
  }
  /// The rectangle [x0, x1) x [y0, y1).
  void fill(int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, rgb);
  }

  /// Loads a font of `pixels` height; false when none can be loaded (the plot then has no text).
  bool load_font(unsigned pixels) {
    if (FT_Init_FreeType(&library_) != 0) return false;
    for (const char* path : kFonts)
      if (FT_New_Face(library_, path, 0, &face_) == 0) break;
    if (face_ == nullptr) return false;
    return FT_Set_Pixel_Sizes(face_, 0, pixels) == 0;
  }
  /// Width in pixels of `text` in the loaded font.
  int text_width(std::string_view text) {
    int w = 0;
    for (const char c : text) {
      if (face_ == nullptr || FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) != 0) continue;
      w += static_cast<int>(face_->glyph->advance.x >> 6);
    }
    return w;
  }
  /// Draws `text` with its baseline at row `y`, starting at column `x`; `anchor` 0 left, 1 centre, 2 right.
  void text(int x, int y, std::string_view text, std::uint32_t rgb, int anchor = 0) {
    if (face_ == nullptr) return;
    if (anchor != 0) x -= text_width(text) * anchor / 2;
    for (const char c : text) {
      if (FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      const FT_Bitmap& b = g->bitmap;
      for (unsigned row = 0; row < b.rows; ++row) {
        for (unsigned col = 0; col < b.width; ++col) {
          const unsigned cover = b.buffer[static_cast<std::ptrdiff_t>(row) * b.pitch + col];
          if (cover == 0) continue;
          const int px = x + g->bitmap_left + static_cast<int>(col), py = y - g->bitmap_top + static_cast<int>(row);
          if (px < 0 || py < 0 || px >= kPlotWidth || py >= kPlotHeightPx) continue;
          std::uint8_t* p = at(px, py);
          for (int k = 0; k < 3; ++k) {
            const unsigned ink = (rgb >> (16 - 8 * k)) & 0xFFu;
            p[k] = static_cast<std::uint8_t>((ink * cover + p[k] * (255u - cover)) / 255u);
          }
        }
      }
      x += static_cast<int>(g->advance.x >> 6);
    }
  }
  const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * kPlotWidth * 3; }

 private:
  std::uint8_t* at(int x, int y) {
    return pixels_.data() + (static_cast<std::size_t>(y) * kPlotWidth + static_cast<std::size_t>(x)) * 3;
  }

  std::vector<std::uint8_t> pixels_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

/// A count as a short label: 1234, 12.3k, 4.5M.
std::string count_label(double v) {
  char buf[32];
  if (v >= 1e9)
    std::snprintf(buf, sizeof buf, "%.3gG", v / 1e9);
  else if (v >= 1e6)
    std::snprintf(buf, sizeof buf, "%.3gM", v / 1e6);
  else if (v >= 1e4)
    std::snprintf(buf, sizeof buf, "%.3gk", v / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

/// Text from a file shown with control and non-ASCII bytes as '?'.
std::string shown(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

/// The title: the image's short name (FCB(8) to FCB(11)) and the window.
std::string title_of(const ImageStats& s) {
  const imgio::Fcb& w = s.window;
  const auto name = w.name();
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s  lines %d-%d step %d, pixels %d-%d step %d, bounds %d-%d, K=%d",
                shown(std::string_view(name.data(), name.size())).c_str(), w(5), w(5) + w(16) - 1, w(7) + 1, w(4),
                w(4) + w(15) - 1, w(6) + 1, s.lower, s.upper, s.job.frequency);
  return buf;
}

}  // namespace

PlotColumns plot_columns(std::size_t groups) {
  PlotColumns p;
  p.groups = groups;
  p.bar_width = groups == 0 || groups > static_cast<std::size_t>(kPlotAreaWidth)
                    ? 1
                    : static_cast<int>(static_cast<std::size_t>(kPlotAreaWidth) / groups);
  return p;
}

int PlotColumns::columns() const {
  if (groups <= static_cast<std::size_t>(kPlotAreaWidth)) return static_cast<int>(groups) * bar_width;
  return kPlotAreaWidth;
}

void PlotColumns::range(int column, std::size_t& first, std::size_t& last) const {
  const auto c = static_cast<std::size_t>(column);
  if (groups <= static_cast<std::size_t>(kPlotAreaWidth)) {
    first = c / static_cast<std::size_t>(bar_width);
    last = first + 1;
    return;
  }
  const auto area = static_cast<std::size_t>(kPlotAreaWidth);
  first = c * groups / area;
  last = std::max(first + 1, (c + 1) * groups / area);
}

int bar_pixels(std::int64_t count, std::int64_t largest) {
  if (count <= 0 || largest <= 0) return 0;
  return static_cast<int>((count * kPlotHeight * 2 + largest) / (2 * largest));
}

namespace {

/// The tallest count, and the row of the mode (`rows.size()` when there is none).
void find_largest(const ImageStats& stats, std::int64_t& largest, std::size_t& mode_row) {
  const std::vector<ClassRow>& rows = stats.rows;
  largest = 0;
  mode_row = rows.size();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    largest = std::max(largest, rows[k].count);
    if (mode_row == rows.size() && stats.job.mode.count > 0 && rows[k].count == stats.job.mode.count &&
        rows[k].gray_level == stats.job.map.label(stats.job.mode.cls))
      mode_row = k;
  }
}

/// Bars: each column shows the largest group it covers; the mode's in its own colour.
void draw_bars(Canvas& canvas, const PlotColumns& cols, const std::vector<ClassRow>& rows, std::size_t mode_row,
               std::int64_t largest) {
  for (int c = 0; c < cols.columns(); ++c) {
    std::size_t first = 0, last = 0;
    cols.range(c, first, last);
    std::int64_t n = 0;
    bool mode = false;
    for (std::size_t k = first; k < last && k < rows.size(); ++k) {
      n = std::max(n, rows[k].count);
      mode = mode || k == mode_row;
    }
    const int h = bar_pixels(n, largest);
    canvas.fill(kPlotLeft + c, kBaseline - h, kPlotLeft + c + 1, kBaseline, mode ? kModeColour : kBarColour);
  }
}

/// The plot column of row `k`.
int column_of(const PlotColumns& cols, std::size_t k) {
  if (cols.groups <= static_cast<std::size_t>(kPlotAreaWidth))
    return kPlotLeft + static_cast<int>(k) * cols.bar_width + cols.bar_width / 2;
  return kPlotLeft + static_cast<int>(k * static_cast<std::size_t>(kPlotAreaWidth) / cols.groups);
}

/// Axes: the gray levels below, the counts on the left.
void draw_axes(Canvas& canvas, const PlotColumns& cols, const std::vector<ClassRow>& rows, std::int64_t largest) {
  const int right = kPlotLeft + std::max(cols.columns(), 1);
  canvas.fill(kPlotLeft - 1, kBaseline, right + 1, kBaseline + 1, kAxisColour);
  canvas.fill(kPlotLeft - 1, kPlotTop - 10, kPlotLeft, kBaseline + 1, kAxisColour);
  if (!rows.empty()) {
    constexpr int kTicks = 8;
    for (int t = 0; t <= kTicks; ++t) {
      const std::size_t k = (rows.size() - 1) * static_cast<std::size_t>(t) / kTicks;
      const int x = column_of(cols, k);
      canvas.fill(x, kBaseline + 1, x + 1, kBaseline + 6, kAxisColour);
      canvas.text(x, kBaseline + 20, std::to_string(rows[k].gray_level), kAxisColour, 1);
    }
  }
  for (int t = 0; t <= 4; ++t) {
    const int y = kBaseline - kPlotHeight * t / 4;
    canvas.fill(kPlotLeft - 6, y, kPlotLeft - 1, y + 1, kAxisColour);
    canvas.text(kPlotLeft - 9, y + 5, count_label(static_cast<double>(largest) * t / 4), kAxisColour, 2);
  }
  canvas.text(kPlotLeft + kPlotAreaWidth / 2, kBaseline + 40, "gray level", kAxisColour, 1);
  canvas.text(10, kPlotTop - 20, "count", kAxisColour);
}

/// The mean (a mark below the axis at its place among the gray levels, and its value) and the mode's label.
void draw_marks(Canvas& canvas, const PlotColumns& cols, const ImageStats& stats, std::size_t mode_row) {
  const std::vector<ClassRow>& rows = stats.rows;
  if (stats.job.stats.used > 0 && !rows.empty()) {
    const double mean = static_cast<double>(stats.job.stats.mean);
    std::size_t k = 0;
    while (k + 1 < rows.size() && rows[k].gray_level < mean) ++k;
    const int x = column_of(cols, k);
    for (int d = 0; d < 8; ++d) canvas.fill(x - d, kBaseline + 2 + d, x + d + 1, kBaseline + 3 + d, kMeanColour);
    char buf[64];
    std::snprintf(buf, sizeof buf, "mean %.1f", mean);
    canvas.text(x + 10, kBaseline + 54, buf, kMeanColour);
  }
  if (mode_row < rows.size()) {
    const int x = column_of(cols, mode_row);
    char buf[96];
    std::snprintf(buf, sizeof buf, "mode %d (%lld)", rows[mode_row].gray_level,
                  static_cast<long long>(rows[mode_row].count));
    canvas.text(std::min(x + 6, kPlotWidth - 160), kPlotTop - 8, buf, kModeColour);
  }
}

}  // namespace

bool write_plot(std::span<const ImageStats> images, const std::string& path, bool force, const PlotStyle& style) {
  (void)style;
  const ImageStats& stats = images.front();
  Canvas canvas;
  const bool fonts = canvas.load_font(13);
  const PlotColumns cols = plot_columns(stats.rows.size());
  std::int64_t largest = 0;
  std::size_t mode_row = 0;
  find_largest(stats, largest, mode_row);
  draw_bars(canvas, cols, stats.rows, mode_row, largest);
  draw_axes(canvas, cols, stats.rows, largest);
  draw_marks(canvas, cols, stats, mode_row);
  canvas.text(kPlotWidth / 2, 24, title_of(stats), kAxisColour, 1);

  Output out;
  if (!out.begin(path, force, {stats.file})) return false;
  PngWriter png(out);
  bool ok = png.start(kPlotWidth, kPlotHeightPx, 8, true, nullptr);
  for (int y = 0; ok && y < kPlotHeightPx; ++y) ok = png.row(canvas.row(y));
  ok = ok && png.finish();
  if (!ok) {
    complain(path + ": " + png.error());
    return false;
  }
  if (!fonts) complain(path + ": no font found: the plot has no labels");
  return out.commit();
}

}  // namespace tools
