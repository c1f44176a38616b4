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
  void mix_locked(std::span<float> out, float level);

  std::map<std::string, TrackBuffer> tracks_;
  std::mutex tracks_mutex_;
  mutable std::mutex volume_mutex_;
  float master_volume_ = 1.0f;
  std::atomic<std::uint64_t> position_bits_{0};
  std::vector<float> scratch_;  // owned by the callback, under the map lock
};

// Soft knee: magnitudes up to 0.6 pass, larger ones bend towards 1.0.
float soft_knee(float x);

class AudioEngine {
 public:
  static constexpr int kBufferFrames = 2048;

  // Opens the default output device as 2 channels of F32 at the device's
  // default rate (SDL converts to what the device takes) and starts it.
  static std::expected<AudioEngine, std::string> create();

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
  static AudioDecoder start_for_track(const std::filesystem::path& path, TrackBuffer track,
                                      std::uint32_t sample_rate, double start_time);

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
