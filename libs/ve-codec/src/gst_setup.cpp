#include "ve/codec/gst_setup.hpp"

#include <ges/ges.h>
#include <gst/gst.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "ges_internal.hpp"
#include "gst_util.hpp"
#include "ve/base/thread.hpp"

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

// The one set-up of the process: who started it, and its outcome once it ended.
struct Setup {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool started = false;
  std::optional<std::expected<void, std::string>> outcome;
};

// Never destroyed: the set-up's thread may still be leaving it while the
// process ends.
Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

// True for the caller that gets to run the set-up.
bool claim() {
  Setup& s = setup();
  std::lock_guard lock(s.mutex);
  if (s.started) return false;
  s.started = true;
  return true;
}

void finish(std::expected<void, std::string> outcome) {
  Setup& s = setup();
  {
    std::lock_guard lock(s.mutex);
    s.outcome = std::move(outcome);
  }
  s.ended_cv.notify_all();
}

}  // namespace

std::expected<void, std::string> init_gstreamer(bool hardware_acceleration) {
  if (!claim()) {
    (void)wait_for_gstreamer_setup();
    return {};
  }
  auto outcome = first_init(hardware_acceleration);
  finish(outcome);
  return outcome;
}

void start_gstreamer_setup(bool hardware_acceleration, SetupEnded on_end) {
  if (!claim()) return;
  // GLib gives every thread of its shared pools the scheduling of the thread
  // that made the first such pool, and GStreamer's streaming threads (the
  // preview's decoders and queues) come from them. The first pool is made
  // here, at the caller's priority, so that it is not the set-up thread's.
  if (GThreadPool* first = g_thread_pool_new([](gpointer, gpointer) {}, nullptr, 1, FALSE, nullptr))
    g_thread_pool_free(first, TRUE, FALSE);
  auto body = [hardware_acceleration, on_end = std::move(on_end)] {
    // A new user's first start rebuilds the registry in a scanner process that
    // loads every plugin; it inherits the niceness of the thread that starts
    // it, and goes behind the window's first frames on a busy machine. A
    // thread cannot take a lowered priority back, so that thread is one of its
    // own: the plugins and GES then load at the editor's priority, since the
    // preview, the imports and the thumbnails wait for them (at nice 10 beside
    // a loaded machine that took half a minute).
    try {
      std::thread registry([] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        GError* raw = nullptr;
        (void)gst_init_check(nullptr, nullptr, &raw);
        detail::GErrorPtr err(raw);  // a failure is reported by the set-up's own call
      });
      registry.join();
    } catch (const std::system_error&) {
      // Without a thread of its own the registry loads at this priority.
    }
    auto outcome = first_init(hardware_acceleration);
    // Before the waiters go on: the caller hears of a failure first.
    if (on_end) on_end(outcome);
    finish(std::move(outcome));
  };
  try {
    base::spawn_named("gst-setup", body);
  } catch (const std::exception&) {
    // Without a thread the set-up runs here: slower, but never missing.
    body();
  }
}

std::expected<void, std::string> wait_for_gstreamer_setup() {
  Setup& s = setup();
  std::unique_lock lock(s.mutex);
  if (!s.started) return {};
  s.ended_cv.wait(lock, [&] { return s.outcome.has_value(); });
  return *s.outcome;
}

bool gstreamer_setup_running() {
  Setup& s = setup();
  std::lock_guard lock(s.mutex);
  return s.started && !s.outcome;
}

void release_idle_gstreamer_threads() {
  // A thread whose task ended waits half a second for another of its pool,
  // then parks among GLib's unused threads; with none allowed it ends.
  g_thread_pool_set_max_unused_threads(0);
  g_thread_pool_stop_unused_threads();
  detail::stop_discovery_threads();
}

}  // namespace ve::codec
