// The set-up runs once per process, so each case runs in a child process of its
// own (a threadsafe death test re-executes the binary) and reports back
// through files: what it printed and the rank the test element ended with.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "media_fixtures.hpp"
#include "ve/codec/gst_setup.hpp"

namespace {

namespace fs = std::filesystem;

// An element type that exists only to give the registry a "vtdec_hw" factory.
struct VeFakeHw {
  GstElement parent;
};
struct VeFakeHwClass {
  GstElementClass parent_class;
};
G_DEFINE_TYPE(VeFakeHw, ve_fake_hw, GST_TYPE_ELEMENT)
void ve_fake_hw_class_init(VeFakeHwClass* klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Fake hardware decoder", "Codec/Decoder/Video",
                                        "Stands in for a hardware decoder", "tests");
}
void ve_fake_hw_init(VeFakeHw*) {}

gboolean fake_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "vtdec_hw", GST_RANK_NONE, ve_fake_hw_get_type());
}

void register_fake_vtdec() {
  gst_init(nullptr, nullptr);
  gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "vefakehw", "fake hardware codecs",
                             fake_plugin_init, "1.0", "LGPL", "tests", "tests", "tests");
}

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
    static const ve::codec::test::ScratchDir made("init");
    setenv("VE_CODEC_INIT_CHILD_DIR", made.path().c_str(), 1);
    base = std::getenv("VE_CODEC_INIT_CHILD_DIR");
  }
  fs::path dir = fs::path(base) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  return dir;
}

void child_body(const fs::path& dir, const std::function<std::string()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  dup2(err, 2);
  std::string note = body();
  std::fflush(stdout);
  std::fflush(stderr);
  std::ofstream(dir / "note") << note;
  std::_Exit(0);
}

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
  EXPECT_EQ(r.err.find("VideoToolbox"), std::string::npos);
}

TEST(InitGstreamer, BoostsPresentHardwareFactoryToPrimaryPlus256) {
  auto r = run_in_child([] {
    register_fake_vtdec();
    bool ok = ve::codec::init_gstreamer(true).has_value();
    bool again = ve::codec::init_gstreamer(false).has_value();
    return std::string(ok && again ? "ok " : "failed ") + vtdec_rank();
  });
  EXPECT_EQ(r.out, "GStreamer: boosted HW elements [\"vtdec_hw\"] to PRIMARY+256\n");
  EXPECT_EQ(r.note, "ok 512");
  EXPECT_EQ(r.err.find("VideoToolbox"), std::string::npos);
}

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

}  // namespace
