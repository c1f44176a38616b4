/*
 * Queues sound per track, mixes the queues into the float buffer the audio device asks for, and
 * keeps a nanosecond clock tied to the frames rendered. Producers push samples through TrackBuffer
 * handles; SDL's callback enters fill_output(), which notes the clock and then, while playing,
 * mixes the active tracks, either straight from the queue or placed by time. The track map's lock
 * is taken before a track's own lock, and the clock's lock is released before either. AudioEngine
 * owns the device and can close and reopen it while the mixer's queues, frame count and clock
 * carry on.
 */
#include "ve/audio/engine.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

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
  // Guards the ring, the segments and the state of the run; active and skipped_len are atomics, so
  // they can be read without it.
  mutable std::mutex mutex;
  std::vector<float> ring = std::vector<float>(kReservedSamples);
  std::size_t head = 0;
  std::size_t len = 0;
  std::atomic<bool> active{true};
  // Set by the callback when it skipped a stopped track that still held samples.
  std::atomic<std::size_t> skipped_len{0};
  bool skip_reported = false;  // under the mixer's map lock

  // Timed tracks: the blocks the queued samples came in, oldest first.
  struct Segment {
    // Due time of the block's first sample, relative to base_ns.
    std::int64_t running_ns;
    // Counts interleaved values, not frames.
    std::size_t samples;
  };
  // Set by push_timed() and left set by flush() and clear(), so an emptied queue is still mixed by
  // time.
  bool timed = false;
  std::deque<Segment> segments;
  std::size_t front_played = 0;  // samples already taken from segments.front()
  // Clock time at which running_ns 0 is due. Each push_timed() replaces it, which moves the blocks
  // already queued as well.
  std::int64_t base_ns = 0;
  // While false, mix_timed() leaves the queue untouched and counts no underrun.
  bool base_valid = false;
  bool started = false;   // this run has sounded
  bool ended = false;     // the producer has nothing more
  bool starving = false;  // the last callback found the queue dry
  UnderrunStats stats;

  // Needs the lock and n <= len. Keeps the segments in step with the ring: with two segments of
  // 400 samples and 100 already played, dropping 350 uses up the first one's remaining 300 and
  // leaves front_played at 50 in the second. Untimed tracks have no segments and skip the loop.
  void drop_front(std::size_t n) {
    head = (head + n) % ring.size();
    len -= n;
    while (n > 0 && !segments.empty()) {
      const std::size_t left = segments.front().samples - front_played;
      if (n < left) {
        front_played += n;
        return;
      }
      n -= left;
      segments.pop_front();
      front_played = 0;
    }
  }
  void append(std::span<const float> samples) {
    // A full queue loses its oldest samples. The callers cut a block to kMaxSamples first, so the
    // drop is never larger than len.
    if (len + samples.size() > kMaxSamples) drop_front(len + samples.size() - kMaxSamples);
    const std::size_t need = len + samples.size();
    // Doubling keeps repeated small pushes from copying the ring each time.
    if (need > ring.size()) grow_to(std::min(std::max(need, ring.size() * 2), kMaxSamples));
    const std::size_t cap = ring.size();
    const std::size_t tail = (head + len) % cap;
    // The block may wrap. With a ring of 10, head 7 and len 2, four new samples start at slot 9:
    // one goes there and three go to slots 0 to 2.
    const std::size_t first = std::min(samples.size(), cap - tail);
    std::copy_n(samples.begin(), first, ring.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring.begin());
    len = need;
  }
  void reset() {
    head = 0;
    len = 0;
    segments.clear();
    front_played = 0;
  }
  // Copies the queue out in order, so the wrapped part follows the rest and head can restart at 0.
  // The capacity must be at least len.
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
  // An oversized block keeps its newest samples, as if it had been pushed in pieces.
  if (samples.size() > kMaxSamples) samples = samples.subspan(samples.size() - kMaxSamples);
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.append(samples);
}

void TrackBuffer::push_timed(std::span<const float> samples, SampleTiming timing) {
  // An empty block changes nothing, not even base_ns or a hold().
  if (samples.empty()) return;
  // Cut at the end here, unlike push_samples(), so that running_ns still belongs to the first
  // sample kept.
  if (samples.size() > kMaxSamples) samples = samples.subspan(0, kMaxSamples);
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.timed = true;
  s.append(samples);
  s.segments.push_back({timing.running_ns, samples.size()});
  s.base_ns = timing.base_ns;
  s.base_valid = true;
}

// Waits for the lock, unlike clear(), and also forgets the time base and the end mark. The
// statistics are kept.
void TrackBuffer::flush() {
  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.reset();
  s.base_valid = false;
  s.started = false;
  s.ended = false;
  s.starving = false;
}

// Silences a timed track without losing its queue; the next push_timed() brings a new base and
// lets it sound again.
void TrackBuffer::hold() {
  std::lock_guard lock(shared_->mutex);
  shared_->base_valid = false;
}

// After this, running dry is the normal end and not an underrun, until flush() starts over.
void TrackBuffer::mark_end() {
  std::lock_guard lock(shared_->mutex);
  shared_->ended = true;
}

UnderrunStats TrackBuffer::underrun_stats() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stats;
}

// Returns how many samples were taken; the rest of out is left as it was.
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
  // The length was read under an earlier lock, so the queue may have shrunk since; this trims the
  // result to what was really taken.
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
  // Does not wait: if another thread holds the lock, the queue stays as it is.
  std::unique_lock lock(shared_->mutex, std::try_to_lock);
  if (!lock) return;
  shared_->reset();
  // A timed track thrown away (a seek) starts a new run: until it sounds
  // again, an empty queue is the discontinuity, not an underrun.
  shared_->started = false;
  shared_->starving = false;
}

// ---------------------------------------------------------------- AudioMixer

float soft_knee(float x) {
  // Passes values up to 0.6 unchanged and bends larger ones towards 1. The curve's slope at 0.6 is
  // 0.4 * 2.5 = 1, so the two parts join without a kink. An input of 1.0 gives 0.6 + 0.4 * (1 -
  // e^-1), about 0.853.
  const float m = std::fabs(x);
  if (m <= 0.6f) return x;
  const float bent = 0.6f + 0.4f * (1.0f - std::exp(-2.5f * (m - 0.6f)));
  return x < 0.0f ? -bent : bent;
}

namespace {
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

AudioMixer::AudioMixer(std::uint32_t rate, std::uint16_t ch)
    : sample_rate(rate), channels(ch), scratch_(kScratchSamples) {
  // Until the device first calls back, the clock runs with the wall clock from here.
  clock_.wall_ns = steady_now_ns();
  clock_.stretches.reserve(kClockStretchesKept);  // the callback never allocates
}

std::shared_ptr<AudioMixer> AudioMixer::create(std::uint32_t rate, std::uint16_t ch) {
  return std::make_shared<AudioMixer>(rate, ch);
}

double AudioMixer::position() const { return std::bit_cast<double>(position_bits_.load(std::memory_order_acquire)); }

float AudioMixer::master_volume() const {
  std::lock_guard lock(volume_mutex_);
  return master_volume_;
}

void AudioMixer::set_master_volume(float v) {
  std::lock_guard lock(volume_mutex_);
  master_volume_ = v;
}

// The 128-bit product matters on long runs: at 48 kHz, frame * 1e9 would overflow 64 bits after
// about four and a half days.
std::int64_t AudioMixer::frame_ns(std::uint64_t frame) const {
  if (sample_rate == 0) return 0;
  return static_cast<std::int64_t>(static_cast<unsigned __int128>(frame) * 1'000'000'000u / sample_rate);
}

// Ties the clock to the buffer about to be rendered. The returned offset turns a frame number into
// clock time: frame_ns(frame) + offset.
std::int64_t AudioMixer::note_callback(std::uint64_t first_frame, std::size_t frames) {
  const std::int64_t now = steady_now_ns();
  std::lock_guard lock(clock_mutex_);
  // With the clock stopped at 2 s, 0.5 s gone since and first_frame lying at 1 s, the offset
  // becomes 1.5 s, so the reading goes on from 2.5 s.
  if (!clock_.started) {
    // Carry on from the wall-clock time run since the mixer was made or the
    // last device was closed.
    clock_.offset_ns = clock_.stopped_ns + (now - clock_.wall_ns) - frame_ns(first_frame);
  } else if (const std::int64_t gap = now - clock_.wall_ns; gap > kStallNs) {
    // clock_reading_locked() has already let the clock run on by this much during the stall, so
    // adding it here avoids a step back.
    clock_.offset_ns += gap - kStallNs;
  }
  offset_from_locked(first_frame);
  clock_.started = true;
  clock_.frame = first_frame;
  clock_.frames = frames;
  clock_.wall_ns = now;
  return clock_.offset_ns;
}

std::int64_t AudioMixer::clock_ns() const { return clock_ns_at(steady_now_ns()); }

std::int64_t AudioMixer::clock_ns_at(std::int64_t now) const {
  std::lock_guard lock(clock_mutex_);
  return clock_reading_locked(now);
}

std::int64_t AudioMixer::clock_reading_locked(std::int64_t now) const {
  // now may have been taken just before another thread moved wall_ns forward, hence the floor at
  // zero.
  const std::int64_t elapsed = std::max<std::int64_t>(now - clock_.wall_ns, 0);
  if (!clock_.started) return clock_.stopped_ns + elapsed;
  const std::int64_t buffer = frame_ns(clock_.frames);
  // The clock follows the wall clock through the buffer and then waits at its end for the next
  // callback. A buffer of 2048 frames at 48 kHz lasts 42.7 ms, so 50 ms after the callback the
  // clock stands at 42.7 ms, as long as 50 ms is within kStallNs. Beyond kStallNs it runs on.
  const std::int64_t ahead = elapsed <= kStallNs ? std::min(elapsed, buffer) : buffer + (elapsed - kStallNs);
  return frame_ns(clock_.frame) + clock_.offset_ns + ahead;
}

void AudioMixer::output_stopped() {
  const std::int64_t now = steady_now_ns();
  std::lock_guard lock(clock_mutex_);
  // A second call must not replace the reading already kept.
  if (!clock_.started) return;
  clock_.stopped_ns = clock_reading_locked(now);
  clock_.wall_ns = now;
  clock_.started = false;
}

void AudioMixer::output_starting() {
  const std::int64_t now = steady_now_ns();
  const std::uint64_t frame = channels ? samples_rendered.load(std::memory_order_relaxed) / channels : 0;
  std::lock_guard lock(clock_mutex_);
  if (clock_.started) return;
  // Chosen so that the reading does not jump: if the clock shows 7 s and the next frame lies at 4
  // s, the offset is 3 s. It has to be read before started and wall_ns change.
  clock_.offset_ns = clock_reading_locked(now) - frame_ns(frame);
  offset_from_locked(frame);
  clock_.started = true;
  clock_.frame = frame;
  // With no frames noted, the clock stands still until the first callback or until kStallNs has
  // passed.
  clock_.frames = 0;
  clock_.wall_ns = now;
}

// Remembers from which frame an offset holds, for frame_clock_ns(). Needs clock_mutex_. Entries at
// or after this frame are replaced, which keeps the list in rising frame order.
void AudioMixer::offset_from_locked(std::uint64_t frame) {
  auto& stretches = clock_.stretches;
  if (!stretches.empty() && stretches.back().offset_ns == clock_.offset_ns) return;
  while (!stretches.empty() && stretches.back().frame >= frame) stretches.pop_back();
  // Dropping the oldest entry keeps the list within its reserved room.
  if (stretches.size() == kClockStretchesKept) stretches.erase(stretches.begin());
  stretches.push_back({frame, clock_.offset_ns});
}

std::int64_t AudioMixer::frame_clock_ns(std::uint64_t frame) const {
  std::lock_guard lock(clock_mutex_);
  std::int64_t offset = clock_.offset_ns;
  // Searches from the newest stretch back to the one containing the frame. At 48 kHz, with offset
  // 0 from frame 0 and 200 ms from frame 96000, frame 48000 gives 1 s and frame 96000 gives 2.2 s.
  // A frame older than all kept stretches takes the oldest offset.
  for (auto it = clock_.stretches.rbegin(); it != clock_.stretches.rend(); ++it) {
    offset = it->offset_ns;
    if (it->frame <= frame) break;
  }
  return frame_ns(frame) + offset;
}

UnderrunStats AudioMixer::underruns() const {
  return {underruns_.load(std::memory_order_relaxed), missing_frames_.load(std::memory_order_relaxed),
          late_dropped_.load(std::memory_order_relaxed)};
}

void AudioMixer::report_underruns() {
  const UnderrunStats now = underruns();
  // The callback just counts and the logging happens here. A longer gap within the same underrun
  // does not log again.
  if (now.underruns == reported_underruns_) return;
  reported_underruns_ = now.underruns;
  const double missing_ms = sample_rate ? static_cast<double>(now.missing_frames) * 1e3 / sample_rate : 0.0;
  log()->warn("Audio underrun: {} so far, {:.1f} ms of sound missing, {} late frames skipped", now.underruns,
              missing_ms, now.late_frames_dropped);
}

void AudioMixer::fill_output(std::span<float> out) {
  // The tracks are added into the buffer, so it has to start from silence.
  std::fill(out.begin(), out.end(), 0.0f);
  const std::uint64_t first_frame = channels ? samples_rendered.load(std::memory_order_relaxed) / channels : 0;
  const std::int64_t offset = note_callback(first_frame, channels ? out.size() / channels : 0);
  if (!playing.load(std::memory_order_acquire)) {
    // Paused output still counts its samples, so frame numbers and the clock keep moving with the
    // device.
    samples_rendered.fetch_add(out.size(), std::memory_order_relaxed);
    return;
  }
  // Muting sets the level to zero but still drains the tracks, so they stay in time.
  const float level = muted.load(std::memory_order_relaxed) ? 0.0f : master_volume();
  std::lock_guard lock(tracks_mutex_);
  mix_locked(out, level, first_frame, offset);
}

// Adds a timed track's samples at the frames where they are due. Returns the frame count up to the
// end of the last sound, gaps before it included, or 0 if nothing sounded.
std::size_t AudioMixer::mix_timed(TrackBuffer& track, std::span<float> out, std::uint64_t first_frame,
                                  std::int64_t offset_ns) {
  auto& s = *track.shared_;
  const std::size_t ch = channels;
  if (ch == 0 || sample_rate == 0) return 0;
  const std::size_t frames = out.size() / ch;
  // Rounds down and needs a non-negative time. Callers raise the result to at least 1 so that the
  // loop moves on.
  auto ns_to_frames = [&](std::int64_t ns) {
    return static_cast<std::size_t>(static_cast<unsigned __int128>(ns) * sample_rate / 1'000'000'000u);
  };
  std::lock_guard lock(s.mutex);
  std::size_t j = 0, written = 0;
  bool dry = false;
  while (j < frames && s.base_valid) {
    if (s.segments.empty()) {
      dry = s.started && !s.ended;
      break;
    }
    // A reference into the deque, which drop_front() may invalidate; each path that drops does not
    // use seg afterwards.
    const auto& seg = s.segments.front();
    const std::size_t left = (seg.samples - s.front_played) / ch;
    if (left == 0) {
      // Less than a whole frame is left of this block; it is discarded so that the next one starts
      // on the first channel.
      s.drop_front(seg.samples - s.front_played);
      continue;
    }
    const std::int64_t due = s.base_ns + seg.running_ns + frame_ns(s.front_played / ch);
    // With base 1 s, running time 0.5 s and 4800 frames played at 48 kHz, the sound is due at 1.6
    // s. If the output frame lies at 1.5 s, d is 100 ms and, when beyond the tolerance, 4800
    // frames stay silent. Within the tolerance the sound is played without correction.
    const std::int64_t d = due - (frame_ns(first_frame + j) + offset_ns);
    if (d > kAlignToleranceNs) {  // early: silence up to its place
      j += std::min(frames - j, std::max<std::size_t>(ns_to_frames(d), 1));
      continue;
    }
    if (d < -kAlignToleranceNs) {  // late: what is past is skipped
      const std::size_t late = std::min(left, std::max<std::size_t>(ns_to_frames(-d), 1));
      s.drop_front(late * ch);
      s.stats.late_frames_dropped += late;
      late_dropped_.fetch_add(late, std::memory_order_relaxed);
      continue;
    }
    const std::size_t n = std::min(frames - j, left);
    const std::size_t count = n * ch;
    const std::size_t first = std::min(count, s.ring.size() - s.head);
    float* dst = out.data() + j * ch;
    for (std::size_t i = 0; i < first; ++i) dst[i] += s.ring[s.head + i] * track.gain;
    for (std::size_t i = first; i < count; ++i) dst[i] += s.ring[i - first] * track.gain;
    s.drop_front(count);
    j += n;
    written = j;
    s.started = true;
  }
  if (dry) {
    const std::size_t missing = frames - j;
    // One dry spell spanning several callbacks counts as a single underrun, while its missing
    // frames add up.
    if (!s.starving) {
      ++s.stats.underruns;
      underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    s.starving = true;
    s.stats.missing_frames += missing;
    missing_frames_.fetch_add(missing, std::memory_order_relaxed);
  } else if (written > 0) {
    s.starving = false;
  }
  return written;
}

// Needs tracks_mutex_ and a zeroed out.
void AudioMixer::mix_locked(std::span<float> out, float level, std::uint64_t first_frame, std::int64_t offset_ns) {
  std::size_t contributing = 0;
  std::size_t largest = 0;
  for (auto& [id, track] : tracks_) {
    auto& shared = *track.shared_;
    if (!shared.active.load(std::memory_order_relaxed)) {
      if (const std::size_t queued = track.buffered_len(); queued > 0)
        shared.skipped_len.store(queued, std::memory_order_relaxed);
      continue;
    }
    bool timed = false;
    {
      // Released before mix_timed(), which locks the same mutex again.
      std::lock_guard lock(shared.mutex);
      timed = shared.timed;
    }
    if (timed) {
      if (const std::size_t frames = mix_timed(track, out, first_frame, offset_ns); frames > 0) {
        ++contributing;
        largest = std::max(largest, frames * channels);
      }
      continue;
    }
    std::size_t k = 0;
    while (k < out.size()) {
      const std::size_t want = std::min(scratch_.size(), out.size() - k);
      const std::size_t got = track.pop_into(std::span<float>(scratch_.data(), want));
      for (std::size_t j = 0; j < got; ++j) out[k + j] += scratch_[j] * track.gain;
      k += got;
      // A short pop means the queue is empty; the rest of the buffer stays silent for this track.
      if (got < want) break;
    }
    if (k > 0) {
      ++contributing;
      largest = std::max(largest, k);
    }
  }

  // Leaves headroom for the sum: two tracks at 0.8 add up to 1.6, scaled to 0.88, and soft_knee()
  // brings that to about 0.80.
  const float scale = contributing <= 1 ? 1.0f : (contributing == 2 ? 0.55f : 0.45f);
  // Fades in over the mixer's first 100 ms of output, silence included: at 48 kHz stereo that is
  // 9600 samples, and sample 2400 gets a quarter of the level.
  const std::uint64_t ramp_len = std::uint64_t{channels} * sample_rate / 10;
  const std::uint64_t base = samples_rendered.load(std::memory_order_relaxed);
  // Nothing sounded: the buffer is the silence it was cleared to.
  for (std::size_t j = 0; contributing > 0 && j < out.size(); ++j) {
    const std::uint64_t n = base + j;
    const float ramp = n < ramp_len ? static_cast<float>(n) / static_cast<float>(ramp_len) : 1.0f;
    out[j] = soft_knee(ramp * (scale * (level * out[j])));
  }
  samples_rendered.fetch_add(out.size(), std::memory_order_relaxed);

  // The position moves by the longest contribution, not by the buffer size, so it stands still
  // while no track sounds.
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
  // Does not wait for a running mix; if the lock is taken, the track stays in the map.
  std::unique_lock lock(tracks_mutex_, std::try_to_lock);
  if (lock) tracks_.erase(id);
}

void AudioMixer::clear_all_tracks() {
  std::unique_lock lock(tracks_mutex_, std::try_to_lock);
  if (!lock) return;
  // Other holders of a track share its queue, so erasing the map entry alone would not empty it.
  for (auto& [id, track] : tracks_) track.clear();
  tracks_.clear();
}

void AudioMixer::seek(double seconds) {
  // Stored before the lock is tried, so the new position is set even when the queues are busy.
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
    // Warns once per queue; a fresh one from get_track() can warn again.
    shared.skip_reported = true;
    log()->warn("Inactive track {} still has {} buffered samples (will be skipped)", id, skipped);
  }
}

// ---------------------------------------------------------------- AudioEngine

struct AudioEngine::Stream {
  // 0 means that no device is open.
  SDL_AudioDeviceID device = 0;
  // Kept so that resume() opens the same format with the same callback and mixer.
  SDL_AudioSpec want{};
  std::shared_ptr<AudioMixer> mixer;  // the callback's reference
  // Closes a suspended device: SDL lets the device's last buffers drain
  // first (two buffers' time, about 85 ms), too long for the caller's frame.
  std::thread closing;

  // Must run before closing is assigned again, since assigning to a joinable std::thread
  // terminates the program.
  void finish_closing() {
    if (closing.joinable()) closing.join();
  }
  // The mixer reference is a member and is released after this body, when no callback can be using
  // it.
  ~Stream() {
    finish_closing();
    if (device != 0) SDL_CloseAudioDevice(device);  // waits for a running callback
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
};

namespace {
void output_callback(void* user, Uint8* stream, int len) {
  auto* mixer = static_cast<AudioMixer*>(user);
  // SDL gives the length in bytes: 2048 stereo frames arrive as 16384 bytes, or 4096 floats.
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

// Opens the default device for `want`; it stays paused. Without allowed
// changes SDL keeps this format, rate and layout and converts to the device
// itself.
std::expected<SDL_AudioDeviceID, std::string> open_device(const SDL_AudioSpec& want) {
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    std::string err = SDL_GetError();
    return std::unexpected(err.empty() ? std::string("No audio output device") : err);
  }
  // output_callback() writes native floats straight into the device buffer, so no other format can
  // be accepted.
  if (have.format != AUDIO_F32SYS) {
    SDL_CloseAudioDevice(device);
    return std::unexpected(fmt::format("Unsupported sample format: {}", format_name(have.format)));
  }
  return device;
}
}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioMixer> m, std::unique_ptr<Stream> s)
    : mixer(std::move(m)), stream_(std::move(s)) {}
AudioEngine::AudioEngine(AudioEngine&&) noexcept = default;
AudioEngine& AudioEngine::operator=(AudioEngine&&) noexcept = default;
// Defaulted here, where Stream is complete, as its unique_ptr needs.
AudioEngine::~AudioEngine() = default;

std::expected<AudioEngine, std::string> AudioEngine::create() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(std::string("No audio output device"));
  auto stream = std::make_unique<Stream>();  // from here on it quits the subsystem again
  // SDL may return -1 when it cannot list the devices; that goes on to the open, which decides.
  if (SDL_GetNumAudioDevices(0) == 0) return std::unexpected(std::string("No audio output device"));

  // The device's default rate where SDL can tell it; the mix is always stereo
  // F32 and SDL converts to whatever the device takes.
  int rate = 48'000;
  SDL_AudioSpec device_spec{};
  char* device_name = nullptr;
  if (SDL_GetDefaultAudioInfo(&device_name, &device_spec, 0) == 0 && device_spec.freq > 0) rate = device_spec.freq;
  SDL_free(device_name);

  auto mixer = AudioMixer::create(static_cast<std::uint32_t>(rate), 2);
  SDL_AudioSpec& want = stream->want;
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = output_callback;
  want.userdata = mixer.get();
  auto device = open_device(want);
  if (!device) return std::unexpected(device.error());
  stream->device = *device;
  mixer->playing.store(true, std::memory_order_release);
  stream->mixer = mixer;
  // The device opens paused, so playing and the stream's mixer reference are set before sound is
  // requested.
  SDL_PauseAudioDevice(stream->device, 0);
  log()->info("Audio engine started with mixer: {}Hz {}ch buffer=2048", mixer->sample_rate, mixer->channels);
  return AudioEngine(std::move(mixer), std::move(stream));
}

bool AudioEngine::running() const { return stream_ && stream_->device != 0; }

void AudioEngine::suspend() {
  if (!running()) return;
  // Cleared at once, so running() turns false and the destructor does not close the device a
  // second time.
  const SDL_AudioDeviceID device = std::exchange(stream_->device, 0);
  stream_->finish_closing();
  // Captures its own mixer reference, because the close runs on another thread.
  auto close = [device, mixer = mixer] {
    SDL_CloseAudioDevice(device);  // waits for a running callback
    // Comes after the close, since a later callback would start the clock again.
    mixer->output_stopped();
  };
  try {
    stream_->closing = std::thread(close);
  } catch (const std::system_error&) {
    close();  // no thread to be had: the caller waits for the close
  }
  log()->debug("Audio output closed while nothing plays");
}

std::expected<void, std::string> AudioEngine::resume() {
  if (!stream_) return std::unexpected(std::string("No audio output device"));
  if (running()) return {};
  // Lets a pending close finish first; its output_stopped() would otherwise stop the clock started
  // below.
  stream_->finish_closing();
  auto device = open_device(stream_->want);
  // On failure the engine stays suspended and the clock keeps running with the wall clock, so
  // resume() can be tried again.
  if (!device) return std::unexpected(device.error());
  stream_->device = *device;
  // Runs before the device is unpaused, so the first callback finds the clock already started.
  mixer->output_starting();
  SDL_PauseAudioDevice(stream_->device, 0);
  log()->debug("Audio output opened again");
  return {};
}

}  // namespace ve::audio
