#pragma once
// The real editor playing a fixture project under an X server of its own: a
// 3-track 1080p30 timeline whose first clip carries a 440 Hz tone, opened by
// the welcome skip and started with Space. The editor is asked for its
// preview report with SIGUSR1 (QUILLARO_PREVIEW_REPORT).
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "disk_sound_capture.hpp"
#include "folder_env_support.hpp"
#include "media_fixtures.hpp"
#include "process_support.hpp"
#include "ve/core/project.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/settings.hpp"

namespace ve::app::testing {

inline constexpr double kClipSeconds = 6.0;

// Its colours turn a third of the way round every second, so frames of
// different times differ all over the picture.
inline fs::path tone_video() {
  return codec::test::generated(
      "play_tone_hue_1080p30.mp4",
      {"-f",       "lavfi",          "-i",   "testsrc2=size=1920x1080:rate=30:duration=6",
       "-f",       "lavfi",          "-i",   "sine=frequency=440:sample_rate=48000:duration=6",
       "-vf",      "hue=H=2*PI*t/3", "-c:v", "libx264",
       "-preset",  "ultrafast",      "-g",   "30",
       "-pix_fmt", "yuv420p",        "-c:a", "aac",
       "-shortest"});
}
inline fs::path second_video() {
  return codec::test::generated("play_bars_1080p30.mp4",
                                {"-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=30:duration=6", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"});
}
inline fs::path third_video() {
  return codec::test::generated("play_rgb_1080p30.mp4",
                                {"-f", "lavfi", "-i", "rgbtestsrc=size=1920x1080:rate=30:duration=6", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"});
}

// The timeline's three video tracks, one clip each from 0 s, the first
// clip's sound under them.
struct PlayMedia {
  std::vector<fs::path> videos;
  double seconds = kClipSeconds;
};
inline PlayMedia fixture_media() { return {{tone_video(), second_video(), third_video()}, kClipSeconds}; }

struct PreviewReport {
  std::map<std::string, double> values;
  std::vector<std::uint8_t> rgba;
  double at(const std::string& k) const {
    auto it = values.find(k);
    return it == values.end() ? -1.0 : it->second;
  }
};

class PlayingEditor {
 public:
  explicit PlayingEditor(const std::string& tag)
      : dir_(fs::temp_directory_path() / fmt::format("ve_play_{}_{}", tag, getpid())) {
    fs::remove_all(dir_);
    fs::create_directories(home());
  }
  ~PlayingEditor() {
    stop(app_.pid);
    stop_xvfb(xvfb_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path home() const { return dir_ / "home"; }
  // What the editor's sound output wrote, across its closes and reopens.
  audio::testing::DiskSoundCapture& sound() { return *sound_; }
  fs::path report_file() const { return dir_ / "preview.txt"; }
  const Child& app() const { return app_; }
  Child& app() { return app_; }
  const std::string& display() const { return display_; }
  const fs::path& dir() const { return dir_; }

  // The project in the home folder, the settings that skip the welcome
  // screen to it, then Xvfb and the editor. False with `error` set on failure.
  bool start(std::string& error) { return start(error, fixture_media()); }
  // `extra` adds to (or overrides) the editor's environment.
  bool start(std::string& error, const PlayMedia& media, const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env{{"HOME", home().string()},
                                           {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                           {"XDG_CACHE_HOME", (home() / ".cache").string()}};
    use_folder_environment(env);
    const fs::path folder = home() / "Play";
    auto project = core::Project::create("Play");
    auto& seq = project.sequences.front();
    seq.frame_rate = 30.0;
    seq.resolution = {1920, 1080};
    seq.insert_video_track_at_top();
    seq.insert_video_track_at_top();
    std::uint64_t track = 0;
    for (const auto& file : media.videos) {
      core::MediaItem item = core::MediaItem::create(file);
      item.duration = media.seconds;
      const core::Id media_id = project.add_media(item);
      auto clip = core::VideoClip::create(media_id, track++, 0.0, media.seconds);
      if (file == media.videos.front()) {
        auto sound = core::AudioClip::create(media_id, 0, 0.0, media.seconds);
        sound.linked_video_id = clip.id;
        clip.linked_audio_id = sound.id;
        seq.audio_clips.push_back(sound);
      }
      seq.video_clips.push_back(clip);
    }
    bool ok = ve::project::ProjectHandle::create(folder, "Play").has_value() &&
              ve::project::loro_serde::save_to_loro_file(project, folder / "project.loro").has_value();
    ve::project::UserSettings settings;
    settings.show_welcome_screen = false;
    settings.auto_save = false;
    ok = ok && settings.save().has_value();
    ve::project::RecentProjects recent;
    recent.add_with_metadata(folder, "Play", 1920, 1080, 30.0);
    ok = ok && recent.save().has_value();
    platform::set_folder_environment(std::nullopt);
    if (!ok) {
      error = "the fixture project could not be written";
      return false;
    }

    auto server = start_xvfb(dir_);
    if (!server) {
      error = "Xvfb could not be started";
      return false;
    }
    xvfb_ = server->first;
    display_ = server->second;
    std::vector<std::string> child;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const std::string key = kv.substr(0, kv.find('='));
      if (key == "DISPLAY" || key == "SDL_AUDIODRIVER" || key == "HOME" || key.starts_with("XDG_")) continue;
      child.push_back(kv);
    }
    for (const auto& [k, v] : env) child.push_back(k + "=" + v);
    child.push_back("DISPLAY=" + display_);
    child.push_back("SDL_AUDIODRIVER=disk");
    sound_ = std::make_unique<audio::testing::DiskSoundCapture>(dir_ / "sound.f32");
    if (!sound_->ok()) {
      error = "the sound capture's pipe could not be made";
      return false;
    }
    child.push_back("SDL_DISKAUDIOFILE=" + sound_->pipe().string());
    child.push_back("QUILLARO_PREVIEW_REPORT=" + report_file().string());
    for (const auto& [k, v] : extra) {
      std::erase_if(child, [&](const std::string& kv) { return kv.starts_with(k + "="); });
      child.push_back(k + "=" + v);
    }
    app_ = spawn({QUILLARO_EXE}, child, dir_, "editor");
    if (app_.pid <= 0) {
      error = "the editor could not be started";
      return false;
    }
    // Its window first: before it, SIGUSR1 would still end the process.
    if (std::system(fmt::format("DISPLAY={} timeout 90 xdotool search --sync --onlyvisible --pid {} >/dev/null 2>&1",
                                display_, app_.pid)
                        .c_str()) != 0) {
      error = "no editor window: " + slurp(app_.err);
      return false;
    }
    // Open once the editor reports a frame of the opened project.
    const auto limit = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < limit) {
      if (wait_exit(app_.pid, 0ms)) {
        error = "the editor exited: " + slurp(app_.err);
        return false;
      }
      if (auto r = report(5s); r && r->values.contains("frames_shown") && r->at("frames_shown") > 0) return true;
      std::this_thread::sleep_for(200ms);
    }
    error = "the editor showed no preview frame";
    return false;
  }

  // Presses a key in the editor's window: without a window manager the
  // keyboard follows the pointer, so the pointer goes over the window first.
  // The X server sends the key to the window the pointer is over when it
  // takes the key, after the move.
  bool key(const std::string& name) const {
    const std::string cmd = fmt::format(
        "DISPLAY={0} xdotool mousemove --window $(DISPLAY={0} xdotool search --onlyvisible --pid {1} | head -n1) 700 "
        "300 "
        ">/dev/null 2>&1 && DISPLAY={0} xdotool key {2} >/dev/null 2>&1",
        display_, app_.pid, name);
    return std::system(cmd.c_str()) == 0;
  }

  // Asks for the preview report and waits for it.
  std::optional<PreviewReport> report(std::chrono::milliseconds limit = 10s) {
    const double before = read().at("sequence");
    kill(app_.pid, SIGUSR1);
    // An idle editor draws again on input only; a pointer move wakes it.
    std::system(
        fmt::format("DISPLAY={} xdotool mousemove {} 500 >/dev/null 2>&1", display_, 400 + (++moves_ % 2)).c_str());
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      PreviewReport r = read();
      if (r.at("sequence") > before) {
        std::ifstream px(report_file().string() + ".rgba", std::ios::binary);
        r.rgba.assign(std::istreambuf_iterator<char>(px), std::istreambuf_iterator<char>());
        return r;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Reports until one satisfies `ok`: how soon playback starts or ends is the
  // engine's preroll and the machine's load, so a test waits for the state it
  // checks rather than for a fixed time.
  template <class Pred>
  std::optional<PreviewReport> report_when(Pred ok, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::optional<PreviewReport> last;
    while (std::chrono::steady_clock::now() < until) {
      last = report();
      if (last && ok(*last)) return last;
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }

 private:
  fs::path dir_;
  Child xvfb_;
  Child app_;
  std::string display_;
  std::uint64_t moves_ = 0;
  std::unique_ptr<audio::testing::DiskSoundCapture> sound_;

  PreviewReport read() const {
    std::ifstream in(report_file());
    PreviewReport r;
    std::string k;
    double v = 0;
    while (in >> k) {
      if (k == "texture") {
        double w = 0, h = 0;
        in >> w >> h;
        r.values["texture_width"] = w;
        r.values["texture_height"] = h;
      } else if (in >> v) {
        r.values[k] = v;
      }
    }
    return r;
  }
};

}  // namespace ve::app::testing
