#pragma once
// A project whose one media item is a film of known length, and clips of all
// of it: what the window tests that edit a timeline open.
#include <filesystem>
#include <optional>
#include <string>

#include "process_support.hpp"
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

// The project "Cut" in `folder` with a 4 s test-card film that ffmpeg makes
// there, "clip.mp4" (`size`, with a tone when `sound`); nothing when ffmpeg
// fails.
inline std::optional<FilmProject> cut_of_a_test_film(const std::filesystem::path& folder, const std::string& size,
                                                     bool sound) {
  const std::filesystem::path film = folder / "clip.mp4";
  if (!make_test_film(film, size, 4, sound)) return std::nullopt;
  return film_project(folder, "Cut", film, 4.0);
}

}  // namespace ve::app::testing
