#include "ve/codec/probe.hpp"

#include <gst/pbutils/pbutils.h>
#include <spdlog/spdlog.h>

#include "gst_util.hpp"

namespace ve::codec {

using namespace detail;

namespace {

struct StreamListFree {
  void operator()(GList* l) const { gst_discoverer_stream_info_list_free(l); }
};
using StreamList = std::unique_ptr<GList, StreamListFree>;

std::string stream_codec(GstDiscovererStreamInfo* info) {
  MiniPtr<GstCaps> caps(gst_discoverer_stream_info_get_caps(info));
  return caps_structure_name(caps.get()).value_or("unknown");
}

Error gst_error(const char* context, GError* raw) {
  GErrorPtr err(raw);
  return Error::with_context(context, Error(err && err->message ? err->message : "unknown error"));
}

}  // namespace

std::expected<ve::core::MediaItem, Error> probe_media_file(const std::filesystem::path& path) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(Error::with_context("GStreamer init failed", ok.error()));
  auto canonical = canonical_path(path);
  if (!canonical)
    return std::unexpected(Error::with_context(
        fmt::format("Could not canonicalize path: {}", debug_quoted(path.native())), canonical.error()));
  auto uri = file_uri(*canonical);
  if (!uri) return std::unexpected(uri.error());

  GError* raw = nullptr;
  GObjectPtr<GstDiscoverer> discoverer(gst_discoverer_new(60 * GST_SECOND, &raw));
  if (!discoverer) return std::unexpected(gst_error("Failed to create GStreamer Discoverer", raw));
  if (raw) g_error_free(raw);

  raw = nullptr;
  GObjectPtr<GstDiscovererInfo> info(gst_discoverer_discover_uri(discoverer.get(), uri->c_str(), &raw));
  if (raw || !info) {
    if (!raw) raw = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "discovery failed");
    return std::unexpected(gst_error(fmt::format("Failed to discover {}", debug_quoted(path.native())).c_str(), raw));
  }

  auto item = ve::core::MediaItem::create(path);
  const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
  if (GST_CLOCK_TIME_IS_VALID(duration)) item.duration = static_cast<double>(duration) / 1e9;

  StreamList videos(gst_discoverer_info_get_video_streams(info.get()));
  for (GList* l = videos.get(); l; l = l->next) {
    auto* v = GST_DISCOVERER_VIDEO_INFO(l->data);
    if (gst_discoverer_video_info_is_image(v)) {
      spdlog::info("Skipping image stream");
      continue;
    }
    ve::core::VideoStreamInfo s;
    s.index = item.video_streams.size();
    s.width = gst_discoverer_video_info_get_width(v);
    s.height = gst_discoverer_video_info_get_height(v);
    const guint num = gst_discoverer_video_info_get_framerate_num(v);
    const guint den = gst_discoverer_video_info_get_framerate_denom(v);
    s.frame_rate = den == 0 ? 24.0 : static_cast<double>(num) / static_cast<double>(den);
    s.codec = stream_codec(GST_DISCOVERER_STREAM_INFO(v));
    item.video_streams.push_back(std::move(s));
  }

  StreamList audios(gst_discoverer_info_get_audio_streams(info.get()));
  for (GList* l = audios.get(); l; l = l->next) {
    auto* a = GST_DISCOVERER_AUDIO_INFO(l->data);
    ve::core::AudioStreamInfo s;
    s.index = item.audio_streams.size();
    s.channels = static_cast<std::uint16_t>(gst_discoverer_audio_info_get_channels(a));
    s.sample_rate = gst_discoverer_audio_info_get_sample_rate(a);
    s.codec = stream_codec(GST_DISCOVERER_STREAM_INFO(a));
    item.audio_streams.push_back(std::move(s));
  }

  spdlog::info("Probed {}: duration={:.2f}s, {} video, {} audio streams",
               debug_quoted(item.name), item.duration, item.video_streams.size(), item.audio_streams.size());
  return item;
}

}  // namespace ve::codec
