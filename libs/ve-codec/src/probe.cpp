/*
 * Reads a media file's duration and its video and audio streams through GStreamer's discoverer and
 * returns them as a MediaItem, or an Error that says why not. The one-argument form derives a time
 * limit from the file's size and calls the other, which does the work. That one turns the path
 * into a URI, runs the discovery, checks its result and only then copies the streams. Discovery
 * blocks the calling thread until it finishes or the limit runs out.
 */
#include "ve/codec/probe.hpp"

#include <gst/pbutils/pbutils.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "gst_util.hpp"

namespace ve::codec {

using namespace detail;

namespace {

// Releases the stream infos along with the list; g_list_free alone would leak a reference to each.
struct StreamListFree {
  void operator()(GList* l) const { gst_discoverer_stream_info_list_free(l); }
};
using StreamList = std::unique_ptr<GList, StreamListFree>;

// The codec is the caps name, such as video/x-h264, not the name of a decoder. The caps reference
// is ours to drop, which MiniPtr does.
std::string stream_codec(GstDiscovererStreamInfo* info) {
  MiniPtr<GstCaps> caps(gst_discoverer_stream_info_get_caps(info));
  return caps_structure_name(caps.get()).value_or("unknown");
}

// Takes ownership of the raw error and frees it; a null one reads as "unknown error".
Error gst_error(const char* context, GError* raw) {
  GErrorPtr err(raw);
  return Error::with_context(context, Error(err && err->message ? err->message : "unknown error"));
}

// What a discovery that came back with `info` failed of, or nullopt when it did not.
std::optional<std::string> discovery_failure(GstDiscovererInfo* info, const GError* err,
                                             std::chrono::milliseconds limit) {
  switch (gst_discoverer_info_get_result(info)) {
    case GST_DISCOVERER_OK: return std::nullopt;
    case GST_DISCOVERER_TIMEOUT:
      return fmt::format("the file could not be read within {} s",
                         std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    case GST_DISCOVERER_BUSY: return "the discoverer was busy with another file";
    case GST_DISCOVERER_MISSING_PLUGINS: {
      // Installer details read "gstreamer|1.0|<app>|<description>|<type>-<detail>".
      std::string missing;
      // The array belongs to the info and ends with a null pointer, so nothing is freed here.
      if (const gchar** details = gst_discoverer_info_get_missing_elements_installer_details(info))
        for (; *details; ++details) {
          std::string_view d(*details);
          std::size_t field = 0;
          // Steps past three bars to the description: in "a|b|c|Foo decoder|x" field ends at 6. An
          // entry with fewer bars ends at npos and is skipped.
          for (int bar = 0; bar < 3 && field != std::string_view::npos; ++bar) {
            field = d.find('|', field);
            if (field != std::string_view::npos) ++field;
          }
          if (field == std::string_view::npos) continue;
          // With no closing bar the length is still larger than what is left, and substr takes the
          // rest.
          const std::string_view description = d.substr(field, d.find('|', field) - field);
          if (!missing.empty()) missing += ", ";
          missing += description;
        }
      if (!missing.empty()) return "it needs GStreamer plugins that are not installed: " + missing;
      return err && err->message ? err->message : "it needs a GStreamer plugin that is not installed";
    }
    case GST_DISCOVERER_URI_INVALID:
    case GST_DISCOVERER_ERROR:
    default: return err && err->message ? err->message : "the file could not be read";
  }
}

}  // namespace

std::chrono::milliseconds probe_time_limit(std::uintmax_t file_bytes) {
  // Reading a header takes milliseconds; the fixed part is for a loaded
  // machine, the rest for demuxers that scan the whole file (an index-less
  // AVI) from a slow disk. A file that stalls (a demuxer whose error got lost
  // while decodebin was trying it, so the pipeline never prerolls) then fails
  // after seconds, not after a minute.
  constexpr std::uintmax_t kSlowDiskBytesPerSecond = 25'000'000;
  // Dividing the rate by 1000 gives bytes per millisecond, so the result needs no multiplication
  // that could overflow. A file of 1,000,000,000 bytes adds 40,000 ms and gets 50 s in all; an
  // empty one gets 10 s.
  return std::chrono::seconds(10) + std::chrono::milliseconds(file_bytes / (kSlowDiskBytesPerSecond / 1000));
}

std::expected<ve::core::MediaItem, Error> probe_media_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A size that cannot be read is no failure here: it counts as 0 and leaves the fixed 10 s.
  return probe_media_file(path, probe_time_limit(ec ? 0 : size));
}

std::expected<ve::core::MediaItem, Error> probe_media_file(const std::filesystem::path& path,
                                                           std::chrono::milliseconds limit) {
  if (auto ok = ensure_gstreamer(); !ok)
    return std::unexpected(Error::with_context("GStreamer init failed", ok.error()));
  auto canonical = canonical_path(path);
  if (!canonical)
    return std::unexpected(Error::with_context(
        fmt::format("Could not canonicalize path: {}", debug_quoted(path.native())), canonical.error()));
  auto uri = file_uri(*canonical);
  if (!uri) return std::unexpected(uri.error());

  // The discoverer takes whole seconds, from one to an hour.
  const auto seconds =
      std::clamp<std::chrono::seconds::rep>(std::chrono::ceil<std::chrono::seconds>(limit).count(), 1, 3600);
  // The rounded value replaces the limit so that a time-out message names the time really allowed:
  // 1,200 ms become 2 s, and 0 becomes 1 s.
  limit = std::chrono::seconds(seconds);
  GError* raw = nullptr;
  GObjectPtr<GstDiscoverer> discoverer(gst_discoverer_new(static_cast<GstClockTime>(seconds) * GST_SECOND, &raw));
  if (!discoverer) return std::unexpected(gst_error("Failed to create GStreamer Discoverer", raw));
  // A discoverer may come with an error set as well; it is freed here because the pointer is
  // reused, and GLib wants it null before the next call.
  if (raw) g_error_free(raw);

  raw = nullptr;
  GObjectPtr<GstDiscovererInfo> info(gst_discoverer_discover_uri(discoverer.get(), uri->c_str(), &raw));
  GErrorPtr err(raw);
  const std::string context = fmt::format("Failed to discover {}", debug_quoted(path.native()));
  if (!info)
    return std::unexpected(
        Error::with_context(context, Error(err && err->message ? err->message : "discovery failed")));
  // A time-out comes back without an error, and with no streams at all.
  if (auto why = discovery_failure(info.get(), err.get(), limit))
    return std::unexpected(Error::with_context(context, Error(std::move(*why))));

  // Made from the path as the caller gave it; the canonical form serves only the URI.
  auto item = ve::core::MediaItem::create(path);
  const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
  // Without a valid duration the item keeps the value it was created with.
  if (GST_CLOCK_TIME_IS_VALID(duration)) item.duration = static_cast<double>(duration) / 1e9;

  StreamList videos(gst_discoverer_info_get_video_streams(info.get()));
  for (GList* l = videos.get(); l; l = l->next) {
    auto* v = GST_DISCOVERER_VIDEO_INFO(l->data);
    // Still pictures, such as embedded cover art, must not make a sound file look like a video.
    if (gst_discoverer_video_info_is_image(v)) {
      spdlog::info("Skipping image stream");
      continue;
    }
    ve::core::VideoStreamInfo s;
    // Counts the streams kept, not their place in the file: a video after a skipped image gets
    // index 0.
    s.index = item.video_streams.size();
    s.width = gst_discoverer_video_info_get_width(v);
    s.height = gst_discoverer_video_info_get_height(v);
    const guint num = gst_discoverer_video_info_get_framerate_num(v);
    const guint den = gst_discoverer_video_info_get_framerate_denom(v);
    // A rate of 30000/1001 gives about 29.97; a zero denominator would divide by zero, so 24
    // stands in.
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

  spdlog::info("Probed {}: duration={:.2f}s, {} video, {} audio streams", debug_quoted(item.name), item.duration,
               item.video_streams.size(), item.audio_streams.size());
  return item;
}

}  // namespace ve::codec
