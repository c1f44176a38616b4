#include "ve/codec/gst_setup.hpp"

#include <ges/ges.h>
#include <gst/gst.h>

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "gst_util.hpp"

namespace ve::codec {

namespace {

constexpr const char* kHardwareFactories[] = {"vtdec_hw", "vtenc_h264_hw", "vtenc_h265_hw"};

std::expected<void, std::string> first_init(bool hardware_acceleration) {
  GError* raw = nullptr;
  if (!gst_init_check(nullptr, nullptr, &raw)) {
    detail::GErrorPtr err(raw);
    return std::unexpected(fmt::format("GStreamer init failed: {}", err ? err->message : "unknown error"));
  }
  detail::load_decoding_plugins();
  // GES loads its own plugins when it is first set up. Done later on the
  // preview engine's thread, that load can wait forever on the plugin lock
  // that the media workers' decoders hold while they plug themselves, and
  // the preview never starts; here no worker runs yet.
  if (!ges_init()) return std::unexpected(std::string("GStreamer Editing Services init failed"));

  if (!hardware_acceleration) {
    std::fputs("GStreamer: HW accel disabled in user settings \u2014 using default ranks\n", stdout);
    std::fflush(stdout);
    return {};
  }

  GstRegistry* registry = gst_registry_get();
  std::vector<std::string> boosted;
  for (const char* name : kHardwareFactories) {
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
    if (!feature) continue;
    if (GST_IS_ELEMENT_FACTORY(feature)) {
      gst_plugin_feature_set_rank(feature, GST_RANK_PRIMARY + 256);
      boosted.emplace_back(name);
    }
    gst_object_unref(feature);
  }

  if (boosted.empty()) {
    std::fputs(
        "GStreamer: no VideoToolbox elements found \u2014 using software decode "
        "(install gst-plugins-bad with applemedia for HW accel)\n",
        stderr);
    std::fflush(stderr);
  } else {
    std::string list = "[";
    for (std::size_t i = 0; i < boosted.size(); ++i) {
      if (i) list += ", ";
      list += detail::debug_quoted(boosted[i]);
    }
    list += "]";
    std::fputs(fmt::format("GStreamer: boosted HW elements {} to PRIMARY+256\n", list).c_str(), stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> init_gstreamer(bool hardware_acceleration) {
  static std::once_flag once;
  std::expected<void, std::string> result;
  std::call_once(once, [&] { result = first_init(hardware_acceleration); });
  return result;
}

void release_idle_gstreamer_threads() {
  // A thread whose task ended waits half a second for another of its pool,
  // then parks among GLib's unused threads; with none allowed it ends.
  g_thread_pool_set_max_unused_threads(0);
  g_thread_pool_stop_unused_threads();
}

}  // namespace ve::codec
