// The event pump: the one place where the workers' results reach the editor,
// once per frame on the UI thread. Every step drains its channel to empty and
// handles each message completely before taking the next.
#include "event_pump.hpp"
#include "app_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace rules = codec::preview_sync;
using namespace std::chrono_literals;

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
  assistant.take_mask_result(assistant_editor());
  drain_probe_results(repaint);
  preview.drain_started_players(repaint);
  media.drain_timeline_thumbnails(session.project(), textures_.get(), repaint);
  media.drain_thumbnail_failures(services_.clock(), repaint);
  media.drain_fingerprints(session);
  media.drain_media_thumbnails(textures_.get());
  media.drain_waveforms(session, repaint);
  assistant.handle_cleanup_events(assistant_editor(), repaint);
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

}  // namespace ve::app
