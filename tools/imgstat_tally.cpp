/*
 * Pixels are first counted into lanes and moved into 64-bit totals before a lane entry could pass
 * the 32-bit limit. Each tally is cleared, then fed by add(). ByteTally must be folded before its
 * counts are read or merged, while WordTally sums lane and total on every read. WindowTally
 * chooses between the two by the flag its last clear() set.
 */
#include "imgstat_tally.hpp"

#include <algorithm>
#include <limits>

namespace tools {

void ByteTally::clear() {
  for (auto& lane : lane_) lane.fill(0);
  total_.fill(0);
  pending_ = 0;
}

void ByteTally::add(std::span<const std::byte> pixels) {
  // A lane entry can gain at most every pixel counted since the last fold.
  if (pending_ + pixels.size() > std::numeric_limits<std::uint32_t>::max()) fold();
  pending_ += pixels.size();
  histogram::count_bytes(pixels, lane_);
}

void ByteTally::fold() {
  for (auto& lane : lane_) {
    for (std::size_t v = 0; v < lane.size(); ++v) total_[v] += lane[v];
    lane.fill(0);
  }
  pending_ = 0;
}

void ByteTally::merge(const ByteTally& other, std::size_t slice, std::size_t slices) {
  const std::size_t n = total_.size();
  // Neighbouring slices share a bound, so none overlap and no value is missed: 3 slices of 256
  // values start at 0, 85 and 170, and the last ends at 256.
  for (std::size_t v = n * slice / slices; v < n * (slice + 1) / slices; ++v) total_[v] += other.total_[v];
}

namespace {

constexpr std::size_t kWords = 65536;

}  // namespace

void WordTally::clear() {
  // A lane with nothing pending is still all zero, so the 65536 writes are saved. add() relies on
  // the lane made here.
  if (!lane_)
    lane_ = std::make_unique<std::uint32_t[]>(kWords);  // zero
  else if (pending_ > 0)
    std::fill_n(lane_.get(), kWords, 0u);
  if (total_) std::fill_n(total_.get(), kWords, std::uint64_t{0});
  pending_ = 0;
}

void WordTally::fold() {
  if (!total_) total_ = std::make_unique<std::uint64_t[]>(kWords);
  for (std::size_t v = 0; v < kWords; ++v) total_[v] += lane_[v];
  std::fill_n(lane_.get(), kWords, 0u);
  pending_ = 0;
}

void WordTally::add(std::span<const std::byte> pixels) {
  const std::size_t n = pixels.size() / 2;
  // A lane entry can gain at most every pixel counted since the lane was empty.
  if (pending_ + n > std::numeric_limits<std::uint32_t>::max()) fold();
  pending_ += n;
  histogram::count_words(pixels, lane_.get());
}

// Once both tables exist a further call changes nothing, so merge() can repeat it from several
// threads.
void WordTally::prepare_merge() {
  if (!lane_) clear();
  if (!total_) total_ = std::make_unique<std::uint64_t[]>(kWords);
}

void WordTally::merge(const WordTally& other, std::size_t slice, std::size_t slices) {
  prepare_merge();
  // The other tally may still hold counts in its lane; this tally's own lane is left as it is.
  for (std::size_t v = kWords * slice / slices; v < kWords * (slice + 1) / slices; ++v)
    total_[v] += other.lane_[v] + (other.total_ ? other.total_[v] : 0);
}

void WindowTally::clear(bool wide_pixels) {
  wide = wide_pixels;
  if (wide)
    words.clear();
  else
    bytes.clear();
}

void WindowTally::fold() {
  // 16-bit counts need no fold, since WordTally::count() adds the lane itself.
  if (!wide) bytes.fold();
}

void WindowTally::merge(const WindowTally& other, std::size_t slice, std::size_t slices) {
  if (wide)
    words.merge(other.words, slice, slices);
  else
    bytes.merge(other.bytes, slice, slices);
}

histogram::Counts classify_window(const WindowTally& tally, std::int32_t lower, std::int32_t upper,
                                  const histogram::Mapping& map, histogram::ClassTable& classes) {
  // As classify() sorts the values of its tally, over the values the window's pixels can have.
  return histogram::classify_range(tally, tally.first(), tally.last(), lower, upper, map, classes);
}

}  // namespace tools
