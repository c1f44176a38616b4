/*
 * Works out which parts of a clip's source range are played, given a list of ranges to keep, and
 * how long they last together. The length is summed over the joined segments, so overlapping
 * ranges count once.
 */
#include "ve/core/keeplist.hpp"

#include <algorithm>
#include <cmath>

namespace ve::core::keeplist {

namespace {
constexpr double join_gap = 0.000001;
}

std::vector<KeepRange> played_segments(std::span<const KeepRange> keep_ranges, double source_in, double source_out) {
  if (source_out <= source_in) return {};
  if (keep_ranges.empty()) return {{source_in, source_out}};

  std::vector<KeepRange> kept;
  kept.reserve(keep_ranges.size());
  for (const auto& [start, end] : keep_ranges) {
    // fmax/fmin take the other operand when one is NaN.
    const double s = std::fmax(start, source_in);
    const double e = std::fmin(end, source_out);
    if (e > s) kept.emplace_back(s, e);
  }
  // Ranges that all miss the source range play the whole clip rather than nothing.
  if (kept.empty()) return {{source_in, source_out}};

  // The join below compares each range only with the last one joined, which works only in order of
  // start.
  std::stable_sort(kept.begin(), kept.end(), [](const KeepRange& a, const KeepRange& b) { return a.first < b.first; });

  std::vector<KeepRange> joined;
  joined.reserve(kept.size());
  joined.push_back(kept.front());
  for (std::size_t i = 1; i < kept.size(); ++i) {
    KeepRange& last = joined.back();
    // Keeping (5,8), (0,3) and (2.5,4) of source 1 to 7 gives (1,4) and (5,7), 5 seconds in all.
    // The larger end is taken because a range may lie wholly inside the one before it.
    if (kept[i].first <= last.second + join_gap)
      last.second = std::fmax(last.second, kept[i].second);
    else
      joined.push_back(kept[i]);
  }
  return joined;
}

double played_len(std::span<const KeepRange> keep_ranges, double source_in, double source_out) {
  double total = -0.0;
  for (const auto& [start, end] : played_segments(keep_ranges, source_in, source_out))
    total += std::fmax(end - start, 0.0);
  return total;
}

}  // namespace ve::core::keeplist
