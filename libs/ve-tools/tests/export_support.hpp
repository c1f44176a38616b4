#pragma once
// Fixtures of the export suites: temporary folders, projects built clip by
// clip, media files made with the real ffmpeg at test time, stand-in ffmpeg
// scripts, and ffprobe read-outs of exported files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ve/core/project.hpp"

namespace ve::tools::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A project with one 320x240, 25 fps sequence and tracks V1, V2, A1, A2.
core::Project make_project(std::uint32_t width = 320, std::uint32_t height = 240, double frame_rate = 25);
core::Sequence& seq(core::Project& project);

// Adds a media item for `path` (with or without a sound stream) and returns its id.
core::Id add_media(core::Project& project, const fs::path& path, bool has_video = true, bool has_audio = false,
                   double duration = 10);

// Appends a clip playing the source from 0 for `duration` seconds.
core::VideoClip& add_video(core::Project& project, const core::Id& media, std::uint64_t track, double start,
                           double duration);
core::AudioClip& add_audio(core::Project& project, const core::Id& media, std::uint64_t track, double start,
                           double duration);

// Media made by the real ffmpeg from lavfi sources, once per process.
// A solid colour (ffmpeg colour name), 320x240 at 25 fps, optionally with a
// 440 Hz tone.
fs::path color_media(const std::string& color, double seconds, bool with_tone = false);
// A tone alone.
fs::path tone_media(double seconds, int frequency = 440);
// `first` for the first second, `second` after it.
fs::path two_color_media(const std::string& first, const std::string& second);

// ---------------------------------------------------------------- stand-in ffmpeg

// Writes an executable shell script `name` in `dir` with `body` after a
// "#!/bin/sh" line, and returns its path.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body);

// The argument list a stand-in recorded with `printf '%s\0' "$@" > file`.
std::vector<std::string> recorded_args(const fs::path& file);

// ---------------------------------------------------------------- looking at outputs

struct StreamInfo {
  std::string codec_type;  // "video", "audio"
  std::string codec_name;
  std::uint32_t width{};
  std::uint32_t height{};
};

struct ProbeResult {
  double duration{};  // container duration, seconds
  std::vector<StreamInfo> streams;
  std::uint64_t size{};  // bytes
  const StreamInfo* stream(std::string_view type) const;
};

// ffprobe's view of a file; fails the test when ffprobe fails.
ProbeResult probe(const fs::path& file);

// The average colour of the picture at `time`, or of a w x h box at (x, y).
std::array<int, 3> average_rgb(const fs::path& file, double time);
std::array<int, 3> pixel_rgb(const fs::path& file, double time, int x, int y);

// Loudest sample level in dB between `from` and `to` seconds (-inf for silence).
double max_volume_db(const fs::path& file, double from, double to);

// Runs ffmpeg with the arguments and returns its standard output; fails the
// test on a non-zero exit.
std::string run_ffmpeg(const std::vector<std::string>& args);

}  // namespace ve::tools::test
