#pragma once
// Projects of a given size for the editor's benchmarks.
#include <string>

#include "ve/core/project.hpp"

namespace ve::bench {

// `clips` clips on one sequence: half video, half audio, 2 s each, one media item per pair.
inline core::Project project_with_clips(int clips) {
  auto p = core::Project::create("Bench");
  auto& seq = p.sequences.front();
  for (int i = 0; i < clips / 2; ++i) {
    auto item = core::MediaItem::create("/media/clip_" + std::to_string(i) + ".mp4");
    const core::Id media = p.add_media(item);
    seq.video_clips.push_back(core::VideoClip::create(media, 0, i * 2.0, 2.0));
    seq.audio_clips.push_back(core::AudioClip::create(media, 0, i * 2.0, 2.0));
  }
  return p;
}

}  // namespace ve::bench
