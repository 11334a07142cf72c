#include "imgstat_job.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include "cli.hpp"
#include "imgio/diskio.hpp"
#include "imgio/window.hpp"

namespace tools {

// 16-bit pixels are taken from the records by a copy of their bytes.
static_assert(std::endian::native == std::endian::little);

namespace {

/// The most bytes one read of a counter brings in: small enough to stay in the
/// second-level cache with the tally, so the copy out of the page cache is cheap.
constexpr std::size_t kChunkBytes = std::size_t{1} << 17;
constexpr std::size_t kPage = 4096;

constexpr std::size_t kStorageBytes = kChunkBytes + imgio::kBufferBytes + kPage;

std::span<std::byte> aligned(std::byte* storage) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage);
  const std::size_t skip = (kPage - address % kPage) % kPage;
  return {storage + skip, kStorageBytes - kPage};
}

}  // namespace

std::int64_t OpenImage::window_bytes() const {
  const Geometry& g = geometry;
  if (g.lines <= 0) return 0;
  return ((g.lines - 1) * g.record_step + 1) * g.record_length;
}

void default_bounds(std::int32_t bits, std::int32_t& lower, std::int32_t& upper) {
  lower = 0;
  upper = bits == 8 ? 255 : histogram::kClasses;
}

bool open_image(const std::string& path, const StatRequest& req, OpenImage& out, std::string& error) {
  out.path = path;
  if (is_stream_name(path)) {
    error = "the standard input cannot be used here: an image is read by scanline number";
    return false;
  }
  if (const int e = out.file.open_read(path); e != 0) {
    error = "cannot open: " + errno_text(e) + (e == ESPIPE ? " (not a regular file)" : "");
    return false;
  }
  // The whole file is read in order, from its start: the kernel may read ahead as far as it likes.
  (void)::posix_fadvise(out.file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::array<std::byte, imgio::kHeaderBytes> block{};
  std::size_t got = 0;
  // First from the page cache alone: whether the file had to come from the device.
  const int cached = out.file.read_cached_at(0, block, got);
  out.cold = cached == EAGAIN;
  if ((cached != 0 || got < block.size()) && out.file.read_at(0, block, got) != 0) {
    error = "cannot read the header block";
    return false;
  }
  if (got < block.size()) {
    error = "shorter than the 512-byte header block: not an image";
    return false;
  }
  if (out.file.size(out.size) != 0) out.size = 0;
  imgio::Fcb& w = out.window;
  w.from_header(block);
  if (imgio::check_header(w) != imgio::WindowCheck::Ok) {
    error = "header outside what the suite reads (see imginfo " + path + ")";
    return false;
  }
  if (w(1) < 0 && !req.accept_failed) {
    error = failed_mark_reason(w(1));
    return false;
  }
  // The window answers into the header, corrected as DISKIO corrects them.
  const auto& a = req.window;
  if (imgio::apply_window(w, {a[0], a[1], a[2], a[3], a[4], a[5]}) != imgio::WindowCheck::Ok) {
    error = "a skip cannot be negative";
    return false;
  }
  out.lower = req.lower;
  out.upper = req.upper;
  if (!req.bounds_given) default_bounds(w(25), out.lower, out.upper);
  out.geometry = Geometry{w(14),
                          std::int64_t{w(7)} + 1,
                          std::max<std::int64_t>(w(3), 0),
                          w(12),
                          static_cast<std::size_t>(w(4) - 1) * static_cast<std::size_t>(w(25) / 8),
                          static_cast<std::size_t>(w(6)) + 1,
                          static_cast<std::size_t>(std::clamp(w(2), 0, imgio::kMaxPixels)),
                          w(25) == 16};
  return true;
}

std::string read_failure_text(const OpenImage& image, const ReadFailure& failure) {
  const std::int64_t scanline = image.window(5) + failure.line * image.geometry.record_step;
  return "cannot read scanline " + std::to_string(scanline) +
         (failure.error == EIO ? std::string(" (file cut short?)") : ": " + errno_text(failure.error));
}

/// Page-aligned: the kernel's copy out of the page cache is several times
/// slower into a buffer that is not.
struct ShareCounter::Buffers {
  // Written before they are read: left unset (default-initialised), so that
  // the making of a counter touches no page of them.
  std::unique_ptr<std::byte[]> storage{new std::byte[kStorageBytes]};
  std::span<std::byte> chunk = aligned(storage.get());
  std::array<std::byte, imgio::kMaxPixels> bytes;
  std::array<std::byte, std::size_t{2} * imgio::kMaxPixels> words;
};

ShareCounter::ShareCounter() : buffers_(new Buffers) {}

histogram::ClassTable& ShareCounter::classes() {
  if (!classes_) classes_ = std::make_unique<histogram::ClassTable>();
  return *classes_;
}
ShareCounter::~ShareCounter() = default;

void ShareCounter::count_record(const std::byte* record, const Geometry& g) {
  const std::byte* p = record + g.first_byte;
  if (!g.wide) {
    if (g.pixel_step == 1) {
      tally_.bytes.add(std::span(p, g.pixels));
      return;
    }
    for (std::size_t i = 0; i < g.pixels; ++i) buffers_->bytes[i] = p[i * g.pixel_step];
    tally_.bytes.add(std::span<const std::byte>(buffers_->bytes).first(g.pixels));
    return;
  }
  if (g.pixel_step == 1) {
    tally_.words.add(std::span(p, 2 * g.pixels));  // counted where the record lies
    return;
  }
  for (std::size_t i = 0; i < g.pixels; ++i) std::memcpy(&buffers_->words[2 * i], p + 2 * i * g.pixel_step, 2);
  tally_.words.add(std::span<const std::byte>(buffers_->words).first(2 * g.pixels));
}

bool ShareCounter::count(OpenImage& image, std::int64_t begin, std::int64_t end, ReadFailure& failure,
                         imgio::File* own) {
  this->begin(image);
  if (!add(image, begin, end, failure, own)) return false;
  this->end();
  return true;
}

bool ShareCounter::add(OpenImage& image, std::int64_t begin, std::int64_t end, ReadFailure& failure, imgio::File* own) {
  imgio::File& file = own != nullptr ? *own : image.file;
  const Geometry& g = image.geometry;
  const std::int64_t stride = g.record_step * g.record_length;
  const std::int64_t per_chunk =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(kChunkBytes) / std::max<std::int64_t>(stride, 1));
  const std::span<std::byte> chunk = buffers_->chunk;
  for (std::int64_t line = begin; line < end;) {
    const std::int64_t n = std::min(per_chunk, end - line);
    const std::int64_t record = g.first_record + line * g.record_step;
    const std::int64_t span = (n - 1) * stride + g.record_length;
    std::size_t got = 0;
    // A file cut short, even while it is read, ends in a short read here: the
    // lines past it are never counted.
    const int e = file.read_at((record - 1) * g.record_length, chunk.first(static_cast<std::size_t>(span)), got);
    const std::int64_t whole = e != 0 ? 0 : (static_cast<std::int64_t>(got) - g.record_length) / stride + 1;
    for (std::int64_t k = 0; k < std::min(n, std::max<std::int64_t>(whole, 0)); ++k)
      count_record(chunk.data() + k * stride, g);
    if (e != 0 || whole < n) {
      failure.error = e != 0 ? e : EIO;
      failure.line = line + std::max<std::int64_t>(whole, 0);
      return false;
    }
    line += n;
  }
  return true;
}

namespace {

/// The mapping of a negative lower bound under a range of fewer than 10000
/// values: class = v - lower + 1 (histogram's v + 1, moved so that the lower
/// bound is class 1), gray level = c + lower - 1. Written as the rescaled
/// form with S = T = 1, whose arithmetic is then exact.
histogram::Mapping shifted_mapping(std::int32_t lower, std::int32_t upper) {
  histogram::Mapping m;
  m.rescaled = true;
  m.s = 1.0f;
  m.o = static_cast<float>(1 - std::int64_t{lower});
  m.t = 1.0f;
  m.u = static_cast<float>(std::int64_t{lower} - 1);
  m.first = 1;
  m.last = static_cast<int>(std::int64_t{upper} - lower + 1);  // below 1 for reversed bounds: an empty range
  return m;
}

/// The mapping of a job as histogram makes it, or shifted for a negative
/// lower bound below the rescaled range sizes.
histogram::Mapping job_mapping(std::int32_t lower, std::int32_t upper) {
  const std::int64_t range = histogram::range_size(lower, upper);
  if (lower < 0 && range < histogram::kRescaledFrom) return shifted_mapping(lower, upper);
  auto [work_lower, work_upper] = histogram::working_bounds(lower, upper);
  return histogram::make_mapping(work_lower, work_upper, range, lower);
}

/// histogram's numerics after its reads (evaluate) over the window's counts.
histogram::JobResult evaluate_window(const OpenImage& image, WindowTally& tally, histogram::ClassTable& classes,
                                     std::int64_t tested) {
  histogram::JobResult job;
  job.map = job_mapping(image.lower, image.upper);
  job.counts = classify_window(tally, image.lower, image.upper, job.map, classes);
  job.stats = histogram::statistics(tested, job.counts, image.lower, image.upper, classes, job.map);
  job.first_of_interest = job.map.first;
  return job;
}

/// The spread over N: histogram's sums, (N sq - s s) / (N N) in single precision.
float population_variance(std::int64_t n, float class_sum, float class_square_sum) {
  if (n < 1) return 0.0f;
  const float fn = static_cast<float>(n);
  const float variance = (fn * class_square_sum - class_sum * class_sum) / (fn * fn);
  return variance > 0.0f ? variance : 0.0f;
}

void find_extremes(const WindowTally& counts, ImageStats& out) {
  for (int v = counts.first(); v <= counts.last(); ++v) {
    if (counts.count(v) == 0) continue;
    if (!out.min) out.min = v;
    out.max = v;
  }
}

/// The value below or at which `milli` thousandths of a percent of the pixels
/// used lie: the smallest in-range value v whose count of in-range values up
/// to v reaches ceil(milli x N / 100000) (at least one pixel). Needs N > 0.
std::int32_t percentile_value(const WindowTally& counts, std::int32_t lower, std::int32_t upper, std::int64_t used,
                              std::int32_t milli) {
  // Exact in 64 bits as milli x (N / 100000) + ceil(milli x (N % 100000) / 100000).
  const std::int64_t rank =
      std::max<std::int64_t>(1, milli * (used / 100000) + (milli * (used % 100000) + 99999) / 100000);
  std::int64_t below_or_at = 0;
  const int first = std::max(lower, counts.first());
  const int last = std::min(upper, counts.last());
  for (int v = first; v <= last; ++v) {
    below_or_at += static_cast<std::int64_t>(counts.count(v));
    if (below_or_at >= rank) return v;
  }
  return last;
}

}  // namespace

void finish_stats(const OpenImage& image, const StatRequest& req, WindowTally& tally, histogram::ClassTable& classes,
                  ImageStats& out) {
  out = ImageStats{};
  out.file = image.path;
  out.window = image.window;
  out.lower = image.lower;
  out.upper = image.upper;
  const imgio::Fcb& w = image.window;
  const std::int64_t tested = std::int64_t{w(2)} * w(3);
  out.job = evaluate_window(image, tally, classes, tested);
  histogram::group_and_find_mode(out.job, classes, req.frequency);

  // Every group as the chart visits it, with the cumulative percentage the chart shows.
  const histogram::JobResult& job = out.job;
  if (job.map.first <= job.map.last) {
    float cum = 0.0f;
    for (std::int64_t c = job.map.first; c <= job.map.last; c += job.frequency) {
      const int j = histogram::group_end(static_cast<int>(c), job.frequency, job.map.last);
      const std::int64_t n = classes(j);
      cum = job.stats.used > 0 ? histogram::add_percentage(cum, n, job.stats.used) : 0.0f;
      out.rows.push_back({job.map.label(j), n, cum, job.stats.used > 0 && histogram::chart_shows(cum)});
    }
  }
  // Only the class range is ever written: cleared, the table is all zero again.
  for (int c = std::max(job.map.first, 1); c <= std::min(job.map.last, histogram::kTableClasses); ++c) classes(c) = 0;

  // The figures histogram does not print, from the same exact counts.
  const WindowTally& counts = tally;
  find_extremes(counts, out);
  out.population = req.population;
  out.variance = job.stats.variance;
  if (req.population)
    out.variance = population_variance(job.stats.used, job.stats.class_sum, job.stats.class_square_sum);
  out.deviation = req.population ? std::sqrt(out.variance) : job.stats.deviation;
  out.requested_percentiles = req.percentiles.size();
  if (job.stats.used > 0)
    for (const std::int32_t milli : req.percentiles)
      out.percentiles.push_back({milli, percentile_value(counts, image.lower, image.upper, job.stats.used, milli)});
}

}  // namespace tools
