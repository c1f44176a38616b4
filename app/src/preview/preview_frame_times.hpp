#pragma once
// When each new preview frame reached the UI thread, kept for the benchmarks
// that hold playback against wall-clock time: a fixed ring of the latest
// arrivals (steady clock, the frame's timeline time) and the lateness they
// show.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace ve::app {

struct PreviewFrameArrival {
  std::int64_t wall_ns = 0;  // steady clock when the UI thread took the frame
  double frame_time = 0.0;   // the frame's timeline time, seconds
  // The playhead the frame was taken for, seconds; NaN when not known.
  double playhead = std::numeric_limits<double>::quiet_NaN();

  // Taken while the playhead had not reached it yet: the player had no frame
  // whose time had come and showed the next one.
  bool shown_early() const { return frame_time > playhead + 0.0005; }
};

class PreviewFrameTimes {
 public:
  // Over 30 s at 30 fps: a benchmark's whole run fits between two reads.
  static constexpr std::size_t kCapacity = 1024;

  void record(std::int64_t wall_ns, double frame_time, double playhead) {
    ring_[count_ % kCapacity] = {wall_ns, frame_time, playhead};
    ++count_;
  }
  std::uint64_t recorded() const { return count_; }
  // The arrivals still held, oldest first.
  std::vector<PreviewFrameArrival> latest() const {
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(count_, kCapacity));
    std::vector<PreviewFrameArrival> out;
    out.reserve(held);
    for (std::uint64_t i = count_ - held; i < count_; ++i) out.push_back(ring_[i % kCapacity]);
    return out;
  }

 private:
  std::array<PreviewFrameArrival, kCapacity> ring_{};
  std::uint64_t count_ = 0;
};

struct PlaybackLateness {
  std::size_t frames = 0;
  double max_late_ms = 0.0;
  std::size_t later_than_period = 0;
};

// Each frame is due when real time has gone on from the run's best arrival as
// far as the timeline has: due = frame_time + the smallest (arrival -
// frame_time) of the run. The pipeline's constant delay is then on time, and
// what counts as late is a stall or a clock falling behind. A frame whose time
// goes back (a seek, a rewind) starts a new run. A frame shown before the
// playhead reached it is not late, and it sets no pace: taken as the run's
// best, its head start would make every frame of the run look that much late.
inline PlaybackLateness playback_lateness(std::span<const PreviewFrameArrival> arrivals, double period_s) {
  PlaybackLateness out;
  out.frames = arrivals.size();
  auto offset = [](const PreviewFrameArrival& a) { return static_cast<double>(a.wall_ns) / 1e9 - a.frame_time; };
  std::size_t begin = 0;
  while (begin < arrivals.size()) {
    std::size_t end = begin + 1;
    while (end < arrivals.size() && arrivals[end].frame_time >= arrivals[end - 1].frame_time) ++end;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = begin; i < end; ++i)
      if (!arrivals[i].shown_early()) best = std::min(best, offset(arrivals[i]));
    for (std::size_t i = begin; i < end && std::isfinite(best); ++i) {
      if (arrivals[i].shown_early()) continue;
      const double late = offset(arrivals[i]) - best;
      out.max_late_ms = std::max(out.max_late_ms, late * 1e3);
      if (late > period_s) ++out.later_than_period;
    }
    begin = end;
  }
  return out;
}

}  // namespace ve::app
