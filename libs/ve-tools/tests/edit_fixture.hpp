#pragma once
// A small editable project for the editing-operation tests: one sequence
// with tracks V1 and A1, one 10 s media item, and helpers that place clips
// and find them again by id.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools::testing {

class EditTest : public ::testing::Test {
 protected:
  core::Project project = core::Project::create("Edit test");
  PlaybackState playback;
  ToolState state;
  ToolContext ctx{project, playback, state};
  core::Id media_id;

  EditTest() {
    core::MediaItem item = core::MediaItem::create("/media/take.mp4");
    item.duration = 10.0;
    media_id = project.add_media(item);
  }

  core::Sequence& seq() { return project.sequences.at(0); }

  // A clip on `track` covering start .. start + length, source 0 .. length.
  core::Id video(double start, double length, std::uint64_t track = 0) {
    core::VideoClip c = core::VideoClip::create(media_id, track, start, length);
    seq().video_clips.push_back(c);
    return c.id;
  }
  core::Id audio(double start, double length, std::uint64_t track = 0) {
    core::AudioClip c = core::AudioClip::create(media_id, track, start, length);
    seq().audio_clips.push_back(c);
    return c.id;
  }
  core::Id text(double start, double length, std::uint64_t track = 0) {
    core::TextClip c = core::TextClip::create(track, "Title", start, length);
    seq().text_clips.push_back(c);
    return c.id;
  }
  // A linked pair covering the same span.
  std::pair<core::Id, core::Id> linked(double start, double length) {
    const core::Id v = video(start, length);
    const core::Id a = audio(start, length);
    V(v).linked_audio_id = a;
    A(a).linked_video_id = v;
    return {v, a};
  }

  core::VideoClip& V(const core::Id& id) { return *find(seq().video_clips, id); }
  core::AudioClip& A(const core::Id& id) { return *find(seq().audio_clips, id); }
  core::TextClip& T(const core::Id& id) { return *find(seq().text_clips, id); }
  bool has_video(const core::Id& id) { return find(seq().video_clips, id) != nullptr; }
  bool has_audio(const core::Id& id) { return find(seq().audio_clips, id) != nullptr; }

  // No active sequence: the index points past the list.
  void drop_active_sequence() { project.active_sequence_index = project.sequences.size(); }

  std::vector<std::string> track_names(bool video_kind = true) {
    std::vector<std::string> names;
    for (const core::Track& t : video_kind ? seq().video_tracks : seq().audio_tracks) names.push_back(t.name);
    return names;
  }

 private:
  template <class T>
  static T* find(std::vector<T>& list, const core::Id& id) {
    for (T& e : list)
      if (e.id == id) return &e;
    return nullptr;
  }
};

// Starts of the clips in list order.
template <class Clip>
std::vector<double> starts(const std::vector<Clip>& clips) {
  std::vector<double> out;
  for (const Clip& c : clips) out.push_back(c.timeline_start);
  return out;
}

}  // namespace ve::tools::testing
