/*
 * Plays one media file into a small buffer of RGBA pictures, and separately grabs a single picture
 * from a file. Both paths build the same chain, filesrc, decodebin, videoconvert, videoscale and
 * appsink, and join decodebin to the rest from a pad-added handler once the file's streams are
 * known. Playback pictures go from the appsink callback into a mutex-guarded GstFrameBuffer, which
 * the callback and the engine share through a shared_ptr. The engine's seeks empty that buffer
 * before moving the pipeline. The single grab prerolls, seeks, plays, and takes the first picture
 * its callback sends through a channel.
 */
#include "ve/codec/gst_engine.hpp"

#include <gst/app/gstappsink.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include "decoder_internal.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/handover.hpp"
#include "ve/base/utf8.hpp"

namespace ve::codec {

using namespace detail;

// ---- GstFrameBuffer ----------------------------------------------------------

void GstFrameBuffer::push(std::shared_ptr<const DecodedFrame> frame) {
  // The streaming thread pushes while other threads read, so every method takes this lock. The
  // oldest pictures go first; a reader still holding one keeps it alive through its shared_ptr.
  std::lock_guard lock(mutex_);
  while (frames_.size() >= kCapacity) frames_.pop_front();
  frames_.push_back(std::move(frame));
}

void GstFrameBuffer::clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

std::size_t GstFrameBuffer::len() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

// Scans for the smallest distance to `t` in either direction, with no limit on how far off the
// picture may be: with pictures at 1 s and 2 s, asking for 10 s returns the one at 2 s. Null only
// when the buffer is empty.
std::shared_ptr<const DecodedFrame> GstFrameBuffer::get_frame_at(double t) const {
  std::lock_guard lock(mutex_);
  std::shared_ptr<const DecodedFrame> best;
  double best_distance = 0.0;
  for (const auto& f : frames_) {
    const double d = std::abs(f->timestamp - t);
    // The strict comparison lets the picture pushed earlier win a tie: at 1.5 s between 1 s and 2
    // s, the one at 1 s stays.
    if (!best || d < best_distance) {
      best = f;
      best_distance = d;
    }
  }
  return best;
}

std::vector<std::shared_ptr<const DecodedFrame>> GstFrameBuffer::frames() const {
  std::lock_guard lock(mutex_);
  // Copies the pointers, not the pixels, so the caller can walk the list without the lock.
  return {frames_.begin(), frames_.end()};
}

// ---- GstPlaybackEngine -------------------------------------------------------

struct GstPlaybackEngine::Pipeline {
  PipelineOwner pipeline;
};

namespace {

// A path that is not valid UTF-8 becomes an empty location instead of being handed to GStreamer as
// it is.
std::string location_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return ve::base::utf8::is_valid(native) ? native : std::string();
}

// Runs when decodebin exposes a stream. Only the first video pad is linked: other kinds are passed
// over by their caps name, and a further video stream finds the converter's sink already taken.
void on_player_pad_added(GstElement*, GstPad* pad, gpointer data) {
  ve::base::HandedOver handed(data);
  // The weak reference yields a strong one or null, so the converter cannot vanish while its pad
  // is being linked.
  ObjectPtr<GstElement> convert(GST_ELEMENT(g_weak_ref_get(static_cast<GWeakRef*>(data))));
  if (!convert) return;
  auto caps = pad_caps(pad);
  auto name = caps_structure_name(caps.get());
  if (!name || !name->starts_with("video/")) return;
  ObjectPtr<GstPad> sink(gst_element_get_static_pad(convert.get(), "sink"));
  if (!sink || gst_pad_is_linked(sink.get())) return;
  GstPadLinkReturn r = gst_pad_link(pad, sink.get());
  if (r != GST_PAD_LINK_OK)
    spdlog::error("Failed to link decodebin to videoconvert: {}", link_result_name(r));
  else
    spdlog::info("Linked video pad from decodebin");
}

GstFlowReturn on_player_sample(GstAppSink* appsink, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& buffer = **static_cast<std::shared_ptr<GstFrameBuffer>*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(appsink));
  if (!sample) {
    spdlog::warn("Failed to pull sample from appsink");
    // A missing picture is not a stream error: any failing flow value returned here would stop the
    // streaming.
    return GST_FLOW_OK;
  }
  if (auto frame = sample_to_frame(sample.get(), GstPlaybackEngine::kWidth, GstPlaybackEngine::kHeight))
    buffer.push(std::make_shared<const DecodedFrame>(std::move(*frame)));
  return GST_FLOW_OK;
}

MiniPtr<GstCaps> rgba_caps(int width, int height) {
  return MiniPtr<GstCaps>(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                              width, "height", G_TYPE_INT, height, nullptr));
}

// The four elements both pipelines of this module start with.
struct DecodeChain {
  ObjectPtr<GstElement> src, decode, convert, scale;
};

// Makes the elements without adding them to a pipeline or linking them; the callers do both. On a
// failure, the elements made so far are released with `c`.
std::expected<DecodeChain, Error> make_decode_chain(const std::filesystem::path& path) {
  DecodeChain c;
  auto src = make_element("filesrc");
  if (!src) return std::unexpected(Error("Failed to create filesrc"));
  c.src = std::move(*src);
  g_object_set(c.src.get(), "location", location_text(path).c_str(), nullptr);
  auto decode = make_element("decodebin");
  if (!decode) return std::unexpected(Error("Failed to create decodebin"));
  c.decode = std::move(*decode);
  auto convert = make_element("videoconvert");
  if (!convert) return std::unexpected(Error("Failed to create videoconvert"));
  c.convert = std::move(*convert);
  auto scale = make_element("videoscale");
  if (!scale) return std::unexpected(Error("Failed to create videoscale"));
  c.scale = std::move(*scale);
  return c;
}

}  // namespace

GstPlaybackEngine::GstPlaybackEngine()
    : frame_buffer(std::make_shared<GstFrameBuffer>()),
      playing(std::make_shared<std::atomic<bool>>(false)),
      target_time(std::make_shared<std::atomic<double>>(0.0)),
      duration(std::make_shared<SharedSeconds>()),
      pipeline_(std::make_unique<Pipeline>()) {}

// Defaulted here because unique_ptr needs the complete Pipeline type. The running appsink callback
// is unaffected by a move, since it holds the buffer itself and not the engine.
GstPlaybackEngine::GstPlaybackEngine(GstPlaybackEngine&&) noexcept = default;
GstPlaybackEngine& GstPlaybackEngine::operator=(GstPlaybackEngine&& o) noexcept {
  if (this != &o) {
    stop();  // the old pipeline stops before the new one moves in
    frame_buffer = std::move(o.frame_buffer);
    playing = std::move(o.playing);
    target_time = std::move(o.target_time);
    duration = std::move(o.duration);
    pipeline_ = std::move(o.pipeline_);
  }
  return *this;
}

GstPlaybackEngine::~GstPlaybackEngine() { stop(); }

// May be called repeatedly, and on a moved-from engine, whose `pipeline_` is null. Afterwards
// seek, position, play and pause must not be called: they dereference `pipeline_` unchecked.
void GstPlaybackEngine::stop() {
  if (pipeline_ && pipeline_->pipeline) {
    pipeline_->pipeline.set_null();
    spdlog::debug("GStreamer pipeline stopped");
  }
  pipeline_.reset();
}

std::expected<GstPlaybackEngine, Error> GstPlaybackEngine::start(const std::filesystem::path& path) {
  if (auto ok = ensure_gstreamer(); !ok)
    return std::unexpected(Error::with_context("GStreamer init failed", ok.error()));
  // Each early return below destroys this engine, and its destructor takes the half-built pipeline
  // to NULL.
  GstPlaybackEngine engine;
  engine.pipeline_->pipeline = PipelineOwner(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* pipeline = engine.pipeline_->pipeline.get();

  auto chain = make_decode_chain(path);
  if (!chain) return std::unexpected(chain.error());
  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(Error("Failed to create appsink"));
  auto caps = rgba_caps(kWidth, kHeight);
  // `sync` paces the pictures by the pipeline clock. With `drop` off, a full queue of two holds
  // the decoder back instead of losing pictures.
  g_object_set(sink->get(), "caps", caps.get(), "max-buffers", static_cast<guint>(2), "drop", FALSE, "sync", TRUE,
               nullptr);

  for (GstElement* e : {chain->src.get(), chain->decode.get(), chain->convert.get(), chain->scale.get(), sink->get()})
    if (!bin_add(GST_BIN(pipeline), e)) return std::unexpected(Error("Failed to add elements to pipeline"));
  // Only filesrc is linked to decodebin here: decodebin has no source pads until it has looked at
  // the data.
  if (!gst_element_link(chain->src.get(), chain->decode.get()))
    return std::unexpected(Error("Failed to link filesrc to decodebin"));
  if (!gst_element_link(chain->convert.get(), chain->scale.get()))
    return std::unexpected(Error("Failed to link videoconvert to videoscale"));
  if (!gst_element_link(chain->scale.get(), sink->get()))
    return std::unexpected(Error("Failed to link videoscale to appsink"));

  // Connected before the pipeline leaves NULL, because the pads appear during preroll. The closure
  // owns the weak reference and frees it through `free_weak_ref`.
  g_signal_connect_data(chain->decode.get(), "pad-added", G_CALLBACK(on_player_pad_added),
                        new_weak_ref(chain->convert.get()), free_weak_ref, static_cast<GConnectFlags>(0));

  // Only new_sample is set, and appsink calls it when playing, not for the picture prerolled while
  // paused.
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_player_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks,
                             ve::base::new_handed<std::shared_ptr<GstFrameBuffer>>(engine.frame_buffer),
                             ve::base::delete_handed<std::shared_ptr<GstFrameBuffer>>);

  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error("Failed to set pipeline to Paused"));
  // Waits up to 5 seconds for preroll, because the duration is usually unknown before it. The
  // result is not checked: a slower file still gets an engine, possibly with no duration set.
  gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);

  gint64 ns = -1;
  if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &ns) && ns >= 0) {
    // Nanoseconds to seconds: 12,500,000,000 becomes 12.5.
    engine.duration->set(static_cast<double>(ns) / 1e9);
    spdlog::info("GStreamer: Media duration = {:.2f}s", engine.duration->get());
  }
  spdlog::info("GStreamer playback engine started for {}", debug_quoted(path.native()));
  return engine;
}

void GstPlaybackEngine::seek_with(double t, int flags, bool accurate) {
  // Pictures from the old position would otherwise still be found by get_frame_at. The buffer
  // stays cleared and the target stays set even when the pipeline refuses the seek.
  frame_buffer->clear();
  target_time->store(t);
  const bool ok = gst_element_seek_simple(pipeline_->pipeline.get(), GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                                          static_cast<gint64>(seconds_to_ns(t))) == TRUE;
  if (accurate) {
    if (ok)
      spdlog::debug("GStreamer seek to {:.3f}s (accurate)", t);
    else
      spdlog::error("GStreamer seek failed: {}", "Failed to seek");
  } else if (!ok) {
    spdlog::error("GStreamer fast seek failed: {}", "Failed to seek");
  }
}

// Decodes up to the exact time, which costs more the further `t` lies from the key frame before
// it.
void GstPlaybackEngine::seek(double t) { seek_with(t, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, true); }

// Lands on a key frame instead of `t` itself, so little has to be decoded; with key frames at 0 s
// and 2 s, a seek to 1.5 s does not show 1.5 s.
void GstPlaybackEngine::seek_fast(double t) { seek_with(t, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT, false); }

std::optional<double> GstPlaybackEngine::position() const {
  gint64 ns = -1;
  if (!gst_element_query_position(pipeline_->pipeline.get(), GST_FORMAT_TIME, &ns) || ns < 0) return std::nullopt;
  return static_cast<double>(ns) / 1e9;
}

void GstPlaybackEngine::play() {
  // Set before the state change and left set if that fails. An asynchronous change is not a
  // failure, so the pipeline may still be on its way when this returns.
  playing->store(true);
  if (gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    spdlog::error("Failed to set pipeline to Playing: {}", "Element failed to change its state");
}

void GstPlaybackEngine::pause() {
  playing->store(false);
  if (gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    spdlog::error("Failed to set pipeline to Paused: {}", "Element failed to change its state");
}

// ---- extract_frame_at_time ---------------------------------------------------

namespace {

void on_grab_pad_added(GstElement*, GstPad* pad, gpointer data) {
  // A plain pointer is enough here: the signal's closure holds a reference to the converter until
  // it is destroyed.
  auto* convert = static_cast<GstElement*>(data);
  auto caps = pad_caps(pad);
  auto name = caps_structure_name(caps.get());
  if (!name || !name->starts_with("video/")) return;
  ObjectPtr<GstPad> sink(gst_element_get_static_pad(convert, "sink"));
  if (!sink || gst_pad_is_linked(sink.get())) return;
  gst_pad_link(pad, sink.get());
}

using GrabSender = ve::base::Sender<RgbaImage>;

// Sends every picture it gets, though the caller reads only the first. The unbounded channel keeps
// the streaming thread from blocking on the rest.
GstFlowReturn on_grab_sample(GstAppSink* appsink, gpointer data) {
  ve::base::HandedOver handed(data);
  const auto& tx = *static_cast<GrabSender*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(appsink));
  if (!sample) return GST_FLOW_OK;
  if (auto frame = sample_to_frame(sample.get(), 1920, 1080))
    tx.send(RgbaImage{std::move(frame->data), frame->width, frame->height});
  return GST_FLOW_OK;
}

}  // namespace

// Blocks the calling thread for up to about 10 seconds: 5 for preroll and 5 for the picture, which
// is a key frame near `t`, not necessarily the one at `t`.
std::expected<RgbaImage, Error> extract_frame_at_time(const std::filesystem::path& path, double t) {
  if (auto ok = ensure_gstreamer(); !ok)
    return std::unexpected(Error::with_context("GStreamer init failed", ok.error()));
  PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto chain = make_decode_chain(path);
  if (!chain) return std::unexpected(chain.error());
  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(Error("Failed to create appsink"));
  auto caps = rgba_caps(1920, 1080);
  // Without clock sync the picture arrives as soon as it is decoded.
  g_object_set(sink->get(), "caps", caps.get(), "sync", FALSE, nullptr);

  for (GstElement* e : {chain->src.get(), chain->decode.get(), chain->convert.get(), chain->scale.get(), sink->get()})
    if (!bin_add(GST_BIN(pipeline.get()), e)) return std::unexpected(Error("Failed to add elements"));
  if (!gst_element_link(chain->src.get(), chain->decode.get()))
    return std::unexpected(Error("Failed to link filesrc to decodebin"));
  if (!gst_element_link_many(chain->convert.get(), chain->scale.get(), sink->get(), nullptr))
    return std::unexpected(Error("Failed to link video elements"));

  auto [tx, rx] = ve::base::Channel<RgbaImage>::unbounded();
  g_signal_connect_data(
      chain->decode.get(), "pad-added", G_CALLBACK(on_grab_pad_added), gst_object_ref(chain->convert.get()),
      [](gpointer p, GClosure*) { gst_object_unref(p); }, static_cast<GConnectFlags>(0));
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_grab_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks, ve::base::new_handed<GrabSender>(std::move(tx)),
                             ve::base::delete_handed<GrabSender>);

  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error("Failed to set pipeline to paused"));
  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  if (!bus) return std::unexpected(Error("No bus"));

  // Preroll: at most 5 seconds in all, so a chatty bus cannot hold us forever.
  const auto preroll_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = preroll_deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    // Each message uses up part of the same allowance: one arriving after 2 s leaves 3 s for the
    // next. Null means the time ran out, and the seek is then tried anyway.
    MiniPtr<GstMessage> msg(gst_bus_timed_pop(
        bus.get(), static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count())));
    if (!msg) break;
    // Preroll is complete, so the file's streams are known and a seek can be carried out.
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ASYNC_DONE) break;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      GError* raw = nullptr;
      gst_message_parse_error(msg.get(), &raw, nullptr);
      GErrorPtr err(raw);
      pipeline.set_null();
      return std::unexpected(Error(fmt::format("Pipeline error: {}", err && err->message ? err->message : "")));
    }
  }

  // Done while still paused: new_sample does not fire before PLAYING, so the first picture in the
  // channel comes from after the seek, not from the file's start.
  if (!gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                               static_cast<gint64>(seconds_to_ns(t))))
    return std::unexpected(Error("Seek failed"));
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error("Failed to set pipeline to playing"));
  const auto wait_start = std::chrono::steady_clock::now();

  const auto left = std::chrono::seconds(5) - (std::chrono::steady_clock::now() - wait_start);
  // The remaining time is cut to whole milliseconds, so 5 s less a few microseconds waits 4999 ms;
  // the lower bound keeps it from going negative.
  auto got = rx.recv_timeout(
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  // Stops the streaming threads before the result is looked at, whether or not a picture came.
  pipeline.set_null();
  if (auto* image = std::get_if<RgbaImage>(&got)) return std::move(*image);
  if (std::get<ve::base::RecvError>(got) == ve::base::RecvError::Timeout)
    return std::unexpected(Error("Timeout waiting for frame"));
  return std::unexpected(Error("No frame received"));
}

}  // namespace ve::codec
