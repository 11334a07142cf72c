#include "imgstat_plot.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli.hpp"
#include "imgio/filename.hpp"
#include "png_writer.hpp"

namespace tools {

namespace {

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
  // The face belongs to the library, so it has to be released first; closing the library would
  // leave face_ dangling.
  ~Canvas() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  // The destructor releases the FreeType handles, so a copy would release them a second time.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Pixels outside the picture are dropped here, so fill may be given rectangles that run over an
  // edge.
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
    // A width of 0 tells FreeType to use the same value as the height.
    return FT_Set_Pixel_Sizes(face_, 0, pixels) == 0;
  }
  /// Width in pixels of `text` in the loaded font.
  int text_width(std::string_view text) {
    int w = 0;
    for (const char c : text) {
      // The cast keeps bytes above 127 from turning into huge character codes through sign
      // extension. A character that cannot be loaded adds no width, just as text() draws nothing
      // and does not advance for it, so anchored text stays aligned.
      if (face_ == nullptr || FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) != 0) continue;
      // FreeType gives advances in 64ths of a pixel; the shift leaves whole pixels.
      w += static_cast<int>(face_->glyph->advance.x >> 6);
    }
    return w;
  }
  /// Draws `text` with its baseline at row `y`, starting at column `x`; `anchor` 0 left, 1 centre, 2 right.
  void text(int x, int y, std::string_view text, std::uint32_t rgb, int anchor = 0) {
    if (face_ == nullptr) return;
    // For a text 50 pixels wide, anchor 1 moves the start left by 25 and anchor 2 by 50.
    if (anchor != 0) x -= text_width(text) * anchor / 2;
    for (const char c : text) {
      if (FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) continue;
      // The slot belongs to the face and is overwritten by the next FT_Load_Char, so the bitmap
      // and the advance are both used before the loop goes on.
      const FT_GlyphSlot g = face_->glyph;
      const FT_Bitmap& b = g->bitmap;
      for (unsigned row = 0; row < b.rows; ++row) {
        for (unsigned col = 0; col < b.width; ++col) {
          // The row is made signed because pitch is a signed int; multiplying it by an unsigned
          // row would wrap for a negative pitch.
          const unsigned cover = b.buffer[static_cast<std::ptrdiff_t>(row) * b.pitch + col];
          if (cover == 0) continue;
          // bitmap_top counts upwards from the baseline while picture rows count downwards, hence
          // the subtraction.
          const int px = x + g->bitmap_left + static_cast<int>(col), py = y - g->bitmap_top + static_cast<int>(row);
          // at() does no bounds check, so glyph pixels beyond the picture must be skipped before
          // it is called.
          if (px < 0 || py < 0 || px >= kPlotWidth || py >= kPlotHeightPx) continue;
          std::uint8_t* p = at(px, py);
          for (int k = 0; k < 3; ++k) {
            const unsigned ink = (rgb >> (16 - 8 * k)) & 0xFFu;
            // Blends ink over what is already there by coverage: black at cover 128 on white gives
            // (0 + 255 x 127) / 255 = 127.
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

/// A round count as a short label: 500, 5k, 250k, 1.5M, 2G.
std::string count_label(std::int64_t v) {
  char buf[32];
  const auto d = static_cast<double>(v);
  if (v >= 1000000000)
    std::snprintf(buf, sizeof buf, "%gG", d / 1e9);
  else if (v >= 1000000)
    std::snprintf(buf, sizeof buf, "%gM", d / 1e6);
  else if (v >= 1000)
    std::snprintf(buf, sizeof buf, "%gk", d / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  return buf;
}

/// Text from a file as shown (imgio::shown_byte), trailing blanks dropped.
std::string shown(std::string_view bytes) {
  std::string out = imgio::shown_file_bytes(bytes);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

/// The image's short name (FCB(8) to FCB(11)).
std::string short_name(const ImageStats& s) {
  const auto name = s.window.name();
  return shown(std::string_view(name.data(), name.size()));
}

/// The title: the image's short name and the window.
std::string title_of(const ImageStats& s) {
  const imgio::Fcb& w = s.window;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s  lines %d-%d step %d, pixels %d-%d step %d, bounds %d-%d, K=%d",
                short_name(s).c_str(), w(5), w(5) + w(16) - 1, w(7) + 1, w(4), w(4) + w(15) - 1, w(6) + 1, s.lower,
                s.upper, s.job.frequency);
  return buf;
}

/// The tallest group count of the images.
std::int64_t largest_count(std::span<const ImageStats> images) {
  std::int64_t largest = 0;
  for (const ImageStats& s : images)
    for (const ClassRow& r : s.rows) largest = std::max(largest, r.count);
  return largest;
}

/// The gray levels the plot spans: from the lowest lower bound to the highest upper one.
GrayAxis gray_axis(std::span<const ImageStats> images) {
  GrayAxis a{images.front().lower, images.front().upper};
  for (const ImageStats& s : images) {
    a.lower = std::min<std::int64_t>(a.lower, std::min(s.lower, s.upper));
    a.upper = std::max<std::int64_t>(a.upper, std::max(s.lower, s.upper));
  }
  return a;
}

/// Each column of the plot area: the largest count of the groups that share it
/// (a group covers the gray levels after the previous group's up to its own),
/// and whether the mode's group is among them.
struct Columns {
  std::array<std::int64_t, kPlotAreaWidth> count{};
  std::array<bool, kPlotAreaWidth> mode{};
};
Columns columns_of(const ImageStats& s, const GrayAxis& axis) {
  Columns c;
  const int mode_level = s.job.map.label(s.job.mode.cls);
  std::int64_t from = std::min(s.lower, s.upper);
  for (const ClassRow& r : s.rows) {
    const int x0 = axis.left_of(static_cast<double>(from)) - kPlotLeft;
    const int x1 = std::max(axis.left_of(static_cast<double>(r.gray_level) + 1) - kPlotLeft, x0 + 1);
    const bool is_mode = s.job.mode.count > 0 && r.count == s.job.mode.count && r.gray_level == mode_level;
    for (int x = std::max(x0, 0); x < std::min(x1, kPlotAreaWidth); ++x) {
      c.count[static_cast<std::size_t>(x)] = std::max(c.count[static_cast<std::size_t>(x)], r.count);
      c.mode[static_cast<std::size_t>(x)] = c.mode[static_cast<std::size_t>(x)] || is_mode;
    }
    from = r.gray_level + 1;
  }
  return c;
}

void draw_bars(Canvas& canvas, const Columns& c, const CountAxis& counts) {
  for (int x = 0; x < kPlotAreaWidth; ++x) {
    const int h = counts.pixels(c.count[static_cast<std::size_t>(x)]);
    canvas.fill(kPlotLeft + x, kBaseline - h, kPlotLeft + x + 1, kBaseline,
                c.mode[static_cast<std::size_t>(x)] ? kModeColour : kBarColour);
  }
}

/// An image overlaid: the outline of its bars, two pixels wide, in its colour.
void draw_outline(Canvas& canvas, const Columns& c, const CountAxis& counts, std::uint32_t colour) {
  int before = kBaseline;
  for (int x = 0; x < kPlotAreaWidth; ++x) {
    const int top = kBaseline - counts.pixels(c.count[static_cast<std::size_t>(x)]);
    // The step from the column before, then the top of this one.
    canvas.fill(kPlotLeft + x, std::min(before, top) - 1, kPlotLeft + x + 2, std::max(before, top) + 1, colour);
    before = top;
  }
}

/// Axes: the gray levels below at round values, the counts on the left at round values.
void draw_axes(Canvas& canvas, const GrayAxis& gray, const CountAxis& counts) {
  canvas.fill(kPlotLeft - 1, kBaseline, kPlotLeft + kPlotAreaWidth + 1, kBaseline + 1, kAxisColour);
  canvas.fill(kPlotLeft - 1, kPlotTop, kPlotLeft, kBaseline + 1, kAxisColour);
  for (const std::int64_t g : round_ticks(gray.lower, gray.upper, 10)) {
    const int x = gray.centre_of(static_cast<double>(g));
    canvas.fill(x, kBaseline + 1, x + 1, kBaseline + 6, kAxisColour);
    canvas.text(x, kBaseline + 20, std::to_string(g), kAxisColour, 1);
  }
  for (const std::int64_t t : counts.ticks()) {
    const int y = kBaseline - (counts.log && t == 1 ? counts.pixels(1) : counts.pixels(t));
    canvas.fill(kPlotLeft - 6, y, kPlotLeft - 1, y + 1, kAxisColour);
    canvas.text(kPlotLeft - 9, y + 5, count_label(t), kAxisColour, 2);
  }
  canvas.text(kPlotLeft + kPlotAreaWidth / 2, kBaseline + 40, "gray level", kAxisColour, 1);
  canvas.text(10, kPlotTop - 8, counts.log ? "count (log)" : "count", kAxisColour);
}

/// The mean marked below the axis, and the mode's and the mean's labels in the band above the plot area.
void draw_marks(Canvas& canvas, const GrayAxis& gray, const ImageStats& s) {
  if (s.job.stats.used == 0) return;
  const double mean = static_cast<double>(s.job.stats.mean);
  const int mean_x = gray.centre_of(std::floor(mean));
  for (int d = 0; d < 8; ++d)
    canvas.fill(mean_x - d, kBaseline + 2 + d, mean_x + d + 1, kBaseline + 3 + d, kMeanColour);
  char mean_text[64];
  std::snprintf(mean_text, sizeof mean_text, "mean %.1f", mean);
  char mode_text[96];
  const int mode_level = s.job.map.label(s.job.mode.cls);
  std::snprintf(mode_text, sizeof mode_text, "mode %d (%lld)", mode_level, static_cast<long long>(s.job.mode.count));
  const int mode_x = gray.centre_of(mode_level);
  const std::array<Box, 2> boxes =
      place_labels(mode_x, canvas.text_width(mode_text), mean_x, canvas.text_width(mean_text));
  canvas.text(boxes[0].x0, boxes[0].y1 - 4, mode_text, kModeColour);
  canvas.text(boxes[1].x0, boxes[1].y1 - 4, mean_text, kMeanColour);
}

/// The legend of an overlay: a swatch and the name of each image, in rows of the band.
void draw_legend(Canvas& canvas, std::span<const ImageStats> images) {
  int x = kPlotLeft;
  std::size_t row = 0;
  for (std::size_t k = 0; k < images.size(); ++k) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s (mean %.1f)", short_name(images[k]).c_str(),
                  static_cast<double>(images[k].job.stats.mean));
    const int width = 18 + canvas.text_width(buf);
    if (x + width > kPlotWidth - 4 && x > kPlotLeft && row + 1 < kLabelRows.size()) {
      x = kPlotLeft;
      ++row;
    }
    const int y = kLabelRows[row];
    canvas.fill(x, y - 10, x + 12, y + 2, kOverlayColours[k]);
    canvas.text(x + 16, y, buf, kOverlayColours[k]);
    x += width + 16;
  }
}

}  // namespace

bool plot_available() { return true; }

bool write_plot(std::span<const ImageStats> images, const std::string& path, bool force, const PlotStyle& style) {
  Canvas canvas;
  const bool fonts = canvas.load_font(13);
  const GrayAxis gray = gray_axis(images);
  const CountAxis counts = count_axis(largest_count(images), style.log);
  std::vector<std::string> inputs;
  if (images.size() == 1) {
    draw_bars(canvas, columns_of(images.front(), gray), counts);
    draw_marks(canvas, gray, images.front());
    canvas.text(kPlotWidth / 2, 24, title_of(images.front()), kAxisColour, 1);
  } else {
    for (std::size_t k = 0; k < images.size(); ++k)
      draw_outline(canvas, columns_of(images[k], gray), counts, kOverlayColours[k % kOverlayColours.size()]);
    draw_legend(canvas, images);
    canvas.text(kPlotWidth / 2, 24, std::to_string(images.size()) + " images", kAxisColour, 1);
  }
  draw_axes(canvas, gray, counts);
  for (const ImageStats& s : images) inputs.push_back(s.file);

  Output out;
  if (!out.begin(path, force, inputs)) return false;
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
