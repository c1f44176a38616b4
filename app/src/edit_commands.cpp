// The editor's own timeline edits: split, delete and placing media. Each is
// one edit of the session (one undo snapshot first), whose body is the
// editor tools' own; they report nothing to their callers: problems end the
// command quietly.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app.hpp"
#include "app_log.hpp"
#include "ve/base/log.hpp"
#include "ve/core/json.hpp"
#include "ve/json/debug.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace {

// The delete command's trace goes to standard output, a line at a time.
template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}

// Two placements of one item closer than this are taken for one drop
// delivered twice.
constexpr double kDuplicateWindow = 0.1;

// The name of the media item behind a clip, when it has a non-empty one.
std::optional<std::string> media_name(const core::Project& project, const core::Id& media_id) {
  const core::MediaItem* item = project.get_media(media_id);
  if (!item || item->name.empty()) return std::nullopt;
  return item->name;
}

}  // namespace

std::string debug_text(const ClipItemSelection& item) {
  struct Visit {
    std::string operator()(const ClipItemSelection::Effect& e) const { return fmt::format("Effect({})", e.index); }
    std::string operator()(const ClipItemSelection::TransitionIn&) const { return "TransitionIn"; }
    std::string operator()(const ClipItemSelection::TransitionOut&) const { return "TransitionOut"; }
  };
  return std::visit(Visit{}, item.value);
}

std::string debug_text(const std::optional<ClipItemSelection>& item) {
  return item ? "Some(" + debug_text(*item) + ")" : "None";
}

void App::split_clip_at_playhead(double t) {
  if (!selected_clip_id) return;
  const std::string id = *selected_clip_id;

  std::string label = fmt::format("Split clip at {:.1f}s", t);
  if (const core::Sequence* seq = session.project().active_sequence())
    if (const core::VideoClip* clip = seq->find_video_clip(id))
      if (auto name = media_name(session.project(), clip->media_id))
        label = fmt::format("Split '{}' at {:.1f}s", *name, t);

  // An audio or text clip is not split; the snapshot is taken all the same.
  session.edit(label,
               [&](core::Project& p) {
                 core::Sequence* seq = p.active_sequence();
                 const auto right = seq ? tools::clip_ops::split_video_clip(*seq, id, t) : std::nullopt;
                 if (right) selected_clip_id = right->value;
                 return right.has_value();
               },
               {.mark_dirty = false});
}

void App::delete_selection() {
  if (!selected_clip_id) {
    trace("No clip selected, returning");
    return;
  }
  const std::string id = *selected_clip_id;
  trace("delete_selected_clip: clip={}, effect={}", id, debug_text(selected_clip_item));
  using Kind = tools::clip_ops::ClipKind;
  using Save = ProjectSession::EditOptions::Save;

  if (!selected_clip_item) {
    std::string label = "Delete clip";
    const core::Sequence* seq = session.project().active_sequence();
    const std::optional<Kind> kind = seq ? tools::clip_ops::clip_kind(*seq, id) : std::nullopt;
    if (seq) {
      std::optional<core::Id> media;
      if (const core::VideoClip* v = seq->find_video_clip(id))
        media = v->media_id;
      else if (const core::AudioClip* a = seq->find_audio_clip(id))
        media = a->media_id;
      if (media)
        if (auto name = media_name(session.project(), *media)) label = fmt::format("Delete '{}'", *name);
    }
    // Text is drawn over the preview, not by the preview engine: nothing to rebuild.
    const bool deleted =
        session.edit(label,
                     [&](core::Project& p) {
                       core::Sequence* s = p.active_sequence();
                       if (!s || !tools::clip_ops::delete_clip_with_partner(*s, id)) return false;
                       selected_clip_id.reset();
                       if (kind == Kind::Video) preview.release_preview_texture();
                       if (kind == Kind::Text) log()->info("Deleted text clip");
                       return true;
                     },
                     {.mark_dirty = false, .rebuild_preview = kind != Kind::Text, .save = Save::Pending});
    if (!deleted && seq) {
      // A stale selection: the clip went elsewhere. A playhead left beyond
      // everything that remains goes back to the start.
      double end = 0.0;
      for (const auto& c : seq->video_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
      if (preview.playhead > end) preview.playhead = 0.0;
    }
    return;
  }

  const ClipItemSelection item = *selected_clip_item;
  trace("Deleting effect/transition: {}", debug_text(item));
  // Neither is saved here, nor told to the session's peers: the next edit's save carries them.
  const ProjectSession::EditOptions quiet{.mark_dirty = false, .rebuild_preview = false, .save = Save::None};
  if (const auto* effect = std::get_if<ClipItemSelection::Effect>(&item.value)) {
    session.edit(
        "Delete effect",
        [&](core::Project& p) {
          core::Sequence* seq = p.active_sequence();
          if (!seq) return false;
          auto removed = tools::clip_ops::remove_effect_at(*seq, id, effect->index);
          if (removed) log()->info("Deleted effect '{}' from clip", core::display_name(removed->effect_type));
          return removed.has_value();
        },
        quiet);
  } else {
    const bool in = std::holds_alternative<ClipItemSelection::TransitionIn>(item.value);
    const char* which = in ? "transition_in" : "transition_out";
    const core::Sequence* seq = session.project().active_sequence();
    const core::VideoClip* clip = seq ? seq->find_video_clip(id) : nullptr;
    if (seq) trace("Looking for clip {} in {} video clips", id, seq->video_clips.size());
    if (clip)
      trace("Found clip, {} was: {}", which, json::debug_string(in ? clip->transition_in : clip->transition_out));
    // A transition lengthens the clip's span in the preview, so the preview
    // would go on showing it until the next rebuild.
    session.edit(in ? "Delete transition in" : "Delete transition out",
                 [&](core::Project& p) {
                   core::Sequence* s = p.active_sequence();
                   const auto had = s ? tools::clip_ops::clear_transition(
                                            *s, id, in ? tools::TransitionEdge::Start : tools::TransitionEdge::End)
                                      : std::nullopt;
                   if (had) {
                     trace("Set {} to None", which);
                     log()->info("Deleted {} from clip", which);
                   }
                   return had.value_or(false);
                 },
                 {.mark_dirty = false, .save = Save::None});
    if (!seq)
      trace("No active sequence!");
    else if (!clip)
      trace("Clip not found!");
  }
  selected_clip_item.reset();
}

bool App::add_media_to_timeline_at(const std::string& media_id, double t) {
  auto found = session.project().media_pool.find(media_id);
  if (found == session.project().media_pool.end()) return false;
  const core::MediaItem item = found->second;

  session.mark_changed_for_peers();
  // A path a peer supplied that matched nothing here is never offered.
  if (collab.collab_cmd_tx && !collab.collab_missing_media.contains(media_id))
    (void)collab.collab_cmd_tx->send(collab::command::AddMedia{item.path.string()});

  if (const core::Sequence* seq = session.project().active_sequence()) {
    if (tools::clip_ops::media_placed_near(*seq, media_id, t, kDuplicateWindow)) {
      log()->warn(
          "add_media_to_timeline_at: skipping duplicate insert of {} at {:.3f}s (already on timeline within "
          "{:.2f}s)",
          media_id, t, kDuplicateWindow);
      return false;
    }
  }

  session.edit(fmt::format("Add '{}'", item.name),
               [&](core::Project& p) {
                 core::Sequence* seq = p.active_sequence();
                 if (!seq) return;
                 const auto peaks = media.waveform_cache.find(media_id);
                 const bool has_peaks = peaks != media.waveform_cache.end();
                 if (!item.video_streams.empty() && !item.audio_streams.empty()) {
                   if (has_peaks) {
                     log()->info("Found waveform for {} ({} peaks)", media_id, peaks->second.size());
                   } else {
                     std::vector<std::string> available;
                     for (const auto& [key, _] : media.waveform_cache) available.push_back(key);
                     log()->info("No waveform found for {} (available: {})", media_id, json::debug_string(available));
                   }
                 }
                 tools::clip_ops::place_media(*seq, item, t, has_peaks ? &peaks->second : nullptr);
               },
               {.mark_dirty = false});
  return true;
}

}  // namespace ve::app
