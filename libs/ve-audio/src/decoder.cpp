// The clip audio decoder: uridecodebin ! audioconvert ! audioresample ! appsink
// producing interleaved stereo F32 at the output rate.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "gst_util.hpp"
#include "ve/audio/engine.hpp"
#include "ve/base/handover.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::audio {

namespace {

using namespace ve::codec::detail;

// Created on first use and then shared; initialisation of a function's static is thread-safe,
// which matters because decode and streaming threads log too.
auto& log() {
  static auto l = ve::base::logger("ve_audio::engine");
  return l;
}

// What on_new_sample needs on GStreamer's streaming thread. The flag and the track's queue are
// shared with the AudioDecoder, so the context stays usable when that object is moved.
struct SampleContext {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  TrackBuffer track;
  std::uint32_t sample_rate;
};

// Links the decoder's audio output once uridecodebin has found the streams. It runs once per
// exposed pad, so pads that are not audio are passed over.
void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  ve::base::HandedOver handed(data);
  // Getting the weak reference yields a strong one, or null once the converter is gone; ObjectPtr
  // holds it for the length of this call.
  ObjectPtr<GstElement> convert(GST_ELEMENT(g_weak_ref_get(static_cast<GWeakRef*>(data))));
  if (!convert) return;
  auto caps = pad_caps(pad);
  auto name = caps_structure_name(caps.get());
  if (!name || !name->starts_with("audio/")) return;
  ObjectPtr<GstPad> sink(gst_element_get_static_pad(convert.get(), "sink"));
  // The converter has one input, so the first audio stream wins and further ones stay unlinked.
  if (!sink || gst_pad_is_linked(sink.get())) return;
  const GstPadLinkReturn r = gst_pad_link(pad, sink.get());
  if (r != GST_PAD_LINK_OK)
    log()->error("Failed to link audio pad: {}", link_result_name(r));
  else
    log()->info("Linked audio pad from uridecodebin");
}

// Moves one decoded block from the appsink into the track. Blocking in here is what slows the
// whole pipeline down, as this is the thread that decodes.
GstFlowReturn on_new_sample(GstAppSink* appsink, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& ctx = *static_cast<SampleContext*>(data);
  // Returning end-of-stream makes the elements upstream stop pushing data after a stop request.
  if (ctx.stop_flag->load(std::memory_order_relaxed)) return GST_FLOW_EOS;
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(appsink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;

  // The division drops a trailing partial sample, and the copy lets the buffer be unmapped before
  // the samples are changed and queued.
  std::vector<float> values(map.size / sizeof(float));
  std::memcpy(values.data(), map.data, values.size() * sizeof(float));
  gst_buffer_unmap(buffer, &map);
  for (float& v : values) v = sanitize_sample(v);
  ctx.track.push_samples(values);

  // Hold the streaming thread while a second of sound is queued ahead.
  const std::size_t ahead = std::size_t{2} * ctx.sample_rate;
  // At 48000 Hz the limit is 96000 samples, half of what the queue can hold, which leaves room for
  // the block that crosses it. The stop flag is read again every 50 ms; otherwise a track that no
  // longer drains would keep this thread here and block the pipeline's shutdown.
  while (ctx.track.buffered_len() >= ahead && !ctx.stop_flag->load(std::memory_order_relaxed))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return GST_FLOW_OK;
}

// Waits for the pipeline's preroll however long it takes (seconds on a loaded
// machine): a seek sent before the decoder has exposed its pads finds no
// stream to move, and the clip would play from its start. Ends early when
// asked to stop, or when the bus holds an error or the stream's end, which it
// leaves there for the decode loop.
void wait_prerolled(GstElement* pipeline, GstBus* bus, const std::atomic<bool>& stop_flag) {
  // Each round waits at most 20 ms so that the stop flag is seen. Any result other than ASYNC,
  // failure included, ends the wait.
  while (gst_element_get_state(pipeline, nullptr, nullptr, 20 * GST_MSECOND) == GST_STATE_CHANGE_ASYNC &&
         !stop_flag.load(std::memory_order_relaxed)) {
    if (!bus) continue;
    if (GstMessage* msg = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
      // Posting hands the message's reference back to the bus, so it must not be released here.
      gst_bus_post(bus, msg);
      return;
    }
  }
}

// The body of the decode thread: builds the pipeline, prerolls it paused, seeks, plays, then waits
// on the bus for the end, an error or a stop. The arguments are copies, so nothing depends on the
// caller's objects. A setup failure is logged and ends the thread, leaving the clip silent.
void decode_thread(std::filesystem::path path, TrackBuffer track, std::shared_ptr<std::atomic<bool>> stop_flag,
                   double start_time, std::uint32_t sample_rate) {
  if (auto ok = ensure_gstreamer(); !ok) {
    log()->error("GStreamer init failed");
    return;
  }
  auto canonical = canonical_path(path);
  if (!canonical) {
    log()->error("Failed to get canonical path: {}", canonical.error().message);
    return;
  }
  // Escaped, so names holding "#" or "%20" reach the file they name.
  auto uri = file_uri(*canonical);
  if (!uri) {
    log()->error("{}", uri.error().message);
    return;
  }

  // A new pipeline carries a floating reference; sinking it gives the owner a real one to release.
  PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto decode = make_element("uridecodebin");
  if (!decode) return log()->error("Failed to create uridecodebin: {}", decode.error().message);
  g_object_set(decode->get(), "uri", uri->c_str(), nullptr);
  auto convert = make_element("audioconvert");
  if (!convert) return log()->error("Failed to create audioconvert: {}", convert.error().message);
  auto resample = make_element("audioresample");
  if (!resample) return log()->error("Failed to create audioresample: {}", resample.error().message);
  auto sink = make_element("appsink");
  if (!sink) return log()->error("Failed to create appsink: {}", sink.error().message);

  // on_new_sample reads the bytes as floats and the track expects interleaved pairs, so these caps
  // are what makes that copy valid. The two converters adapt whatever the file holds.
  MiniPtr<GstCaps> caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "rate", G_TYPE_INT,
                                            static_cast<int>(sample_rate), "channels", G_TYPE_INT, 2, "layout",
                                            G_TYPE_STRING, "interleaved", nullptr));
  // Unsynchronised: the queue's one-second hold paces decoding. Synced to the
  // clock, the decoder would only ever keep pace with the output and the
  // look-ahead could never build up.
  g_object_set(sink->get(), "caps", caps.get(), "max-buffers", 32u, "sync", FALSE, nullptr);

  GstBin* bin = GST_BIN(pipeline.get());
  // Elements can be linked only once they share a parent, so adding comes first.
  if (!bin_add(bin, decode->get()) || !bin_add(bin, convert->get()) || !bin_add(bin, resample->get()) ||
      !bin_add(bin, sink->get()))
    return log()->error("Failed to add elements to pipeline");
  // Only the fixed part of the chain is linked here; uridecodebin has no pads until it has
  // examined the file, and on_pad_added joins it later.
  if (!gst_element_link(convert->get(), resample->get()))
    return log()->error("Failed to link audioconvert to audioresample");
  if (!gst_element_link(resample->get(), sink->get())) return log()->error("Failed to link audioresample to appsink");

  // The handler gets a weak reference so that the signal connection does not keep the converter
  // alive.
  g_signal_connect_data(decode->get(), "pad-added", G_CALLBACK(on_pad_added), new_weak_ref(convert->get()),
                        free_weak_ref, static_cast<GConnectFlags>(0));
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  // The appsink copies the callback table, so the local may go out of scope, and it frees the
  // context through the given function when the callbacks are dropped.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks,
                             ve::base::new_handed<SampleContext>(stop_flag, track, sample_rate),
                             ve::base::delete_handed<SampleContext>);

  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  // Paused first: the pipeline prerolls without playing, so the seek can take effect before
  // samples from the file's start are queued.
  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return log()->error("Failed to set pipeline to Paused");
  wait_prerolled(pipeline.get(), bus.get(), *stop_flag);

  // Starts within the first millisecond need no seek. Otherwise seconds become nanoseconds, so 2.5
  // gives 2500000000. The accurate flag asks for that exact position instead of a nearby keyframe.
  // A failed seek is only logged, and decoding goes on.
  if (start_time > 0.001) {
    const auto ns = static_cast<gint64>(start_time * 1'000'000'000.0);
    if (gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns))
      log()->info("Audio seek to {:.3f}s", start_time);
    else
      log()->error("Audio seek failed: {}", "Failed to seek");
    // A flushing seek makes the pipeline preroll again, hence the second wait. The flush does not
    // reach samples already handed to the track, so those are cleared separately.
    wait_prerolled(pipeline.get(), bus.get(), *stop_flag);
    track.clear();
  }

  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return log()->error("Failed to set pipeline to Playing");
  log()->info("GStreamer audio decode started for {}", debug_quoted(path.native()));

  // The 100 ms timeout bounds how long a stop request goes unnoticed while the bus is quiet.
  while (bus && !stop_flag->load(std::memory_order_relaxed)) {
    MiniPtr<GstMessage> msg(gst_bus_timed_pop_filtered(
        bus.get(), 100 * GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!msg) continue;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) {
      log()->info("Audio decode EOS");
      break;
    }
    // The filter admits two message types, so what is left here is an error. Parsing returns an
    // owned GError, which GErrorPtr frees.
    GError* raw = nullptr;
    gst_message_parse_error(msg.get(), &raw, nullptr);
    GErrorPtr err(raw);
    log()->error("Audio decode error: {}", err ? err->message : "unknown error");
    break;
  }
  // Stops the streaming threads, so no further block is pushed. The track stays active, and sound
  // still queued at the end of the file can play out.
  pipeline.set_null();
  log()->debug("Audio decode loop ended for {}", debug_quoted(path.native()));
}

}  // namespace

AudioDecoder AudioDecoder::start_for_track(const std::filesystem::path& path, TrackBuffer track,
                                           std::uint32_t sample_rate, double start_time) {
  AudioDecoder decoder(std::make_shared<std::atomic<bool>>(false), track);
  try {
    // Captures copies and the shared flag, not the decoder, since the decoder is moved while the
    // thread runs. If the thread cannot be created, running() is false on the returned object.
    decoder.thread_ = std::thread([path, track, flag = decoder.stop_flag_, start_time, sample_rate] {
      pthread_setname_np(pthread_self(), ve::base::thread_name_for_os("audio-decode").c_str());
      decode_thread(path, track, flag, start_time, sample_rate);
    });
  } catch (const std::system_error& e) {
    // The clip stays silent; the editor goes on.
    log()->error("spawn audio thread: {}", e.what());
  }
  return decoder;
}

void AudioDecoder::stop() {
  // buffered_len waits for the queue lock, so it is called only when the line will be logged.
  if (log()->should_log(spdlog::level::info))
    log()->info("AudioDecoder::stop() - deactivating track, buffered={} samples", track_.buffered_len());
  // Deactivating comes first because clear() skips a busy queue and a callback under way may still
  // push a block; an inactive track is not mixed either way.
  track_.set_active(false);
  track_.clear();
  stop_flag_->store(true, std::memory_order_relaxed);
}

void AudioDecoder::finish() {
  // A moved-from decoder has a null flag and no joinable thread, so both checks are needed for its
  // destruction.
  if (stop_flag_) stop_flag_->store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

AudioDecoder& AudioDecoder::operator=(AudioDecoder&& other) noexcept {
  if (this != &other) {
    // The old thread has to be joined first: assigning over a joinable std::thread terminates the
    // program.
    finish();
    stop_flag_ = std::move(other.stop_flag_);
    track_ = std::move(other.track_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

AudioDecoder::~AudioDecoder() { finish(); }

}  // namespace ve::audio
