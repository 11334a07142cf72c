/*
 * Carries one histogram job from pixels to report block. HISTPASS counts the window's lines into
 * the tally, evaluate turns the tally into classes and statistics, group_and_find_mode merges the
 * classes, and write_block prints the result. The order is fixed: the statistics need the
 * ungrouped classes, which grouping then overwrites in the same table.
 */
#include "histpass.hpp"

#include <algorithm>
#include <span>

#include "imgio/diskio.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

namespace histogram {

using imgio::Chars;
using imgio::kReport;

// The class table must be empty on entry, since classify adds to it. The mapping comes first
// because classify needs it; under the direct mapping it also raises both working bounds by one,
// so 0 and 255 become 1 and 256, and value 255 lands in class 256.
JobResult evaluate(std::int32_t& work_lower, std::int32_t& work_upper, HistTables& tables, std::int64_t range,
                   std::int32_t lower, std::int32_t upper, std::int64_t tested) {
  JobResult job;
  job.map = make_mapping(work_lower, work_upper, range, lower);
  // classify reads the 64-bit totals alone, so counts still in the lanes would be missed without
  // this.
  tables.tally.fold();
  job.counts = classify(tables.tally, lower, upper, job.map, tables.classes);
  job.stats = statistics(tested, job.counts, lower, upper, tables.classes, job.map);
  job.first_of_interest = job.map.first;
  return job;
}

// Runs once per evaluated job: a second call would add the group totals up again. With classes 1
// to 256 and k = 10, class 10 takes the first total, class 256 that of the last six classes, and
// the mode search starts at 10.
void group_and_find_mode(JobResult& job, ClassTable& classes, std::int32_t k) {
  job.frequency = effective_frequency(k);
  job.first_of_interest = group_classes(classes, job.map.first, job.map.last, job.frequency);
  job.mode = find_mode(classes, job.first_of_interest, job.map.last);
}

// Needs N or n followed by three blanks; run_histogram reads with format A1 into a blank-filled
// array, so a typed NO also ends the run.
bool ends_run(const std::array<char, 4>& answer) {
  const bool blanks = answer[1] == ' ' && answer[2] == ' ' && answer[3] == ' ';
  return blanks && (answer[0] == 'N' || answer[0] == 'n');
}

namespace {

std::string_view view(std::span<const char> text) { return {text.data(), text.size()}; }

void write_block(const JobResult& job, const ClassTable& classes, const imgio::Fcb& fcb, std::int32_t lower,
                 std::int32_t upper, const Title& title) {
  imgio::DateText date{};
  imgio::DateText time{};
  imgio::DATESTR(date);
  imgio::TIMESTR(time);
  imgio::write(kReport, "(1X,60A1,/,1X,3A4,' ',3A4)", Chars<60, 1>{view(title)}, Chars<3, 4>{view(date)},
               Chars<3, 4>{view(time)});
  // The bounds printed are those entered, not the working ones. The mode is kept as a class, so
  // label() turns it back into a gray level: class 256 prints as 255 under the direct mapping.
  imgio::write(kReport,
               "(/,/,' START LINE',I4,'; START PIXEL',I4,'; NO. LINES',I4,'; NO. PIXEL',I4,/,"
               "1X,'LINE SKIP',I5,'; PIXEL SKIP',I5,/,/,"
               "1X,'MIN GRAY LEVEL',I6,'; MAX GRAY LEVEL',I6,'; MEAN GRAY LEVEL',F8.1,/,"
               "1X,'MODE:  GRAY LEVEL',I6,' OCCURS',F13.0,' TIMES',/,"
               "1X,'TOTAL PIXELS TESTED',5X,F15.0,/,"
               "1X,'LOW PIXELS',I7,'; HIGH PIXELS',I7,/,"
               "1X,'PIXELS USED IN HISTOGRAM',F15.0,/)",
               fcb(5), fcb(4), fcb(3), fcb(2), fcb(7), fcb(6), lower, upper,
               static_cast<double>(without_negative_zero(job.stats.mean, 1)), job.map.label(job.mode.cls),
               static_cast<double>(job.mode.count), static_cast<double>(job.stats.tested), job.counts.below,
               job.counts.above, static_cast<double>(job.stats.used));
  imgio::write(kReport, "(1X,'VARIANCE ',F10.3,' STANDARD DEVIATION ',F10.3)", static_cast<double>(job.stats.variance),
               static_cast<double>(job.stats.deviation));
  imgio::write(kReport,
               "(/,/,1X,'FREQUENCY HISTOGRAM-NORMALIZED TO 50',/,/,"
               "1X,'GRAYL',3X,'FREQ',3X,'CUM%',1X,'0',8X,'20',8X,'40',8X,'60',8X,'80',7X,'100',/)");
  imgio::write(kReport, "(21X,51A1)", Chars<kBarWidth, 1>{view(kAxis)});
  // (A1,I7,F7.0,F6.1,51A1): the 51 bar characters go out as one A51 item of
  // the same 51 characters (the same bytes, one item instead of 51: a chart
  // can have 10000 lines).
  static constexpr imgio::WriteLayout<std::string_view, int, double, double, Chars<1, kBarWidth>> kChartLine{
      "(A1,I7,F7.0,F6.1,A51)"};
  chart_lines(job, classes, [](const ChartLine& line) {
    imgio::write(kReport, kChartLine, std::string_view("*"), line.gray_level, static_cast<double>(line.count),
                 static_cast<double>(line.cumulative), Chars<1, kBarWidth>{view(line.bar)});
  });
}

// Counts the window's lines: false at the end of the window before the last
// line; a failed read stops the run through EXIT(3).
template <bool kEightBit>
bool count_lines(ValueTally& tally, imgio::ScanBuffer bytes, imgio::Fcb& fcb, std::int32_t lines, std::size_t used) {
  for (std::int32_t line = 1; line <= lines; ++line) {
    const std::span<const std::byte> pixels = imgio::DISKIO_view(kImageUnit, bytes, fcb, used);
    // The status is tested before the pixels are used, so a line that was not read never enters
    // the tally.
    if (fcb(1) != imgio::kRead) [[unlikely]] {
      if (fcb(1) == imgio::kEndOfWindow) return false;
      imgio::EXIT(3);
    }
    if constexpr (kEightBit) {
      tally.add_line8(pixels);
    } else {
      tally.add_line16(pixels);
    }
  }
  return true;
}

}  // namespace

void HISTPASS(std::int32_t& work_lower, std::int32_t& work_upper, HistTables& tables, std::int64_t range,
              std::int32_t lower, std::int32_t upper, ScanLine& buffer, imgio::Fcb& fcb, const Title& title) {
  tables.tally.clear();
  const auto bytes = std::as_writable_bytes(std::span(buffer));
  const std::int32_t lines = fcb(3);
  const bool eight_bit = fcb(25) == 8;
  // The window's pixels are all a line is read for: DISKIO hands them over
  // where they lie. An 8-bit line is counted from its bytes, what UNPACK8
  // would widen them to.
  const auto n = static_cast<std::size_t>(std::clamp(fcb(2), 0, imgio::kMaxPixels));
  const bool complete = eight_bit ? count_lines<true>(tables.tally, bytes, fcb, lines, n)
                                  : count_lines<false>(tables.tally, bytes, fcb, lines, 2 * n);
  // A window that ends early gets no class frequency question and no report block.
  if (!complete) return;
  // Widened before multiplying, because 8192 pixels by 262144 lines is already 2^31, one past the
  // 32-bit limit.
  const std::int64_t tested = static_cast<std::int64_t>(fcb(2)) * fcb(3);
  JobResult job = evaluate(work_lower, work_upper, tables, range, lower, upper, tested);

  std::int32_t k = 1;
  imgio::write(imgio::kScreen, "(1X,'ENTER CLASS FREQUENCY   ')");
  imgio::read_free(imgio::kKeyboard, k);
  group_and_find_mode(job, tables.classes, k);
  write_block(job, tables.classes, fcb, lower, upper, title);
}

}  // namespace histogram
