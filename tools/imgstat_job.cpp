#include "imgstat_job.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "cli.hpp"
#include "imgio/diskio.hpp"
#include "imgio/file.hpp"
#include "imgio/imagefile.hpp"

namespace tools {

// 16-bit pixels are taken from the records by a copy of their bytes.
static_assert(std::endian::native == std::endian::little);

namespace {

/// The most bytes one read of a worker brings in: small enough to stay in the
/// second-level cache with the tally, so the copy out of the page cache is cheap.
constexpr std::size_t kChunkBytes = std::size_t{1} << 17;
constexpr std::size_t kPage = 4096;
/// Windows of fewer scanlines than this per thread are not worth a thread.
constexpr std::int64_t kLinesPerThread = 256;

}  // namespace

/// Where the window's scanlines and pixels lie in the file.
struct StatEngine::Geometry {
  std::int64_t first_record;   // FCB(14) after the open
  std::int64_t record_step;    // FCB(7) + 1
  std::int64_t lines;          // FCB(3)
  std::int64_t record_length;  // FCB(12)
  std::size_t first_byte;      // (FCB(4) - 1) x bytes per pixel
  std::size_t pixel_step;      // FCB(6) + 1
  std::size_t pixels;          // FCB(2)
  bool wide;                   // 16-bit pixels
};

namespace {

std::span<std::byte> aligned(std::vector<std::byte>& storage) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
  const std::size_t skip = (kPage - address % kPage) % kPage;
  return std::span(storage).subspan(skip, storage.size() - kPage);
}

}  // namespace

/// One thread's share: its own file, its own tally, its own buffers.
struct StatEngine::Worker {
  histogram::ValueTally tally;
  // Page-aligned: the kernel's copy out of the page cache is several times
  // slower into a buffer that is not.
  std::vector<std::byte> storage = std::vector<std::byte>(kChunkBytes + imgio::kBufferBytes + kPage);
  std::span<std::byte> chunk = aligned(storage);
  std::array<std::byte, imgio::kMaxPixels> bytes{};
  std::array<std::int16_t, imgio::kMaxPixels> words{};
  int error = 0;                 // errno of a failed open or read
  std::int64_t failed_line = 0;  // the scanline that could not be read whole

  void count_record(const std::byte* record, const Geometry& g) {
    const std::byte* p = record + g.first_byte;
    if (!g.wide) {
      if (g.pixel_step == 1) {
        tally.add_line8(std::span(p, g.pixels));
        return;
      }
      for (std::size_t i = 0; i < g.pixels; ++i) bytes[i] = p[i * g.pixel_step];
      tally.add_line8(std::span<const std::byte>(bytes).first(g.pixels));
      return;
    }
    if (g.pixel_step == 1) {
      tally.add_line16(std::span(p, 2 * g.pixels));  // counted where the record lies
      return;
    }
    for (std::size_t i = 0; i < g.pixels; ++i) std::memcpy(&words[i], p + 2 * i * g.pixel_step, 2);
    tally.add_line16(std::span<const std::int16_t>(words).first(g.pixels));
  }

  /// Counts the window's lines [begin, end).
  void run(const std::string& path, const Geometry& g, std::int64_t begin, std::int64_t end) {
    tally.clear();
    error = 0;
    imgio::File file;
    if (int e = file.open_read(path); e != 0) {
      error = e;
      failed_line = begin;
      return;
    }
    const std::int64_t stride = g.record_step * g.record_length;
    const std::int64_t per_chunk =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(kChunkBytes) / std::max<std::int64_t>(stride, 1));
    for (std::int64_t line = begin; line < end;) {
      const std::int64_t n = std::min(per_chunk, end - line);
      const std::int64_t record = g.first_record + line * g.record_step;
      const std::int64_t span = (n - 1) * stride + g.record_length;
      std::size_t got = 0;
      const int e = file.read_at((record - 1) * g.record_length, chunk.first(static_cast<std::size_t>(span)), got);
      const std::int64_t whole = e != 0 ? 0 : (static_cast<std::int64_t>(got) - g.record_length) / stride + 1;
      for (std::int64_t k = 0; k < std::min(n, std::max<std::int64_t>(whole, 0)); ++k)
        count_record(chunk.data() + k * stride, g);
      if (e != 0 || whole < n) {
        error = e != 0 ? e : EIO;
        failed_line = line + std::max<std::int64_t>(whole, 0);
        return;
      }
      line += n;
    }
    tally.fold();
  }
};

StatEngine::StatEngine() : tables_(std::make_unique<histogram::HistTables>()) {}
StatEngine::~StatEngine() = default;

void default_bounds(std::int32_t bits, std::int32_t& lower, std::int32_t& upper) {
  lower = 0;
  upper = bits == 8 ? 255 : histogram::kClasses;
}

namespace {

/// The first scanline (counted in the window) of share `t` of `threads`.
std::int64_t share_begin(std::int64_t lines, unsigned t, unsigned threads) { return lines * t / threads; }

}  // namespace

void StatEngine::count_shares(const std::string& path, const Geometry& g, unsigned threads) {
  if (workers_.size() < threads) workers_.resize(threads);
  // Each worker's tables are made (and first touched) on its own thread. A
  // thread that cannot have them (out of memory) leaves its worker null, and
  // a thread that cannot be started (a process or memory limit) is not waited
  // for: merge_shares counts either share on this thread, by a worker that
  // exists, so a tight memory limit costs time, not the run.
  auto share = [this, &path, &g, threads](unsigned t) noexcept {
    try {
      if (!workers_[t]) workers_[t] = std::make_unique<Worker>();
      workers_[t]->run(path, g, share_begin(g.lines, t, threads), share_begin(g.lines, t + 1, threads));
    } catch (const std::bad_alloc&) {
      workers_[t].reset();
    }
  };
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t + 1 < threads; ++t) {
    try {
      pool.emplace_back(share, t);
    } catch (const std::system_error&) {
      workers_[t].reset();
    }
  }
  share(threads - 1);
}

bool StatEngine::merge_shares(const std::string& path, const Geometry& g, unsigned threads, std::int32_t first_line) {
  histogram::HistTables& tables = *tables_;
  tables.tally.clear();
  tables.classes.clear();
  const auto merge = [&](const Worker& worker) {
    if (worker.error != 0) {
      const std::int64_t scanline = first_line + worker.failed_line * g.record_step;
      complain(path + ": cannot read scanline " + std::to_string(scanline) +
               (worker.error == EIO ? std::string(" (file cut short?)") : ": " + errno_text(worker.error)));
      return false;
    }
    tables.tally.merge(worker.tally);
    return true;
  };
  Worker* spare = nullptr;
  for (unsigned t = 0; t < threads; ++t) {
    if (!workers_[t]) continue;
    if (!merge(*workers_[t])) return false;
    spare = workers_[t].get();
  }
  for (unsigned t = 0; t < threads; ++t) {
    if (workers_[t]) continue;
    if (spare == nullptr) {
      workers_[t] = std::make_unique<Worker>();  // out of memory here ends the run
      spare = workers_[t].get();
    }
    spare->run(path, g, share_begin(g.lines, t, threads), share_begin(g.lines, t + 1, threads));
    if (!merge(*spare)) return false;
  }
  return true;
}

bool StatEngine::measure(const std::string& path, const StatRequest& req, ImageStats& out) {
  out = ImageStats{};
  out.file = path;
  imgio::ImageFile image;
  if (!open_readable(image, path, req.accept_failed ? FailedMark::Accept : FailedMark::Refuse)) return false;

  // The window answers into the header, corrected as DISKIO corrects them.
  imgio::Fcb& w = out.window;
  w = image.fcb();
  w(5) = req.window[0];
  w(16) = req.window[1];
  w(7) = req.window[2];
  w(4) = req.window[3];
  w(15) = req.window[4];
  w(6) = req.window[5];
  imgio::correct_window(w);
  if (imgio::derive_window(w) != imgio::WindowCheck::Ok) {
    complain(path + ": a skip cannot be negative");
    return false;
  }
  out.lower = req.lower;
  out.upper = req.upper;
  if (!req.bounds_given) default_bounds(w(25), out.lower, out.upper);

  const Geometry g{w(14),
                   std::int64_t{w(7)} + 1,
                   std::max<std::int64_t>(w(3), 0),
                   w(12),
                   static_cast<std::size_t>(w(4) - 1) * static_cast<std::size_t>(w(25) / 8),
                   static_cast<std::size_t>(w(6)) + 1,
                   static_cast<std::size_t>(std::clamp(w(2), 0, imgio::kMaxPixels)),
                   w(25) == 16};

  // Disjoint ranges of scanlines, one per thread, each counted into its own tally.
  unsigned threads = req.threads != 0 ? req.threads : std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<unsigned>(
      std::clamp<std::int64_t>(std::min<std::int64_t>(threads, g.lines / kLinesPerThread), 1, threads));
  count_shares(path, g, threads);
  if (!merge_shares(path, g, threads, w(5))) return false;
  histogram::HistTables& tables = *tables_;

  // The numerics of HISTPASS, after its reads.
  const std::int64_t tested = std::int64_t{w(2)} * w(3);
  auto [work_lower, work_upper] = histogram::working_bounds(out.lower, out.upper);
  out.job = histogram::evaluate(work_lower, work_upper, tables, histogram::range_size(out.lower, out.upper), out.lower,
                                out.upper, tested);
  histogram::group_and_find_mode(out.job, tables.classes, req.frequency);

  // Every group as the chart visits it, with the cumulative percentage the chart shows.
  const histogram::JobResult& job = out.job;
  if (job.map.first <= job.map.last) {
    float cum = 0.0f;
    for (std::int64_t c = job.map.first; c <= job.map.last; c += job.frequency) {
      const int j = histogram::group_end(static_cast<int>(c), job.frequency, job.map.last);
      const std::int64_t n = tables.classes(j);
      cum = job.stats.used > 0 ? histogram::add_percentage(cum, n, job.stats.used) : 0.0f;
      out.rows.push_back({job.map.label(j), n, cum, job.stats.used > 0 && histogram::chart_shows(cum)});
    }
  }
  return true;
}

}  // namespace tools
