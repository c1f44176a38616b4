#pragma once
// The timeline preview: a GES timeline rendered on its own "ges-engine" thread.
// The user interface holds a `GesTimelineEngine` handle that only sends
// commands (never waits for an answer); pictures come back through the shared
// `GesFrameBuffer`, and five atomics say whether the engine is ready, playing,
// where it is, how long the timeline is and whether it reached the end.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/codec/decoder.hpp"
#include "ve/codec/error.hpp"
#include "ve/core/timeline.hpp"

namespace ve::codec {

// The geometric values the preview uses, in the model's units (rotation in degrees).
struct GesClipTransform {
  float position_x;
  float position_y;
  float scale_x;
  float scale_y;
  float opacity;
  float rotation;

  static constexpr GesClipTransform identity() { return {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f}; }
  static GesClipTransform from(const ve::core::Transform& t) {
    return {t.position_x, t.position_y, t.scale_x, t.scale_y, t.opacity, t.rotation};
  }
  bool operator==(const GesClipTransform&) const = default;
};

// One clip of the preview timeline.
struct GesClipSpec {
  std::string clip_id;  // the model clip's id, or "{id}#kr{i}" for a keep-range piece
  std::string path;     // a media file path, or already a URI when it starts with "file://"
  double timeline_start = 0.0;
  double duration = 0.0;
  double source_in = 0.0;
  double source_out = 0.0;  // read by the keep-range split, not by the engine
  std::uint32_t layer = 0;
  GesClipTransform transform = GesClipTransform::identity();
  ve::core::ClipFilters filters;
  // Source seconds played per timeline second; its magnitude is what plays
  // (the preview has no reverse). 1 adds no time effect.
  double speed = 1.0;
  // The clip's own sound stays silent (its linked audio clip or track is muted).
  bool mute_audio = false;

  bool operator==(const GesClipSpec&) const = default;
};

// The picture effects a clip asks for, one bit each (colour
// balance 1, blur 2, rotation 4): only those whose value leaves the neutral one.
unsigned picture_effects(const GesClipSpec& spec);

namespace ges_command {
struct AddClip {
  GesClipSpec spec;
  bool operator==(const AddClip&) const = default;
};
struct RemoveClip {
  std::string clip_id;
  bool operator==(const RemoveClip&) const = default;
};
// The clip's transform and filters, set on the clip the timeline holds.
struct UpdateClip {
  GesClipSpec spec;
  bool operator==(const UpdateClip&) const = default;
};
struct UpdateClipTransform {
  GesClipTransform transform;
  std::string clip_id;
  bool operator==(const UpdateClipTransform&) const = default;
};
struct UpdateClipFilters {
  ve::core::ClipFilters filters;
  std::string clip_id;
  bool operator==(const UpdateClipFilters&) const = default;
};
struct SetCanvasSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const SetCanvasSize&) const = default;
};
struct ResizeCanvas {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::pair<std::string, GesClipTransform>> clips;
  bool operator==(const ResizeCanvas&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
struct Commit {
  bool operator==(const Commit&) const = default;
};
struct Play {
  bool operator==(const Play&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Seek {
  double seconds;
  bool operator==(const Seek&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
}  // namespace ges_command

using GesCommand =
    std::variant<ges_command::AddClip, ges_command::RemoveClip, ges_command::UpdateClip,
                 ges_command::UpdateClipTransform, ges_command::UpdateClipFilters, ges_command::SetCanvasSize,
                 ges_command::ResizeCanvas, ges_command::Clear, ges_command::Commit, ges_command::Play,
                 ges_command::Pause, ges_command::Seek, ges_command::Shutdown>;

// Removes, in place, every Play/Pause followed later by another Play/Pause and
// every Seek followed later by another Seek; the rest keep their order.
// Returns how many were removed.
std::size_t coalesce_commands(std::vector<GesCommand>& batch);

// A picture of the buffer with its place in the order of deliveries: the
// n-th frame handed to the buffer is number n (from 1); 0 with no frame.
struct GesNumberedFrame {
  std::shared_ptr<const DecodedFrame> frame;
  std::uint64_t number = 0;
};

// The preview pictures, oldest first, at most 32. Filled by the engine's sink
// on GStreamer's streaming threads, read by the user interface. While playing
// the sink hands each picture over a little before its time (a margin that a
// late wake of the reader eats into), so a reader shows the frame due at the
// playhead, not the nearest one.
class GesFrameBuffer {
 public:
  static constexpr std::size_t kCapacity = 32;

  // The frame nearest to `t` seconds; of two equally near, the older. Null when empty.
  std::shared_ptr<const DecodedFrame> get_frame_at(double t) const { return frame_nearest(t).frame; }
  GesNumberedFrame frame_nearest(double t) const;
  // The newest frame whose time has come at `t` seconds (half a millisecond
  // of rounding allowed); when every frame held is still to come, the last
  // preroll frame if it is still held (the picture a seek or a pause left,
  // already on screen: a played frame handed over early waits for its
  // time), else the earliest of them. Of two with the same time, the later
  // delivered. Nothing when empty.
  GesNumberedFrame frame_due(double t) const;
  // The last preroll frame while it is held; nothing once played frames
  // pushed it out or after a clear.
  GesNumberedFrame frame_prerolled() const;
  void clear_frames();

  // A frame from the playing stream: the oldest goes when 32 are held.
  // `period` (seconds, 0 when unknown) is the stream's frame duration: a
  // frame further than that after the one before means the ones between
  // were dropped on the way (the pipeline fell behind and skipped them).
  void append(std::shared_ptr<const DecodedFrame> frame, double period = 0.0);
  // A preroll frame: it replaces everything held, then `on_preroll` runs.
  void replace_all(std::shared_ptr<const DecodedFrame> frame);
  // Runs on the engine's thread after each preroll frame. While paused no
  // frame loop is running, so the editor asks here to draw the new picture.
  void set_on_preroll(std::function<void()> fn);

  std::size_t len() const;
  // Frames handed to the buffer since it was made.
  std::uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }
  // Frames of the playing stream that never arrived, since the buffer was made.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // At one instant: the frames delivered so far, and how many of those held
  // are numbered after `number` (still waiting to be shown).
  struct Deliveries {
    std::uint64_t delivered = 0;
    std::size_t waiting = 0;
  };
  Deliveries deliveries_after(std::uint64_t number) const;

 private:
  mutable std::mutex mutex_;
  std::deque<GesNumberedFrame> frames_;
  std::function<void()> on_preroll_;
  std::atomic<std::uint64_t> delivered_{0};  // written under the lock: also the last frame's number
  std::atomic<std::uint64_t> dropped_{0};
  double last_streamed_ = -1.0;       // under the lock; < 0 after a preroll or a clear
  std::uint64_t preroll_number_ = 0;  // under the lock: the last preroll frame's number, 0 after a clear
};

// Where the running pipeline stood when the engine thread last looked, and
// when (steady clock). A reader takes the position at the moment it reads
// from it: the engine thread looks only every few milliseconds, and on a
// loaded machine its wake-up can come tens of milliseconds late, which a
// playhead read straight from its last look would show as pictures and a
// playhead falling behind the sound. Only a pipeline that runs has one: a
// pause, a seek or a preroll clears it and the last look stands.
//
// A pipeline that has just started playing (from a pause or a seek) first
// waits out its latency: nothing is heard, and its position stands where it
// starts, until the sound of that place comes out. The look says how long
// that still is, so the reading neither runs on from the start too early
// nor calls the start's pictures due before their sound.
class GesPlayingPosition {
 public:
  // The reading carries on at most this far past the moment the sound of
  // the last look's position is heard; an engine thread that has not looked
  // for longer is stuck, and its playhead stays.
  static constexpr std::int64_t kMaxCarryNs = 250'000'000;

  // `heard_in_ns`: how long after `steady_ns` the sound of `position_ns`
  // comes out (0 once the sound runs).
  void set(std::int64_t steady_ns, std::uint64_t position_ns, std::int64_t heard_in_ns = 0);
  void clear();
  // The playhead at steady-clock time `steady_ns`: standing at the look's
  // position until its sound is heard, then moving with it; none while not
  // running.
  std::optional<std::uint64_t> at(std::int64_t steady_ns) const;
  // Where the sound is at `steady_ns`, in nanoseconds: before the look's
  // position while its sound is still to come (below 0 at the timeline's
  // start); none while not running.
  std::optional<std::int64_t> heard_at(std::int64_t steady_ns) const;

 private:
  // Time carried past the moment the look's position is heard; negative
  // before it.
  std::int64_t carried_locked(std::int64_t steady_ns) const;

  mutable std::mutex mutex_;
  bool running_ = false;
  std::int64_t steady_ns_ = 0;
  std::uint64_t position_ns_ = 0;
  std::int64_t heard_in_ns_ = 0;
};

// Where a block of the preview's sound belongs: `running_ns` on the
// pipeline's running time, which stood at 0 when the pipeline clock read
// `base_ns` (the sink's latency included).
struct GesAudioTiming {
  std::int64_t running_ns = 0;
  std::int64_t base_ns = 0;
};

// Where the preview's sound goes. With `on_samples` set, the audio track ends
// in an application sink delivering interleaved stereo 32-bit float samples at
// `sample_rate`, `lead_ns` ahead of their time, each block with its place on
// the pipeline clock, so the consumer keeps a margin and plays every block at
// its place. `on_flush` is called whenever the engine throws its position
// away (Clear, Seek, end of stream) in order with the blocks, `on_restart`
// when the running time is about to restart after a pause (the queued blocks'
// base is stale until the next block's), `on_end` when the stream has no more.
// With `clock_ns` set, the pipeline runs on that clock (the output device's),
// so the pictures keep step with what is heard. Without `on_samples` the
// track ends in the element described by `sink_description` (gst-launch syntax).
struct GesAudioOutput {
  std::function<void(std::span<const float>, GesAudioTiming)> on_samples;
  std::function<void()> on_flush;
  std::function<void()> on_restart;
  std::function<void()> on_end;
  std::function<std::int64_t()> clock_ns;
  std::int64_t lead_ns = 200'000'000;
  std::uint32_t sample_rate = 48000;
  std::string sink_description = "fakesink sync=true";
};

// The values the engine thread shares with the application.
struct GesSharedState {
  std::shared_ptr<GesFrameBuffer> frame_buffer = std::make_shared<GesFrameBuffer>();
  std::shared_ptr<std::atomic<bool>> playing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> eos_reached = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> position_ns = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> duration_ns = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<GesPlayingPosition> playing_position = std::make_shared<GesPlayingPosition>();
};

class GesTimelineEngine {
 public:
  // Starts the "ges-engine" thread and returns at once; the pipeline is built
  // on that thread and `ready` turns true when it exists.
  static std::expected<GesTimelineEngine, Error> create(GesAudioOutput audio = {});

  // Engine threads started by `create` that have not finished tearing their
  // pipeline down. A process that ends while one still does can crash in
  // GStreamer, so tests wait for this to reach zero before they exit.
  static std::atomic<std::size_t>& running_engine_threads();

  // A handle over a channel whose receiving end someone else serves (the
  // loop below on a thread of the caller's choosing, or a reader that checks
  // what a caller sends). No thread is started.
  static GesTimelineEngine over_channel(ve::base::Sender<GesCommand> commands, GesSharedState state = {});

  // The engine thread's body: builds the pipeline, then serves `commands`
  // until Shutdown or until every sender is gone.
  static std::expected<void, Error> run_engine_loop(ve::base::Receiver<GesCommand> commands, GesSharedState state,
                                                    GesAudioOutput audio);

  std::expected<void, Error> add_clip(const GesClipSpec& spec) const;
  std::expected<void, Error> remove_clip(const std::string& clip_id) const;
  std::expected<void, Error> update_clip(const GesClipSpec& spec) const;
  std::expected<void, Error> set_canvas_size(std::uint32_t width, std::uint32_t height) const;
  std::expected<void, Error> resize_canvas(std::uint32_t width, std::uint32_t height,
                                           std::vector<std::pair<std::string, GesClipTransform>> clips) const;
  std::expected<void, Error> update_clip_transform(const std::string& clip_id, const GesClipTransform& transform) const;
  std::expected<void, Error> update_clip_filters(const std::string& clip_id,
                                                 const ve::core::ClipFilters& filters) const;
  std::expected<void, Error> clear() const;
  // These four drop a command the engine can no longer take.
  void seek(double seconds) const;
  void play() const;
  void pause() const;
  void commit() const;

  GesTimelineEngine(GesTimelineEngine&&) noexcept = default;
  GesTimelineEngine& operator=(GesTimelineEngine&& other) noexcept;
  GesTimelineEngine(const GesTimelineEngine&) = delete;
  GesTimelineEngine& operator=(const GesTimelineEngine&) = delete;
  // Sends Shutdown and waits for the thread to set its pipeline to NULL and end.
  ~GesTimelineEngine();

  std::shared_ptr<GesFrameBuffer> frame_buffer;
  std::shared_ptr<std::atomic<bool>> playing;
  std::shared_ptr<std::atomic<bool>> eos_reached;
  std::shared_ptr<std::atomic<std::uint64_t>> position_ns;
  std::shared_ptr<std::atomic<std::uint64_t>> duration_ns;
  std::shared_ptr<std::atomic<bool>> ready;
  std::shared_ptr<GesPlayingPosition> playing_position;

  // The playhead now: carried on from the engine's last look while the
  // pipeline runs and playing is asked for, else that look itself.
  std::uint64_t position_now() const;
  // The picture to show now while playing: the newest whose time the sound
  // has reached. Until the pipeline runs and its sound has reached the
  // first played picture, that is the preroll picture where playing starts
  // (a seek's or a pause's): its played copy and the pictures after it,
  // handed over ahead of their time, wait for it. Nothing while a seek has
  // not prerolled yet: the frames held are the run before it.
  GesNumberedFrame frame_due_now() const;

 private:
  GesTimelineEngine(ve::base::Sender<GesCommand> commands, GesSharedState state);
  std::expected<void, Error> send(GesCommand command, const char* what) const;
  void shutdown();

  ve::base::Sender<GesCommand> commands_;
  std::thread thread_;  // none for a handle over a channel
};

}  // namespace ve::codec
