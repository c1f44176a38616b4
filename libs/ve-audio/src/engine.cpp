#include "ve/audio/engine.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ve/base/log.hpp"

namespace ve::audio {

namespace {
auto& log() {
  static auto l = ve::base::logger("ve_audio::engine");
  return l;
}
}  // namespace

// ---------------------------------------------------------------- TrackBuffer

// A ring of samples that grows from the reserved room up to kMaxSamples on the
// pushing (decoder) side, so popping never allocates.
struct TrackBuffer::Shared {
  mutable std::mutex mutex;
  std::vector<float> ring = std::vector<float>(kReservedSamples);
  std::size_t head = 0;
  std::size_t len = 0;
  std::atomic<bool> active{true};
  // Set by the callback when it skipped a stopped track that still held samples.
  std::atomic<std::size_t> skipped_len{0};
  bool skip_reported = false;  // under the mixer's map lock

  void drop_front(std::size_t n) {
    head = (head + n) % ring.size();
    len -= n;
  }
  void grow_to(std::size_t capacity) {
    std::vector<float> next(capacity);
    const std::size_t first = std::min(len, ring.size() - head);
    std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(head), first, next.begin());
    std::copy_n(ring.begin(), len - first, next.begin() + static_cast<std::ptrdiff_t>(first));
    ring = std::move(next);
    head = 0;
  }
};

TrackBuffer TrackBuffer::create() { return TrackBuffer(std::make_shared<Shared>()); }

void TrackBuffer::push_samples(std::span<const float> samples) {
  if (samples.size() > kMaxSamples) samples = samples.subspan(samples.size() - kMaxSamples);
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (s.len + samples.size() > kMaxSamples) s.drop_front(s.len + samples.size() - kMaxSamples);
  const std::size_t need = s.len + samples.size();
  if (need > s.ring.size()) s.grow_to(std::min(std::max(need, s.ring.size() * 2), kMaxSamples));
  const std::size_t cap = s.ring.size();
  std::size_t tail = (s.head + s.len) % cap;
  const std::size_t first = std::min(samples.size(), cap - tail);
  std::copy_n(samples.begin(), first, s.ring.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), s.ring.begin());
  s.len = need;
}

std::size_t TrackBuffer::pop_into(std::span<float> out) {
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  const std::size_t n = std::min(out.size(), s.len);
  const std::size_t first = std::min(n, s.ring.size() - s.head);
  std::copy_n(s.ring.begin() + static_cast<std::ptrdiff_t>(s.head), first, out.begin());
  std::copy_n(s.ring.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
  s.drop_front(n);
  return n;
}

std::vector<float> TrackBuffer::pop_samples(std::size_t count) {
  std::vector<float> out(std::min(count, buffered_len()));
  out.resize(pop_into(out));
  return out;
}

bool TrackBuffer::active() const { return shared_->active.load(std::memory_order_relaxed); }
void TrackBuffer::set_active(bool value) { shared_->active.store(value, std::memory_order_release); }

std::size_t TrackBuffer::buffered_len() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->len;
}

void TrackBuffer::clear() {
  std::unique_lock lock(shared_->mutex, std::try_to_lock);
  if (!lock) return;
  shared_->head = 0;
  shared_->len = 0;
}

// ---------------------------------------------------------------- AudioMixer

float soft_knee(float x) {
  const float m = std::fabs(x);
  if (m <= 0.6f) return x;
  const float bent = 0.6f + 0.4f * (1.0f - std::exp(-2.5f * (m - 0.6f)));
  return x < 0.0f ? -bent : bent;
}

AudioMixer::AudioMixer(std::uint32_t rate, std::uint16_t ch)
    : sample_rate(rate), channels(ch), scratch_(kScratchSamples) {}

std::shared_ptr<AudioMixer> AudioMixer::create(std::uint32_t rate, std::uint16_t ch) {
  return std::make_shared<AudioMixer>(rate, ch);
}

double AudioMixer::position() const {
  return std::bit_cast<double>(position_bits_.load(std::memory_order_acquire));
}

float AudioMixer::master_volume() const {
  std::lock_guard lock(volume_mutex_);
  return master_volume_;
}

void AudioMixer::set_master_volume(float v) {
  std::lock_guard lock(volume_mutex_);
  master_volume_ = v;
}

void AudioMixer::fill_output(std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  if (!playing.load(std::memory_order_acquire)) {
    samples_rendered.fetch_add(out.size(), std::memory_order_relaxed);
    return;
  }
  const float level = muted.load(std::memory_order_relaxed) ? 0.0f : master_volume();
  std::lock_guard lock(tracks_mutex_);
  mix_locked(out, level);
}

void AudioMixer::mix_locked(std::span<float> out, float level) {
  std::size_t contributing = 0;
  std::size_t largest = 0;
  for (auto& [id, track] : tracks_) {
    auto& shared = *track.shared_;
    if (!shared.active.load(std::memory_order_relaxed)) {
      if (const std::size_t queued = track.buffered_len(); queued > 0)
        shared.skipped_len.store(queued, std::memory_order_relaxed);
      continue;
    }
    std::size_t k = 0;
    while (k < out.size()) {
      const std::size_t want = std::min(scratch_.size(), out.size() - k);
      const std::size_t got = track.pop_into(std::span<float>(scratch_.data(), want));
      for (std::size_t j = 0; j < got; ++j) out[k + j] += scratch_[j] * track.gain;
      k += got;
      if (got < want) break;
    }
    if (k > 0) {
      ++contributing;
      largest = std::max(largest, k);
    }
  }

  const float scale = contributing <= 1 ? 1.0f : (contributing == 2 ? 0.55f : 0.45f);
  const std::uint64_t ramp_len = std::uint64_t{channels} * sample_rate / 10;
  const std::uint64_t base = samples_rendered.load(std::memory_order_relaxed);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::uint64_t n = base + j;
    const float ramp = n < ramp_len ? static_cast<float>(n) / static_cast<float>(ramp_len) : 1.0f;
    out[j] = soft_knee(ramp * (scale * (level * out[j])));
  }
  samples_rendered.fetch_add(out.size(), std::memory_order_relaxed);

  if (channels > 0 && sample_rate > 0 && largest >= channels) {
    const double advanced = static_cast<double>(largest / channels) / static_cast<double>(sample_rate);
    position_bits_.store(std::bit_cast<std::uint64_t>(position() + advanced), std::memory_order_relaxed);
  }
}

TrackBuffer AudioMixer::get_track(const std::string& id) {
  std::lock_guard lock(tracks_mutex_);
  auto it = tracks_.find(id);
  if (it == tracks_.end()) return tracks_.emplace(id, TrackBuffer::create()).first->second;
  // A stopped decoder left its queue inactive for good; a new decoder of the
  // same clip gets a fresh queue rather than one the mixer would skip.
  if (!it->second.active()) it->second = TrackBuffer::create();
  return it->second;
}

void AudioMixer::remove_track(const std::string& id) {
  std::unique_lock lock(tracks_mutex_, std::try_to_lock);
  if (lock) tracks_.erase(id);
}

void AudioMixer::clear_all_tracks() {
  std::unique_lock lock(tracks_mutex_, std::try_to_lock);
  if (!lock) return;
  for (auto& [id, track] : tracks_) track.clear();
  tracks_.clear();
}

void AudioMixer::seek(double seconds) {
  position_bits_.store(std::bit_cast<std::uint64_t>(seconds), std::memory_order_release);
  std::unique_lock lock(tracks_mutex_, std::try_to_lock);
  if (!lock) return;
  for (auto& [id, track] : tracks_) track.clear();
}

void AudioMixer::report_skipped_tracks() {
  std::unique_lock lock(tracks_mutex_, std::try_to_lock);
  if (!lock) return;
  for (auto& [id, track] : tracks_) {
    auto& shared = *track.shared_;
    const std::size_t skipped = shared.skipped_len.load(std::memory_order_relaxed);
    if (skipped == 0 || shared.skip_reported) continue;
    shared.skip_reported = true;
    log()->warn("Inactive track {} still has {} buffered samples (will be skipped)", id, skipped);
  }
}

// ---------------------------------------------------------------- AudioEngine

struct AudioEngine::Stream {
  SDL_AudioDeviceID device = 0;
  std::shared_ptr<AudioMixer> mixer;  // the callback's reference

  ~Stream() {
    if (device != 0) SDL_CloseAudioDevice(device);  // waits for a running callback
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
};

namespace {
void output_callback(void* user, Uint8* stream, int len) {
  auto* mixer = static_cast<AudioMixer*>(user);
  mixer->fill_output(std::span<float>(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float)));
}

const char* format_name(SDL_AudioFormat f) {
  switch (f) {
    case AUDIO_U8: return "U8";
    case AUDIO_S8: return "I8";
    case AUDIO_S16LSB: return "I16";
    case AUDIO_S16MSB: return "I16BE";
    case AUDIO_U16LSB: return "U16";
    case AUDIO_U16MSB: return "U16BE";
    case AUDIO_S32LSB: return "I32";
    case AUDIO_S32MSB: return "I32BE";
    case AUDIO_F32LSB: return "F32";
    case AUDIO_F32MSB: return "F32BE";
  }
  return "unknown";
}
}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioMixer> m, std::unique_ptr<Stream> s)
    : mixer(std::move(m)), stream_(std::move(s)) {}
AudioEngine::AudioEngine(AudioEngine&&) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&&) noexcept = default;
AudioEngine::~AudioEngine() = default;

std::expected<AudioEngine, std::string> AudioEngine::create() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(std::string("No audio output device"));
  auto stream = std::make_unique<Stream>();  // from here on it quits the subsystem again
  if (SDL_GetNumAudioDevices(0) == 0) return std::unexpected(std::string("No audio output device"));

  // The device's default rate where SDL can tell it; the mix is always stereo
  // F32 and SDL converts to whatever the device takes.
  int rate = 48'000;
  SDL_AudioSpec device_spec{};
  char* device_name = nullptr;
  if (SDL_GetDefaultAudioInfo(&device_name, &device_spec, 0) == 0 && device_spec.freq > 0) rate = device_spec.freq;
  SDL_free(device_name);

  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = output_callback;
  // Without allowed changes SDL keeps this format, rate and layout and
  // converts to the device itself. The callback runs only once unpaused.
  auto mixer = AudioMixer::create(static_cast<std::uint32_t>(rate), 2);
  want.userdata = mixer.get();
  SDL_AudioSpec have{};
  stream->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (stream->device == 0) {
    std::string err = SDL_GetError();
    return std::unexpected(err.empty() ? std::string("No audio output device") : err);
  }
  if (have.format != AUDIO_F32SYS) return std::unexpected(fmt::format("Unsupported sample format: {}", format_name(have.format)));
  mixer->playing.store(true, std::memory_order_release);
  stream->mixer = mixer;
  SDL_PauseAudioDevice(stream->device, 0);
  log()->info("Audio engine started with mixer: {}Hz {}ch buffer=2048", mixer->sample_rate, mixer->channels);
  return AudioEngine(std::move(mixer), std::move(stream));
}

}  // namespace ve::audio
