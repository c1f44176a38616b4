// The editor as a new user plays a project in the real window: Space starts
// it, the preview texture holds the source frame for the playhead, the sound
// output gets the clip's tone, and the end rewinds and stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "play_window_support.hpp"

namespace {

using namespace std::chrono_literals;
using ve::app::testing::PlayingEditor;
using ve::app::testing::slurp;

// The source's own frame at `t`, decoded by ffmpeg, as RGBA.
std::vector<std::uint8_t> source_frame(const std::filesystem::path& file, double t, const std::filesystem::path& dir) {
  const auto out = dir / "source.rgba";
  const std::string cmd =
      fmt::format("ffmpeg -v error -y -ss {:.3f} -i '{}' -frames:v 1 -f rawvideo -pix_fmt rgba '{}'", t, file.string(),
                  out.string());
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string bytes = slurp(out);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

double mean_abs_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(a[i + c]) - int(b[i + c]));
  return sum / static_cast<double>(n);
}

TEST(PlayWindow, SpacePlaysThePictureAndTheSoundAndTheEndRewinds) {
  PlayingEditor editor("play");
  std::string error;
  ASSERT_TRUE(editor.start(error)) << error;
  auto idle = editor.report();
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->at("playing"), 0.0);

  ASSERT_TRUE(editor.key("space"));
  // A second and more into the clip, well before its end.
  auto mid = editor.report_when([](const auto& r) { return r.at("playing") == 1.0 && r.at("playhead") > 1.0; }, 90s);
  ASSERT_TRUE(mid);
  for (const auto& [k, v] : mid->values) std::printf("report %s %f\n", k.c_str(), v);
  {
    std::ofstream(std::string(VE_APP_SCREENSHOT_DIR) + "/play_texture.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(mid->rgba.data()), static_cast<std::streamsize>(mid->rgba.size()));
  }
  EXPECT_EQ(mid->at("playing"), 1.0);
  EXPECT_GT(mid->at("playhead"), 1.0) << "the playhead moved with the engine";
  // Read a moment apart on a busy machine.
  EXPECT_NEAR(mid->at("playhead"), mid->at("engine_position"), 0.5) << "the playhead follows the engine";
  EXPECT_EQ(mid->at("texture_width"), 1920.0);
  EXPECT_EQ(mid->at("texture_height"), 1080.0);
  // The picture is the engine's frame nearest the playhead, which is the top
  // clip's source frame of that time, not one a second away. How far it may
  // trail the playhead is the engine's decoding speed (the benchmark's figure).
  const double shown_at = mid->at("frame_time");
  EXPECT_LE(shown_at, mid->at("playhead") + 0.05);
  const auto right = source_frame(ve::app::testing::tone_video(), shown_at, editor.dir());
  const auto wrong = source_frame(ve::app::testing::tone_video(), std::fmod(shown_at + 1.0, 6.0), editor.dir());
  const double near = mean_abs_difference(mid->rgba, right);
  const double far = mean_abs_difference(mid->rgba, wrong);
  // A frame or two of trail under load moves the mean a little (15–16 seen);
  // the frame a second away stays several times further.
  EXPECT_LT(near, 25.0);
  EXPECT_LT(near * 3, far) << "near " << near << ", far " << far;

  // The end: back to 0 and stopped.
  auto end = editor.report_when([](const auto& r) { return r.at("playing") == 0.0; }, 90s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->at("playing"), 0.0);
  EXPECT_EQ(end->at("playhead"), 0.0);
  const std::string log = slurp(editor.app().out) + slurp(editor.app().err);
  EXPECT_NE(log.find("GES playback started at 0.00s"), std::string::npos);

  // The sound output: the 440 Hz tone from where playback started.
  const std::string raw = editor.sound().bytes();
  std::vector<float> left(raw.size() / 8);
  for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], raw.data() + i * 8, 4);
  std::size_t onset = 0;
  while (onset < left.size() && std::abs(left[onset]) < 0.05f) ++onset;
  ASSERT_LT(onset, left.size()) << "the sound file holds no tone";
  // Where the output ran dry it holds exact zeros: the tone's pitch is its
  // crossings over the time it sounded.
  std::size_t sounding = 0, crossings = 0;
  for (std::size_t i = onset; i + 1 < left.size(); ++i) {
    if (left[i] != 0.0f) ++sounding;
    if ((left[i] < 0) != (left[i + 1] < 0)) ++crossings;
  }
  const double sounded = static_cast<double>(sounding) / 48000.0;
  EXPECT_GT(sounded, 0.6 * ve::app::testing::kClipSeconds) << "the clip's tone sounded most of its length";
  EXPECT_NEAR(static_cast<double>(crossings) / 2.0 / sounded, 440.0, 10.0);
}

}  // namespace
