#pragma once
// A project whose one media item is a film of known length, and clips of all
// of it: what the window tests that edit a timeline open.
#include <filesystem>
#include <string>

#include "ve/core/project.hpp"

namespace ve::app::testing {

struct FilmProject {
  core::Project project;
  core::Id media;
  double seconds = 0;

  // All of the film as a clip at `start` on the first track.
  core::VideoClip video_at(double start) const {
    auto clip = core::VideoClip::create(media, 0, start, seconds);
    clip.source_out = seconds;
    clip.source_duration = seconds;
    return clip;
  }
  core::AudioClip audio_at(double start) const {
    auto clip = core::AudioClip::create(media, 0, start, seconds);
    clip.source_out = seconds;
    clip.source_duration = seconds;
    return clip;
  }
};

// The project `name` kept in `folder`, with `film` of `seconds` in its media
// and nothing yet on its timeline.
inline FilmProject film_project(const std::filesystem::path& folder, const std::string& name,
                                const std::filesystem::path& film, double seconds) {
  FilmProject f{core::Project::create(name), {}, seconds};
  f.project.path = folder;
  core::MediaItem item = core::MediaItem::create(film);
  item.duration = seconds;
  f.media = f.project.add_media(item);
  return f;
}

}  // namespace ve::app::testing
