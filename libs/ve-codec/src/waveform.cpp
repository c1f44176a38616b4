#include <gst/app/gstappsink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "decoder_internal.hpp"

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

void on_waveform_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto caps = pad_caps(pad);
  auto name = caps_structure_name(caps.get());
  if (!name || name->size() <= 5 || !name->starts_with("audio/")) return;
  ObjectPtr<GstElement> convert(GST_ELEMENT(g_weak_ref_get(static_cast<GWeakRef*>(data))));
  if (!convert) return;
  ObjectPtr<GstPad> sink(gst_element_get_static_pad(convert.get(), "sink"));
  if (!sink || gst_pad_is_linked(sink.get())) return;
  gst_pad_link(pad, sink.get());
}

// What the sink callback owns: the shared list and a scratch buffer that only
// the streaming thread touches, so the per-sample conversion happens before
// the lock is taken.
struct SinkState {
  std::shared_ptr<SampleList> list;
  std::vector<float> converted;
};

GstFlowReturn on_waveform_sample(GstAppSink* appsink, gpointer data) {
  auto& state = *static_cast<SinkState*>(data);
  MiniPtr<GstSample> sample(gst_app_sink_pull_sample(appsink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  const std::size_t n = map.size / 2;
  state.converted.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(map.data[2 * i]) |
                                             static_cast<std::uint16_t>(map.data[2 * i + 1]) << 8);
    state.converted[i] = std::abs(static_cast<float>(s)) / 32768.0f;
  }
  gst_buffer_unmap(buffer, &map);
  {
    // Appending keeps the vector's geometric growth; reserving the exact new
    // size here would copy the whole list on every buffer.
    std::lock_guard lock(state.list->mutex);
    state.list->values.insert(state.list->values.end(), state.converted.begin(), state.converted.end());
  }
  return GST_FLOW_OK;
}

std::string gerror_text(const GError* e) {
  if (!e) return "unknown error";
  return fmt::format("{} error {}: {}", g_quark_to_string(e->domain), e->code, e->message ? e->message : "");
}

std::expected<std::vector<float>, Error> decode_peaks(const std::filesystem::path& path, double duration) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());
  auto canonical = canonical_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  auto uri = file_uri(*canonical);
  if (!uri) return std::unexpected(uri.error());

  auto samples = std::make_shared<SampleList>();
  samples->values.reserve(expected_sample_count(duration));

  PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto decode = make_element("uridecodebin");
  if (!decode) return std::unexpected(decode.error());
  g_object_set(decode->get(), "uri", uri->c_str(), nullptr);
  auto convert = make_element("audioconvert");
  if (!convert) return std::unexpected(convert.error());
  // Without dither the 16-bit conversion is a plain rounding, which skips a
  // random draw per sample at the decoder's rate. Dither moves a sample by at
  // most one step of 1/32,768 before the resampler's low-pass: far below what
  // a drawn waveform can show.
  gst_util_set_object_arg(G_OBJECT(convert->get()), "dithering", "none");
  auto resample = make_element("audioresample");
  if (!resample) return std::unexpected(resample.error());
  auto queue = make_element("queue");
  if (!queue) return std::unexpected(queue.error());
  // Not leaky: a full queue holds the decoder back rather than dropping audio,
  // which would punch holes in the overview.
  g_object_set(queue->get(), "max-size-buffers", static_cast<guint>(32), "max-size-bytes", static_cast<guint>(0),
               "max-size-time", static_cast<guint64>(0), nullptr);
  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(sink.error());
  MiniPtr<GstCaps> caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 1000,
                                            "channels", G_TYPE_INT, 1, nullptr));
  g_object_set(sink->get(), "caps", caps.get(), "max-buffers", static_cast<guint>(64), "drop", FALSE, "sync", FALSE,
               nullptr);

  GstBin* bin = GST_BIN(pipeline.get());
  for (GstElement* e : {decode->get(), convert->get(), resample->get(), queue->get(), sink->get()})
    if (!bin_add(bin, e)) return std::unexpected(Error("Failed to add elements"));
  if (!gst_element_link_many(convert->get(), resample->get(), queue->get(), sink->get(), nullptr))
    return std::unexpected(Error("Failed to link audioconvert ! audioresample ! queue ! appsink"));

  g_signal_connect_data(decode->get(), "pad-added", G_CALLBACK(on_waveform_pad_added), new_weak_ref(convert->get()),
                        free_weak_ref, static_cast<GConnectFlags>(0));

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_waveform_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks, new SinkState{samples, {}},
                             [](gpointer p) { delete static_cast<SinkState*>(p); });

  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error("Element failed to change its state"));

  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  const std::uint64_t timeout = waveform_bus_timeout_seconds(duration);
  spdlog::info("Waveform: decoding audio for {:.1f}s file (bus timeout {}s)", duration, timeout);
  const auto start = std::chrono::steady_clock::now();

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
      break;
    }
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) {
      if (!pipeline.set_null()) return std::unexpected(Error("Element failed to change its state"));
      break;
    }
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      GError* raw = nullptr;
      gst_message_parse_error(msg.get(), &raw, nullptr);
      GErrorPtr err(raw);
      if (!pipeline.set_null()) return std::unexpected(Error("Element failed to change its state"));
      return std::unexpected(Error(fmt::format("GStreamer error: {}", gerror_text(err.get()))));
    }
  }

  std::vector<float> peaks;
  std::size_t m;
  {
    std::lock_guard lock(samples->mutex);
    m = samples->values.size();
    if (m == 0) return peaks;  // empty: the caller substitutes the synthetic curve
    peaks = waveform_peaks(samples->values);
  }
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
