#pragma once
// What plays the preview. The timeline engine when its thread started; else
// one single-file player per media item for the picture and one audio decoder
// per sounding clip for the sound. The editor and its views ask the player
// and never look at which of the two plays.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ve/audio/engine.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/codec/preview_sync.hpp"
#include "ve/core/project.hpp"

namespace ve::app {

class PreviewArea;

using PreviewFramePtr = std::shared_ptr<const codec::DecodedFrame>;

class PreviewPlayer {
 public:
  virtual ~PreviewPlayer() = default;

  // Brings the player's timeline in line with the project after an edit.
  virtual void sync_timeline(const core::Project& project, double playhead) = 0;
  // Starts playing at t; `resuming` when t is where playback paused.
  virtual void play(const core::Project& project, double t, bool resuming) = 0;
  virtual void pause() = 0;
  // The latest time a seek may reach, in nanoseconds; none when unbounded.
  virtual std::optional<std::uint64_t> seek_limit_ns() const = 0;
  // Moves picture and sound to t with playback stopped.
  virtual void seek(const core::Project& project, double t) = 0;
  // After a seek that interrupted playback: true when the player plays on
  // from the new place by itself (and its sound with it); false when the
  // editor has to start playback again.
  virtual bool continue_after_seek() = 0;
  // The playing clock's step: where the playhead is now. `elapsed` is the
  // wall time since the last step, none on the first.
  virtual double clock_playhead(const core::Sequence* sequence, double playhead, std::optional<double> elapsed) = 0;
  // After the clock step: the sources follow the clips under t.
  virtual void follow(const core::Project& project, const core::Sequence& sequence, double t) = 0;
  // Puts the picture for t into the area's texture.
  virtual void show_frame(PreviewArea& area, const core::Sequence* sequence, double t) = 0;

  // The clip's place or filters changed without a rebuild.
  virtual void update_clip_transform(const core::VideoClip& clip) = 0;
  virtual void update_clip_filters(const core::VideoClip& clip) = 0;
  // The sequence's canvas size changed.
  virtual void resize_canvas(const core::Sequence& sequence) = 0;

  // Another project is about to be opened: what belongs to this one goes.
  virtual void forget_project() = 0;
  // A loaded project replaced the open one: its media's sources go (the
  // timeline is rebuilt by the sync that follows).
  virtual void drop_media() = 0;
  // The editor is left for the welcome screen.
  virtual void blank() = 0;

  // A picture taken a settling time after the seek to t already made; none
  // when the player cannot give one on request.
  virtual PreviewFramePtr frame_after_seek(double t, std::chrono::milliseconds settle) = 0;
  // Pictures at each time (seek, settle, take), then back to `return_to`;
  // empty when the player cannot give pictures on request.
  virtual std::vector<std::pair<double, PreviewFramePtr>> sample_frames(std::span<const double> times, double return_to,
                                                                        std::chrono::milliseconds settle) = 0;
  // Single-file players for imported media are wanted (and made by the
  // import workers).
  virtual bool takes_media_players() const = 0;
  // Takes a started single-file player for a media item.
  virtual void add_media_player(std::string media_id, codec::GstPlaybackEngine engine) = 0;

  // The preview report's lines: the engine's position, and its frame counts.
  virtual void report_position(std::ostream& out) const = 0;
  virtual void report_frames(std::ostream& out, std::uint64_t passed_over) const = 0;
};

// The timeline engine: play, pause and seek are its commands, its sound
// reaches the mixer through one track.
class GesPreviewPlayer final : public PreviewPlayer {
 public:
  GesPreviewPlayer(codec::GesTimelineEngine engine, std::optional<audio::AudioEngine>& audio);

  void sync_timeline(const core::Project& project, double playhead) override;
  void play(const core::Project& project, double t, bool resuming) override;
  void pause() override;
  std::optional<std::uint64_t> seek_limit_ns() const override;
  void seek(const core::Project& project, double t) override;
  bool continue_after_seek() override;
  double clock_playhead(const core::Sequence* sequence, double playhead, std::optional<double> elapsed) override;
  void follow(const core::Project& project, const core::Sequence& sequence, double t) override;
  void show_frame(PreviewArea& area, const core::Sequence* sequence, double t) override;
  void update_clip_transform(const core::VideoClip& clip) override;
  void update_clip_filters(const core::VideoClip& clip) override;
  void resize_canvas(const core::Sequence& sequence) override;
  void forget_project() override;
  void drop_media() override;
  void blank() override;
  PreviewFramePtr frame_after_seek(double t, std::chrono::milliseconds settle) override;
  std::vector<std::pair<double, PreviewFramePtr>> sample_frames(std::span<const double> times, double return_to,
                                                                std::chrono::milliseconds settle) override;
  bool takes_media_players() const override { return false; }
  void add_media_player(std::string media_id, codec::GstPlaybackEngine engine) override;
  void report_position(std::ostream& out) const override;
  void report_frames(std::ostream& out, std::uint64_t passed_over) const override;

  codec::GesTimelineEngine ges_engine;

 private:
  std::optional<audio::AudioEngine>& audio_;
  // What the engine's timeline holds, so an edit sends only what it changed.
  codec::preview_sync::TimelineSync timeline_;
};

// Without the engine: the picture from the single-file player of the clip
// under the playhead, the sound from one decoder per sounding clip.
class FilePreviewPlayer final : public PreviewPlayer {
 public:
  explicit FilePreviewPlayer(std::optional<audio::AudioEngine>& audio);

  void sync_timeline(const core::Project& project, double playhead) override;
  void play(const core::Project& project, double t, bool resuming) override;
  void pause() override;
  std::optional<std::uint64_t> seek_limit_ns() const override;
  void seek(const core::Project& project, double t) override;
  bool continue_after_seek() override;
  double clock_playhead(const core::Sequence* sequence, double playhead, std::optional<double> elapsed) override;
  void follow(const core::Project& project, const core::Sequence& sequence, double t) override;
  void show_frame(PreviewArea& area, const core::Sequence* sequence, double t) override;
  void update_clip_transform(const core::VideoClip& clip) override;
  void update_clip_filters(const core::VideoClip& clip) override;
  void resize_canvas(const core::Sequence& sequence) override;
  void forget_project() override;
  void drop_media() override;
  void blank() override;
  PreviewFramePtr frame_after_seek(double t, std::chrono::milliseconds settle) override;
  std::vector<std::pair<double, PreviewFramePtr>> sample_frames(std::span<const double> times, double return_to,
                                                                std::chrono::milliseconds settle) override;
  bool takes_media_players() const override { return true; }
  void add_media_player(std::string media_id, codec::GstPlaybackEngine engine) override;
  void report_position(std::ostream& out) const override;
  void report_frames(std::ostream& out, std::uint64_t passed_over) const override;

  // Starts (or restarts) the decoder of a sounding clip at timeline time t;
  // `kind` names why in the log.
  void start_audio_clip_decoder(const core::Project& project, core::AudioClip clip, const std::string& kind, double t);

  std::map<std::string, codec::GstPlaybackEngine> playback_engines;  // by media id
  std::map<std::string, audio::AudioDecoder> audio_decoders;         // by audio clip id

 private:
  std::optional<audio::AudioEngine>& audio_;
};

}  // namespace ve::app
