// HISTPASS: one histogram job's pass over the window, its statistics and
// its block in the report GRAYTABL.OUT.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "histnum.hpp"
#include "imgio/fcb.hpp"

namespace histogram {

/// Stream number of the input image.
inline constexpr std::int32_t kImageUnit = 10;
/// The program's title in the run log (8 trailing blanks).
inline constexpr std::string_view kLogTitle = "!!!!! HISTOGRAM !!!!!        ";

using ScanLine = std::array<std::int16_t, imgio::kMaxPixels>;
using Title = std::array<char, 60>;

/// Reads the FCB(3) lines of the window through DISKIO operation 9 and
/// counts them (8-bit lines from their bytes, as UNPACK8 would widen them); computes the mean, variance
/// and standard deviation; asks for the class frequency; groups the classes,
/// finds the mode and appends the job's block to the report (stream 3).
/// The end of the window before the last line returns at once, with nothing
/// asked or written; a failed read stops the run through EXIT(3).
/// The working bounds and the class table are changed; the caller uses
/// neither afterwards.
void HISTPASS(std::int32_t& work_lower, std::int32_t& work_upper, HistTables& tables, std::int64_t range,
              std::int32_t lower, std::int32_t upper, ScanLine& buffer, imgio::Fcb& fcb, const Title& title);

/// Everything the report block shows, worked out from a filled tally.
struct JobResult {
  Mapping map;
  Counts counts;
  Stats stats;
  int first_of_interest = 1;  // F'
  std::int32_t frequency = 1;
  Mode mode;
};

/// The part of the pass after the reads: classes, totals and spread (before
/// the class frequency is known).
JobResult evaluate(std::int32_t& work_lower, std::int32_t& work_upper, HistTables& tables, std::int64_t range,
                   std::int32_t lower, std::int32_t upper, std::int64_t tested);
/// Groups by class frequency k and finds the mode.
void group_and_find_mode(JobResult& job, ClassTable& classes, std::int32_t k);

/// One chart line, as (A1,I7,F7.0,F6.1,51A1) lays it out.
struct ChartLine {
  int gray_level;
  std::int64_t count;
  float cumulative;
  std::array<char, kBarWidth> bar;
};
/// Calls `emit` for every chart line of the job, in ascending order.
template <typename Emit>
void chart_lines(const JobResult& job, const ClassTable& classes, Emit&& emit) {
  if (job.stats.used == 0 || job.map.first > job.map.last) return;
  float cum = 0.0f;
  ChartLine line{};
  for (std::int64_t g = job.map.first; g <= job.map.last; g += job.frequency) {
    const int j = group_end(static_cast<int>(g), job.frequency, job.map.last);
    const std::int64_t n = classes(j);
    fill_bar(line.bar, bar_length(n, job.mode.count));
    cum = add_percentage(cum, n, job.stats.used);
    if (chart_shows(cum)) {
      line.gray_level = job.map.label(j);
      line.count = n;
      line.cumulative = cum;
      emit(line);
    }
  }
}

/// True for an answer to PROCESS ANOTHER FILE that ends the run: "N" or "n"
/// followed by blanks.
bool ends_run(const std::array<char, 4>& answer);

}  // namespace histogram
