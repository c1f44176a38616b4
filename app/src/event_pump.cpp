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
  if (preview.is_playing) {
    preview.advance_playback_clock();
    if (preview.audio_engine) preview.audio_engine->mixer->report_underruns();
  }
  take_mask_result();
  drain_probe_results(repaint);
  preview.drain_started_players(repaint);
  media.drain_timeline_thumbnails(session.project(), textures_.get(), repaint);
  media.drain_thumbnail_failures(services_.clock(), repaint);
  media.drain_fingerprints(session);
  media.drain_media_thumbnails(textures_.get());
  media.drain_waveforms(session, repaint);
  handle_cleanup_events(repaint);
  preview.show_preview_frame();
}

// ---------------------------------------------------------------- imports

// A probed file joins the pool; a failure is told to the user.
void App::drain_probe_results(RepaintScheduler& repaint) {
  drain(media.probe_result_rx, [&](codec::ProbeOutcome outcome) {
    if (media.pending_imports > 0) --media.pending_imports;
    if (auto* ok = std::get_if<codec::ProbeOutcome::Probed>(&outcome.value)) {
      log()->info("Processing probed media: {}", fmt::format("{:?}", ok->path.string()));
      register_imported_media(ok->path, std::move(ok->item), std::move(ok->waveform));
    } else {
      const auto& failed = std::get<codec::ProbeOutcome::Failed>(outcome.value);
      log()->error("Import failed for {}: {}", fmt::format("{:?}", failed.path.string()), failed.error);
      assistant.assistant_reply_text =
          fmt::format("Couldn't import {}: {}", import_display_name(failed.path), failed.error);
      show_notice(assistant.assistant_reply_text);
    }
    repaint.request_repaint();
  });
  // The probe threads ask for no frame themselves: keep frames coming until
  // every queued file has reported.
  if (media.pending_imports > 0) repaint.request_repaint_after(16ms);
}

// ---------------------------------------------------------------- masks

void App::take_mask_result() {
  if (!assistant.mask_result_rx) return;
  auto r = assistant.mask_result_rx->try_recv();
  auto* received = std::get_if<std::vector<core::MaskKeyframe>>(&r);
  if (!received) return;  // nothing yet, or a worker gone without a result
  assistant.mask_result_rx.reset();
  if (!assistant.mask_overlay) return;

  auto& keyframes = assistant.mask_overlay->keyframes;
  const std::size_t before = keyframes.size();
  keyframes.insert(keyframes.end(), received->begin(), received->end());
  std::stable_sort(keyframes.begin(), keyframes.end(),
                   [](const core::MaskKeyframe& a, const core::MaskKeyframe& b) { return a.first < b.first; });
  log()->info("[AI Tool] mask_object: merged keyframes, total {} (was {})", keyframes.size(), before);

  core::Sequence* sequence = session.mutable_project().active_sequence();
  if (!sequence) return;
  core::VideoClip* target = nullptr;
  if (assistant.mask_overlay->clip_id) {
    target = sequence->find_video_clip(*assistant.mask_overlay->clip_id);
  } else if (assistant.mask_overlay->anchor_time) {
    const double anchor = *assistant.mask_overlay->anchor_time;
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

// ---------------------------------------------------------------- clean-up job

void App::handle_cleanup_events(RepaintScheduler& repaint) {
  if (!assistant.cleanup_event_rx) return;
  std::vector<TranscribeJobMsg> events;
  for (;;) {
    auto r = assistant.cleanup_event_rx->try_recv();
    if (auto* error = std::get_if<base::RecvError>(&r)) {
      // A job gone without its last word has ended all the same.
      if (*error == base::RecvError::Disconnected) assistant.cleanup_finished = true;
      break;
    }
    auto& event = std::get<TranscribeJobMsg>(r);
    if (!std::holds_alternative<transcribe_job_msg::Progress>(event)) assistant.cleanup_finished = true;
    events.push_back(std::move(event));
  }

  namespace msg = transcribe_job_msg;
  for (const auto& event : events) {
    if (const auto* p = std::get_if<msg::Progress>(&event)) {
      assistant.cleanup_status = cleanup_progress_text(p->stage, p->fraction);
    } else if (const auto* f = std::get_if<msg::Failed>(&event)) {
      log()->error("[transcribe] failed: {}", f->error);
      assistant.cleanup_status = fmt::format("Cleanup failed: {}", f->error);
    } else if (std::holds_alternative<msg::Cancelled>(event)) {
      assistant.cleanup_status = "Cleanup cancelled.";
    } else {
      const auto& done = std::get<msg::Done>(event);
      log()->info("[transcribe] done in {:.1f}s: {} words, {} keep-spans (auto_apply={})", done.elapsed_secs,
                  done.transcript ? done.transcript->words.size() : 0, done.keep_ranges.size(),
                  assistant.cleanup_auto_apply);
      if (assistant.cleanup_auto_apply) {
        if (done.keep_ranges.empty())
          assistant.cleanup_status = "Couldn't build a cleanup plan — sign in so the audio can be transcribed.";
        else
          apply_cleanup_plan(done);
      }
      assistant.cleanup_auto_apply = false;
    }
    repaint.request_repaint();
  }
  if (assistant.cleanup_event_rx && assistant.cleanup_finished) {
    assistant.cleanup_event_rx.reset();
    assistant.cleanup_target.reset();
  }
}

void App::apply_cleanup_plan(const transcribe_job_msg::Done& done) {
  const core::Sequence* sequence = session.project().active_sequence();
  const core::VideoClip* clip = nullptr;
  if (assistant.cleanup_target) {
    // The plan was made from this clip's sound; another clip must not get it.
    if (sequence) clip = sequence->find_video_clip(assistant.cleanup_target->clip_id.str());
    if (!clip || clip->media_id != assistant.cleanup_target->media_id) {
      log()->warn("[cleanup] apply: clip {} is no longer on the timeline — plan not applied",
                  assistant.cleanup_target->clip_id.str());
      return;
    }
  } else if (sequence) {
    if (selected_clip_id) clip = sequence->find_video_clip(*selected_clip_id);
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

  // One undo step; the peers and the preview follow, the next save writes it.
  session.edit("Clean up (transcript)",
               [&](core::Project& p) {
                 core::Sequence* s = p.active_sequence();
                 core::VideoClip* edited = s->find_video_clip(clip_id.str());
                 edited->keep_ranges = ranges;
                 edited->timeline_duration = played / speed;
                 if (edited->linked_audio_id) {
                   if (core::AudioClip* audio = s->find_audio_clip(edited->linked_audio_id->str())) {
                     auto audio_ranges = clip_spans(done.keep_ranges, audio->source_in, audio->source_out);
                     if (!audio_ranges.empty()) {
                       audio->timeline_duration =
                           core::keeplist::played_len(audio_ranges, audio->source_in, audio->source_out);
                       audio->keep_ranges = std::move(audio_ranges);
                     }
                   }
                 }
               },
               {.save = ProjectSession::EditOptions::Save::None});

  const double before = std::max((out - in) / speed, 0.0);
  const double after = played / speed;
  log()->info("[cleanup] applied keep-list: {} kept ranges → clip {:.0f}s → {:.0f}s (ONE clip, no chopping)",
              ranges.size(), before, after);
  if (done.summary)
    assistant.cleanup_status = "✅ " + *done.summary;
  else
    assistant.cleanup_status = fmt::format("✅ Cleaned up — trimmed {:.0f}s of dead air & fillers (now {:.0f}s).",
                                           std::max(before - after, 0.0), after);
}

}  // namespace ve::app
