#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <numbers>
#include <thread>

#include "decoder_internal.hpp"
#include "mono_mix.hpp"
#include "ve/base/handover.hpp"

namespace ve::codec {

using namespace detail;

std::vector<float> waveform_peaks(std::span<const float> samples) {
  const std::size_t m = samples.size();
  if (m == 0) return {};
  const std::size_t n = std::min(m, kMaxWaveformPeaks);
  const double bucket = static_cast<double>(m) / static_cast<double>(n);
  std::vector<float> peaks(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const auto from = static_cast<std::size_t>(bucket * static_cast<double>(i));
    const auto to = std::min(m, static_cast<std::size_t>(bucket * static_cast<double>(i + 1)));
    float peak = 0.0f;
    for (std::size_t j = from; j < to; ++j) peak = std::max(peak, samples[j]);
    peaks[i] = peak;
  }
  float loudest = 0.0f;
  for (float p : peaks) loudest = std::max(loudest, p);
  if (loudest > 0.001f)
    for (float& p : peaks) p /= loudest;
  return peaks;
}

Waveform synthetic_waveform(double duration, std::uint32_t samples_per_peak) {
  Waveform w;
  w.is_synthetic = true;
  const std::uint64_t k = std::max<std::uint32_t>(samples_per_peak, 1);
  // A duration that is not a positive finite number has no curve.
  if (!(duration > 0.0) || !std::isfinite(duration)) return w;
  const auto c = static_cast<std::uint64_t>(std::trunc(duration * 48000.0)) / k;
  w.peaks.resize(c);
  const float cf = static_cast<float>(c);
  for (std::uint64_t i = 0; i < c; ++i) {
    const float x = static_cast<float>(i) / cf * 50.0f * std::numbers::pi_v<float>;
    w.peaks[i] = std::abs(std::sin(x)) * 0.7f + 0.1f;
  }
  return w;
}

std::uint64_t waveform_bus_timeout_seconds(double duration) {
  const double raw = std::trunc(duration * 0.5 + 60.0);
  if (!(raw >= 60.0)) return 60;
  if (raw > 1800.0) return 1800;
  return static_cast<std::uint64_t>(raw);
}

namespace detail {

std::vector<WaveformSegment> plan_waveform_segments(double duration, unsigned parallel) {
  std::vector<WaveformSegment> plan;
  if (!(duration > 0.0) || !std::isfinite(duration) || duration > 48.0 * 3600.0) return plan;
  const auto total_ms = static_cast<std::uint64_t>(duration * 1000.0);
  const std::uint64_t by_length = total_ms / kMinWaveformSegmentMs;
  const std::uint64_t count = std::min<std::uint64_t>(parallel, by_length);
  if (count < 2) return plan;
  for (std::uint64_t k = 0; k < count; ++k) {
    WaveformSegment seg;
    seg.keep_from_ms = total_ms * k / count;
    seg.keep_to_ms = k + 1 == count ? kOpenEnd : total_ms * (k + 1) / count;
    plan.push_back(seg);
  }
  return plan;
}

unsigned waveform_parallelism() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1u, kMaxWaveformSegments);
}

namespace {

struct SampleList {
  std::mutex mutex;
  std::vector<float> values;
};

// Room for the whole decode up front (one value per millisecond, plus a little
// for a duration that was probed short), so the list never moves while the
// callback appends. Unknown or absurd durations start empty and grow.
std::size_t expected_sample_count(double duration) {
  if (!(duration > 0.0) || !(duration < 24.0 * 3600.0)) return 0;
  return static_cast<std::size_t>(duration * 1000.0 * 1.01) + 1024;
}

// |s| ÷ 32,768 for each little-endian 16-bit sample of a mapped buffer; a
// trailing odd byte is ignored.
void convert_magnitudes(const GstMapInfo& map, std::vector<float>& out) {
  const std::size_t n = map.size / 2;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(map.data[2 * i]) |
                                             static_cast<std::uint16_t>(map.data[2 * i + 1]) << 8);
    out[i] = std::abs(static_cast<float>(s)) / 32768.0f;
  }
}

// The parser's first sound stream goes to the highest-ranked decoder for it
// (straight to the converter when it is raw already), which joins the
// pipeline only then. Streams nobody hears (pictures, subtitles, further
// sound tracks) stay parsed and unlinked, so they are never decoded. A
// decoder bin would parse the parsed stream a second time.
struct ParsedAudio {
  GWeakRef pipeline;
  GWeakRef convert;
  std::atomic_flag taken;
};

void free_parsed_audio(gpointer data, GClosure*) {
  ve::base::take_over(data);
  auto* p = static_cast<ParsedAudio*>(data);
  g_weak_ref_clear(&p->pipeline);
  g_weak_ref_clear(&p->convert);
  delete p;
}

ObjectPtr<GstElement> decoder_for(GstCaps* caps) {
  GList* all = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
  GList* fitting = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  fitting = g_list_sort(fitting, gst_plugin_feature_rank_compare_func);
  ObjectPtr<GstElement> decoder;
  for (GList* l = fitting; l && !decoder; l = l->next)
    if (GstElement* e = gst_element_factory_create(GST_ELEMENT_FACTORY(l->data), nullptr))
      decoder.reset(GST_ELEMENT(gst_object_ref_sink(e)));
  gst_plugin_feature_list_free(fitting);
  gst_plugin_feature_list_free(all);
  return decoder;
}

// A demuxer's sound that comes framed already goes to the decoder as it is:
// a parser would only look at every frame again.
gboolean on_parse_continue(GstElement*, GstPad*, GstCaps* caps, gpointer) {
  if (gst_caps_get_size(caps) == 0) return TRUE;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gboolean framed = FALSE;
  return !(g_str_has_prefix(gst_structure_get_name(s), "audio/") && gst_structure_get_boolean(s, "framed", &framed) &&
           framed);
}

void on_parsed_pad_added(GstElement*, GstPad* pad, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& parsed = *static_cast<ParsedAudio*>(data);
  auto caps = pad_caps(pad);
  auto name = caps_structure_name(caps.get());
  if (!name || name->size() <= 5 || !name->starts_with("audio/") || parsed.taken.test_and_set()) return;
  ObjectPtr<GstElement> pipeline(GST_ELEMENT(g_weak_ref_get(&parsed.pipeline)));
  ObjectPtr<GstElement> convert(GST_ELEMENT(g_weak_ref_get(&parsed.convert)));
  if (!pipeline || !convert) return;
  ObjectPtr<GstPad> convert_sink(gst_element_get_static_pad(convert.get(), "sink"));
  if (*name == "audio/x-raw") {
    gst_pad_link(pad, convert_sink.get());
    return;
  }
  // Without a decoder the stream stays unlinked and the demuxer reports it.
  ObjectPtr<GstElement> decoder = decoder_for(caps.get());
  if (!decoder || !bin_add(GST_BIN(pipeline.get()), decoder.get())) return;
  ObjectPtr<GstPad> sink(gst_element_get_static_pad(decoder.get(), "sink"));
  ObjectPtr<GstPad> src(gst_element_get_static_pad(decoder.get(), "src"));
  if (sink && src && gst_pad_link(pad, sink.get()) == GST_PAD_LINK_OK) gst_pad_link(src.get(), convert_sink.get());
  gst_element_sync_state_with_parent(decoder.get());
}

// What the one-pass sink callback owns: the shared list and a scratch buffer
// that only the streaming thread touches, so the per-sample conversion happens
// before the lock is taken.
struct SinkState {
  std::shared_ptr<SampleList> list;
  std::vector<float> converted;
};

GstFlowReturn on_waveform_sample(GstAppSink* appsink, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& state = *static_cast<SinkState*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(appsink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_OK;
  ve::base::take_over(buffer);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  convert_magnitudes(map, state.converted);
  gst_buffer_unmap(buffer, &map);
  {
    // Appending keeps the vector's geometric growth; reserving the exact new
    // size here would copy the whole list on every buffer.
    std::lock_guard lock(state.list->mutex);
    state.list->values.insert(state.list->values.end(), state.converted.begin(), state.converted.end());
  }
  return GST_FLOW_OK;
}

// One time segment's decoded samples as they arrived: the magnitudes end to
// end, and for each buffer its timestamp and how many of them it holds. They
// are placed on the file's millisecond grid only once every segment is done,
// because the grid starts at the stream's first timestamp, which the first
// segment finds.
struct SegmentSamples {
  struct Run {
    GstClockTime pts;
    std::size_t count;
  };
  std::mutex mutex;
  std::vector<float> values;
  std::vector<Run> runs;
  bool unplaceable = false;
};

struct SegmentSinkState {
  std::shared_ptr<SegmentSamples> list;
  std::vector<float> converted;
};

void keep_segment_sample(GstSample* sample, SegmentSinkState& state) {
  if (!sample) return;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return;
  ve::base::take_over(buffer);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  convert_magnitudes(map, state.converted);
  gst_buffer_unmap(buffer, &map);

  auto& list = *state.list;
  std::lock_guard lock(list.mutex);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) {
    list.unplaceable = true;
    return;
  }
  list.values.insert(list.values.end(), state.converted.begin(), state.converted.end());
  list.runs.push_back({pts, state.converted.size()});
}

GstFlowReturn on_segment_sample(GstAppSink* appsink, gpointer data) {
  ve::base::HandedOver handed(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(appsink));
  keep_segment_sample(sample.get(), *static_cast<SegmentSinkState*>(data));
  return GST_FLOW_OK;
}

// A segment's pipeline prerolls after its seek, and the sink does not hand
// the preroll buffer to the sample callback as well: it is kept here. (The
// preroll before the seek lands outside the kept range, or on indices that
// are written again with the same values.)
GstFlowReturn on_segment_preroll(GstAppSink* appsink, gpointer data) {
  ve::base::HandedOver handed(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_preroll(appsink));
  keep_segment_sample(sample.get(), *static_cast<SegmentSinkState*>(data));
  return GST_FLOW_OK;
}

std::string gerror_text(const GError* e) {
  if (!e) return "unknown error";
  return fmt::format("{} error {}: {}", g_quark_to_string(e->domain), e->code, e->message ? e->message : "");
}

std::expected<std::filesystem::path, Error> waveform_source(const std::filesystem::path& path) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());
  return canonical_path(path);
}

struct WaveformPipeline {
  PipelineOwner pipeline;
  ObjectPtr<GstElement> parse;
  ObjectPtr<GstElement> convert;
};

// chunked file source ! parsebin ! decoder ! audioconvert ! mono mix ! decimate
// ! audioresample ! appsink (S16LE, 1 kHz, mono), the sink's new-sample
// callback given by the caller. No queue and no decodebin multiqueue: the
// demuxer's thread runs the whole chain, because handing every compressed
// frame (some 47 a second) from one thread to the next cost more than
// decoding it. The mix does the usual one- or two-channel case in one pass,
// audioconvert passing those straight to it, and gathers whole seconds: the
// rest get a buffer a second instead of one per frame. At a whole number of
// kHz the decimator gives the resampler's 1 kHz itself, at well under half
// its cost, and the resampler passes it on; other rates it leaves to the
// resampler.
std::expected<WaveformPipeline, Error> build_waveform_pipeline(const std::filesystem::path& file,
                                                               GstAppSinkCallbacks callbacks, gpointer user_data,
                                                               GDestroyNotify free_user_data) {
  // The user data belongs to the sink once installed; until then, to us.
  std::unique_ptr<void, GDestroyNotify> owned(user_data, free_user_data);
  WaveformPipeline built;
  built.pipeline = PipelineOwner(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  ObjectPtr<GstElement> source(GST_ELEMENT(gst_object_ref_sink(make_chunked_file_src(file))));
  auto parse = make_element("parsebin");
  if (!parse) return std::unexpected(parse.error());
  auto convert = make_element("audioconvert");
  if (!convert) return std::unexpected(convert.error());
  // Without dither the 16-bit conversion is a plain rounding: it skips a
  // random draw per sample and keeps the result deterministic, so separately
  // decoded segments agree sample for sample. Dither moves a sample by at most
  // one step of 1/32,768 before the resampler's low-pass, far below a pixel.
  gst_util_set_object_arg(G_OBJECT(convert->get()), "dithering", "none");
  auto resample = make_element("audioresample");
  if (!resample) return std::unexpected(resample.error());
  ObjectPtr<GstElement> mix(GST_ELEMENT(gst_object_ref_sink(make_mono_mix())));
  ObjectPtr<GstElement> decimate(GST_ELEMENT(gst_object_ref_sink(make_decimate_to_1khz())));
  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(sink.error());
  MiniPtr<GstCaps> caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 1000,
                                            "channels", G_TYPE_INT, 1, nullptr));
  g_object_set(sink->get(), "caps", caps.get(), "max-buffers", static_cast<guint>(64), "drop", FALSE, "sync", FALSE,
               nullptr);

  GstBin* bin = GST_BIN(built.pipeline.get());
  for (GstElement* e :
       {source.get(), parse->get(), convert->get(), mix.get(), decimate.get(), resample->get(), sink->get()})
    if (!bin_add(bin, e)) return std::unexpected(Error("Failed to add elements"));
  if (!gst_element_link(source.get(), parse->get()))
    return std::unexpected(Error("Failed to link the file source ! parsebin"));
  if (!gst_element_link_many(convert->get(), mix.get(), decimate.get(), resample->get(), sink->get(), nullptr))
    return std::unexpected(Error("Failed to link audioconvert ! audioresample ! appsink"));

  auto* parsed = new ParsedAudio{};
  g_weak_ref_init(&parsed->pipeline, built.pipeline.get());
  g_weak_ref_init(&parsed->convert, convert->get());
  ve::base::hand_over(parsed);
  g_signal_connect_data(parse->get(), "pad-added", G_CALLBACK(on_parsed_pad_added), parsed, free_parsed_audio,
                        static_cast<GConnectFlags>(0));
  g_signal_connect(parse->get(), "autoplug-continue", G_CALLBACK(on_parse_continue), nullptr);
  ve::base::hand_over(user_data);
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks, owned.release(), free_user_data);
  built.parse = std::move(*parse);
  built.convert = std::move(*convert);
  return built;
}

std::expected<void, Error> error_of(GstMessage* msg) {
  GError* raw = nullptr;
  gst_message_parse_error(msg, &raw, nullptr);
  GErrorPtr err(raw);
  return std::unexpected(Error(fmt::format("GStreamer error: {}", gerror_text(err.get()))));
}

// Waits for the end of the stream; an error message or T seconds without
// any message fail.
std::expected<void, Error> wait_for_eos(GstElement* pipeline, std::uint64_t timeout) {
  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
  for (;;) {
    MiniPtr<GstMessage> msg(gst_bus_timed_pop(bus.get(), timeout * GST_SECOND));
    if (!msg) return std::unexpected(Error(fmt::format("no bus message within {}s", timeout)));
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) return error_of(msg.get());
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) return {};
  }
}

// Demuxers whose seeks land on exact sample times because the container
// carries an index (or the audio is plain PCM). Raw elementary streams (MP3,
// ADTS AAC, FLAC without a seek table) seek by byte estimates whose
// timestamps can be off, which would shift a segment against its neighbours.
bool has_indexed_demuxer(GstElement* parse) {
  static constexpr std::string_view kIndexed[] = {"qtdemux", "matroskademux", "wavparse"};
  bool found = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(parse));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (GstElementFactory* f = gst_element_get_factory(element)) {
      const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f));
      found = std::find(std::begin(kIndexed), std::end(kIndexed), name) != std::end(kIndexed);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Holds the first decoded buffer back at audioconvert until the segment's
// seek is done, so the resampler sees nothing from before the seek: a
// resampler that has run carries its fractional phase through the flush, and
// at rates that are not a whole multiple of 1 kHz (44.1 kHz) every later
// sample would sit a fraction of a millisecond off the one-pass grid.
struct Gate {
  std::mutex mutex;
  std::condition_variable reached_cv;
  bool reached = false;
};

GstPadProbeReturn on_gate(GstPad*, GstPadProbeInfo*, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& gate = **static_cast<std::shared_ptr<Gate>*>(data);
  {
    std::lock_guard lock(gate.mutex);
    gate.reached = true;
  }
  gate.reached_cv.notify_all();
  return GST_PAD_PROBE_OK;  // stays blocked until the probe is removed or the pad flushes
}

// Waits until data reaches the gate, watching the bus for an error or an
// early end meanwhile; T seconds without either fail.
std::expected<void, Error> wait_for_gate(GstElement* pipeline, Gate& gate, std::uint64_t timeout) {
  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  for (;;) {
    {
      std::unique_lock lock(gate.mutex);
      if (gate.reached_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return gate.reached; })) return {};
    }
    while (MiniPtr<GstMessage> msg{
        gst_bus_pop_filtered(bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))}) {
      if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) return error_of(msg.get());
      return std::unexpected(Error("end of stream before the segment started"));
    }
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(Error(fmt::format("no audio within {}s", timeout)));
  }
}

bool is_seekable(GstElement* pipeline) {
  MiniPtr<GstQuery> query(gst_query_new_seeking(GST_FORMAT_TIME));
  if (!gst_element_query(pipeline, query.get())) return false;
  gboolean seekable = FALSE;
  gst_query_parse_seeking(query.get(), nullptr, &seekable, nullptr, nullptr);
  return seekable;
}

std::expected<void, Error> decode_one_pass(const std::filesystem::path& file, std::uint64_t timeout,
                                           std::chrono::steady_clock::time_point start,
                                           const std::shared_ptr<SampleList>& samples) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_waveform_sample;
  auto built = build_waveform_pipeline(file, callbacks, new SinkState{samples, {}}, ve::base::delete_handed<SinkState>);
  if (!built) return std::unexpected(built.error());
  PipelineOwner& pipeline = built->pipeline;
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error("Element failed to change its state"));

  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  for (;;) {
    MiniPtr<GstMessage> msg(gst_bus_timed_pop(bus.get(), timeout * GST_SECOND));
    if (!msg) {
      if (!pipeline.set_null()) return std::unexpected(Error("Element failed to change its state"));
      std::size_t collected;
      {
        std::lock_guard lock(samples->mutex);
        collected = samples->values.size();
      }
      spdlog::warn("Waveform: pipeline hit bus timeout after {:.1f}s (collected {} samples so far)",
                   seconds_since(start), collected);
      return {};
    }
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) {
      if (!pipeline.set_null()) return std::unexpected(Error("Element failed to change its state"));
      return {};
    }
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      auto failed = error_of(msg.get());
      if (!pipeline.set_null()) return std::unexpected(Error("Element failed to change its state"));
      return failed;
    }
  }
}

// Index 0 is the stream's first sample, where the first segment, decoded from
// the start, begins; every other buffer sits (its timestamp − that) rounded to
// whole milliseconds further on. Each segment writes only its kept range, so
// overlapping buffers (the warm-up, the run-out, a preroll seen twice) write
// an index again instead of adding one, and a buffer that starts past the
// next index not yet written leaves a hole that rules the join out.
std::expected<std::vector<float>, Error> join_waveform_segments(const std::vector<WaveformSegment>& plan,
                                                                const std::vector<SegmentSamples*>& segments) {
  for (auto* s : segments) std::lock_guard lock(s->mutex);  // every callback is done
  if (segments.front()->runs.empty()) return std::unexpected(Error("segment 0 decoded nothing"));
  GstClockTime origin = GST_CLOCK_TIME_NONE;
  for (const auto& run : segments.front()->runs) origin = std::min(origin, run.pts);
  if (origin > kWaveformWarmUpMs * GST_MSECOND / 2) return std::unexpected(Error("the stream starts late"));

  std::vector<float> joined;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const auto& s = *segments[k];
    if (s.unplaceable) return std::unexpected(Error(fmt::format("segment {} has samples without a time", k)));
    const std::uint64_t from = plan[k].keep_from_ms;
    const std::uint64_t to = plan[k].keep_to_ms;
    if (joined.size() != from) return std::unexpected(Error(fmt::format("segment {} left a gap", k - 1)));
    std::uint64_t next = from;
    std::size_t offset = 0;
    for (const auto& run : s.runs) {
      const std::size_t at = offset;
      offset += run.count;
      if (run.pts + GST_MSECOND / 2 < origin) continue;
      const std::uint64_t first = (run.pts - origin + GST_MSECOND / 2) / GST_MSECOND;
      const std::uint64_t begin = std::max(first, from);
      const std::uint64_t end = std::min<std::uint64_t>(first + run.count, to);
      if (begin >= end) continue;
      if (begin > next) return std::unexpected(Error(fmt::format("segment {} left a gap", k)));
      if (joined.size() < end) joined.resize(end);
      std::copy_n(s.values.begin() + static_cast<std::ptrdiff_t>(at + (begin - first)), end - begin,
                  joined.begin() + static_cast<std::ptrdiff_t>(begin));
      next = std::max(next, end);
    }
    if (to != kOpenEnd && next != to) return std::unexpected(Error(fmt::format("segment {} left a gap", k)));
  }
  return joined;
}

}  // namespace

namespace {

// Puts a segment's first decoded sample on the phase grid of the pass from
// the beginning. A resampler from 44.1 kHz to 1 kHz repeats its filter phase
// only every 441 input samples; a segment whose input starts anywhere else
// gives every later value from a slightly shifted filter. The decoder's first
// buffer after a seek is cut at the seek time by rounding, so its start is
// not known to the sample: it is dropped, and the next buffer, a whole frame
// whose timestamp comes straight from the container's index, is trimmed at
// the front to the next grid position. The grid's origin is where segment 0,
// decoded from the start, has its first sample.
struct PhaseOrigin {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::uint64_t> first_sample;  // in samples at the input rate
  bool failed = false;
};

struct Aligner {
  std::shared_ptr<PhaseOrigin> origin;
  bool is_first_segment = false;
  bool seeked = false;  // the seek's flush has passed
  int buffers_after_seek = 0;
  bool done = false;
  // Segment 0 only: the first buffer's length, to place the stream's start
  // from the second buffer's reliable timestamp.
  std::uint64_t first_length = 0;
};

std::optional<GstAudioInfo> pad_audio_info(GstPad* pad) {
  MiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
  if (!caps) return std::nullopt;
  GstAudioInfo info;
  if (!gst_audio_info_from_caps(&info, caps.get()) || GST_AUDIO_INFO_RATE(&info) <= 0 || GST_AUDIO_INFO_BPF(&info) <= 0)
    return std::nullopt;
  return info;
}

void publish_origin(PhaseOrigin& origin, std::optional<std::uint64_t> first) {
  {
    std::lock_guard lock(origin.mutex);
    if (first)
      origin.first_sample = first;
    else
      origin.failed = true;
  }
  origin.cv.notify_all();
}

GstPadProbeReturn on_align(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  ve::base::HandedOver handed(data);
  auto& a = *static_cast<Aligner*>(data);
  if (info->type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
    // The seek's flush ends with flush-stop; everything before it is gone.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) a.seeked = true;
    return GST_PAD_PROBE_OK;
  }
  if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
  // Aligned: the probe goes rather than being called for each of the
  // segment's tens of thousands of frames.
  if (a.done) return GST_PAD_PROBE_REMOVE;
  if (!a.seeked) return GST_PAD_PROBE_DROP;  // from before the seek
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const auto audio = pad_audio_info(pad);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!audio || !GST_CLOCK_TIME_IS_VALID(pts)) {
    if (a.is_first_segment) publish_origin(*a.origin, std::nullopt);
    a.done = true;  // the join finds the samples without a time and refuses
    return GST_PAD_PROBE_OK;
  }
  const auto rate = static_cast<std::uint64_t>(GST_AUDIO_INFO_RATE(audio));
  const auto bpf = static_cast<std::uint64_t>(GST_AUDIO_INFO_BPF(audio));
  // A planar buffer cut by the decoder keeps its memory and says how many
  // samples remain in its audio meta.
  const GstAudioMeta* meta = gst_buffer_get_audio_meta(buffer);
  const std::uint64_t length = meta ? meta->samples : gst_buffer_get_size(buffer) / bpf;
  const std::uint64_t at = gst_util_uint64_scale_round(pts, rate, GST_SECOND);
  ++a.buffers_after_seek;

  if (a.is_first_segment) {
    // Passes everything untouched, as a pass from the start would.
    if (a.buffers_after_seek == 1) {
      a.first_length = length;
      return GST_PAD_PROBE_OK;
    }
    a.done = true;
    publish_origin(*a.origin, at >= a.first_length ? std::optional(at - a.first_length) : std::nullopt);
    return GST_PAD_PROBE_OK;
  }

  if (a.buffers_after_seek == 1) return GST_PAD_PROBE_DROP;
  std::uint64_t first;
  {
    std::unique_lock lock(a.origin->mutex);
    // Segment 0 reaches its second buffer within moments of starting; the
    // bound only keeps a broken first segment from hanging this one.
    a.origin->cv.wait_for(lock, std::chrono::seconds(30),
                          [&] { return a.origin->first_sample.has_value() || a.origin->failed; });
    if (!a.origin->first_sample || at < *a.origin->first_sample) {
      a.done = true;
      GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;  // refused by the join
      return GST_PAD_PROBE_OK;
    }
    first = *a.origin->first_sample;
  }
  const std::uint64_t grid = rate / std::gcd(rate, std::uint64_t{1000});
  const std::uint64_t trim = (grid - (at - first) % grid) % grid;
  if (trim >= length) return GST_PAD_PROBE_DROP;  // the next buffer holds the grid position
  a.done = true;
  if (trim == 0) return GST_PAD_PROBE_OK;
  GstBuffer* cut =
      gst_audio_buffer_truncate(gst_buffer_make_writable(buffer), static_cast<gint>(bpf), trim, length - trim);
  GST_BUFFER_PTS(cut) = gst_util_uint64_scale_round(at + trim, GST_SECOND, rate);
  GST_BUFFER_DURATION(cut) = gst_util_uint64_scale_round(length - trim, GST_SECOND, rate);
  GST_PAD_PROBE_INFO_DATA(info) = cut;
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::expected<std::vector<float>, Error> decode_waveform_segments(const std::filesystem::path& path,
                                                                  const std::vector<WaveformSegment>& plan,
                                                                  std::uint64_t timeout) {
  if (plan.size() < 2) return std::unexpected(Error("fewer than two segments"));
  auto file = waveform_source(path);
  if (!file) return std::unexpected(file.error());

  struct Running {
    WaveformPipeline built;
    std::shared_ptr<SegmentSamples> samples;
  };
  std::vector<Running> running;
  // Whatever way this returns, every pipeline is set to NULL by its owner.
  for (const auto& seg : plan) {
    auto samples = std::make_shared<SegmentSamples>();
    if (seg.keep_to_ms != kOpenEnd) samples->values.reserve(seg.keep_to_ms - seg.keep_from_ms + 3 * kWaveformWarmUpMs);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_segment_sample;
    callbacks.new_preroll = on_segment_preroll;
    auto built = build_waveform_pipeline(*file, callbacks, new SegmentSinkState{samples, {}},
                                         ve::base::delete_handed<SegmentSinkState>);
    if (!built) return std::unexpected(built.error());
    running.push_back({std::move(*built), std::move(samples)});
  }

  // All starting at once, each held at its gate, then each seeked to its
  // range, let through and played.
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<gulong> probes;
  for (auto& r : running) {
    auto gate = std::make_shared<Gate>();
    ObjectPtr<GstPad> pad(gst_element_get_static_pad(r.built.convert.get(), "sink"));
    probes.push_back(gst_pad_add_probe(
        pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM), on_gate,
        ve::base::new_handed<std::shared_ptr<Gate>>(gate), ve::base::delete_handed<std::shared_ptr<Gate>>));
    gates.push_back(std::move(gate));
    if (gst_element_set_state(r.built.pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(Error("Element failed to change its state"));
  }
  auto origin = std::make_shared<PhaseOrigin>();
  for (std::size_t k = 0; k < running.size(); ++k) {
    GstElement* p = running[k].built.pipeline.get();
    if (auto ok = wait_for_gate(p, *gates[k], timeout); !ok) return std::unexpected(ok.error());
    if (!has_indexed_demuxer(running[k].built.parse.get()))
      return std::unexpected(Error("the container has no sample index"));
    if (!is_seekable(p)) return std::unexpected(Error("the input is not seekable"));
    ObjectPtr<GstPad> pad(gst_element_get_static_pad(running[k].built.convert.get(), "sink"));
    auto* aligner = ve::base::new_handed<Aligner>(origin, k == 0);
    gst_pad_add_probe(pad.get(),
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      on_align, aligner, ve::base::delete_handed<Aligner>);
    // Decoding starts a little before the kept range so the decoder and the
    // resampler's filter are settled at its first sample, and runs a little
    // past its end so the filter's run-out falls outside it.
    const auto& seg = plan[k];
    const std::uint64_t from_ms = seg.keep_from_ms > kWaveformWarmUpMs ? seg.keep_from_ms - kWaveformWarmUpMs : 0;
    const bool open_end = seg.keep_to_ms == kOpenEnd;
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek(
            p, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, static_cast<gint64>(from_ms * GST_MSECOND),
            open_end ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
            open_end ? GST_CLOCK_TIME_NONE : static_cast<gint64>((seg.keep_to_ms + kWaveformWarmUpMs) * GST_MSECOND)))
      return std::unexpected(Error("the seek was refused"));
    gst_pad_remove_probe(pad.get(), probes[k]);
  }
  for (auto& r : running)
    if (gst_element_set_state(r.built.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(Error("Element failed to change its state"));
  for (auto& r : running) {
    if (auto ok = wait_for_eos(r.built.pipeline.get(), timeout); !ok) return std::unexpected(ok.error());
    if (!r.built.pipeline.set_null()) return std::unexpected(Error("Element failed to change its state"));
  }

  std::vector<SegmentSamples*> segments;
  for (auto& r : running) segments.push_back(r.samples.get());
  return join_waveform_segments(plan, segments);
}

std::expected<std::vector<float>, Error> decode_waveform_one_pass(const std::filesystem::path& path, double duration,
                                                                  std::uint64_t timeout,
                                                                  std::chrono::steady_clock::time_point start) {
  auto file = waveform_source(path);
  if (!file) return std::unexpected(file.error());
  auto samples = std::make_shared<SampleList>();
  samples->values.reserve(expected_sample_count(duration));
  if (auto ok = decode_one_pass(*file, timeout, start, samples); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(samples->mutex);
  return std::move(samples->values);
}

namespace {

std::expected<std::vector<float>, Error> decode_peaks(const std::filesystem::path& path, double duration) {
  // A file that cannot be found fails before anything is logged as started.
  if (auto file = waveform_source(path); !file) return std::unexpected(file.error());
  const std::uint64_t timeout = waveform_bus_timeout_seconds(duration);
  spdlog::info("Waveform: decoding audio for {:.1f}s file (bus timeout {}s)", duration, timeout);
  const auto start = std::chrono::steady_clock::now();

  std::vector<float> samples;
  bool decoded = false;
  // Long files decode in a few time segments at once where the container
  // allows exact seeks; any doubt about the join and it is one pass as before.
  if (const auto plan = plan_waveform_segments(duration, waveform_parallelism()); plan.size() > 1) {
    auto joined = decode_waveform_segments(path, plan, timeout);
    if (joined) {
      samples = std::move(*joined);
      decoded = true;
    } else {
      spdlog::debug("Waveform: decoding in one pass ({})", joined.error().message);
    }
  }
  if (!decoded) {
    auto one = decode_waveform_one_pass(path, duration, timeout, start);
    if (!one) return std::unexpected(one.error());
    samples = std::move(*one);
  }

  std::vector<float> peaks;
  const std::size_t m = samples.size();
  if (m == 0) return peaks;  // empty: the caller substitutes the synthetic curve
  peaks = waveform_peaks(samples);
  spdlog::info("Waveform: {} raw samples -> {} peaks in {:.2f}s", m, peaks.size(), seconds_since(start));
  return peaks;
}

}  // namespace

Waveform extract_waveform_for(const std::filesystem::path& path, double duration, std::uint32_t samples_per_peak) {
  auto peaks = decode_peaks(path, duration);
  if (!peaks) {
    spdlog::warn("Waveform extraction failed: {}", peaks.error().message);
    return synthetic_waveform(duration, samples_per_peak);
  }
  if (peaks->empty()) return synthetic_waveform(duration, samples_per_peak);
  return Waveform{std::move(*peaks), false};
}

}  // namespace detail
}  // namespace ve::codec
