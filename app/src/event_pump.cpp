// The event pump: the one place where the workers' results reach the editor,
// once per frame on the UI thread. Every step drains its channel to empty and
// handles each message completely before taking the next.
#include "event_pump.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"
#include "ve/core/keeplist.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace rules = codec::preview_sync;
using namespace std::chrono_literals;

namespace {

auto& log() {
  static auto l = base::logger("ve_app");
  return l;
}

core::VideoClip* find_video_clip(core::Sequence& sequence, const core::Id& id) {
  for (auto& clip : sequence.video_clips)
    if (clip.id == id) return &clip;
  return nullptr;
}

core::AudioClip* find_audio_clip(core::Sequence& sequence, const core::Id& id) {
  for (auto& clip : sequence.audio_clips)
    if (clip.id == id) return &clip;
  return nullptr;
}

core::Sequence* active_sequence(core::Project& project) {
  if (project.active_sequence_index >= project.sequences.size()) return nullptr;
  return &project.sequences[project.active_sequence_index];
}

}  // namespace

std::optional<std::uint64_t> rgba_byte_count(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * 4;
  if (bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

bool rgba_bytes_match(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  const auto expected = rgba_byte_count(width, height);
  return expected && *expected == bytes;
}

std::string import_display_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return path.string();
  return name.string();
}

std::vector<core::KeepRange> clip_spans(std::span<const core::KeepRange> spans, double source_in, double source_out) {
  std::vector<core::KeepRange> out;
  for (const auto& [s, e] : spans) {
    const double start = std::max(s, source_in);
    const double end = std::min(e, source_out);
    if (end > start) out.emplace_back(start, end);
  }
  return out;
}

std::string cleanup_progress_text(std::string_view stage, float fraction) {
  return fmt::format("{}… {:.0f}%", stage, static_cast<double>(fraction) * 100.0);
}

void App::pump_events(RepaintScheduler& repaint) {
  if (is_playing) {
    advance_playback_clock();
    if (audio_engine) audio_engine->mixer->report_underruns();
  }
  take_mask_result();
  drain_probe_results(repaint);
  drain_started_players(repaint);
  drain_timeline_thumbnails(repaint);
  drain_fingerprints();
  media.drain_media_thumbnails(services_.textures.get());
  drain_waveforms(repaint);
  handle_cleanup_events(repaint);
  drain_auth_events(repaint);
  count_down_window_raise();
  refresh_token_when_expiring();
  show_preview_frame();
}

// ---------------------------------------------------------------- masks

void App::take_mask_result() {
  if (!mask_result_rx) return;
  auto r = mask_result_rx->try_recv();
  auto* received = std::get_if<std::vector<core::MaskKeyframe>>(&r);
  if (!received) return;  // nothing yet, or a worker gone without a result
  mask_result_rx.reset();
  if (!mask_overlay) return;

  auto& keyframes = mask_overlay->keyframes;
  const std::size_t before = keyframes.size();
  keyframes.insert(keyframes.end(), received->begin(), received->end());
  std::stable_sort(keyframes.begin(), keyframes.end(),
                   [](const core::MaskKeyframe& a, const core::MaskKeyframe& b) { return a.first < b.first; });
  log()->info("[AI Tool] mask_object: merged keyframes, total {} (was {})", keyframes.size(), before);

  core::Sequence* sequence = active_sequence(project);
  if (!sequence) return;
  core::VideoClip* target = nullptr;
  if (mask_overlay->clip_id) {
    target = find_video_clip(*sequence, core::Id(*mask_overlay->clip_id));
  } else if (mask_overlay->anchor_time) {
    const double anchor = *mask_overlay->anchor_time;
    for (auto& clip : sequence->video_clips) {
      if (anchor - 0.5 <= clip.timeline_start && clip.timeline_start <= anchor + 0.5) {
        target = &clip;
        break;
      }
    }
  }
  if (!target || !target->mask) return;
  target->mask->keyframes = keyframes;
  log()->info("[AI Tool] mask_object: updated clip mask with {} keyframes", keyframes.size());
}

void App::drain_started_players(RepaintScheduler& repaint) {
  drain(engine_ready_rx, [&](codec::EngineReady ready) {
    log()->info("Playback engine ready for {}", ready.media_id);
    // Replacing a player drops the old one, which stops its pipeline.
    playback_engines.insert_or_assign(ready.media_id, std::move(ready.engine));
    repaint.request_repaint();
  });
}

// ---------------------------------------------------------------- clean-up job

void App::handle_cleanup_events(RepaintScheduler& repaint) {
  if (!cleanup_event_rx) return;
  std::vector<TranscribeJobMsg> events;
  for (;;) {
    auto r = cleanup_event_rx->try_recv();
    if (auto* error = std::get_if<base::RecvError>(&r)) {
      // A job gone without its last word has ended all the same.
      if (*error == base::RecvError::Disconnected) cleanup_finished = true;
      break;
    }
    auto& event = std::get<TranscribeJobMsg>(r);
    if (!std::holds_alternative<transcribe_job_msg::Progress>(event)) cleanup_finished = true;
    events.push_back(std::move(event));
  }

  namespace msg = transcribe_job_msg;
  for (const auto& event : events) {
    if (const auto* p = std::get_if<msg::Progress>(&event)) {
      cleanup_status = cleanup_progress_text(p->stage, p->fraction);
    } else if (const auto* f = std::get_if<msg::Failed>(&event)) {
      log()->error("[transcribe] failed: {}", f->error);
      cleanup_status = fmt::format("Cleanup failed: {}", f->error);
    } else if (std::holds_alternative<msg::Cancelled>(event)) {
      cleanup_status = "Cleanup cancelled.";
    } else {
      const auto& done = std::get<msg::Done>(event);
      log()->info("[transcribe] done in {:.1f}s: {} words, {} keep-spans (auto_apply={})", done.elapsed_secs,
                  done.transcript ? done.transcript->words.size() : 0, done.keep_ranges.size(), cleanup_auto_apply);
      if (cleanup_auto_apply) {
        if (done.keep_ranges.empty())
          cleanup_status = "Couldn't build a cleanup plan — sign in so the audio can be transcribed.";
        else
          apply_cleanup_plan(done);
      }
      cleanup_auto_apply = false;
    }
    repaint.request_repaint();
  }
  if (cleanup_event_rx && cleanup_finished) {
    cleanup_event_rx.reset();
    cleanup_target.reset();
  }
}

void App::apply_cleanup_plan(const transcribe_job_msg::Done& done) {
  core::Sequence* sequence = active_sequence(project);
  core::VideoClip* clip = nullptr;
  if (cleanup_target) {
    // The plan was made from this clip's sound; another clip must not get it.
    if (sequence) clip = find_video_clip(*sequence, cleanup_target->clip_id);
    if (!clip || clip->media_id != cleanup_target->media_id) {
      log()->warn("[cleanup] apply: clip {} is no longer on the timeline — plan not applied",
                  cleanup_target->clip_id.str());
      return;
    }
  } else if (sequence) {
    if (selected_clip_id) clip = find_video_clip(*sequence, core::Id(*selected_clip_id));
    if (!clip && !sequence->video_clips.empty()) clip = &sequence->video_clips.front();
  }
  if (!clip) {
    log()->warn("[cleanup] apply: no video clip to clean");
    return;
  }

  const double speed = clip->speed > 0.0 ? clip->speed : 1.0;
  const double in = clip->source_in;
  const double out = clip->source_out;
  auto ranges = clip_spans(done.keep_ranges, in, out);
  if (ranges.empty()) {
    log()->warn("[cleanup] apply: plan spans fall outside the clip — nothing to apply");
    return;
  }
  const double played = core::keeplist::played_len(ranges, in, out);
  const core::Id clip_id = clip->id;

  undo_system.save_state(project, "Clean up (transcript)");
  clip = find_video_clip(*sequence, clip_id);
  clip->keep_ranges = ranges;
  clip->timeline_duration = played / speed;
  if (clip->linked_audio_id) {
    if (core::AudioClip* audio = find_audio_clip(*sequence, *clip->linked_audio_id)) {
      auto audio_ranges = clip_spans(done.keep_ranges, audio->source_in, audio->source_out);
      if (!audio_ranges.empty()) {
        audio->timeline_duration = core::keeplist::played_len(audio_ranges, audio->source_in, audio->source_out);
        audio->keep_ranges = std::move(audio_ranges);
      }
    }
  }
  collab_dirty = true;
  request_preview_rebuild();

  const double before = std::max((out - in) / speed, 0.0);
  const double after = played / speed;
  log()->info("[cleanup] applied keep-list: {} kept ranges → clip {:.0f}s → {:.0f}s (ONE clip, no chopping)",
              ranges.size(), before, after);
  if (done.summary)
    cleanup_status = "✅ " + *done.summary;
  else
    cleanup_status = fmt::format("✅ Cleaned up — trimmed {:.0f}s of dead air & fillers (now {:.0f}s).",
                                 std::max(before - after, 0.0), after);
}

}  // namespace ve::app
