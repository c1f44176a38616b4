// The editor's own timeline edits: split, delete and placing media. They
// change the active sequence directly, each after one undo snapshot, and
// report nothing to their callers: problems end the command quietly.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/core/json.hpp"
#include "ve/json/debug.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_app"); }

// The delete command's trace goes to standard output, a line at a time.
template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  // Flushed per line, so the trace shows up at once even when standard output is a buffered pipe
  // or file.
  std::fflush(stdout);
}

// A split closer than this to either edge would leave a sliver of a clip.
constexpr double kSplitEdgeMargin = 0.001;
// Two placements of one item closer than this are taken for one drop
// delivered twice.
constexpr double kDuplicateWindow = 0.1;

// The pointer leads into the vector itself: it is good for editing in place, but adding or erasing
// clips can invalidate it.
template <class Clip>
Clip* find_clip(std::vector<Clip>& clips, const std::string& id) {
  auto it = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id.value == id; });
  return it == clips.end() ? nullptr : &*it;
}

// Gives a position instead of a pointer, for callers that erase the clip or go on to copy and grow
// the list.
template <class Clip>
std::optional<std::size_t> clip_index(const std::vector<Clip>& clips, const std::string& id) {
  auto it = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id.value == id; });
  if (it == clips.end()) return std::nullopt;
  return static_cast<std::size_t>(it - clips.begin());
}

// The name of the media item behind a clip, when it has a non-empty one.
std::optional<std::string> media_name(const core::Project& project, const core::Id& media_id) {
  const core::MediaItem* item = project.get_media(media_id);
  if (!item || item->name.empty()) return std::nullopt;
  return item->name;
}

// The highest-numbered track of the kind that holds no clip at all; when
// every track holds one, a new top track (index 0, the others move down).
template <class Clip>
std::uint64_t free_track(core::Sequence& seq, const std::vector<core::Track>& tracks, const std::vector<Clip>& clips,
                         void (core::Sequence::*insert_at_top)()) {
  // Counts down from the last index without wrapping below zero. With three tracks and clips only
  // on track 2, it returns 1; with no tracks at all, the loop is skipped and a track is inserted.
  for (std::size_t i = tracks.size(); i-- > 0;) {
    const bool used = std::any_of(clips.begin(), clips.end(), [&](const Clip& c) { return c.track_index == i; });
    if (!used) return i;
  }
  (seq.*insert_at_top)();
  return 0;
}

}  // namespace

std::string debug_text(const ClipItemSelection& item) {
  struct Visit {
    std::string operator()(const ClipItemSelection::Effect& e) const { return fmt::format("Effect({})", e.index); }
    std::string operator()(const ClipItemSelection::TransitionIn&) const { return "TransitionIn"; }
    std::string operator()(const ClipItemSelection::TransitionOut&) const { return "TransitionOut"; }
  };
  // The visitor needs an overload for each alternative, so a new kind of selection fails to
  // compile here until it is given a text.
  return std::visit(Visit{}, item.value);
}

std::string debug_text(const std::optional<ClipItemSelection>& item) {
  return item ? "Some(" + debug_text(*item) + ")" : "None";
}

// Cuts the selected video clip in two at timeline time t. The left half is the existing clip
// shortened in place and keeps its id; the right half is a copy with a new id, and it becomes the
// selection. A linked audio clip is cut at the same t and the new halves are linked to each other.
void App::split_clip_at_playhead(double t) {
  if (!selected_clip_id) return;
  const std::string id = *selected_clip_id;

  std::string label = fmt::format("Split clip at {:.1f}s", t);
  if (const core::Sequence* seq = tools::active_sequence(std::as_const(project))) {
    auto it = std::find_if(seq->video_clips.begin(), seq->video_clips.end(),
                           [&](const core::VideoClip& c) { return c.id.value == id; });
    if (it != seq->video_clips.end())
      if (auto name = media_name(project, it->media_id)) label = fmt::format("Split '{}' at {:.1f}s", *name, t);
  }
  // The snapshot has to come before the first change, so the label is worked out from a read-only
  // view of the project.
  undo_system.save_state(project, label);

  core::Sequence* seq = tools::active_sequence(project);
  if (!seq) return;
  const auto at = clip_index(seq->video_clips, id);
  if (!at) return;  // an audio or text clip is selected

  // A copy, because shortening the left half below overwrites values the right half is still
  // computed from.
  const core::VideoClip original = seq->video_clips[*at];
  const double s = original.timeline_start;
  const double d = original.timeline_duration;
  // For a clip at 10 s lasting 8 s, t must lie strictly between 10.001 and 17.999.
  if (t <= s + kSplitEdgeMargin || t >= s + d - kSplitEdgeMargin) return;
  const double r = t - s;

  core::VideoClip& left = seq->video_clips[*at];
  left.timeline_duration = r;
  // Timeline seconds become source seconds through the speed. A clip at 10 s lasting 8 s, with
  // source_in 2 and speed 2, cut at 13 gives r = 3: the left half ends at source 2 + 3 * 2 = 8,
  // and the right half lasts 5 s from source 8. The min keeps the left half from reaching past the
  // original source_out.
  left.source_out = std::min(left.source_in + r * left.speed, left.source_out);

  core::VideoClip right = original;
  right.id = core::Id::create();
  right.timeline_start = t;
  right.timeline_duration = d - r;
  right.source_in = original.source_in + r * original.speed;
  // The left half keeps the link to the old partner. The right half gets one only if that partner
  // is cut too, otherwise two video clips would claim the same audio.
  right.linked_audio_id.reset();

  // The partner is cut where t falls on it, which is the same point only when
  // the two are aligned; a partner that t does not cross stays whole.
  if (original.linked_audio_id) {
    if (auto a = clip_index(seq->audio_clips, original.linked_audio_id->value)) {
      const core::AudioClip partner = seq->audio_clips[*a];
      const double as = partner.timeline_start;
      const double ad = partner.timeline_duration;
      if (t > as && t < as + ad) {
        // The offset is measured from the partner's own start. With video at 10 s, audio at 12 s
        // and t = 15, r is 5 but ra is 3. No speed enters here: audio source time advances one to
        // one with the timeline.
        const double ra = t - as;
        core::AudioClip& audio_left = seq->audio_clips[*a];
        audio_left.timeline_duration = ra;
        audio_left.source_out = std::min(audio_left.source_in + ra, audio_left.source_out);

        core::AudioClip audio_right = partner;
        audio_right.id = core::Id::create();
        audio_right.timeline_start = t;
        audio_right.timeline_duration = ad - ra;
        audio_right.source_in = partner.source_in + ra;
        // The left audio half keeps its id and its link to the left video half, so only the new
        // pair has to be joined, in both directions.
        audio_right.linked_video_id = right.id;
        right.linked_audio_id = audio_right.id;
        seq->audio_clips.push_back(std::move(audio_right));
      }
    }
  }

  // Read before the move on the next line, which may leave right without its id.
  selected_clip_id = right.id.value;
  seq->video_clips.push_back(std::move(right));
  request_preview_rebuild();
  autosave_project();
}

// Works on two levels: with an effect or transition selected inside the clip, only that goes;
// otherwise the whole clip goes, along with its linked partner. The clip id is looked up among
// video, then audio, then text clips.
void App::delete_selection() {
  if (!selected_clip_id) {
    trace("No clip selected, returning");
    return;
  }
  const std::string id = *selected_clip_id;
  trace("delete_selected_clip: clip={}, effect={}", id, debug_text(selected_clip_item));

  if (!selected_clip_item) {
    std::string label = "Delete clip";
    if (const core::Sequence* seq = tools::active_sequence(std::as_const(project))) {
      // Text clips are not searched here, so deleting one keeps the plain "Delete clip" label.
      std::optional<core::Id> media;
      for (const auto& c : seq->video_clips)
        if (c.id.value == id) { media = c.media_id; break; }
      if (!media)
        for (const auto& c : seq->audio_clips)
          if (c.id.value == id) { media = c.media_id; break; }
      if (media)
        if (auto name = media_name(project, *media)) label = fmt::format("Delete '{}'", *name);
    }
    undo_system.save_state(project, label);

    core::Sequence* seq = tools::active_sequence(project);
    if (!seq) return;
    if (auto v = clip_index(seq->video_clips, id)) {
      // Copied out first, because erasing destroys the clip that holds the link.
      const auto linked = seq->video_clips[*v].linked_audio_id;
      seq->video_clips.erase(seq->video_clips.begin() + static_cast<std::ptrdiff_t>(*v));
      if (linked) seq->remove_audio_clip(*linked);
      selected_clip_id.reset();
      preview.release_preview_texture();
      request_preview_rebuild();
      pending_save_project = true;
    } else if (auto a = clip_index(seq->audio_clips, id)) {
      // The link works from either side: deleting the audio clip takes its video clip along.
      const auto linked = seq->audio_clips[*a].linked_video_id;
      seq->audio_clips.erase(seq->audio_clips.begin() + static_cast<std::ptrdiff_t>(*a));
      if (linked) seq->remove_video_clip(*linked);
      selected_clip_id.reset();
      request_preview_rebuild();
      pending_save_project = true;
    } else if (auto x = clip_index(seq->text_clips, id)) {
      // Text is drawn over the preview, not by the preview engine: nothing to rebuild.
      seq->text_clips.erase(seq->text_clips.begin() + static_cast<std::ptrdiff_t>(*x));
      selected_clip_id.reset();
      log()->info("Deleted text clip");
      pending_save_project = true;
    } else {
      // A stale selection: the clip went elsewhere. A playhead left beyond
      // everything that remains goes back to the start.
      double end = 0.0;
      for (const auto& c : seq->video_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
      if (preview.playhead > end) preview.playhead = 0.0;
    }
    return;
  }

  // From here on the clip itself stays; only the selected part of it is removed.
  const ClipItemSelection item = *selected_clip_item;
  trace("Deleting effect/transition: {}", debug_text(item));
  if (const auto* effect = std::get_if<ClipItemSelection::Effect>(&item.value)) {
    undo_system.save_state(project, "Delete effect");
    if (core::Sequence* seq = tools::active_sequence(project)) {
      // The index is checked against the present list, so a selection that outlived its effect
      // removes nothing.
      if (core::VideoClip* clip = find_clip(seq->video_clips, id); clip && effect->index < clip->effects.size()) {
        // The name is taken before the erase, since afterwards the index means the next effect or
        // none.
        const std::string type = core::display_name(clip->effects[effect->index].effect_type);
        clip->effects.erase(clip->effects.begin() + static_cast<std::ptrdiff_t>(effect->index));
        log()->info("Deleted effect '{}' from clip", type);
      }
    }
  } else {
    const bool in = std::holds_alternative<ClipItemSelection::TransitionIn>(item.value);
    const char* which = in ? "transition_in" : "transition_out";
    undo_system.save_state(project, in ? "Delete transition in" : "Delete transition out");
    if (core::Sequence* seq = tools::active_sequence(project)) {
      trace("Looking for clip {} in {} video clips", id, seq->video_clips.size());
      if (core::VideoClip* clip = find_clip(seq->video_clips, id)) {
        // A reference to the clip's own field, so the reset below clears the transition in the
        // project and one path serves both ends.
        auto& transition = in ? clip->transition_in : clip->transition_out;
        trace("Found clip, {} was: {}", which, json::debug_string(transition));
        // Noted before the reset, so that clearing an already empty transition causes no rebuild.
        const bool had = transition.has_value();
        transition.reset();
        trace("Set {} to None", which);
        log()->info("Deleted {} from clip", which);
        // A transition lengthens the clip's span in the preview, so the
        // preview would go on showing it until the next rebuild.
        if (had) request_preview_rebuild();
      } else {
        trace("Clip not found!");
      }
    } else {
      trace("No active sequence!");
    }
  }
  // Only the inner selection is cleared. The clip remains selected, so the next delete acts on the
  // whole clip.
  selected_clip_item.reset();
}

// Places a media item on the timeline at t: an item with picture gets a video clip, plus a linked
// audio clip if it has sound, and a sound-only item gets just an audio clip. Returns false when
// the id is not in the media pool or the placement counts as a repeat.
bool App::add_media_to_timeline_at(const std::string& media_id, double t) {
  auto found = project.media_pool.find(media_id);
  if (found == project.media_pool.end()) return false;
  const core::MediaItem item = found->second;

  collab_dirty = true;
  // A path a peer supplied that matched nothing here is never offered.
  if (collab.collab_cmd_tx && !collab.collab_missing_media.contains(media_id))
    (void)collab.collab_cmd_tx->send(collab::command::AddMedia{item.path.string()});

  if (const core::Sequence* seq = tools::active_sequence(std::as_const(project))) {
    // Compares start times on every track: with the item already at 5.0 s, a drop at 5.05 is
    // refused and one at 5.2 is accepted. Audio clips are checked as well, because a sound-only
    // item has no video clip to find.
    const auto near_t = [&](const auto& c) {
      return c.media_id.value == media_id && std::fabs(c.timeline_start - t) < kDuplicateWindow;
    };
    if (std::any_of(seq->video_clips.begin(), seq->video_clips.end(), near_t) ||
        std::any_of(seq->audio_clips.begin(), seq->audio_clips.end(), near_t)) {
      log()->warn("add_media_to_timeline_at: skipping duplicate insert of {} at {:.3f}s (already on timeline within "
                  "{:.2f}s)",
                  media_id, t, kDuplicateWindow);
      return false;
    }
  }

  undo_system.save_state(project, fmt::format("Add '{}'", item.name));

  if (core::Sequence* seq = tools::active_sequence(project)) {
    // A drop left of the timeline's start lands at 0.
    t = std::max(t, 0.0);
    const auto peaks = media.waveform_cache.find(media_id);
    const bool has_peaks = peaks != media.waveform_cache.end();
    // Choosing the track may insert a new one, so this runs only in the branches that really place
    // an audio clip.
    const auto audio_clip = [&] {
      const auto track =
          free_track(*seq, seq->audio_tracks, seq->audio_clips, &core::Sequence::insert_audio_track_at_top);
      auto clip = core::AudioClip::create(item.id, track, t, item.duration);
      if (has_peaks) clip.waveform = peaks->second;
      return clip;
    };

    if (!item.video_streams.empty()) {
      const auto track =
          free_track(*seq, seq->video_tracks, seq->video_clips, &core::Sequence::insert_video_track_at_top);
      auto video = core::VideoClip::create(item.id, track, t, item.duration);
      if (!item.audio_streams.empty()) {
        auto audio = audio_clip();
        if (has_peaks) {
          log()->info("Found waveform for {} ({} peaks)", media_id, peaks->second.size());
        } else {
          std::vector<std::string> available;
          for (const auto& [key, _] : media.waveform_cache) available.push_back(key);
          log()->info("No waveform found for {} (available: {})", media_id, json::debug_string(available));
        }
        // Both clips share start and duration, so a later split cuts them at the same point. The
        // ids are exchanged before either clip is moved into its list, while both can still be
        // read.
        video.linked_audio_id = audio.id;
        audio.linked_video_id = video.id;
        seq->audio_clips.push_back(std::move(audio));
      }
      seq->video_clips.push_back(std::move(video));
    } else if (!item.audio_streams.empty()) {
      seq->audio_clips.push_back(audio_clip());
    }
  }

  request_preview_rebuild();
  autosave_project();
  return true;
}

}  // namespace ve::app
