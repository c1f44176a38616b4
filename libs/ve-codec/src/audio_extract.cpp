/*
 * Transcodes the sound of a media file to mono 16 kHz Opus in an Ogg file by running a GStreamer
 * pipeline to its end on the calling thread. The decoder shows its pads only once the pipeline
 * runs, so the chain from converter to file is linked first and a signal handler attaches an audio
 * pad to it later. Meanwhile the caller reads the bus until end of stream, an error, or a wait
 * that outlasts the limit derived from the media's duration. Each of these ends sets the pipeline
 * to NULL before returning.
 */
#include "ve/codec/audio_extract.hpp"

#include <gst/gst.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <system_error>

#include "gst_util.hpp"
#include "ve/base/handover.hpp"

namespace ve::codec {

using namespace detail;

// Half the duration, rounded down, plus two minutes, capped at an hour: 90.5 s gives 45 + 120 =
// 165, and the cap is reached at 6960 s.
std::uint64_t stt_timeout_seconds(double duration) {
  // NaN fails the comparison too, so it counts as 0 just like a negative duration.
  const double d = duration > 0.0 ? duration : 0.0;
  const double raw = std::floor(d * 0.5) + 120.0;
  if (!(raw >= 120.0)) return 120;
  // Also catches an infinite duration, whose conversion to an integer below would be undefined.
  if (raw > 3600.0) return 3600;
  return static_cast<std::uint64_t>(raw);
}

namespace {

void on_stt_pad_added(GstElement*, GstPad* pad, gpointer data) {
  ve::base::HandedOver handed(data);
  // Gives a strong reference, or null once the converter is gone, so a late signal cannot touch a
  // freed element.
  ObjectPtr<GstElement> convert(GST_ELEMENT(g_weak_ref_get(static_cast<GWeakRef*>(data))));
  if (!convert) return;
  auto caps = pad_caps(pad);
  auto name = caps_structure_name(caps.get());
  if (!name || !name->starts_with("audio/")) return;
  ObjectPtr<GstPad> sink(gst_element_get_static_pad(convert.get(), "sink"));
  // The first audio pad wins: further audio tracks find the sink taken and stay unlinked.
  if (!sink || gst_pad_is_linked(sink.get())) return;
  gst_pad_link(pad, sink.get());
}

Error state_error() { return Error("Element failed to change its state"); }

// GStreamer may supply no debug text, and a null must not reach the string code.
std::string debug_option(const gchar* text) { return text ? "Some(" + debug_quoted(text) + ")" : "None"; }

}  // namespace

// Blocks until the pipeline ends. `duration` sets only the time limit, not how much sound is
// extracted.
std::expected<void, Error> extract_audio_for_stt(const std::filesystem::path& input,
                                                 const std::filesystem::path& output, double duration) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());

  const auto parent = output.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
  }
  auto canonical = canonical_path(input);
  if (!canonical) return std::unexpected(canonical.error());
  auto uri = file_uri(*canonical);
  if (!uri) return std::unexpected(uri.error());
  const std::string location = lossy_path_text(output);

  // A new pipeline carries a floating reference; sinking it makes the one the owner holds.
  PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto decode = make_element("uridecodebin");
  if (!decode) return std::unexpected(decode.error());
  g_object_set(decode->get(), "uri", uri->c_str(), nullptr);
  auto convert = make_element("audioconvert");
  if (!convert) return std::unexpected(convert.error());
  auto resample = make_element("audioresample");
  if (!resample) return std::unexpected(resample.error());
  auto capsfilter = make_element("capsfilter");
  if (!capsfilter) return std::unexpected(capsfilter.error());
  // Forces the converter and resampler to deliver this format; without it they could pass the
  // source's own rate and channels on to the encoder.
  MiniPtr<GstCaps> caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 16000,
                                            "channels", G_TYPE_INT, 1, nullptr));
  g_object_set(capsfilter->get(), "caps", caps.get(), nullptr);
  auto encoder = make_element("opusenc");
  if (!encoder) return std::unexpected(encoder.error());
  g_object_set(encoder->get(), "bitrate", static_cast<gint>(24000), nullptr);
  auto mux = make_element("oggmux");
  if (!mux) return std::unexpected(mux.error());
  auto sink = make_element("filesink");
  if (!sink) return std::unexpected(sink.error());
  g_object_set(sink->get(), "location", location.c_str(), nullptr);

  GstBin* bin = GST_BIN(pipeline.get());
  for (GstElement* e :
       {decode->get(), convert->get(), resample->get(), capsfilter->get(), encoder->get(), mux->get(), sink->get()})
    if (!bin_add(bin, e)) return std::unexpected(Error("Failed to add elements"));

  // The decoder is missing here because it has no source pad to link yet.
  const std::pair<GstElement*, GstElement*> links[] = {{convert->get(), resample->get()},
                                                       {resample->get(), capsfilter->get()},
                                                       {capsfilter->get(), encoder->get()},
                                                       {encoder->get(), mux->get()},
                                                       {mux->get(), sink->get()}};
  for (const auto& [a, b] : links)
    if (!gst_element_link(a, b))
      return std::unexpected(Error(fmt::format("Failed to link {} and {}", GST_ELEMENT_NAME(a), GST_ELEMENT_NAME(b))));

  // Connected before PLAYING, or pads could appear unnoticed. The weak reference is freed along
  // with the connection.
  g_signal_connect_data(decode->get(), "pad-added", G_CALLBACK(on_stt_pad_added), new_weak_ref(convert->get()),
                        free_weak_ref, static_cast<GConnectFlags>(0));

  // Catches only immediate failures; later ones arrive as bus messages.
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(state_error());

  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t timeout = stt_timeout_seconds(duration);
  for (;;) {
    // The wait restarts with each message popped, so the limit runs from the last message, not
    // from the start.
    MiniPtr<GstMessage> msg(gst_bus_timed_pop(bus.get(), timeout * GST_SECOND));
    if (!msg) {
      if (!pipeline.set_null()) return std::unexpected(state_error());
      return std::unexpected(
          Error(fmt::format("audio extraction timed out after {:.1f}s without finishing", seconds_since(start))));
    }
    switch (GST_MESSAGE_TYPE(msg.get())) {
      // The pipeline posts this only after the file sink has received end of stream, when the
      // muxer has passed on its last data.
      case GST_MESSAGE_EOS:
        if (!pipeline.set_null()) return std::unexpected(state_error());
        spdlog::info("Extracted STT audio -> {} in {:.1f}s", location, seconds_since(start));
        return {};
      case GST_MESSAGE_ERROR: {
        GError* raw = nullptr;
        gchar* debug_raw = nullptr;
        // Both results belong to the caller, hence the owning wrappers.
        gst_message_parse_error(msg.get(), &raw, &debug_raw);
        GErrorPtr err(raw);
        GCharPtr debug(debug_raw);
        if (!pipeline.set_null()) return std::unexpected(state_error());
        return std::unexpected(Error(fmt::format("audio extraction failed: {} ({})",
                                                 err && err->message ? err->message : "", debug_option(debug.get()))));
      }
      default: break;
    }
  }
}

}  // namespace ve::codec
