#pragma once
// The editor's sound output: one SDL2 output stream whose callback mixes the
// per-clip sample queues that the clip audio decoders fill.
//
// Lock order: the mixer's track map, then a queue. The output callback holds
// the map for the whole mix; the user-interface thread's clearing calls only
// try the locks and skip when they are busy.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ve::audio {

// Where a block of a timed track's samples belongs: at `running_ns` on its
// producer's running clock, which stands at 0 when the output clock reads
// `base_ns`. A producer restarts its running clock (a seek, a pause) by
// sending a new base with its next block.
struct SampleTiming {
  std::int64_t running_ns = 0;
  std::int64_t base_ns = 0;
};

// What a timed track lost while it played: each episode of the output
// finding the queue empty, and the frames that were silence because of it.
struct UnderrunStats {
  std::uint64_t underruns = 0;
  std::uint64_t missing_frames = 0;
  std::uint64_t late_frames_dropped = 0;  // came after their time and were skipped
};

// The queue of one clip's interleaved two-channel 32-bit float samples. Copies
// share the queue and the `active` flag and carry their own `gain`.
class TrackBuffer {
 public:
  static constexpr std::size_t kReservedSamples = 96'000;
  static constexpr std::size_t kMaxSamples = 192'000;

  static TrackBuffer create();

  // Drops the oldest samples so that at most kMaxSamples stay queued; of a
  // single push longer than that, the newest kMaxSamples are kept.
  void push_samples(std::span<const float> samples);
  // The first min(count, queued) samples, in order.
  std::vector<float> pop_samples(std::size_t count);
  // As pop_samples, into `out` without allocating; returns how many were written.
  std::size_t pop_into(std::span<float> out);
  std::size_t buffered_len() const;  // waits for the queue lock
  void clear();                      // empties the queue if its lock is free right now

  bool active() const;
  void set_active(bool value);

  // Timed tracks: each block is played at its place on the output clock, so
  // the producer may run ahead and the queue keeps a margin. The mixer plays
  // a block late by no more than its alignment tolerance: it waits with
  // silence for a block that is early and skips what came too late.
  void push_timed(std::span<const float> samples, SampleTiming timing);
  // Waits for the queue lock, empties it and forgets the timing: the next
  // block starts a new run (a seek, a rebuilt timeline).
  void flush();
  // The producer's running clock is about to restart (playing again after a
  // pause): the queued blocks wait, silent, for the next block's new base.
  void hold();
  // The producer has nothing more (end of stream): running dry is no underrun.
  void mark_end();
  UnderrunStats underrun_stats() const;

  float gain = 1.0f;

  // True when both copies share one queue.
  bool same_queue(const TrackBuffer& other) const { return shared_ == other.shared_; }

 private:
  friend class AudioMixer;
  friend struct MixerTestAccess;
  struct Shared;
  explicit TrackBuffer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

class AudioMixer {
 public:
  // Interleaved samples the callback mixes without allocating per track; a
  // larger device buffer is mixed in slices of this size.
  static constexpr std::size_t kScratchSamples = 2048 * 8;

  static std::shared_ptr<AudioMixer> create(std::uint32_t sample_rate, std::uint16_t channels);

  // The body of the output callback: fills `out` with the mix. Neither logs,
  // allocates nor waits for anything but the map and queue locks.
  void fill_output(std::span<float> out);

  // A copy of the track's buffer, created when absent. An entry whose decoder
  // was stopped is replaced by a fresh active one, so the clip sounds again.
  TrackBuffer get_track(const std::string& id);
  void remove_track(const std::string& id);  // only when the map lock is free
  void clear_all_tracks();                   // only when the map lock is free
  // Sets the position; empties every queue when the map lock is free.
  void seek(double seconds);

  // Logs, once per track, that a stopped track still held samples when the
  // callback skipped it. For the user-interface thread; tries the map lock only.
  void report_skipped_tracks();

  // How far a timed block may be off its place before the mix realigns it.
  static constexpr std::int64_t kAlignToleranceNs = 10'000'000;
  // Callbacks further apart than this mean the device stalled: the clock
  // then runs on with the wall clock instead of waiting for it.
  static constexpr std::int64_t kStallNs = 250'000'000;

  // The output clock in nanoseconds: the frames the device has taken,
  // interpolated between callbacks by the wall clock (never more than one
  // buffer ahead), and carried on by the wall clock across a stalled device.
  // A producer that syncs to it stays in step with what is heard.
  std::int64_t clock_ns() const;
  std::int64_t clock_ns_at(std::int64_t steady_ns) const;
  // The device was closed (no callback runs any more): the clock runs on
  // with the wall clock from where it stands.
  void output_stopped();
  // A device is about to call back again from frame samples_rendered /
  // channels: that frame is placed where the clock stands now, so the frames
  // keep one place on the clock from the first callback on. The clock waits
  // there for the first callback.
  void output_starting();
  // Where output frame `frame` (samples_rendered / channels) sat on that
  // clock when it was played. A stall moves the clock on from the frame the
  // device took after it, and the frames before keep their places, so the
  // sound skipped as late at that frame is found on the clock.
  std::int64_t frame_clock_ns(std::uint64_t frame) const;
  // Every timed track's underruns since the mixer was made; the mix counts
  // them, the user-interface thread logs them (report_underruns).
  UnderrunStats underruns() const;
  // Logs the totals when they grew since the last call; tries nothing, waits for nothing.
  void report_underruns();

  double position() const;
  float master_volume() const;
  void set_master_volume(float v);

  std::atomic<bool> muted{false};
  std::atomic<bool> playing{false};
  std::atomic<std::uint64_t> samples_rendered{0};
  const std::uint32_t sample_rate;
  const std::uint16_t channels;

  AudioMixer(std::uint32_t sample_rate, std::uint16_t channels);

 private:
  friend struct MixerTestAccess;
  // The map lock is held while this runs.
  void mix_locked(std::span<float> out, float level, std::uint64_t first_frame, std::int64_t offset_ns);
  // Mixes a timed track into `out`, each block at its place; returns the
  // frames written past the start of `out` (0 when it gave nothing).
  std::size_t mix_timed(TrackBuffer& track, std::span<float> out, std::uint64_t first_frame, std::int64_t offset_ns);
  // Records a callback of `frames` frames starting now; returns the clock's
  // stall offset in force for it.
  std::int64_t note_callback(std::uint64_t first_frame, std::size_t frames);
  std::int64_t frame_ns(std::uint64_t frame) const;
  std::int64_t clock_reading_locked(std::int64_t steady_ns) const;  // clock_mutex_ held

  std::map<std::string, TrackBuffer> tracks_;
  std::mutex tracks_mutex_;
  mutable std::mutex volume_mutex_;
  float master_volume_ = 1.0f;
  std::atomic<std::uint64_t> position_bits_{0};
  std::vector<float> scratch_;  // owned by the callback, under the map lock

  struct ClockState {
    bool started = false;         // a device calls back; else the wall clock runs from `stopped_ns`
    std::int64_t stopped_ns = 0;  // the clock's reading at wall_ns when no device runs
    std::uint64_t frame = 0;      // the first frame of the last callback
    std::size_t frames = 0;       // its length
    std::int64_t wall_ns = 0;     // steady clock when it ran
    std::int64_t offset_ns = 0;   // wall time the clock ran on through stalls
    // Each offset since the mixer was made, from the frame it applies to on
    // (the latest kClockStretchesKept).
    struct Stretch {
      std::uint64_t frame = 0;
      std::int64_t offset_ns = 0;
    };
    std::vector<Stretch> stretches;
  };
  static constexpr std::size_t kClockStretchesKept = 64;
  void offset_from_locked(std::uint64_t frame);
  mutable std::mutex clock_mutex_;
  ClockState clock_;
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> missing_frames_{0};
  std::atomic<std::uint64_t> late_dropped_{0};
  std::uint64_t reported_underruns_ = 0;  // the user-interface thread's
};

// Soft knee: magnitudes up to 0.6 pass, larger ones bend towards 1.0.
float soft_knee(float x);

class AudioEngine {
 public:
  static constexpr int kBufferFrames = 2048;

  // Opens the default output device as 2 channels of F32 at the device's
  // default rate (SDL converts to what the device takes) and starts it.
  static std::expected<AudioEngine, std::string> create();

  // Closes the device while nothing is to be heard: a running device's
  // thread wakes for every buffer even when it only writes silence. The
  // close ends on a thread of its own (SDL drains the device's last buffers
  // first); `running` is false at once, and the mixer's clock runs on with
  // the wall clock.
  void suspend();
  // Opens the device again with the same format (after a close still under
  // way has ended); nothing when it runs. The mixer's frames and clock carry
  // on where they stood.
  std::expected<void, std::string> resume();
  bool running() const;

  std::shared_ptr<AudioMixer> mixer;

  AudioEngine(AudioEngine&&) noexcept;
  AudioEngine& operator=(AudioEngine&&) noexcept;
  ~AudioEngine();  // stops the stream

 private:
  struct Stream;
  AudioEngine(std::shared_ptr<AudioMixer> mixer, std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

// Decodes one media file from a source time on into a track, on a thread
// "audio-decode", pausing while the queue holds a second of sound or more.
class AudioDecoder {
 public:
  static AudioDecoder start_for_track(const std::filesystem::path& path, TrackBuffer track, std::uint32_t sample_rate,
                                      double start_time);

  // Deactivates and empties the track and asks the thread to finish; does not wait.
  void stop();

  AudioDecoder(AudioDecoder&&) noexcept = default;
  AudioDecoder& operator=(AudioDecoder&&) noexcept;
  ~AudioDecoder();  // asks the thread to finish and waits for it

  // Whether the decode thread could be started.
  bool running() const { return thread_.joinable(); }

 private:
  AudioDecoder(std::shared_ptr<std::atomic<bool>> stop_flag, TrackBuffer track)
      : stop_flag_(std::move(stop_flag)), track_(std::move(track)) {}
  void finish();
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  TrackBuffer track_;
  std::thread thread_;
};

// A decoded value as it is queued: not finite → 0, others clamped to −1 … 1.
inline float sanitize_sample(float v) {
  if (!(v - v == 0.0f)) return 0.0f;  // NaN and ±inf
  return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace ve::audio
