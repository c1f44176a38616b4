#include "ve/codec/ges_engine.hpp"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/base/gstbasesink.h>
#include <gst/video/video.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "decoder_internal.hpp"
#include "ges_internal.hpp"
#include "ve/base/handover.hpp"
#include "ve/base/thread.hpp"

namespace ve::codec {

using namespace detail;
namespace cmd = ges_command;

// ---- coalescing --------------------------------------------------------------

std::size_t coalesce_commands(std::vector<GesCommand>& batch) {
  if (batch.size() < 2) return 0;
  auto play_state = [](const GesCommand& c) {
    return std::holds_alternative<cmd::Play>(c) || std::holds_alternative<cmd::Pause>(c);
  };
  auto is_seek = [](const GesCommand& c) { return std::holds_alternative<cmd::Seek>(c); };
  std::ptrdiff_t last_play_state = -1, last_seek = -1;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (play_state(batch[i])) last_play_state = static_cast<std::ptrdiff_t>(i);
    if (is_seek(batch[i])) last_seek = static_cast<std::ptrdiff_t>(i);
  }
  std::vector<GesCommand> kept;
  kept.reserve(batch.size());
  std::size_t removed = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    if ((play_state(batch[i]) && at != last_play_state) || (is_seek(batch[i]) && at != last_seek)) {
      ++removed;
      continue;
    }
    kept.push_back(std::move(batch[i]));
  }
  batch = std::move(kept);
  return removed;
}

// ---- GesFrameBuffer ------------------------------------------------------------

GesNumberedFrame GesFrameBuffer::frame_nearest(double t) const {
  std::lock_guard lock(mutex_);
  const GesNumberedFrame* best = nullptr;
  double best_distance = 0.0;
  for (const auto& held : frames_) {
    const double d = std::abs(held.frame->timestamp - t);
    if (!best || d < best_distance) {
      best = &held;
      best_distance = d;
    }
  }
  return best ? *best : GesNumberedFrame{};
}

GesNumberedFrame GesFrameBuffer::frame_due(double t) const {
  constexpr double kRounding = 0.0005;
  std::lock_guard lock(mutex_);
  const GesNumberedFrame* due = nullptr;
  const GesNumberedFrame* earliest = nullptr;
  const GesNumberedFrame* preroll = nullptr;
  for (const auto& held : frames_) {
    const double at = held.frame->timestamp;
    if (at <= t + kRounding && (!due || at >= due->frame->timestamp)) due = &held;
    if (!earliest || at <= earliest->frame->timestamp) earliest = &held;
    if (held.number == preroll_number_) preroll = &held;
  }
  if (due) return *due;
  if (preroll) return *preroll;
  if (earliest) return *earliest;
  return {};
}

GesNumberedFrame GesFrameBuffer::frame_prerolled() const {
  std::lock_guard lock(mutex_);
  for (const auto& held : frames_)
    if (held.number == preroll_number_) return held;
  return {};
}

GesFrameBuffer::Deliveries GesFrameBuffer::deliveries_after(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  Deliveries out;
  out.delivered = delivered_.load(std::memory_order_relaxed);
  for (const auto& held : frames_)
    if (held.number > number) ++out.waiting;
  return out;
}

void GesFrameBuffer::clear_frames() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  last_streamed_ = -1.0;
  preroll_number_ = 0;
}

void GesFrameBuffer::append(std::shared_ptr<const DecodedFrame> frame, double period) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = delivered_.load(std::memory_order_relaxed) + 1;
  delivered_.store(number, std::memory_order_relaxed);
  if (period > 0.0 && last_streamed_ >= 0.0 && frame->timestamp > last_streamed_) {
    const double missed = std::round((frame->timestamp - last_streamed_) / period) - 1.0;
    if (missed >= 1.0) dropped_.fetch_add(static_cast<std::uint64_t>(missed), std::memory_order_relaxed);
  }
  last_streamed_ = frame->timestamp;
  if (frames_.size() >= kCapacity) frames_.pop_front();
  frames_.push_back({std::move(frame), number});
}

void GesFrameBuffer::replace_all(std::shared_ptr<const DecodedFrame> frame) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t number = delivered_.load(std::memory_order_relaxed) + 1;
    delivered_.store(number, std::memory_order_relaxed);
    frames_.clear();
    last_streamed_ = -1.0;
    preroll_number_ = number;
    frames_.push_back({std::move(frame), number});
    notify = on_preroll_;
  }
  if (notify) notify();
}

void GesFrameBuffer::set_on_preroll(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_preroll_ = std::move(fn);
}

std::size_t GesFrameBuffer::len() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

// ---- GesPlayingPosition ----------------------------------------------------------

void GesPlayingPosition::set(std::int64_t steady_ns, std::uint64_t position_ns, std::int64_t heard_in_ns) {
  std::lock_guard lock(mutex_);
  running_ = true;
  steady_ns_ = steady_ns;
  position_ns_ = position_ns;
  heard_in_ns_ = std::max<std::int64_t>(heard_in_ns, 0);
}

void GesPlayingPosition::clear() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

std::int64_t GesPlayingPosition::carried_locked(std::int64_t steady_ns) const {
  return std::clamp<std::int64_t>(steady_ns - steady_ns_ - heard_in_ns_, -heard_in_ns_, kMaxCarryNs);
}

std::optional<std::uint64_t> GesPlayingPosition::at(std::int64_t steady_ns) const {
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  return position_ns_ + static_cast<std::uint64_t>(std::max<std::int64_t>(carried_locked(steady_ns), 0));
}

std::optional<std::int64_t> GesPlayingPosition::heard_at(std::int64_t steady_ns) const {
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  return static_cast<std::int64_t>(position_ns_) + carried_locked(steady_ns);
}

namespace {
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// ---- the handle ------------------------------------------------------------------

GesTimelineEngine::GesTimelineEngine(ve::base::Sender<GesCommand> commands, GesSharedState state)
    : frame_buffer(std::move(state.frame_buffer)),
      playing(std::move(state.playing)),
      eos_reached(std::move(state.eos_reached)),
      position_ns(std::move(state.position_ns)),
      duration_ns(std::move(state.duration_ns)),
      ready(std::move(state.ready)),
      playing_position(std::move(state.playing_position)),
      commands_(std::move(commands)) {}

std::uint64_t GesTimelineEngine::position_now() const {
  if (playing && playing->load() && playing_position)
    if (auto at = playing_position->at(steady_now_ns())) return *at;
  return position_ns->load();
}

GesNumberedFrame GesTimelineEngine::frame_due_now() const {
  if (!frame_buffer) return {};
  const auto heard = playing_position ? playing_position->heard_at(steady_now_ns()) : std::nullopt;
  // Not running: no played picture is due.
  if (!heard) return frame_buffer->frame_prerolled();
  return frame_buffer->frame_due(static_cast<double>(*heard) / 1e9);
}

GesTimelineEngine GesTimelineEngine::over_channel(ve::base::Sender<GesCommand> commands, GesSharedState state) {
  return GesTimelineEngine(std::move(commands), std::move(state));
}

std::atomic<std::size_t>& GesTimelineEngine::running_engine_threads() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::expected<GesTimelineEngine, Error> GesTimelineEngine::create(GesAudioOutput audio) {
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  GesSharedState state;
  // std::function needs a copyable body; the receiver moves in through a shared box.
  auto receiver = std::make_shared<ve::base::Receiver<GesCommand>>(std::move(rx));
  std::thread thread;
  try {
    running_engine_threads().fetch_add(1);
    thread = std::thread([receiver, state, audio = std::move(audio)]() mutable {
      (void)pthread_setname_np(pthread_self(), "ges-engine");
      auto result = run_engine_loop(std::move(*receiver), std::move(state), std::move(audio));
      if (!result) spdlog::error("GES thread error: {}", result.error().message);
      running_engine_threads().fetch_sub(1);
    });
  } catch (const std::exception& e) {
    running_engine_threads().fetch_sub(1);
    return std::unexpected(Error::with_context("Failed to spawn GES thread", Error(e.what())));
  }
  GesTimelineEngine engine(std::move(tx), state);
  engine.thread_ = std::move(thread);
  return engine;
}

GesTimelineEngine& GesTimelineEngine::operator=(GesTimelineEngine&& other) noexcept {
  if (this != &other) {
    shutdown();
    frame_buffer = std::move(other.frame_buffer);
    playing = std::move(other.playing);
    eos_reached = std::move(other.eos_reached);
    position_ns = std::move(other.position_ns);
    duration_ns = std::move(other.duration_ns);
    ready = std::move(other.ready);
    playing_position = std::move(other.playing_position);
    commands_ = std::move(other.commands_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

GesTimelineEngine::~GesTimelineEngine() { shutdown(); }

void GesTimelineEngine::shutdown() {
  if (commands_) {
    (void)commands_.send(cmd::Shutdown{});
    commands_ = {};
  }
  // The loop sets its pipeline to NULL before it returns.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

std::expected<void, Error> GesTimelineEngine::send(GesCommand command, const char* what) const {
  if (commands_.send(std::move(command))) {
    Error e(fmt::format("Failed to send {} command: sending on a closed channel", what));
    e.causes.push_back("sending on a closed channel");
    return std::unexpected(std::move(e));
  }
  return {};
}

std::expected<void, Error> GesTimelineEngine::add_clip(const GesClipSpec& spec) const {
  return send(cmd::AddClip{spec}, "add_clip");
}
std::expected<void, Error> GesTimelineEngine::remove_clip(const std::string& clip_id) const {
  return send(cmd::RemoveClip{clip_id}, "remove_clip");
}
std::expected<void, Error> GesTimelineEngine::update_clip(const GesClipSpec& spec) const {
  return send(cmd::UpdateClip{spec}, "update_clip");
}
std::expected<void, Error> GesTimelineEngine::set_canvas_size(std::uint32_t width, std::uint32_t height) const {
  return send(cmd::SetCanvasSize{width, height}, "set_canvas_size");
}
std::expected<void, Error> GesTimelineEngine::resize_canvas(
    std::uint32_t width, std::uint32_t height, std::vector<std::pair<std::string, GesClipTransform>> clips) const {
  return send(cmd::ResizeCanvas{width, height, std::move(clips)}, "resize_canvas");
}
std::expected<void, Error> GesTimelineEngine::update_clip_transform(const std::string& clip_id,
                                                                    const GesClipTransform& transform) const {
  return send(cmd::UpdateClipTransform{transform, clip_id}, "update_clip_transform");
}
std::expected<void, Error> GesTimelineEngine::update_clip_filters(const std::string& clip_id,
                                                                  const ve::core::ClipFilters& filters) const {
  return send(cmd::UpdateClipFilters{filters, clip_id}, "update_clip_filters");
}
std::expected<void, Error> GesTimelineEngine::clear() const { return send(cmd::Clear{}, "clear"); }
void GesTimelineEngine::seek(double seconds) const { (void)commands_.send(cmd::Seek{seconds}); }
void GesTimelineEngine::play() const { (void)commands_.send(cmd::Play{}); }
void GesTimelineEngine::pause() const { (void)commands_.send(cmd::Pause{}); }
void GesTimelineEngine::commit() const { (void)commands_.send(cmd::Commit{}); }

// ---- the loop ------------------------------------------------------------------------

std::expected<void, Error> GesTimelineEngine::run_engine_loop(ve::base::Receiver<GesCommand> commands,
                                                              GesSharedState state, GesAudioOutput audio) {
  auto started = start_engine(std::move(state), audio);
  if (!started) return std::unexpected(std::move(started.error()));
  std::unique_ptr<GesEngine> engine = std::move(*started);

  auto stop = [&] {
    engine->pipeline.set_null();
    spdlog::info("GES thread stopped");
    engine.reset();
  };

  for (;;) {
    std::vector<GesCommand> batch;
    bool disconnected = false;
    auto drain = [&] {
      for (;;) {
        auto r = commands.try_recv();
        if (auto* c = std::get_if<GesCommand>(&r)) {
          batch.push_back(std::move(*c));
          continue;
        }
        disconnected = std::get<ve::base::RecvError>(r) == ve::base::RecvError::Disconnected;
        return;
      }
    };
    drain();
    if (batch.empty() && !disconnected) {
      if (engine->shared.playing->load()) {
        drain();
      } else {
        // Idle: sleep on the channel; a command wakes the loop at once. Paused,
        // the bus has little to say (no end of stream, the odd error), so it is
        // read 5 times a second: each wake of a sleeping thread costs more
        // than the reading itself.
        auto r = commands.recv_timeout(std::chrono::milliseconds(200));
        if (auto* c = std::get_if<GesCommand>(&r)) {
          batch.push_back(std::move(*c));
          drain();
          disconnected = false;
        } else {
          disconnected = std::get<ve::base::RecvError>(r) == ve::base::RecvError::Disconnected;
        }
      }
    }
    if (batch.empty() && disconnected) {
      spdlog::info("GES command channel disconnected, shutting down");
      stop();
      return {};
    }

    if (const std::size_t removed = coalesce_commands(batch); removed > 0)
      spdlog::debug("GES: coalesced {} stale play-state/seek cmd(s)", removed);
    // A rebuild's files one after another took up to 0.74 s each on a loaded
    // machine before its first picture could start.
    (void)discover_batch_files(batch);
    for (auto& c : batch) {
      if (execute_command(*engine, std::move(c)) == Flow::Stop) {
        stop();
        return {};
      }
    }
    const bool playing = engine->shared.playing->load();
    poll_pipeline(*engine, playing || !batch.empty());
    if (playing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace detail {

namespace {

std::atomic<std::uint32_t> g_canvas_width{1920};
std::atomic<std::uint32_t> g_canvas_height{1080};
std::atomic<std::uint64_t> g_frame_size{0};  // width << 32 | height of the last sink picture

MiniPtr<GstCaps> rgba_caps(std::uint32_t w, std::uint32_t h) {
  return MiniPtr<GstCaps>(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                              static_cast<int>(w), "height", G_TYPE_INT, static_cast<int>(h), nullptr));
}

void wait_state(GstElement* e, GstClockTime timeout) { gst_element_get_state(e, nullptr, nullptr, timeout); }

void set_video_restriction_caps(GESTimeline* timeline, std::uint32_t w, std::uint32_t h) {
  MiniPtr<GstCaps> caps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, static_cast<int>(w), "height",
                                            G_TYPE_INT, static_cast<int>(h), nullptr));
  GList* tracks = ges_timeline_get_tracks(timeline);
  for (GList* l = tracks; l; l = l->next) {
    GESTrack* track = GES_TRACK(l->data);
    guint type = 0;
    g_object_get(track, "track-type", &type, nullptr);
    if ((type & 0x1f) == GES_TRACK_TYPE_VIDEO) ges_track_set_restriction_caps(track, caps.get());
  }
  g_list_free_full(tracks, gst_object_unref);
}

void set_preview_caps(GesEngine& engine, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  auto caps = rgba_caps(w, h);
  g_object_set(engine.preview_caps.get(), "caps", caps.get(), nullptr);
  spdlog::info("[ges] preview caps set to {}×{} for canvas {}×{}", w, h, width, height);
}

std::shared_ptr<const DecodedFrame> pulled_frame(GstSample* sample) {
  if (!sample) return nullptr;
  auto frame = ges_sample_to_frame(sample);
  if (!frame) return nullptr;
  return std::make_shared<const DecodedFrame>(std::move(*frame));
}

GstFlowReturn on_ges_new_sample(GstAppSink* sink, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& buffer = **static_cast<std::shared_ptr<GesFrameBuffer>*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(sink));
  GstBuffer* b = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
  const double period = b && GST_BUFFER_DURATION_IS_VALID(b) ? static_cast<double>(GST_BUFFER_DURATION(b)) / 1e9 : 0.0;
  if (auto frame = pulled_frame(sample.get())) buffer.append(std::move(frame), period);
  return GST_FLOW_OK;
}

GstFlowReturn on_ges_new_preroll(GstAppSink* sink, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& buffer = **static_cast<std::shared_ptr<GesFrameBuffer>*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_preroll(sink));
  if (auto frame = pulled_frame(sample.get())) {
    spdlog::info("PREROLL frame pts={:.2f}s", frame->timestamp);
    buffer.replace_all(std::move(frame));
  }
  return GST_FLOW_OK;
}

using AudioConsumer = std::function<void(std::span<const float>, GesAudioTiming)>;

GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& consumer = *static_cast<AudioConsumer*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buf = gst_sample_get_buffer(sample.get());
  const GstSegment* segment = gst_sample_get_segment(sample.get());
  if (!buf || !segment || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_FLOW_OK;
  const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
  if (!GST_CLOCK_TIME_IS_VALID(running)) return GST_FLOW_OK;  // outside the segment: never played
  // The sink syncs a buffer to base time + latency + running time; that is
  // when it is due, whatever lead the sink hands it over with.
  GesAudioTiming timing;
  timing.running_ns = static_cast<std::int64_t>(running);
  timing.base_ns = static_cast<std::int64_t>(gst_element_get_base_time(GST_ELEMENT(sink)) +
                                             gst_base_sink_get_latency(GST_BASE_SINK(sink)));
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_READ)) return GST_FLOW_OK;
  consumer(std::span<const float>(reinterpret_cast<const float*>(map.data), map.size / sizeof(float)), timing);
  gst_buffer_unmap(buf, &map);
  return GST_FLOW_OK;
}

// A flush reaches the consumer in order with the blocks around it: what the
// sink handed over before it is gone, what comes after belongs to the new run.
struct AudioEvents {
  std::function<void()> on_flush;
  std::function<void()> on_end;
};

GstPadProbeReturn on_audio_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  ve::base::HandedOver handed(data);
  const auto& events = *static_cast<AudioEvents*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event) return GST_PAD_PROBE_OK;
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && events.on_flush) events.on_flush();
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && events.on_end) events.on_end();
  return GST_PAD_PROBE_OK;
}

struct SeekFlushProbe {
  std::shared_ptr<GesEngine::SeekWatch> watch;
  unsigned bin;
};

GstPadProbeReturn on_seek_flush(GstPad*, GstPadProbeInfo* info, gpointer data) {
  ve::base::HandedOver handed(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP) return GST_PAD_PROBE_OK;
  const auto& probe = *static_cast<SeekFlushProbe*>(data);
  auto& watch = *probe.watch;
  std::lock_guard lock(watch.mutex);
  if (watch.seqnum != 0 && gst_event_get_seqnum(event) == watch.seqnum) {
    watch.flushed |= probe.bin;
    watch.cv.notify_all();
  }
  return GST_PAD_PROBE_OK;
}

// The sink a bin ends in, through bins within bins.
ObjectPtr<GstElement> innermost_sink(GstElement* element) {
  ObjectPtr<GstElement> found(GST_ELEMENT(gst_object_ref(element)));
  while (GST_IS_BIN(found.get())) {
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(found.get()));
    GValue item = G_VALUE_INIT;
    GstElement* inner = nullptr;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) inner = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!inner) break;
    found.reset(inner);
  }
  return found;
}

// The flush is looked at where it ends, on the sink's own pad: a look at the
// bin's entrance saw it before it had passed the elements inside, and a seek
// sent then was refused by the sink's pad, still flushing.
void watch_seek_flushes(GstElement* sink_bin, unsigned bin, const std::shared_ptr<GesEngine::SeekWatch>& watch) {
  ObjectPtr<GstElement> sink = innermost_sink(sink_bin);
  ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
  if (!pad) return;
  gst_pad_add_probe(
      pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      on_seek_flush, ve::base::new_handed<SeekFlushProbe>(watch, bin), ve::base::delete_handed<SeekFlushProbe>);
}

// A quality-of-service event's fields; none when it names no moment.
struct QosReport {
  GstQOSType type = GST_QOS_TYPE_UNDERFLOW;
  gdouble proportion = 1.0;
  GstClockTimeDiff diff = 0;
  GstClockTime timestamp = GST_CLOCK_TIME_NONE;
};

std::optional<QosReport> read_qos(GstEvent* event) {
  QosReport qos;
  gst_event_parse_qos(event, &qos.type, &qos.proportion, &qos.diff, &qos.timestamp);
  if (!GST_CLOCK_TIME_IS_VALID(qos.timestamp)) return std::nullopt;
  return qos;
}

// The probe passes `made` on in the place of the event it holds, under the
// same sequence number.
GstPadProbeReturn pass_instead(GstPadProbeInfo* info, GstEvent* event, GstEvent* made) {
  gst_event_set_seqnum(made, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = made;
  return GST_PAD_PROBE_OK;
}

// A flush that resets the running time starts a new run at running time 0,
// and the first segment after it must say so. The play sink's stream
// synchronizer does not always let it: when one stream's flush ends while the
// other's has not begun, it starts the flushed stream's segments, and every
// later one of both streams, at the running time where the other stream's
// segment began. The two compositions flush a seek on threads of their own,
// one after the other, and under load the other stream's segment was still
// one of the run before (the sound's, which the paused pipeline had taken
// through its first two seconds), so a Play's segments said 1.99 s. Played as
// they came, the sound waited that long behind the play and was placed that
// late on the output clock, while the pipeline's position stood at the start.
// So what the run's first segment claims is taken off it and off every later
// one until the next flush, and the sink's quality-of-service events going
// upstream are given it back, so the elements before it read them in their
// own time.
struct RunStart {
  std::mutex mutex;
  bool after_reset = false;
  guint64 claimed_ns = 0;
};

GstPadProbeReturn on_run_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  ve::base::HandedOver handed(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event) return GST_PAD_PROBE_OK;
  auto& run = *static_cast<RunStart*>(data);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP: {
      gboolean reset_time = FALSE;
      gst_event_parse_flush_stop(event, &reset_time);
      if (reset_time) {
        std::lock_guard lock(run.mutex);
        run.after_reset = true;
        run.claimed_ns = 0;
      }
      return GST_PAD_PROBE_OK;
    }
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (!segment || segment->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
      guint64 claimed = 0;
      {
        std::lock_guard lock(run.mutex);
        if (run.after_reset) {
          run.after_reset = false;
          run.claimed_ns = segment->base;
          if (run.claimed_ns > 0)
            spdlog::info("[ges] a run began {:.3f} s into the running time after its flush; started at 0",
                         static_cast<double>(run.claimed_ns) / 1e9);
        }
        claimed = run.claimed_ns;
      }
      if (claimed == 0) return GST_PAD_PROBE_OK;
      GstSegment moved;
      gst_segment_copy_into(segment, &moved);
      moved.base = moved.base > claimed ? moved.base - claimed : 0;
      return pass_instead(info, event, gst_event_new_segment(&moved));
    }
    case GST_EVENT_QOS: {
      guint64 claimed = 0;
      {
        std::lock_guard lock(run.mutex);
        claimed = run.claimed_ns;
      }
      if (claimed == 0) return GST_PAD_PROBE_OK;
      const auto qos = read_qos(event);
      if (!qos) return GST_PAD_PROBE_OK;
      return pass_instead(info, event,
                          gst_event_new_qos(qos->type, qos->proportion, qos->diff, qos->timestamp + claimed));
    }
    default: return GST_PAD_PROBE_OK;
  }
}

void start_runs_at_zero(GstElement* sink_bin) {
  ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink_bin, "sink"));
  if (!pad) return;
  gst_pad_add_probe(pad.get(),
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH |
                                                 GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
                    on_run_event, ve::base::new_handed<RunStart>(), ve::base::delete_handed<RunStart>);
}

// Waits, within a generous limit, until the last flushing seek has flushed
// both sink bins; false when it had not by then. Each composition flushes a
// seek on a thread of its own, and until its flush has passed, the pads on
// the way to its sink refuse any further seek.
bool wait_for_seek_flushes(GesEngine::SeekWatch& watch, std::unique_lock<std::mutex>& lock) {
  return watch.cv.wait_for(lock, std::chrono::seconds(5), [&] { return watch.flushed == 3u; });
}

// Waits, within a generous limit, until the last flushing seek has flushed
// both sink bins and the pipeline has prerolled where it landed. Set playing
// before that, the pipeline could take the compositions' late flush in the
// middle of the change and stay paused for good. With clips to preroll the
// preroll is waited out even with no seek to wait for: one still under way (a
// commit's, or a seek's that a composition refused) is as late a flush. An
// empty timeline never prerolls.
void wait_for_seek(GesEngine& engine) {
  auto& watch = *engine.seek_watch;
  bool seeked = false;
  {
    std::unique_lock lock(watch.mutex);
    seeked = watch.seqnum != 0;
    if (seeked && !wait_for_seek_flushes(watch, lock))
      spdlog::warn("GES seek not flushed through after 5 s; playing on");
    watch.seqnum = 0;
  }
  if (seeked || !engine.clip_map.empty()) wait_state(engine.pipeline.get(), 5 * GST_SECOND);
}

GstClockTime output_clock_time(GstClock*, gpointer data) {
  ve::base::HandedOver handed(data);
  const std::int64_t ns = (*static_cast<std::function<std::int64_t()>*>(data))();
  return ns < 0 ? 0 : static_cast<GstClockTime>(ns);
}

// Ghosts the first element's "sink" pad onto the bin.
std::expected<void, Error> ghost_sink(GstElement* bin, GstElement* first, const char* missing_pad,
                                      const char* ghost_failed) {
  ObjectPtr<GstPad> pad(gst_element_get_static_pad(first, "sink"));
  if (!pad) return std::unexpected(Error(missing_pad));
  GstPad* ghost = gst_ghost_pad_new("sink", pad.get());
  if (!ghost) return std::unexpected(Error(ghost_failed));
  if (!gst_pad_set_active(ghost, TRUE)) {
    gst_object_unref(ghost);
    return std::unexpected(Error("Failed to activate pad"));
  }
  if (!gst_element_add_pad(bin, ghost)) return std::unexpected(Error("Failed to add pad"));
  return {};
}

std::expected<ObjectPtr<GstElement>, Error> element_or(const char* factory, const char* error) {
  auto e = make_element(factory);
  if (!e) return std::unexpected(Error(error));
  return std::move(*e);
}

#define VE_TRY_ELEMENT(var, factory, message)                             \
  auto var##_made = element_or(factory, message);                         \
  if (!var##_made) return std::unexpected(std::move(var##_made.error())); \
  ObjectPtr<GstElement> var = std::move(*var##_made)

// The sink measures a picture's lateness from its early hand-over, so its
// quality-of-service events would tell the decoders every picture is
// kPictureMarginNs later than it is, and under load they would skip pictures
// that could still be shown on time. Upstream of the sink each event is made
// to measure from the picture's own time.
GstPadProbeReturn on_video_qos(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_QOS) return GST_PAD_PROBE_OK;
  const auto qos = read_qos(event);
  if (!qos) return GST_PAD_PROBE_OK;
  // An event may not name a moment before the running time's start.
  const GstClockTimeDiff corrected = std::max<GstClockTimeDiff>(
      qos->diff - static_cast<GstClockTimeDiff>(kPictureMarginNs), -static_cast<GstClockTimeDiff>(qos->timestamp));
  return pass_instead(info, event, gst_event_new_qos(qos->type, qos->proportion, corrected, qos->timestamp));
}

void correct_qos_for_margin(GstElement* sink) {
  ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink, "sink"));
  if (pad) gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_video_qos, nullptr, nullptr);
}

std::expected<ObjectPtr<GstElement>, Error> build_video_bin(GesEngine& engine) {
  ObjectPtr<GstElement> bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
  VE_TRY_ELEMENT(queue, "queue", "Failed to create queue");
  g_object_set(queue.get(), "max-size-bytes", 0u, nullptr);
  VE_TRY_ELEMENT(convert, "videoconvert", "Failed to create videoconvert");
  VE_TRY_ELEMENT(scale, "videoscale", "Failed to create videoscale");
  VE_TRY_ELEMENT(capsfilter, "capsfilter", "Failed to create capsfilter");
  {
    auto caps = rgba_caps(1280, 720);
    g_object_set(capsfilter.get(), "caps", caps.get(), nullptr);
  }
  VE_TRY_ELEMENT(sink, "appsink", "Failed to create appsink");
  {
    MiniPtr<GstCaps> caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr));
    // Each picture is handed over kPictureMarginNs before its time, so a
    // late wake of a streaming thread or of the editor's frame loop eats into
    // that margin instead of making the picture late; the frame buffer keeps
    // it until the playhead reaches it. (The sound's larger lead already sets
    // the pipeline's latency, so this render delay adds none.) Under load a
    // picture more than kPictureLatenessNs past its own time is dropped here,
    // and the quality-of-service events this sends upstream make the
    // compositor and the decoders skip the work of the pictures that would be
    // late, so the pictures keep to the clock (and the sound) by showing fewer.
    g_object_set(sink.get(), "caps", caps.get(), "max-buffers", 30u, "drop", TRUE, "sync", TRUE, "qos", TRUE,
                 "render-delay", static_cast<guint64>(kPictureMarginNs), "max-lateness",
                 static_cast<gint64>(kPictureMarginNs + kPictureLatenessNs), nullptr);
    correct_qos_for_margin(sink.get());
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = on_ges_new_preroll;
    callbacks.new_sample = on_ges_new_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                               ve::base::new_handed<std::shared_ptr<GesFrameBuffer>>(engine.shared.frame_buffer),
                               ve::base::delete_handed<std::shared_ptr<GesFrameBuffer>>);
  }
  GstElement* chain[] = {queue.get(), convert.get(), scale.get(), capsfilter.get(), sink.get()};
  for (GstElement* e : chain)
    if (!bin_add(GST_BIN(bin.get()), e)) return std::unexpected(Error("Failed to add elements to bin"));
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
    if (!gst_element_link(chain[i], chain[i + 1])) return std::unexpected(Error("Failed to link video sink elements"));
  if (auto g = ghost_sink(bin.get(), queue.get(), "Failed to get queue sink pad", "Failed to create ghost pad"); !g)
    return std::unexpected(std::move(g.error()));
  engine.preview_caps = std::move(capsfilter);
  engine.video_queue = std::move(queue);
  engine.video_sink = std::move(sink);
  set_video_lookahead(engine, false);
  return bin;
}

// The sound queue's thread hands every block over to the output's queue in
// step with the clock, with the blocks behind it decoded a second ahead. On a
// loaded machine that thread waited behind busy ones for longer than the lead
// while the device, whose thread SDL raises to time-critical, went on taking
// sound: it played silence with a second of sound still queued. So the thread
// runs at a low realtime priority where this process may give one (root,
// CAP_SYS_NICE or RLIMIT_RTPRIO), else at a raised niceness where that is
// allowed, else as before; and gives it back as its task ends, since
// GStreamer's pool hands the thread on to other tasks.
constexpr int kSoundThreadRealtimePriority = 5;
constexpr int kSoundThreadNice = -10;

struct SoundThreadPriority {
  bool raised = false;
  int policy = SCHED_OTHER;
  sched_param param{};
  int nice = 0;
};

void raise_this_sound_thread(SoundThreadPriority& saved) {
  const id_t tid = static_cast<id_t>(gettid());
  errno = 0;
  saved.nice = getpriority(PRIO_PROCESS, tid);
  if (errno != 0 || pthread_getschedparam(pthread_self(), &saved.policy, &saved.param) != 0) return;
  sched_param realtime{};
  realtime.sched_priority = kSoundThreadRealtimePriority;
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &realtime) == 0) {
    saved.raised = true;
  } else if (saved.nice > kSoundThreadNice && setpriority(PRIO_PROCESS, tid, kSoundThreadNice) == 0) {
    saved.raised = true;
  }
}

void give_back_sound_thread(SoundThreadPriority& saved) {
  (void)pthread_setschedparam(pthread_self(), saved.policy, &saved.param);
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), saved.nice);
  saved.raised = false;
}

// Its reads of the message come before the engine's thread frees it
// (poll_pipeline): the bus queues it between the two.
void raise_or_give_back_sound_thread(GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return;
  GstStreamStatusType type{};
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (owner != static_cast<GstElement*>(data)) return;
  // Posted from the task's own thread as it enters and as it leaves its loop.
  thread_local SoundThreadPriority saved;
  if (type == GST_STREAM_STATUS_TYPE_ENTER && !saved.raised)
    raise_this_sound_thread(saved);
  else if (type == GST_STREAM_STATUS_TYPE_LEAVE && saved.raised)
    give_back_sound_thread(saved);
}

GstBusSyncReply on_stream_status(GstBus*, GstMessage* message, gpointer data) {
  raise_or_give_back_sound_thread(message, data);
  ve::base::hand_over(message);
  return GST_BUS_PASS;
}

void raise_sound_thread_while_it_runs(GesEngine& engine) {
  ObjectPtr<GstBus> bus(gst_element_get_bus(engine.pipeline.get()));
  if (bus && engine.audio_queue)
    gst_bus_set_sync_handler(bus.get(), on_stream_status, engine.audio_queue.get(), nullptr);
}

std::expected<ObjectPtr<GstElement>, Error> build_audio_bin(GesEngine& engine, const GesAudioOutput& audio,
                                                            std::string& sink_name) {
  ObjectPtr<GstElement> bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
  VE_TRY_ELEMENT(queue, "queue", "Failed to create audio queue");
  engine.audio_queue.reset(GST_ELEMENT(gst_object_ref(queue.get())));
  g_object_set(queue.get(), "max-size-buffers", 100u, "max-size-time", G_GUINT64_CONSTANT(1000000000), "max-size-bytes",
               0u, nullptr);
  VE_TRY_ELEMENT(convert, "audioconvert", "Failed to create audioconvert");
  VE_TRY_ELEMENT(resample, "audioresample", "Failed to create audioresample");
  ObjectPtr<GstElement> sink;
  if (audio.on_samples) {
    auto made = make_element("appsink");
    if (!made) return std::unexpected(Error("Failed to create audio appsink"));
    sink = std::move(*made);
    MiniPtr<GstCaps> caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                              "interleaved", "rate", G_TYPE_INT, static_cast<int>(audio.sample_rate),
                                              "channels", G_TYPE_INT, 2, nullptr));
    // Handed over `lead_ns` early, the sound waits in the consumer's queue:
    // a margin that a late wake of this thread or a slow decode eats into
    // before the output finds the queue empty. As its render delay the lead
    // is part of the pipeline's latency, which every sink waits out, so the
    // pictures keep to the sound's time. (A negative "ts-offset" would not
    // do: the pipeline's play sink sets it back to its audio/video offset.)
    g_object_set(sink.get(), "caps", caps.get(), "sync", TRUE, "render-delay",
                 static_cast<guint64>(std::max<std::int64_t>(audio.lead_ns, 0)), nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_audio_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                               ve::base::new_handed<AudioConsumer>(audio.on_samples),
                               ve::base::delete_handed<AudioConsumer>);
    if (audio.on_flush || audio.on_end) {
      ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
      if (pad)
        gst_pad_add_probe(
            pad.get(),
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            on_audio_event, ve::base::new_handed<AudioEvents>(audio.on_flush, audio.on_end),
            ve::base::delete_handed<AudioEvents>);
    }
    sink_name = fmt::format("appsink (F32LE, {} Hz, 2 channels)", audio.sample_rate);
  } else {
    GError* raw = nullptr;
    GstElement* parsed = gst_parse_launch(audio.sink_description.c_str(), &raw);
    GErrorPtr err(raw);
    if (!parsed) return std::unexpected(Error(fmt::format("Failed to create {}", audio.sink_description)));
    sink.reset(GST_ELEMENT(gst_object_ref_sink(parsed)));
    sink_name = audio.sink_description;
  }
  GstElement* chain[] = {queue.get(), convert.get(), resample.get(), sink.get()};
  for (GstElement* e : chain)
    if (!bin_add(GST_BIN(bin.get()), e)) return std::unexpected(Error("Failed to add audio elements to bin"));
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
    if (!gst_element_link(chain[i], chain[i + 1])) return std::unexpected(Error("Failed to link audio sink elements"));
  if (auto g =
          ghost_sink(bin.get(), queue.get(), "Failed to get audio queue sink pad", "Failed to create audio ghost pad");
      !g)
    return std::unexpected(std::move(g.error()));
  return bin;
}

#undef VE_TRY_ELEMENT

void flush_audio(const GesEngine& engine) {
  if (engine.on_audio_flush) engine.on_audio_flush();
}

// Sets a pipeline that is not paused, nor on its way there, paused. One that
// is already is left alone: its compositions may be flushing a seek on their
// own threads, and a sink that lost its preroll while a bin around it was in
// the middle of a change to the state it was in went unnoticed by that bin.
// The pipeline then waited for a preroll it was never told of, and a Play
// stayed on its way to playing for good.
void pause_unless_paused(GstElement* pipeline) {
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline, &current, &pending, 0);
  const bool paused = pending == GST_STATE_PAUSED || (current == GST_STATE_PAUSED && pending == GST_STATE_VOID_PENDING);
  if (!paused) gst_element_set_state(pipeline, GST_STATE_PAUSED);
}

void set_and_wait(GstElement* pipeline, GstState state, GstClockTime timeout) {
  gst_element_set_state(pipeline, state);
  wait_state(pipeline, timeout);
}

void clear_timeline(GesEngine& engine) {
  set_and_wait(engine.pipeline.get(), GST_STATE_READY, 500 * GST_MSECOND);
  engine.shared.playing->store(false);
  engine.shared.playing_position->clear();
  set_video_lookahead(engine, false);
  for (auto& [id, clip] : engine.clip_map) {
    if (GESLayer* layer = ges_clip_get_layer(clip.get())) {
      ges_layer_remove_clip(layer, clip.get());
      gst_object_unref(layer);
    }
    engine.removed_clips.push_back(std::move(clip));
  }
  engine.clip_map.clear();
  for (auto& [n, layer] : engine.layer_map) ges_timeline_remove_layer(engine.timeline.get(), layer.get());
  engine.layer_map.clear();
  engine.shared.duration_ns->store(0);
  flush_audio(engine);
  spdlog::info("Cleared GES timeline (pipeline quiesced to READY)");
}

const char* change_name(GstStateChangeReturn r) {
  switch (r) {
    case GST_STATE_CHANGE_SUCCESS: return "Success";
    case GST_STATE_CHANGE_ASYNC: return "Async";
    case GST_STATE_CHANGE_NO_PREROLL: return "NoPreroll";
    default: return "StateChangeError";
  }
}

// At each commit GES searches, for every clip of a layer that asks for
// automatic crossfades, the whole timeline for the clips it overlaps: at
// 2,000 clips that search alone took most of a second. So only a layer whose
// clips overlap asks (the preview's transitions are such overlaps); the others
// have nothing to cross-fade.
void choose_auto_transitions(GesEngine& engine) {
  std::vector<std::pair<GstClockTime, GstClockTime>> spans;
  for (auto& [number, layer] : engine.layer_map) {
    spans.clear();
    GList* clips = ges_layer_get_clips(layer.get());
    for (GList* l = clips; l; l = l->next) {
      if (!GES_IS_SOURCE_CLIP(l->data)) continue;  // a crossfade made earlier
      auto* el = GES_TIMELINE_ELEMENT(l->data);
      const GstClockTime start = ges_timeline_element_get_start(el);
      spans.emplace_back(start, start + ges_timeline_element_get_duration(el));
    }
    g_list_free_full(clips, gst_object_unref);
    std::sort(spans.begin(), spans.end());
    bool overlaps = false;
    GstClockTime end = 0;
    for (std::size_t i = 0; i < spans.size() && !overlaps; ++i) {
      overlaps = i > 0 && spans[i].first < end;
      end = std::max(end, spans[i].second);
    }
    if (static_cast<bool>(ges_layer_get_auto_transition(layer.get())) != overlaps)
      ges_layer_set_auto_transition(layer.get(), overlaps);
  }
}

// Lets go of the first `count` removed clips: a commit made after their
// removal has been taken in.
void release_removed_clips(GesEngine& engine, std::size_t count) {
  count = std::min(count, engine.removed_clips.size());
  engine.removed_clips.erase(engine.removed_clips.begin(),
                             engine.removed_clips.begin() + static_cast<std::ptrdiff_t>(count));
}

// Commits the timeline; with `running` set (the pipeline paused or playing)
// waits until every composition has taken the change in, its flush
// included, or until a generous limit has passed.
bool commit_and_wait(GesEngine& engine, bool running) {
  engine.uncommitted = false;
  choose_auto_transitions(engine);
  if (!running) {
    ges_timeline_commit(engine.timeline.get());
    return false;
  }
  const std::size_t removed_before = engine.removed_clips.size();
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  GCallback on_commited = G_CALLBACK(+[](GESTimeline*, gpointer data) {
    ve::base::HandedOver handed(data);
    auto& d = **static_cast<std::shared_ptr<Done>*>(data);
    std::lock_guard lock(d.mutex);
    d.done = true;
    d.cv.notify_all();
  });
  const gulong handler = g_signal_connect_data(
      engine.timeline.get(), "commited", on_commited, ve::base::new_handed<std::shared_ptr<Done>>(done),
      [](gpointer data, GClosure*) { ve::base::delete_handed<std::shared_ptr<Done>>(data); }, GConnectFlags{});
  ges_timeline_commit(engine.timeline.get());
  bool taken_in = true;
  {
    std::unique_lock lock(done->mutex);
    if (!done->cv.wait_for(lock, std::chrono::seconds(5), [&] { return done->done; })) {
      spdlog::warn("GES commit not taken in after 5 s; playing on");
      taken_in = false;
    }
  }
  g_signal_handler_disconnect(engine.timeline.get(), handler);
  if (taken_in) release_removed_clips(engine, removed_before);
  return taken_in;
}

void play(GesEngine& engine) {
  engine.shared.eos_reached->store(false);
  if (engine.on_audio_restart) engine.on_audio_restart();
  set_video_lookahead(engine, true);
  GstState current = GST_STATE_VOID_PENDING;
  gst_element_get_state(engine.pipeline.get(), &current, nullptr, 0);
  spdlog::info("GES Play command - current state: {}", state_name(current));
  // A commit makes each composition seek itself, even with nothing changed:
  // a flush that runs on the composition's own thread. Left to race the
  // change to PLAYING it cut the first sound short and started the run again
  // 200 ms later, or left the pipeline paused for good; so only a timeline
  // with changes is committed here, and its flush is waited out first.
  if (engine.uncommitted) commit_and_wait(engine, current >= GST_STATE_PAUSED);
  wait_for_seek(engine);
  if (current == GST_STATE_NULL || current == GST_STATE_READY)
    set_and_wait(engine.pipeline.get(), GST_STATE_PAUSED, 500 * GST_MSECOND);
  const GstStateChangeReturn r = gst_element_set_state(engine.pipeline.get(), GST_STATE_PLAYING);
  if (r == GST_STATE_CHANGE_FAILURE) {
    spdlog::error("Failed to play: {}", change_name(r));
    return;
  }
  spdlog::info("GES playing (state change: {})", change_name(r));
  engine.shared.playing->store(true);
}

void seek(GesEngine& engine, double seconds) {
  engine.shared.eos_reached->store(false);
  const std::uint64_t asked = seconds_to_ns(seconds);
  const std::uint64_t n = seek_within_timeline(asked, ges_timeline_get_duration(engine.timeline.get()));
  if (n != asked)
    spdlog::debug("GES seek to {:.3f}s past the timeline's end: {:.3f}s", static_cast<double>(asked) / 1e9,
                  static_cast<double>(n) / 1e9);
  engine.shared.playing_position->clear();
  flush_audio(engine);
  flushing_seek(engine,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE), n);
  if (!engine.shared.playing->load()) pause_unless_paused(engine.pipeline.get());
  engine.shared.position_ns->store(n);
}

bool set_canvas(GesEngine& engine, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return false;
  set_canvas_size_value(width, height);
  set_video_restriction_caps(engine.timeline.get(), width, height);
  set_preview_caps(engine, width, height);
  return true;
}

void reapply_clip_transform(GesEngine& engine, const std::string& clip_id, const GesClipTransform& transform) {
  if (auto it = engine.clip_map.find(clip_id); it != engine.clip_map.end())
    apply_transform(it->second.get(), transform);
  else
    spdlog::debug("[ges] update_clip_transform: unknown clip_id={}", clip_id);
}

void reset_to_start(GesEngine& engine) {
  spdlog::info("GES end of stream - resetting to start");
  engine.shared.playing->store(false);
  engine.shared.playing_position->clear();
  engine.shared.eos_reached->store(true);
  set_video_lookahead(engine, false);
  engine.shared.frame_buffer->clear_frames();
  GstElement* p = engine.pipeline.get();
  set_and_wait(p, GST_STATE_PAUSED, 100 * GST_MSECOND);
  const bool ok = gst_element_seek_simple(p, GST_FORMAT_TIME,
                                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
  spdlog::info("GES EOS seek result: {}", ok ? "Ok" : "Err(Failed to seek)");
  wait_state(p, 200 * GST_MSECOND);
  gst_element_set_state(p, GST_STATE_PLAYING);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gst_element_set_state(p, GST_STATE_PAUSED);
  // The roll moved the pipeline off the start; put it back so the paused
  // position and the buffered picture are the first ones again.
  gst_element_seek_simple(p, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          0);
  wait_state(p, 200 * GST_MSECOND);
  flush_audio(engine);  // the sound of that short roll must not reach the speakers
  engine.shared.position_ns->store(0);
  spdlog::info("GES reset to start, ready for next playback");
}

void handle_message(GesEngine& engine, GstMessage* msg) {
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR: {
      if (!spdlog::should_log(spdlog::level::err)) break;
      GError* raw = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &raw, &debug);
      GErrorPtr err(raw);
      GCharPtr dbg(debug);
      const std::string detail = dbg ? fmt::format("Some({})", debug_quoted(dbg.get())) : std::string("None");
      spdlog::error("GES error: {} ({})", err ? err->message : "", detail);
      break;
    }
    case GST_MESSAGE_STATE_CHANGED: {
      if (GST_MESSAGE_SRC(msg) != GST_OBJECT(engine.pipeline.get())) break;
      GstState old_state, new_state;
      gst_message_parse_state_changed(msg, &old_state, &new_state, nullptr);
      spdlog::debug("Pipeline state: {} -> {}", state_name(old_state), state_name(new_state));
      break;
    }
    case GST_MESSAGE_EOS:
      // Only the end of a playback resets. A pipeline standing at its end
      // posts end of stream again when it is set playing before a seek off
      // the end has taken effect, as the reset's own roll can be on a slow
      // machine; a second reset would empty the frame buffer it had filled.
      if (!engine.shared.playing->load()) {
        spdlog::debug("GES end of stream while not playing - ignored");
        break;
      }
      reset_to_start(engine);
      break;
    default: break;
  }
}

}  // namespace

// Past the timeline's end no composition has a picture to preroll (a
// rebuild after the last clips went, with the playhead where they were); a
// little before the end shows what the timeline ends on.
std::uint64_t seek_within_timeline(std::uint64_t ns, std::uint64_t duration_ns) {
  if (duration_ns == 0 || ns < duration_ns) return ns;
  return duration_ns > kLastPictureNs ? duration_ns - kLastPictureNs : 0;
}

std::pair<std::uint32_t, std::uint32_t> canvas_size() { return {g_canvas_width.load(), g_canvas_height.load()}; }

void set_canvas_size_value(std::uint32_t width, std::uint32_t height) {
  g_canvas_width.store(width);
  g_canvas_height.store(height);
}

GesEngine::~GesEngine() { release(); }

void GesEngine::release() {
  pipeline.set_null();
  clip_map.clear();
  removed_clips.clear();
  layer_map.clear();
  pipeline.reset();
  timeline.reset();
}

std::expected<std::unique_ptr<GesEngine>, Error> start_engine(GesSharedState shared, const GesAudioOutput& audio) {
  if (auto g = ensure_gstreamer(); !g)
    return std::unexpected(Error::with_context("Failed to init GStreamer", g.error()));
  if (!ges_init())
    return std::unexpected(Error::with_context("Failed to init GES", Error("Could not initialize GES.")));
  spdlog::info("GES thread starting...");
  // Before GES makes its first discoverer.
  decode_discovered_pictures_on_one_thread();

  auto engine = std::make_unique<GesEngine>();
  engine->shared = std::move(shared);
  engine->on_audio_flush = audio.on_flush;
  engine->on_audio_restart = audio.on_restart;
  engine->timeline.reset(GES_TIMELINE(gst_object_ref_sink(ges_timeline_new_audio_video())));
  // Each layer asks for crossfades once its clips overlap (choose_auto_transitions).
  ges_timeline_set_auto_transition(engine->timeline.get(), FALSE);
  const auto [cw, ch] = canvas_size();
  set_video_restriction_caps(engine->timeline.get(), cw, ch);

  GESPipeline* pipeline = ges_pipeline_new();
  engine->pipeline = PipelineOwner(GST_ELEMENT(gst_object_ref_sink(pipeline)));
  if (!ges_pipeline_set_timeline(pipeline, engine->timeline.get()))
    return std::unexpected(Error("Failed to set timeline on pipeline"));

  auto video = build_video_bin(*engine);
  if (!video) return std::unexpected(std::move(video.error()));
  ges_pipeline_preview_set_video_sink(pipeline, video->get());

  std::string sink_name;
  auto audio_bin = build_audio_bin(*engine, audio, sink_name);
  if (!audio_bin) return std::unexpected(std::move(audio_bin.error()));
  spdlog::info("Audio sink created with {}", sink_name);
  ges_pipeline_preview_set_audio_sink(pipeline, audio_bin->get());
  watch_seek_flushes(video->get(), 1, engine->seek_watch);
  watch_seek_flushes(audio_bin->get(), 2, engine->seek_watch);
  start_runs_at_zero(video->get());
  start_runs_at_zero(audio_bin->get());
  if (audio.on_samples) raise_sound_thread_while_it_runs(*engine);
  if (audio.clock_ns) {
    // Read on whichever of GStreamer's threads asks the clock the time.
    GstClock* clock = gst_audio_clock_new("ve-output-clock", output_clock_time,
                                          ve::base::new_handed<std::function<std::int64_t()>>(audio.clock_ns),
                                          ve::base::delete_handed<std::function<std::int64_t()>>);
    gst_pipeline_use_clock(GST_PIPELINE(engine->pipeline.get()), clock);
    gst_object_unref(clock);
  }

  if (gst_element_set_state(engine->pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error("Failed to set pipeline to Ready"));
  engine->shared.ready->store(true);
  spdlog::info("GES engine ready");
  return engine;
}

Flow execute_command(GesEngine& engine, GesCommand command) {
  GstElement* pipeline = engine.pipeline.get();
  return std::visit(
      [&](auto&& c) -> Flow {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::AddClip> || std::is_same_v<T, cmd::RemoveClip> ||
                      std::is_same_v<T, cmd::Clear>)
          engine.uncommitted = true;
        if constexpr (std::is_same_v<T, cmd::AddClip>) {
          if (auto r = add_clip_to_timeline(engine, c.spec); !r)
            spdlog::error("Failed to add clip: {}", r.error().message);
        } else if constexpr (std::is_same_v<T, cmd::RemoveClip>) {
          auto it = engine.clip_map.find(c.clip_id);
          if (it != engine.clip_map.end()) {
            ObjectPtr<GESClip> clip = std::move(it->second);
            engine.clip_map.erase(it);
            if (GESLayer* layer = ges_clip_get_layer(clip.get())) {
              ges_layer_remove_clip(layer, clip.get());
              gst_object_unref(layer);
            }
            engine.removed_clips.push_back(std::move(clip));
            engine.shared.duration_ns->store(ges_timeline_get_duration(engine.timeline.get()));
            spdlog::info("Removed clip {}", c.clip_id);
          }
        } else if constexpr (std::is_same_v<T, cmd::UpdateClip>) {
          if (auto it = engine.clip_map.find(c.spec.clip_id); it != engine.clip_map.end()) {
            apply_transform(it->second.get(), c.spec.transform);
            apply_clip_filters(it->second.get(), c.spec.filters);
            spdlog::debug("Updated clip {}", c.spec.clip_id);
          } else {
            spdlog::debug("[ges] update_clip: unknown clip_id={}", c.spec.clip_id);
          }
        } else if constexpr (std::is_same_v<T, cmd::UpdateClipTransform>) {
          reapply_clip_transform(engine, c.clip_id, c.transform);
          commit_and_refresh(engine);
        } else if constexpr (std::is_same_v<T, cmd::UpdateClipFilters>) {
          if (auto it = engine.clip_map.find(c.clip_id); it != engine.clip_map.end())
            apply_clip_filters(it->second.get(), c.filters);
          else
            spdlog::debug("[ges] update_clip_filters: unknown clip_id={}", c.clip_id);
          commit_and_refresh(engine);
        } else if constexpr (std::is_same_v<T, cmd::SetCanvasSize>) {
          if (set_canvas(engine, c.width, c.height)) spdlog::info("[ges] canvas size set to {}×{}", c.width, c.height);
        } else if constexpr (std::is_same_v<T, cmd::ResizeCanvas>) {
          if (set_canvas(engine, c.width, c.height)) {
            for (const auto& [id, transform] : c.clips) reapply_clip_transform(engine, id, transform);
            commit_and_refresh(engine);
            spdlog::info("[ges] resize_canvas to {}×{} ({} clips re-applied)", c.width, c.height, c.clips.size());
          }
        } else if constexpr (std::is_same_v<T, cmd::Clear>) {
          clear_timeline(engine);
        } else if constexpr (std::is_same_v<T, cmd::Commit>) {
          GstState current = GST_STATE_VOID_PENDING;
          gst_element_get_state(pipeline, &current, nullptr, 0);
          if (engine.uncommitted && current >= GST_STATE_PAUSED) {
            // Changes to a running timeline: the compositions take them in
            // where they stand, and the pipeline stays paused or playing.
            // The wait keeps a seek sent next from racing their flush.
            commit_and_wait(engine, true);
            spdlog::info("GES timeline changes committed");
          } else {
            const std::size_t removed_before = engine.removed_clips.size();
            choose_auto_transitions(engine);
            ges_timeline_commit(engine.timeline.get());
            engine.uncommitted = false;
            // The first preroll is waited out while there are clips to
            // preroll (an empty timeline never does). A seek sent while it is
            // still under way is not one Play can wait for: the compositions
            // take it in later on threads of their own, and a Play that came
            // first could be caught in that flush and stay paused. On a loaded
            // machine the preroll of a few 1080p clips takes well over 500 ms,
            // and one that starts deep inside a long group of pictures
            // seconds (13 s in a sanitizer build at a load of 25); the limit
            // only keeps a preroll that never ends from holding the engine
            // for good.
            pause_unless_paused(pipeline);
            const GstClockTime limit = engine.clip_map.empty() ? 500 * GST_MSECOND : 60 * GST_SECOND;
            const GstStateChangeReturn r = gst_element_get_state(pipeline, nullptr, nullptr, limit);
            if (r == GST_STATE_CHANGE_ASYNC)
              spdlog::warn("GES timeline committed; not prerolled after {} ms", limit / GST_MSECOND);
            else
              spdlog::info("GES timeline committed and prerolled ({})", change_name(r));
            // Prerolled, the compositions have run the update the removals are in.
            if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL)
              release_removed_clips(engine, removed_before);
          }
        } else if constexpr (std::is_same_v<T, cmd::Play>) {
          play(engine);
        } else if constexpr (std::is_same_v<T, cmd::Pause>) {
          engine.shared.playing_position->clear();
          set_video_lookahead(engine, false);
          if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
            spdlog::error("Failed to pause: StateChangeError");
          spdlog::info("GES paused");
        } else if constexpr (std::is_same_v<T, cmd::Seek>) {
          seek(engine, c.seconds);
        } else if constexpr (std::is_same_v<T, cmd::Shutdown>) {
          spdlog::info("GES thread shutting down");
          engine.pipeline.set_null();
          return Flow::Stop;
        }
        return Flow::Continue;
      },
      std::move(command));
}

void set_video_lookahead(GesEngine& engine, bool playing) {
  if (!engine.video_queue) return;
  if (playing)
    g_object_set(engine.video_queue.get(), "max-size-buffers", 60u, "max-size-time", G_GUINT64_CONSTANT(2000000000),
                 nullptr);
  else
    g_object_set(engine.video_queue.get(), "max-size-buffers", 1u, "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
}

namespace {

// How long until the sound of where the pipeline started comes out: every
// sink holds the buffer it starts with back until the clock reaches the base
// time plus that buffer's running time (0 after a seek, where it paused
// after a pause) plus the pipeline's latency (the sound's lead among it), and
// until then the position stands at the start. 0 once that moment passed.
std::int64_t time_until_heard(const GesEngine& engine) {
  GstElement* pipeline = engine.pipeline.get();
  if (!engine.video_sink) return 0;
  ObjectPtr<GstClock> clock(gst_element_get_clock(pipeline));
  if (!clock) return 0;
  const GstClockTime now = gst_clock_get_time(clock.get());
  const GstClockTime latency = gst_base_sink_get_latency(GST_BASE_SINK(engine.video_sink.get()));
  const GstClockTime start = gst_element_get_start_time(pipeline);
  const GstClockTime heard = gst_element_get_base_time(pipeline) + (GST_CLOCK_TIME_IS_VALID(start) ? start : 0) +
                             (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0);
  if (!GST_CLOCK_TIME_IS_VALID(now) || heard <= now) return 0;
  return static_cast<std::int64_t>(heard - now);
}

}  // namespace

void poll_pipeline(GesEngine& engine, bool with_position) {
  gint64 pos = -1;
  if (with_position && gst_element_query_position(engine.pipeline.get(), GST_FORMAT_TIME, &pos) && pos >= 0) {
    const std::int64_t looked = steady_now_ns();
    engine.shared.position_ns->store(static_cast<std::uint64_t>(pos));
    // Only a pipeline settled in PLAYING moves with the clock: one still
    // prerolling after a seek stands where it landed.
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const bool running =
        engine.shared.playing->load() &&
        gst_element_get_state(engine.pipeline.get(), &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
        current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
    if (running)
      engine.shared.playing_position->set(looked, static_cast<std::uint64_t>(pos), time_until_heard(engine));
    else
      engine.shared.playing_position->clear();
  }
  ObjectPtr<GstBus> bus(gst_element_get_bus(engine.pipeline.get()));
  if (!bus) return;
  while (GstMessage* raw = gst_bus_pop(bus.get())) {
    ve::base::take_over(raw);
    MiniPtr<GstMessage> msg(raw);
    handle_message(engine, msg.get());
  }
}

// ---- clips ------------------------------------------------------------------------------

std::string clip_uri(const std::string& path) {
  if (path.starts_with("file://")) return path;
  std::filesystem::path p(path);
  auto canonical = canonical_path(p);
  std::error_code ec;
  const std::filesystem::path absolute = canonical ? *canonical : std::filesystem::absolute(p, ec);
  if (auto uri = file_uri(ec ? p : absolute)) return *uri;
  return "file://" + path;  // a path GStreamer cannot express: discovery reports it
}

namespace {

double ns_to_s(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

GESLayer* layer_for(GesEngine& engine, std::uint32_t number) {
  if (auto it = engine.layer_map.find(number); it != engine.layer_map.end()) return it->second.get();
  GESLayer* layer = ges_timeline_append_layer(engine.timeline.get());
  // Layers are kept in number order: the lowest number is composited on top.
  guint rank = 0;
  for (const auto& [n, l] : engine.layer_map)
    if (n < number) ++rank;
  ges_timeline_move_layer(engine.timeline.get(), layer, rank);
  spdlog::info("Created GES layer {}", number);
  engine.layer_map.emplace(number, ObjectPtr<GESLayer>(GES_LAYER(gst_object_ref(layer))));
  return layer;
}

// Adds an effect to the clip; the error names the step that failed.
std::expected<GESEffect*, Error> add_effect(GESClip* clip, const char* description, const char* create_error,
                                            const char* add_error) {
  GESEffect* made = ges_effect_new(description);
  if (!made) return std::unexpected(Error(create_error));
  ObjectPtr<GESEffect> effect(GES_EFFECT(gst_object_ref_sink(made)));
  if (!ges_container_add(GES_CONTAINER(clip), GES_TIMELINE_ELEMENT(effect.get())))
    return std::unexpected(Error(add_error));
  return effect.get();  // the clip holds it now
}

// Sets a child property by name, converting the value to the property's own
// type; false when the clip has no such property or refuses the value.
template <typename T>
bool set_child(GESTimelineElement* el, const char* name, T value) {
  GParamSpec* pspec = nullptr;
  GObject* child = nullptr;
  if (!ges_timeline_element_lookup_child(el, name, &child, &pspec)) return false;
  GValue given = G_VALUE_INIT;
  if constexpr (std::is_same_v<T, int>) {
    g_value_init(&given, G_TYPE_INT);
    g_value_set_int(&given, value);
  } else if constexpr (std::is_same_v<T, float>) {
    g_value_init(&given, G_TYPE_FLOAT);
    g_value_set_float(&given, value);
  } else {
    g_value_init(&given, G_TYPE_DOUBLE);
    g_value_set_double(&given, value);
  }
  GValue wanted = G_VALUE_INIT;
  g_value_init(&wanted, G_PARAM_SPEC_VALUE_TYPE(pspec));
  bool ok = g_value_transform(&given, &wanted) && ges_timeline_element_set_child_property(el, name, &wanted);
  g_value_unset(&wanted);
  g_value_unset(&given);
  g_param_spec_unref(pspec);
  g_object_unref(child);
  return ok;
}

const char* clip_id_of(GESClip* clip) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(clip), "ve-clip-id"));
  return id ? id : "";
}

void log_child_properties_once(GESClip* clip) {
  static std::once_flag once;
  std::call_once(once, [clip] {
    guint n = 0;
    GParamSpec** specs = ges_timeline_element_list_children_properties(GES_TIMELINE_ELEMENT(clip), &n);
    std::string list;
    for (guint i = 0; i < n; ++i) {
      if (i) list += ", ";
      const char* owner = specs[i]->owner_type ? g_type_name(specs[i]->owner_type) : nullptr;
      list += fmt::format("{}:{}", owner ? owner : "<invalid>", specs[i]->name);
      g_param_spec_unref(specs[i]);
    }
    g_free(specs);
    spdlog::info("[ges] available child properties on clip ({}): {}", n, list);
  });
}

// Speeds a clip up or down with time effects so its source range fills its
// timeline length: videorate for the picture, pitch's tempo for the sound
// (which keeps the pitch, as a tempo change should).
void apply_speed(GESClip* clip, const std::string& clip_id, double rate, bool with_audio) {
  struct TimeEffect {
    const char* description;
    const char* property;
    GESTrackType track;
  };
  const TimeEffect effects[] = {{"videorate", "rate", GES_TRACK_TYPE_VIDEO}, {"pitch", "tempo", GES_TRACK_TYPE_AUDIO}};
  for (const auto& te : effects) {
    if (te.track == GES_TRACK_TYPE_AUDIO && !with_audio) continue;
    GList* sources = ges_clip_find_track_elements(clip, nullptr, te.track, GES_TYPE_SOURCE);
    const bool has_track = sources != nullptr;
    g_list_free_full(sources, gst_object_unref);
    if (!has_track) continue;
    const std::string description = te.track == GES_TRACK_TYPE_AUDIO ? std::string("audio ") + te.description
                                                                     : std::string("video ") + te.description;
    GError* raw = nullptr;
    GESAsset* asset = ges_asset_request(GES_TYPE_EFFECT, description.c_str(), &raw);
    GErrorPtr err(raw);
    GESEffect* made = asset ? GES_EFFECT(ges_asset_extract(asset, nullptr)) : nullptr;
    if (asset) gst_object_unref(asset);
    if (!made) {
      spdlog::warn("[ges] clip {}: no {} effect for speed {}", clip_id, te.description, rate);
      continue;
    }
    ObjectPtr<GESEffect> effect(GES_EFFECT(gst_object_ref_sink(made)));
    if (!ges_container_add(GES_CONTAINER(clip), GES_TIMELINE_ELEMENT(effect.get()))) {
      spdlog::warn("[ges] clip {}: could not add {} for speed {}", clip_id, te.description, rate);
      continue;
    }
    if (!set_child(GES_TIMELINE_ELEMENT(effect.get()), te.property, rate))
      spdlog::warn("[ges] clip {}: speed {} refused by {}", clip_id, rate, te.description);
  }
}

void silence_audio(GESClip* clip) {
  GList* sources = ges_clip_find_track_elements(clip, nullptr, GES_TRACK_TYPE_AUDIO, G_TYPE_NONE);
  for (GList* l = sources; l; l = l->next) ges_track_element_set_active(GES_TRACK_ELEMENT(l->data), FALSE);
  g_list_free_full(sources, gst_object_unref);
}

// The picture effects a clip can carry, in the order they apply. A clip gets
// one only once its value leaves the neutral one: at neutral values they do
// nothing to the picture, yet each is a bin of its own in the composition,
// which made rebuilding a long timeline several times slower than the clips
// alone and cost every composited frame a blur and a rotation.
enum class PictureEffect { Balance, Blur, Rotate };

struct PictureEffectInfo {
  const char* factory;
  const char* create_error;
  const char* add_error;
};

constexpr PictureEffectInfo kPictureEffects[] = {
    {"videobalance", "Failed to create videobalance effect", "Failed to add videobalance to clip"},
    {"gaussianblur", "Failed to create gaussianblur effect", "Failed to add gaussianblur to clip"},
    {"rotate", "Failed to create rotate effect", "Failed to add rotate to clip"},
};

const PictureEffectInfo& info_of(PictureEffect e) { return kPictureEffects[static_cast<int>(e)]; }

struct FilterValues {
  double brightness, contrast, saturation, hue;
  float sigma;
};

FilterValues filter_values(const ve::core::ClipFilters& f) {
  FilterValues v{};
  v.brightness = std::clamp(static_cast<double>(f.brightness), -1.0, 1.0);
  v.contrast = std::clamp(static_cast<double>(f.contrast), 0.0, 2.0);
  v.saturation = std::clamp(static_cast<double>(f.saturation) * (1.0 - static_cast<double>(f.grayscale)), 0.0, 2.0);
  v.hue = std::clamp(static_cast<double>(f.hue), -1.0, 1.0);
  v.sigma = f.blur;
  if (!(v.sigma >= 0.0f)) v.sigma = 0.0f;
  if (v.sigma > 20.0f) v.sigma = 20.0f;
  return v;
}

bool balance_needed(const FilterValues& v) {
  return v.brightness != 0.0 || v.contrast != 1.0 || v.saturation != 1.0 || v.hue != 0.0;
}
bool blur_needed(const FilterValues& v) { return v.sigma != 0.0f; }
bool rotation_needed(float degrees) { return degrees != 0.0f && std::isfinite(degrees); }

bool has_effect(GESClip* clip, PictureEffect e) {
  return g_object_get_data(G_OBJECT(clip), info_of(e).factory) != nullptr;
}

// Gives the clip the effect unless it has it; false when it cannot have it
// (sound-only media) or GES refused it. A clip already in the timeline gets
// it at the place it takes in the order above.
bool ensure_effect(GESClip* clip, PictureEffect e) {
  if (has_effect(clip, e)) return true;
  if (!g_object_get_data(G_OBJECT(clip), "ve-has-video")) return false;
  const PictureEffectInfo& info = info_of(e);
  auto added = add_effect(clip, info.factory, info.create_error, info.add_error);
  if (!added) {
    spdlog::warn("[ges] failed to attach {} effect to clip {}: {}", info.factory, clip_id_of(clip),
                 added.error().message);
    return false;
  }
  g_object_set_data(G_OBJECT(clip), info.factory, GINT_TO_POINTER(1));
  guint index = 0;
  for (int earlier = 0; earlier < static_cast<int>(e); ++earlier)
    if (has_effect(clip, static_cast<PictureEffect>(earlier))) ++index;
  if (GESLayer* layer = ges_clip_get_layer(clip)) {
    gst_object_unref(layer);
    ges_clip_set_top_effect_index(clip, GES_BASE_EFFECT(*added), index);
  }
  return true;
}

}  // namespace

}  // namespace detail

unsigned picture_effects(const GesClipSpec& spec) {
  const detail::FilterValues values = detail::filter_values(spec.filters);
  return (detail::balance_needed(values) ? 1u : 0u) | (detail::blur_needed(values) ? 2u : 0u) |
         (detail::rotation_needed(spec.transform.rotation) ? 4u : 0u);
}

namespace detail {

namespace {

// The discovery threads are kept between batches: GES keeps a discoverer
// for each thread that ever discovered a file, so threads made anew for each
// batch would leave one behind every time. They end only when the process
// lets GStreamer's idle threads go (stop_discovery_threads), so that none
// outlives main, and are made again if a discovery comes after that. Each
// has a queue of its own, so a batch's files are spread over the threads by
// position, and one file's discovery never waits behind another's on a
// thread already busy with it. Each runs its discoveries on a main context
// of its own: GES's synchronous request waits on the process's default
// context, and with several threads waiting on that one at once a
// discovery's result now and then never reached its waiter, which sat out
// the discoverer's whole timeout (60 s). GES makes a thread's discoverer on
// the thread's own context, and answers a request on the context it was
// made on, so nothing of a discovery here needs another thread's loop.
class DiscoveryThreads {
 public:
  static DiscoveryThreads& get() {
    static auto* threads = new DiscoveryThreads();
    return *threads;
  }
  void run(std::size_t thread, std::function<void()> job) {
    std::lock_guard started(workers_mutex_);
    if (workers_.empty()) start();
    Worker& w = *workers_[thread % workers_.size()];
    {
      std::lock_guard lock(w.mutex);
      w.jobs.push_back(std::move(job));
    }
    w.cv.notify_one();
  }
  // Each thread ends once its queue is empty; returns when all have.
  void stop() {
    std::vector<std::unique_ptr<Worker>> ending;
    {
      std::lock_guard started(workers_mutex_);
      ending.swap(workers_);
    }
    for (auto& w : ending) {
      {
        std::lock_guard lock(w->mutex);
        w->stopping = true;
      }
      w->cv.notify_one();
    }
    for (auto& w : ending) w->thread.join();
  }

 private:
  struct Worker {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
  };
  DiscoveryThreads() = default;
  void start() {
    for (std::size_t i = 0; i < discovery_thread_limit(); ++i) {
      Worker& w = *workers_.emplace_back(std::make_unique<Worker>());
      w.thread = std::thread([&w] {
        (void)pthread_setname_np(pthread_self(), "ges-discover");
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(w.mutex);
            w.cv.wait(lock, [&] { return !w.jobs.empty() || w.stopping; });
            if (w.jobs.empty()) break;
            job = std::move(w.jobs.front());
            w.jobs.pop_front();
          }
          job();
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
      });
    }
  }
  std::mutex workers_mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// A discoverer decodes the first picture of each video stream only to learn
// its format. Left to choose, the decoder ran a thread per core, each with a
// picture of its own under way, and handed the first one over only once as
// many had been fed and started: opening three 1080p files, their discovery
// took 95-190 ms, and 45 ms with one thread each. So every discoverer's
// video decoders get one thread; decoders anywhere else are left as they are.
// (GStreamer's discoverer names its pipeline so; GES gives no way to its
// discoverers.)
gboolean on_discoverer_element(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n < 3) return TRUE;
  auto* bin = static_cast<GstObject*>(g_value_get_object(&values[0]));
  auto* element = static_cast<GstElement*>(g_value_get_object(&values[2]));
  if (!bin || !element) return TRUE;
  // Each bin on the way up tells of it; the pipeline itself answers once.
  {
    GCharPtr name(gst_object_get_name(bin));
    if (g_strcmp0(name.get(), "Discoverer") != 0) return TRUE;
    ObjectPtr<GstObject> parent(gst_object_get_parent(bin));
    if (parent) return TRUE;
  }
  GstElementFactory* factory = gst_element_get_factory(element);
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (!klass || !std::strstr(klass, "Decoder") || !std::strstr(klass, "Video")) return TRUE;
  GParamSpec* threads = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
  if (threads && G_PARAM_SPEC_VALUE_TYPE(threads) == G_TYPE_INT) g_object_set(element, "max-threads", 1, nullptr);
  return TRUE;
}

// Asks GES for the file's asset and waits, on this thread's own context,
// until it is discovered; `known` hears whether the file could be read as
// soon as GES has the answer. The discoverer answers from inside its handling
// of the pipeline's last message and takes its pipeline down before that
// handling returns, which on the slowest file of an open took another
// 25-60 ms: the engine need not wait for it.
void discover_here(const std::string& uri, const std::function<void(bool readable)>& known) {
  struct Request {
    const std::string& uri;
    const std::function<void(bool)>& known;
    bool done = false;
  } request{uri, known};
  ges_asset_request_async(
      GES_TYPE_URI_CLIP, uri.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Request*>(data);
        GError* raw = nullptr;
        GESAsset* asset = ges_asset_request_finish(result, &raw);
        GErrorPtr err(raw);
        if (!asset) spdlog::warn("[ges] {} could not be discovered: {}", r.uri, err ? err->message : "unknown error");
        if (asset) gst_object_unref(asset);
        r.done = true;
        r.known(asset != nullptr);
      },
      &request);
  GMainContext* context = g_main_context_get_thread_default();
  while (!request.done) g_main_context_iteration(context, TRUE);
}

// Known: discovered (or found unreadable) already, or being discovered now.
bool ges_knows(const std::string& uri) {
  GError* raw = nullptr;
  GESAsset* asset = ges_asset_request(GES_TYPE_URI_CLIP, uri.c_str(), &raw);
  GErrorPtr err(raw);
  if (asset) gst_object_unref(asset);
  return asset || err;
}

}  // namespace

void decode_discovered_pictures_on_one_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    const guint signal = g_signal_lookup("deep-element-added", GST_TYPE_BIN);
    if (signal != 0) g_signal_add_emission_hook(signal, 0, on_discoverer_element, nullptr, nullptr);
  });
}

void stop_discovery_threads() { DiscoveryThreads::get().stop(); }

std::size_t discovery_thread_limit() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4); }

Discovery discover_new_files(const std::vector<std::string>& uris) {
  std::vector<std::string> unknown;
  for (const auto& uri : uris)
    if (std::find(unknown.begin(), unknown.end(), uri) == unknown.end() && !ges_knows(uri)) unknown.push_back(uri);
  Discovery out;
  out.files = unknown.size();
  // One file is discovered where its clip is made, as before.
  if (unknown.size() < 2) return out;
  out.threads = std::min(unknown.size(), discovery_thread_limit());
  struct Batch {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t left = 0;
    std::size_t unreadable = 0;
  };
  auto batch = std::make_shared<Batch>();
  batch->left = unknown.size();
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    DiscoveryThreads::get().run(i % out.threads, [batch, uri = unknown[i]] {
      discover_here(uri, [&batch](bool readable) {
        std::lock_guard lock(batch->mutex);
        if (!readable) ++batch->unreadable;
        if (--batch->left == 0) batch->cv.notify_all();
      });
    });
  }
  {
    std::unique_lock lock(batch->mutex);
    batch->cv.wait(lock, [&] { return batch->left == 0; });
    out.unreadable = batch->unreadable;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  spdlog::info("[ges] discovered {} new files together on {} threads in {} ms, {} unreadable", out.files, out.threads,
               ms.count(), out.unreadable);
  return out;
}

Discovery discover_batch_files(const std::vector<GesCommand>& batch) {
  std::vector<std::string> uris;
  for (const auto& c : batch)
    if (const auto* add = std::get_if<cmd::AddClip>(&c)) uris.push_back(clip_uri(add->spec.path));
  if (uris.empty()) return {};
  return discover_new_files(uris);
}

std::expected<void, Error> add_clip_to_timeline(GesEngine& engine, const GesClipSpec& spec) {
  GESLayer* layer = layer_for(engine, spec.layer);
  const std::string uri = clip_uri(spec.path);
  spdlog::info("[ges] add_clip_to_timeline: clip_id={} uri={} layer={} start={:.2f}s dur={:.2f}s", spec.clip_id, uri,
               spec.layer, spec.timeline_start, spec.duration);

  GError* raw = nullptr;
  GESUriClipAsset* asset_raw = ges_uri_clip_asset_request_sync(uri.c_str(), &raw);
  GErrorPtr err(raw);
  if (!asset_raw)
    return std::unexpected(Error::with_context(fmt::format("Failed to discover URI asset {}", uri),
                                               Error(err ? err->message : "unknown error")));
  ObjectPtr<GESUriClipAsset> asset(asset_raw);
  raw = nullptr;
  GESExtractable* extracted = ges_asset_extract(GES_ASSET(asset.get()), &raw);
  err.reset(raw);
  if (!extracted)
    return std::unexpected(Error::with_context(fmt::format("Failed to extract clip from asset {}", uri),
                                               Error(err ? err->message : "unknown error")));
  ObjectPtr<GObject> made(G_OBJECT(g_object_ref_sink(extracted)));
  if (!GES_IS_URI_CLIP(made.get()))
    return std::unexpected(Error(fmt::format("Asset {} did not produce a UriClip", uri)));
  ObjectPtr<GESClip> clip(GES_CLIP(made.release()));
  g_object_set_data_full(G_OBJECT(clip.get()), "ve-clip-id", g_strdup(spec.clip_id.c_str()), g_free);

  double rate = std::abs(spec.speed);
  if (!std::isfinite(rate) || rate == 0.0) rate = 1.0;
  const std::uint64_t in = seconds_to_ns(spec.source_in);
  std::uint64_t d = seconds_to_ns(spec.duration);
  const std::uint64_t start = seconds_to_ns(spec.timeline_start);
  const GstClockTime m = ges_uri_clip_asset_get_duration(asset.get());
  if (GST_CLOCK_TIME_IS_VALID(m) && m != 0) {
    if (in >= m) {
      spdlog::warn("[ges] skip clip {}: source_in {:.2f}s is at/past media length {:.2f}s", spec.clip_id, ns_to_s(in),
                   ns_to_s(m));
      return {};
    }
    // A sped-up clip eats `rate` source seconds per timeline second.
    const auto fits = static_cast<std::uint64_t>(static_cast<double>(m - in) / rate);
    if (fits < d) {
      spdlog::warn("[ges] clamp clip {} duration {:.2f}s → {:.2f}s (media end)", spec.clip_id, ns_to_s(d),
                   ns_to_s(fits));
      d = fits;
    }
  }
  if (d == 0) {
    spdlog::warn("[ges] skip clip {}: zero duration after clamp", spec.clip_id);
    return {};
  }
  auto* el = GES_TIMELINE_ELEMENT(clip.get());
  ges_timeline_element_set_start(el, start);
  ges_timeline_element_set_duration(el, d);
  ges_timeline_element_set_inpoint(el, in);
  // The effects a clip needs go on before it joins the layer: on a clip that
  // is already in the timeline every added effect re-checks the whole
  // timeline. Sound-only media has no picture to filter.
  const bool has_video =
      (ges_clip_asset_get_supported_formats(GES_CLIP_ASSET(asset.get())) & GES_TRACK_TYPE_VIDEO) != 0;
  if (has_video) {
    g_object_set_data(G_OBJECT(clip.get()), "ve-has-video", GINT_TO_POINTER(1));
    const FilterValues values = filter_values(spec.filters);
    if (balance_needed(values)) ensure_effect(clip.get(), PictureEffect::Balance);
    if (blur_needed(values)) ensure_effect(clip.get(), PictureEffect::Blur);
    if (rotation_needed(spec.transform.rotation)) ensure_effect(clip.get(), PictureEffect::Rotate);
  }
  raw = nullptr;
  if (!ges_layer_add_clip_full(layer, clip.get(), &raw)) {
    GErrorPtr add_err(raw);
    return std::unexpected(Error::with_context("Failed to add clip to layer", Error("Failed to add clip")));
  }

  apply_transform(clip.get(), spec.transform);  // also sets the rotation
  apply_clip_filters(clip.get(), spec.filters);
  if (rate != 1.0) apply_speed(clip.get(), spec.clip_id, rate, !spec.mute_audio);
  if (spec.mute_audio) silence_audio(clip.get());

  engine.clip_map.insert_or_assign(spec.clip_id, std::move(clip));
  const std::uint64_t total = ges_timeline_get_duration(engine.timeline.get());
  engine.shared.duration_ns->store(total);
  spdlog::info("Added clip {} to layer {} (duration now {:.2f}s)", spec.clip_id, spec.layer,
               static_cast<double>(total / 1'000'000'000ULL));
  return {};
}

ClipGeometry clip_geometry(const GesClipTransform& t, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  const double W = canvas_width, H = canvas_height;
  auto nearest = [](double v) -> std::int32_t {
    const double r = std::round(v);  // halves away from zero
    if (!(r > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
  };
  ClipGeometry g{};
  g.width = nearest(std::max(static_cast<double>(t.scale_x), 0.0) * W);
  g.height = nearest(std::max(static_cast<double>(t.scale_y), 0.0) * H);
  g.posx = nearest(static_cast<double>(t.position_x) * W * 0.5) +
           static_cast<std::int32_t>((static_cast<std::int64_t>(canvas_width) - g.width) / 2);
  g.posy = nearest(static_cast<double>(t.position_y) * H * 0.5) +
           static_cast<std::int32_t>((static_cast<std::int64_t>(canvas_height) - g.height) / 2);
  g.alpha = std::clamp(static_cast<double>(t.opacity), 0.0, 1.0);
  return g;
}

void apply_transform(GESClip* clip, const GesClipTransform& transform) {
  const auto [w, h] = canvas_size();
  const ClipGeometry g = clip_geometry(transform, w, h);
  auto* el = GES_TIMELINE_ELEMENT(clip);
  const bool px = set_child(el, "posx", g.posx);
  const bool py = set_child(el, "posy", g.posy);
  const bool pw = set_child(el, "width", g.width);
  const bool ph = set_child(el, "height", g.height);
  const bool pa = set_child(el, "alpha", g.alpha);
  apply_rotation(clip, transform.rotation);
  spdlog::debug(
      "[ges] apply_transform clip={} pos=({},{}) size=({}×{}) alpha={:.2f} results: posx={} posy={} width={} height={} "
      "alpha={}",
      clip_id_of(clip), g.posx, g.posy, g.width, g.height, transform.opacity, px, py, pw, ph, pa);
  log_child_properties_once(clip);
}

void apply_rotation(GESClip* clip, float degrees) {
  if (!rotation_needed(degrees) && !has_effect(clip, PictureEffect::Rotate)) return;
  if (!ensure_effect(clip, PictureEffect::Rotate)) return;
  (void)set_child(GES_TIMELINE_ELEMENT(clip), "angle", static_cast<double>(degrees) * std::numbers::pi / 180.0);
}

void apply_clip_filters(GESClip* clip, const ve::core::ClipFilters& f) {
  auto* el = GES_TIMELINE_ELEMENT(clip);
  const FilterValues v = filter_values(f);
  if ((balance_needed(v) || has_effect(clip, PictureEffect::Balance)) && ensure_effect(clip, PictureEffect::Balance)) {
    (void)set_child(el, "brightness", v.brightness);
    (void)set_child(el, "contrast", v.contrast);
    (void)set_child(el, "saturation", v.saturation);
    (void)set_child(el, "hue", v.hue);
  }
  if ((blur_needed(v) || has_effect(clip, PictureEffect::Blur)) && ensure_effect(clip, PictureEffect::Blur))
    (void)set_child(el, "sigma", v.sigma);
}

void commit_and_refresh(GesEngine& engine) {
  ges_timeline_commit(engine.timeline.get());
  engine.uncommitted = false;
  if (engine.shared.playing->load()) return;
  static const auto started = std::chrono::steady_clock::now();
  static std::int64_t last_refresh_ms = 0;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (std::max<std::int64_t>(now - last_refresh_ms, 0) < 33) return;
  last_refresh_ms = now;
  gint64 pos = 0;
  if (!gst_element_query_position(engine.pipeline.get(), GST_FORMAT_TIME, &pos) || pos < 0) pos = 0;
  flushing_seek(engine, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                static_cast<std::uint64_t>(pos));
}

bool flushing_seek(GesEngine& engine, GstSeekFlags flags, std::uint64_t ns) {
  // The run goes on to the end. A stop left as it was keeps the one each
  // composition set itself: the end of the stretch it last played, which a
  // seek further on would start past (a critical, and no segment made).
  GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, static_cast<gint64>(ns),
                                       GST_SEEK_TYPE_SET, static_cast<gint64>(GST_CLOCK_TIME_NONE));
  // Only a committed timeline with clips on a prerolling pipeline flushes
  // through its compositions; another seek leaves nothing to wait for.
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(engine.pipeline.get(), &state, nullptr, 0);
  const bool flushes = state >= GST_STATE_PAUSED && !engine.clip_map.empty() && !engine.uncommitted;
  auto& watch = *engine.seek_watch;
  {
    std::unique_lock lock(watch.mutex);
    // A seek sent while a composition still flushes the one before is refused
    // on its way there, and taken by the other composition only: the pictures
    // stayed where the seek before had put them, and the sound's new flush,
    // late for a Play that came next, left the pipeline paused for good.
    if (watch.seqnum != 0 && watch.flushed != 3u) {
      spdlog::debug("GES seek waits for the flush of the seek before");
      if (!wait_for_seek_flushes(watch, lock))
        spdlog::warn("GES seek before not flushed through after 5 s; seeking on");
    }
    watch.seqnum = flushes ? gst_event_get_seqnum(event) : 0;
    watch.flushed = 0;
  }
  const bool sent = gst_element_send_event(engine.pipeline.get(), event);
  if (!sent) {
    spdlog::warn("GES seek to {:.3f}s refused", static_cast<double>(ns) / 1e9);
    std::lock_guard lock(watch.mutex);
    watch.seqnum = 0;
  }
  return sent;
}

// ---- sink samples -------------------------------------------------------------------------

std::optional<DecodedFrame> ges_sample_to_frame(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!buffer || !caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  if (!gst_structure_has_name(s, "video/x-raw")) return std::nullopt;
  int width = 0, height = 0;
  if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) || width <= 0 ||
      height <= 0)
    return std::nullopt;
  const std::uint64_t size = (static_cast<std::uint64_t>(width) << 32) | static_cast<std::uint32_t>(height);
  if (g_frame_size.exchange(size) != size) spdlog::info("[ges] appsink frame size changed: {}×{}", width, height);

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
  DecodedFrame frame;
  frame.timestamp = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9 : 0.0;
  frame.frame_number = static_cast<std::uint64_t>(frame.timestamp * 24.0);
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.is_placeholder = false;

  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::size_t stride = row;
  if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
    stride = static_cast<std::size_t>(meta->stride[0]);
  } else {
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, caps)) stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  }
  if (stride == row) {
    frame.data.assign(map.data, map.data + map.size);
  } else {
    frame.data.reserve(row * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
      const std::size_t at = y * stride;
      if (at + row > map.size) continue;
      frame.data.insert(frame.data.end(), map.data + at, map.data + at + row);
    }
  }
  gst_buffer_unmap(buffer, &map);
  return frame;
}

}  // namespace detail

}  // namespace ve::codec
