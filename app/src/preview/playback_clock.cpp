// The playback clock, run by the event pump while playing: the playhead
// follows the player (the engine's position, the single-file player of the
// clip under the playhead, else the wall clock), the player's sources follow
// the clips under the playhead, and the end of the sequence stops playback.
#include <algorithm>

#include "preview/preview_area.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace rules = codec::preview_sync;

double sequence_end(const core::Sequence& sequence) {
  double end = 0.0;
  for (const auto& c : sequence.video_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
  for (const auto& c : sequence.audio_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
  for (const auto& c : sequence.text_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
  return end;
}

void PreviewArea::advance_playback_clock() {
  const core::Project& open = project();
  const core::Sequence* sequence = rules::active_sequence(open);
  const auto now = links_.clock();

  std::optional<double> elapsed;
  if (last_tick) elapsed = std::chrono::duration<double>(now - *last_tick).count();
  playhead = player->clock_playhead(sequence, playhead, elapsed);
  last_tick = now;
  const double t = playhead;
  if (!sequence) return;

  player->follow(open, *sequence, t);

  const double end = sequence_end(*sequence);
  if (end > 0.0 && playhead >= end) {
    playhead = 0.0;
    pause_playback();
  }
}

}  // namespace ve::app
