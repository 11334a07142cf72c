#include "imgstat_tally.hpp"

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
  std::uint32_t* l0 = lane_[0].data();
  std::uint32_t* l1 = lane_[1].data();
  std::uint32_t* l2 = lane_[2].data();
  std::uint32_t* l3 = lane_[3].data();
  const std::byte* p = pixels.data();
  const std::size_t n = pixels.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++l0[std::to_integer<std::uint8_t>(p[i])];
    ++l1[std::to_integer<std::uint8_t>(p[i + 1])];
    ++l2[std::to_integer<std::uint8_t>(p[i + 2])];
    ++l3[std::to_integer<std::uint8_t>(p[i + 3])];
  }
  for (; i < n; ++i) ++l0[std::to_integer<std::uint8_t>(p[i])];
}

void ByteTally::fold() {
  for (auto& lane : lane_) {
    for (std::size_t v = 0; v < lane.size(); ++v) total_[v] += lane[v];
    lane.fill(0);
  }
  pending_ = 0;
}

void ByteTally::merge(const ByteTally& other) {
  for (std::size_t v = 0; v < total_.size(); ++v) total_[v] += other.total_[v];
}

void WindowTally::clear(bool wide_pixels) {
  wide = wide_pixels;
  if (!wide) {
    bytes.clear();
    return;
  }
  if (!words) words = std::make_unique<histogram::HistTables>();
  words->tally.clear();
}

void WindowTally::fold() {
  if (wide)
    words->tally.fold();
  else
    bytes.fold();
}

void WindowTally::merge(const WindowTally& other) {
  if (wide)
    words->tally.merge(other.words->tally);
  else
    bytes.merge(other.bytes);
}

histogram::Counts classify_bytes(const ByteTally& tally, std::int32_t lower, std::int32_t upper,
                                 const histogram::Mapping& map, histogram::ClassTable& classes) {
  // As classify() sorts the values of its tally, over the 256 byte values.
  histogram::Counts k;
  for (int v = 0; v <= 255; ++v) {
    const auto n = static_cast<std::int64_t>(tally.count(v));
    if (n == 0) continue;
    const bool low = v < lower;
    const bool high = v > upper;
    if (low) k.below += n;
    if (high) k.above += n;
    if (!low && !high) {
      k.value_sum += static_cast<std::int64_t>(v) * n;
      classes(map.class_of(v)) += n;
    }
  }
  return k;
}

}  // namespace tools
