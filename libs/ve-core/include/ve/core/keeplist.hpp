#pragma once
// The parts of a clip's source that are played, from its keep ranges.

#include <span>
#include <vector>

#include "ve/core/timeline.hpp"

namespace ve::core::keeplist {

// The played segments, sorted by start, non-overlapping and inside
// [source_in, source_out]: keep ranges clipped to the source range, sorted,
// and joined where the gap between two is at most 0.000001 s. No keep range,
// or none that overlaps the source range, plays the whole range; an empty or
// reversed source range plays nothing.
std::vector<KeepRange> played_segments(std::span<const KeepRange> keep_ranges, double source_in, double source_out);

// Total length of the played segments in seconds; -0.0 when nothing plays.
double played_len(std::span<const KeepRange> keep_ranges, double source_in, double source_out);

}  // namespace ve::core::keeplist
