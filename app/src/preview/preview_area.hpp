#pragma once
// The preview area: the playhead, playback, the player that makes the
// pictures and sound, and the "video_frame" texture the preview panel draws.
// It reads the open project and the frame's clock through the links the
// editor gives it; it changes neither.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "preview/preview_frame_times.hpp"
#include "preview/preview_player.hpp"
#include "repaint.hpp"
#include "texture.hpp"
#include "ve/audio/engine.hpp"
#include "ve/base/channel.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/core/project.hpp"

namespace ve::app {

class TextureCache;

// Where the sequence's last clip of any kind ends, seconds.
double sequence_end(const core::Sequence& sequence);

class PreviewArea {
 public:
  using Clock = std::chrono::steady_clock;

  // What the area reads from the editor.
  struct Links {
    std::function<const core::Project&()> project;
    std::function<Clock::time_point()> clock;
    std::shared_ptr<TextureCache> textures;
    // Where the preview report goes when one is asked for.
    std::optional<std::filesystem::path> preview_report;
    // Shows the user a failure on screen.
    std::function<void(std::string)> notice;
  };

  PreviewArea();
  PreviewArea(const PreviewArea&) = delete;
  PreviewArea& operator=(const PreviewArea&) = delete;
  void link(Links links);

  // The player: the timeline engine, or the single-file players (the start
  // and the state after the engine ended).
  // preview_sync.cpp: starts the engine, its sound into the area's sound
  // output; the single-file players stay when its thread could not start.
  void start_player(std::shared_ptr<RepaintScheduler> repaint);
  // Ends the player and waits for it.
  void stop_player();
  void use_engine(codec::GesTimelineEngine engine);
  void use_single_file_players();
  // The engine when it plays, else null; for start-up and the tests.
  codec::GesTimelineEngine* ges_engine();
  // The single-file player when it plays, else null.
  FilePreviewPlayer* file_player();

  // preview_sync.cpp: the player's timeline and playback control. The
  // editor asks for a rebuild through request_preview_rebuild().
  void sync_ges_timeline();
  void start_playback();
  void pause_playback();
  void seek_to(double t);
  // Closes the sound output while nothing plays (a running device's thread
  // wakes for every buffer of silence); playing opens it again.
  void quiet_sound_output();
  // The clip's transform or filters changed in an inspector or on the canvas.
  void sync_clip_transform_to_ges(const std::string& clip_id);
  void sync_clip_filters_to_ges(const std::string& clip_id);
  // The sequence's canvas was resized.
  void resize_canvas();
  // preview_hook.cpp: every edit that changes what the preview shows, and
  // every project put in place of the open one (the session asks).
  void request_preview_rebuild();
  std::uint64_t preview_rebuilds = 0;  // how many rebuilds were asked for
  // Another project is about to be opened: playback stops at 0 and the
  // player lets go of this one.
  void reset_for_project_switch();
  // The editor is left for the welcome screen.
  void leave_editor();

  // playback_clock.cpp: run by the event pump while playing.
  void advance_playback_clock();

  // preview_frames.cpp: the picture for the playhead into "video_frame".
  void show_preview_frame();
  // `taken_for`: the playhead the frame was chosen for, on the frame's own
  // time line; NaN when its times are another's (a single file's).
  void upload_preview_frame(const codec::DecodedFrame& frame, double taken_for);
  void release_preview_texture();
  void note_preview_frame_arrival(const codec::DecodedFrame& frame, double taken_for);
  // The media players the import workers started.
  void drain_started_players(RepaintScheduler& repaint);
  // What import workers send a started player through; null when the
  // player wants none.
  base::Sender<codec::EngineReady>* media_player_sender();

  // preview_report.cpp
  void write_preview_report_if_asked();

  double playhead = 0.0;
  bool is_playing = false;
  std::optional<double> paused_at;
  std::optional<Clock::time_point> last_tick;  // the playback clock's last tick; absent while not playing
  std::optional<audio::AudioEngine> audio_engine;
  std::unique_ptr<PreviewPlayer> player;  // never null
  // The "video_frame" texture, null while none is shown.
  const TextureHandle* preview_texture() const;
  std::optional<std::string> preview_clip_id;
  // The engine's frame shown in `preview_texture`, kept alive while shown.
  std::shared_ptr<const codec::DecodedFrame> last_preview_frame;
  std::uint64_t preview_frames_shown = 0;  // distinct frames uploaded to "video_frame"
  // Frames the engine delivered while playing that the playhead went past
  // before a frame of the UI could show them, counted from the buffer's
  // delivery numbers: since Play, the frames delivered are the ones shown,
  // these, and the ones still waiting in the buffer.
  std::uint64_t preview_frames_passed_over = 0;
  // The delivery number of the engine's frame on screen; 0 for none.
  std::uint64_t preview_shown_number = 0;
  // When each new preview frame reached the UI thread, for the playback benchmark.
  PreviewFrameTimes preview_frame_times_;
  base::Sender<codec::EngineReady> engine_ready_tx;
  base::Receiver<codec::EngineReady> engine_ready_rx;

  TextureCache* textures() const { return links_.textures.get(); }

 private:
  const core::Project& project() const { return links_.project(); }
  Links links_;
};

// Set (from a signal handler too) to have the next frame write the preview report.
std::atomic<bool>& preview_report_requested();

}  // namespace ve::app
