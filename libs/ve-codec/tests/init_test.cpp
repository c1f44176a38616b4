// The set-up runs once per process, so each case runs in a child process of its
// own (a threadsafe death test re-executes the binary) and reports back
// through files: what it printed and the rank the test element ended with.
#include <gst/gst.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "media_fixtures.hpp"
#include "ve/codec/decoder.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/codec/gst_setup.hpp"
#include "ve/codec/probe.hpp"
#include "ve/codec/thumbnail_session.hpp"

namespace {

namespace fs = std::filesystem;

// An element type that exists only to give the registry a "vtdec_hw" factory.
struct VeFakeHw {
  // GObject treats a pointer to this struct as a pointer to its GstElement, so the parent must
  // stay the first member.
  GstElement parent;
};
struct VeFakeHwClass {
  GstElementClass parent_class;
};
// Generates ve_fake_hw_get_type and declares the class and instance init functions, so the two
// definitions below must keep these exact names.
G_DEFINE_TYPE(VeFakeHw, ve_fake_hw, GST_TYPE_ELEMENT)
void ve_fake_hw_class_init(VeFakeHwClass* klass) {
  // gst_element_register refuses a class without a long name, classification, description and
  // author, so even an element with no behaviour needs them.
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Fake hardware decoder", "Codec/Decoder/Video",
                                        "Stands in for a hardware decoder", "tests");
}
void ve_fake_hw_init(VeFakeHw*) {}

// The factory starts at rank 0 (GST_RANK_NONE), so a boost shows up as a change from 0.
gboolean fake_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "vtdec_hw", GST_RANK_NONE, ve_fake_hw_get_type());
}

// Has to run before init_gstreamer in the child, so that the set-up finds the factory in the
// registry. gst_init comes first because a static plugin can only be registered with an
// initialised library.
void register_fake_vtdec() {
  gst_init(nullptr, nullptr);
  gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "vefakehw", "fake hardware codecs", fake_plugin_init,
                             "1.0", "LGPL", "tests", "tests", "tests");
}

// Gives the rank as text for a case's note, or "absent" when there is no such factory. The lookup
// returns a reference, dropped once the rank is copied.
std::string vtdec_rank() {
  GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), "vtdec_hw");
  if (!f) return "absent";
  std::string r = std::to_string(gst_plugin_feature_get_rank(f));
  gst_object_unref(f);
  return r;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ChildOutput {
  std::string out, err, note;
};

// The folder is picked by the parent and inherited through the environment, so
// the re-executed child writes where the parent reads.
fs::path child_folder() {
  const char* base = std::getenv("VE_CODEC_INIT_CHILD_DIR");
  if (!base) {
    // Reached only while the variable is unset. The static keeps the folder until the parent
    // exits, and the child finds the variable already set.
    static const ve::codec::test::ScratchDir made("init");
    setenv("VE_CODEC_INIT_CHILD_DIR", made.path().c_str(), 1);
    base = std::getenv("VE_CODEC_INIT_CHILD_DIR");
  }
  // The child re-runs the same test, so the test's name leads both processes to the same
  // subfolder. Several children of one test share it.
  fs::path dir = fs::path(base) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  return dir;
}

void child_body(const fs::path& dir, const std::function<std::string()>& body) {
  // Text buffered before the switch would otherwise be flushed into the capture files and upset
  // the exact comparisons of the output.
  std::fflush(stdout);
  std::fflush(stderr);
  int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  dup2(err, 2);
  std::string note = body();
  // _Exit does not flush stdio, so text still in the buffers would be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  // The temporary stream closes at the end of this statement, so the note is written out before
  // _Exit skips destructors.
  std::ofstream(dir / "note") << note;
  std::_Exit(0);
}

// The folder is chosen before EXPECT_EXIT because the child takes over the environment when it
// starts. In the child, EXPECT_EXIT runs child_body and goes no further; the parent waits for exit
// code 0 and then reads the files. The empty pattern accepts any stderr.
ChildOutput run_in_child(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = child_folder();
  EXPECT_EXIT(child_body(dir, body), ::testing::ExitedWithCode(0), "");
  return {slurp(dir / "out"), slurp(dir / "err"), slurp(dir / "note")};
}

const std::string kNoHwLine =
    "GStreamer: no VideoToolbox elements found \u2014 using software decode (install gst-plugins-bad with "
    "applemedia for HW accel)\n";

TEST(InitGstreamer, HardwareAccelerationOffPrintsOneLineAndLeavesRanks) {
  auto r = run_in_child([] {
    register_fake_vtdec();
    bool ok = ve::codec::init_gstreamer(false).has_value();
    bool again = ve::codec::init_gstreamer(true).has_value();  // gate closed: no boost, no output
    return std::string(ok && again ? "ok " : "failed ") + vtdec_rank();
  });
  EXPECT_EQ(r.out, "GStreamer: HW accel disabled in user settings \u2014 using default ranks\n");
  EXPECT_EQ(r.note, "ok 0");
  // The missing-hardware warning contains this word, so finding none shows that it was not
  // printed.
  EXPECT_EQ(r.err.find("VideoToolbox"), std::string::npos);
}

TEST(InitGstreamer, BoostsPresentHardwareFactoryToPrimaryPlus256) {
  auto r = run_in_child([] {
    register_fake_vtdec();
    bool ok = ve::codec::init_gstreamer(true).has_value();
    // If the set-up ran again, this opposite setting would add the "disabled" line to the output,
    // which the exact comparison below would catch.
    bool again = ve::codec::init_gstreamer(false).has_value();
    return std::string(ok && again ? "ok " : "failed ") + vtdec_rank();
  });
  EXPECT_EQ(r.out, "GStreamer: boosted HW elements [\"vtdec_hw\"] to PRIMARY+256\n");
  // GST_RANK_PRIMARY is 256, so PRIMARY+256 reads back as 512.
  EXPECT_EQ(r.note, "ok 512");
  EXPECT_EQ(r.err.find("VideoToolbox"), std::string::npos);
}

// No fake factory is registered here, and the note must end in "absent", so this holds only where
// GStreamer brings no vtdec_hw of its own.
TEST(InitGstreamer, WithoutHardwareFactoriesWarnsOnStderrAndSucceeds) {
  auto r = run_in_child([] {
    bool ok = ve::codec::init_gstreamer(true).has_value();
    bool again = ve::codec::init_gstreamer(true).has_value();
    return std::string(ok && again ? "ok " : "failed ") + vtdec_rank();
  });
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(kNoHwLine), std::string::npos) << r.err;
  // Printed by the first call only.
  EXPECT_EQ(r.err.find(kNoHwLine), r.err.rfind(kNoHwLine));
  EXPECT_EQ(r.note, "ok absent");
}

// The plugins this process has loaded, by name.
std::set<std::string> loaded_plugins() {
  std::set<std::string> names;
  // The registry also lists plugins it knows about but has not loaded, hence the check on each.
  // Names are copied before the list's references go.
  GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
  for (GList* p = plugins; p; p = p->next)
    if (gst_plugin_is_loaded(GST_PLUGIN(p->data))) names.insert(gst_plugin_get_name(GST_PLUGIN(p->data)));
  gst_plugin_list_free(plugins);
  return names;
}

// Turns a result into a note: empty on success, the error's chain on failure.
template <class T>
std::string failure_of(const std::expected<T, ve::codec::Error>& r) {
  return r ? std::string() : r.error().chain();
}

// Checks every 10 ms for up to 30 seconds. The last call to done() counts a condition that came
// true during the final sleep; false means time ran out.
bool wait_for(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// The registry loads behind the window at a lowered priority; the plugins
// and GES, which the preview waits for, and the pipelines' streaming threads,
// which GLib makes for every later pipeline, keep the editor's own.
TEST(InitGstreamer, TheLoweredSetUpLeavesTheStreamingThreadsAtTheCallersPriority) {
  auto r = run_in_child([] {
    // Nice values run from -20 to 19, so -100 cannot match the caller's if the callback never
    // stored one.
    static std::atomic<int> setup_nice{-100};
    ve::codec::start_gstreamer_setup(false, [](const std::expected<void, std::string>&) {
      errno = 0;
      // On Linux an id of 0 means the calling thread, so this records the priority the callback
      // runs at.
      setup_nice = getpriority(PRIO_PROCESS, 0);
    });
    if (!ve::codec::wait_for_gstreamer_setup()) return std::string("set-up failed");
    // A queue pushes buffers out of its src pad from a thread of its own, so a probe on that pad
    // runs on a streaming thread.
    GstElement* pipeline = gst_parse_launch("fakesrc num-buffers=3 ! queue name=q ! fakesink", nullptr);
    if (!pipeline) return std::string("no pipeline");
    // Static because the probe has to convert to a plain C function pointer, which a capturing
    // lambda cannot do.
    static std::atomic<int> streaming_nice{-100};
    GstElement* q = gst_bin_get_by_name(GST_BIN(pipeline), "q");
    GstPad* src = gst_element_get_static_pad(q, "src");
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer) {
          errno = 0;
          streaming_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
          return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(src);
    gst_object_unref(q);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (end) gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    const int caller = getpriority(PRIO_PROCESS, 0);
    return caller == streaming_nice.load() && caller == setup_nice.load()
               ? std::string("same")
               : fmt::format("caller {}, set-up {}, streaming thread {}", caller, setup_nice.load(),
                             streaming_nice.load());
  });
  EXPECT_EQ(r.note, "same");
}

// The preview and the media workers run their pipelines on several threads
// at once. A plugin loaded there for the first time can deadlock against
// another thread's load, so whatever they plug must already be loaded by the
// first set-up; each case reports the plugins its work loaded after it.
TEST(InitGstreamer, TheMediaWorkersPlugOnlyPluginsTheFirstSetUpLoaded) {
  namespace codec = ve::codec;
  // The parent makes these before it starts a child; the child runs the same lines and finds the
  // files already cached.
  const fs::path with_sound = codec::test::hd_4s_mp4();
  const fs::path webm = codec::test::vp9_opus_webm();
  const fs::path wav = codec::test::half_tone_100s_wav();
  const fs::path still = codec::test::still_png();
  struct Case {
    const char* name;
    std::function<std::string()> work;  // what failed, or nothing
  };
  const Case cases[] = {
      {"an on-demand thumbnail of a file with sound",
       [&] {
         auto session = codec::ThumbnailSession::open(with_sound, 160, 90);
         if (!session) return session.error().chain();
         return failure_of(session->frame_at(1.0));
       }},
      {"the media panel's picture of a VP9 file with Opus sound",
       [&] { return failure_of(codec::extract_single_thumbnail(webm, 160, 90, 0.5)); }},
      {"a filmstrip and a waveform",
       [&] {
         auto item = codec::probe_media_file(with_sound);
         if (!item) return item.error().chain();
         auto decoder = codec::MediaDecoder::open(with_sound, *item);
         if (!decoder) return decoder.error().chain();
         if (decoder->extract_thumbnails(3, 160, 90).empty()) return std::string("no thumbnails");
         return decoder->extract_waveform(50).peaks.empty() ? std::string("no peaks") : std::string();
       }},
      {"probing a sound file and a picture",
       [&] {
         const std::string sound = failure_of(codec::probe_media_file(wav));
         return sound.empty() ? failure_of(codec::probe_media_file(still)) : sound;
       }},
      {"a single-file player", [&] { return failure_of(codec::GstPlaybackEngine::start(with_sound)); }},
      {"the preview of a clip with sound, its colour, blur and rotation",
       [&] {
         auto engine = codec::GesTimelineEngine::create();
         if (!engine) return engine.error().chain();
         codec::GesClipSpec clip;
         clip.clip_id = "a";
         clip.path = with_sound.string();
         clip.duration = clip.source_out = 2.0;
         clip.filters.saturation = 0.5f;
         clip.filters.blur = 4.0f;
         clip.transform.rotation = 30.0f;
         if (auto added = engine->add_clip(clip); !added) return added.error().chain();
         engine->commit();
         const bool drawn = wait_for([&] { return engine->frame_buffer->len() > 0; });
         // Replacing the result destroys the engine. The wait then gives its threads up to 30
         // seconds to end before the plugin list is read again.
         engine = std::unexpected(codec::Error("done"));
         wait_for([] { return codec::GesTimelineEngine::running_engine_threads().load() == 0; });
         return drawn ? std::string() : std::string("no preview picture");
       }},
  };
  // Plugins stay loaded for the life of a process, so cases sharing one would hide each other's
  // late loads.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_in_child([&] {
      if (auto ok = ve::codec::init_gstreamer(false); !ok) return "set-up failed: " + ok.error();
      // Taken after the set-up, so only plugins loaded by the work itself count as new.
      const auto before = loaded_plugins();
      // An empty note is a pass. Work that succeeds but loads a plugin named vpx late would give "
      // vpx"; a failure's text comes before such names.
      std::string note = c.work();
      for (const auto& name : loaded_plugins())
        if (!before.contains(name)) note += " " + name;
      return note;
    });
    EXPECT_EQ(r.note, "") << r.err;
  }
}

}  // namespace
