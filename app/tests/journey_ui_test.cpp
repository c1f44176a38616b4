// A new user's first project, end to end, in the real editor under Xvfb: a
// fresh home, media made here with ffmpeg, the mouse and keys through xdotool,
// the sound through SDL's disk driver into a file. Each step keeps its
// screenshot (journey_NN_*.png under the build folder) and is checked on the
// files the editor writes.
#include <gtest/gtest.h>

// Before the window support: Xlib's macros would rename what these declare.
#include "ve/project/project_handle.hpp"
#include "ve/project/loro_vcs.hpp"
#include "ve/tools/executor.hpp"
#include "disk_sound_capture.hpp"
#include "editor_window_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

// The 1400 x 900 window: a 28 px top bar, the side panel the left 390 px
// above the 250 px timeline (tabs 75.6 px wide), the preview beside it.
constexpr int kTabY = 28 + 15;
int tab_x(int i) { return static_cast<int>(6 + 75.6 * i + 37.8); }
constexpr int kPanelTop = 650;
constexpr int kRulerTop = kPanelTop + 36;
constexpr int kClipLeft = 140;  // x of time 0 at 100 px/s
// Mean absolute difference (0..255 per channel) allowed between the preview
// and the source frame ffmpeg extracts. The right frame measures about 10.6:
// the two decoders convert the colours with different matrices and scale
// with different filters, which shifts the flat bars a few levels. The frame
// half a second earlier measures about 29.
constexpr double kFrameBound = 18.0;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The preview picture: the box inside the preview panel whose pixels differ
// from the panel's own fill.
Rect preview_rect(const Image& i) {
  const std::uint32_t fill = i.at(395, 100);
  Rect r;
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
  for (int x = 392; x < 1015; ++x)
    if (i.at(x, 350) != fill) (x0 < 0 ? x0 : x1) = x, x1 = x;
  for (int y = 40; y < 640; ++y)
    if (i.at(700, y) != fill) (y0 < 0 ? y0 : y1) = y, y1 = y;
  if (x0 < 0 || y0 < 0) return r;
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Mean absolute difference per channel over the preview panel.
double preview_difference(const Image& a, const Image& b) {
  double sum = 0;
  long n = 0;
  for (int y = 60; y < 620; y += 2)
    for (int x = 400; x < 1010; x += 2) {
      const std::uint32_t p = a.at(x, y), q = b.at(x, y);
      for (int s = 0; s < 24; s += 8)
        sum += std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((q >> s) & 0xFF));
      n += 3;
    }
  return n ? sum / n : 0;
}

// Mean absolute difference of the window's pixels in `r` against an RGB24 picture of r's size.
double mean_difference(const Image& i, const Rect& r, const std::vector<unsigned char>& rgb) {
  double sum = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const std::uint32_t p = i.at(r.x + x, r.y + y);
      const unsigned char* q = &rgb[(static_cast<size_t>(y) * r.w + x) * 3];
      sum += std::abs(static_cast<int>(p >> 16) - q[0]) + std::abs(static_cast<int>((p >> 8) & 0xFF) - q[1]) +
             std::abs(static_cast<int>(p & 0xFF) - q[2]);
    }
  return sum / (3.0 * r.w * r.h);
}

// The amplitude of the `hz` component of n samples (Goertzel).
double tone_level(const float* s, int n, double hz, double rate = 48000.0) {
  const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (int i = 0; i < n; ++i) {
    const double t = s[i] + c * a - b;
    b = a;
    a = t;
  }
  return 2 * std::sqrt(std::max(a * a + b * b - c * a * b, 0.0)) / n;
}

class Journey : public EditorWindow {
 protected:
  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    open_display("ve_journey_ui");
    sound_ = std::make_unique<ve::audio::testing::DiskSoundCapture>(root_ / "sound.raw");
    ASSERT_TRUE(sound_->ok());
    // Only this run's pictures: a step that failed early leaves none behind from an earlier run.
    for (const auto& e : fs::directory_iterator(shots_dir()))
      if (e.path().filename().string().rfind("journey_", 0) == 0 && e.path().extension() == ".png")
        fs::remove(e.path());
    media_ = root_ / "media";
    fs::create_directories(media_);
    // 10 s of a moving 1080p30 pattern with a 1 kHz tone from 2.0 s.
    ASSERT_TRUE(run_tool(ffmpeg_film("testsrc2=size=1920x1080:rate=30:duration=10",
                                     "aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=10",
                                     {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                     clip())));
    ASSERT_TRUE(run_tool(ffmpeg_film(
        "testsrc=size=640x360:rate=30:duration=6", "sine=frequency=660:duration=6",
        {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k", "-c:a", "libopus"}, webm())));
    // The bed is low (220 Hz) and swells, so its waveform shows; well away from the tone the onset check listens for.
    ASSERT_TRUE(
        run_tool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "aevalsrc=0.2*(1+sin(2*PI*0.5*t))*sin(2*PI*220*t):s=48000:d=20", "-ac", "2", music().string()}));
    ASSERT_TRUE(run_tool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1280x720",
                          "-frames:v", "1", still().string()}));
  }

  // The editor's logs stay beside the pictures: they say what a failed step saw.
  void TearDown() override {
    std::error_code ec;
    fs::create_directories(shots_dir() / "journey_logs", ec);
    for (const auto& e : fs::directory_iterator(root_, ec))
      if (e.path().extension() == ".stderr" || e.path().extension() == ".stdout")
        fs::copy_file(e.path(), shots_dir() / "journey_logs" / e.path().filename(),
                      fs::copy_options::overwrite_existing, ec);
    EditorWindow::TearDown();
    sound_.reset();
  }

  fs::path clip() const { return media_ / "city.mp4"; }
  fs::path webm() const { return media_ / "beach.webm"; }
  fs::path music() const { return media_ / "music.wav"; }
  fs::path still() const { return media_ / "title.png"; }
  fs::path projects() const { return home_ / "Videos" / "Projects"; }
  // What the editor's sound output wrote, across its closes and reopens and
  // the editor's runs.
  ve::audio::testing::DiskSoundCapture& sound() { return *sound_; }
  std::unique_ptr<ve::audio::testing::DiskSoundCapture> sound_;

  // The editor as a new user starts it: the test's home, the sound into a file.
  void launch(const std::string& tag) {
    WindowedEditor::launch({{"DISPLAY", display_},
                            {"SDL_AUDIODRIVER", "disk"},
                            {"SDL_DISKAUDIOFILE", sound().pipe().string()},
                            {"HOME", home_.string()},
                            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
                            {"SPDLOG_LEVEL", "info"},
                            {"NO_AT_BRIDGE", "1"},
                            {"GSETTINGS_BACKEND", "memory"}},
                           tag);
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return wait_for(done, limit);
  }
  bool logged(const std::string& line) const { return slurp(app_.err).find(line) != std::string::npos; }

  // A picture of the step once `ready` holds (up to 30 s): journey_<name>.png.
  // Without `ready`, once the window has kept still over three looks: the
  // editor has drawn what the last input started (a seek's frame, a tab's
  // list, a thumbnail) and waits for more.
  Image step(const std::string& name, const std::function<bool(const Image&)>& ready = {}) {
    if (ready) return shot("journey_" + name + ".png", ready, 600);
    std::vector<unsigned char> last;
    int same = 0;
    return shot("journey_" + name + ".png",
                [&](const Image& i) {
                  same = i.rgba == last ? same + 1 : 0;
                  last = i.rgba;
                  return same == 2;
                },
                600);
  }
  // The keys and clicks go out without waiting on the editor: the X server
  // hands them over in order, and the editor gives each press, release and
  // key of its own frame, with the pointer and the modifiers of its moment.
  // A step that depends on what an input started waits for that on screen
  // or in the files.
  void key(const std::string& k) { xdotool(display_, {"key", "--clearmodifiers", k}); }
  void chord(const std::vector<std::string>& keys) {
    for (const auto& k : keys) xdotool(display_, {"keydown", k});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) xdotool(display_, {"keyup", *it});
  }
  void type(const std::string& text) { xdotool(display_, {"type", "--delay", "40", text}); }
  void tab_click(int i) { click_at(tab_x(i), kTabY); }
  void click_at(int x, int y) { click(x, y); }

  // Ctrl+I and a path typed into the real zenity panel.
  void import_through_panel(const fs::path& file) {
    xdotool(display_, {"key", "--window", std::to_string(win_), "ctrl+i"});
    const Window panel = wait_for_file_panel(dpy_, app_.pid, false);
    ASSERT_NE(panel, 0u) << "no import panel";
    ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy_, panel, file.string(), false));
    ASSERT_TRUE(wait_until([&] { return logged("Imported: \"" + file.string() + "\""); })) << slurp(app_.err);
  }

  // The media card whose name holds `name`, searched for, dragged to (x, y).
  void place(const std::string& name, int x, int y) {
    click_at(200, 86);
    chord({"ctrl", "a"});
    key("BackSpace");
    type(name);
    step("search_" + name);
    slow_drag(70, 158, x, y);
  }

  // A drag an idle editor cannot miss: each stage gets frames of its own.
  void slow_drag(int x0, int y0, int x1, int y1) {
    drag(x0, y0, x1, y1, {.hold = 250ms, .steps = 20, .step = 40ms, .settle = 250ms, .hover_first = true});
  }

  // Ctrl+S, then the project as written.
  ve::core::Project save_and_read() {
    const fs::path file = folder_ / "project.loro";
    const auto before = fs::exists(file) ? fs::last_write_time(file) : fs::file_time_type{};
    chord({"ctrl", "s"});
    // The project is written beside and renamed into place: once the file
    // is new it is whole.
    wait_until([&] { return fs::exists(file) && fs::last_write_time(file) != before; }, 20s);
    return saved_project();
  }
  const ve::core::Sequence& sequence_of(const ve::core::Project& p) { return p.sequences.front(); }

  ve::core::Project saved_project() const {
    auto p = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
    return p ? *p : ve::core::Project{};
  }

  void close_and_wait() {
    close_window(dpy_, win_);
    dpy_ = nullptr;
    const auto status = wait_exit(app_.pid, 60s);
    ASSERT_TRUE(status.has_value()) << "the editor did not end";
    EXPECT_EQ(*status, 0) << slurp(app_.err);
    app_.pid = -1;
  }

  static ve::core::Id id_of(const ve::core::Project& p, const fs::path& file) {
    for (const auto& [key, item] : p.media_pool)
      if (item.path == file) return item.id;
    return {};
  }
  template <class Clips>
  static const auto* clip_of(const Clips& clips, const ve::core::Id& media) {
    for (const auto& c : clips)
      if (c.media_id == media) return &c;
    return static_cast<decltype(&clips.front())>(nullptr);
  }
  template <class Clips>
  static std::optional<ve::core::Id> id_or_none(const Clips& clips, const ve::core::Id& media) {
    if (const auto* c = clip_of(clips, media)) return c->id;
    return std::nullopt;
  }
  // A picture rather than a flat fill around (x, y): several strongly coloured pixels.
  static bool colourful(const Image& i, int x, int y) {
    int n = 0;
    for (int dx = -20; dx <= 20; ++dx) {
      const std::uint32_t c = i.at(x + dx, y);
      const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      n += std::max({r, g, b}) - std::min({r, g, b}) > 100;
    }
    return n > 8;
  }

  // The first channel of the captured stereo F32 sound from byte `from` on.
  static std::vector<float> left_channel(ve::audio::testing::DiskSoundCapture& sound, std::uintmax_t from) {
    const std::vector<float> both = sound.samples(from - from % 8);
    std::vector<float> out(both.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = both[2 * i];
    return out;
  }
  // Seconds to the first 10 ms window of `s` (48 kHz) for which `hit` holds.
  static std::optional<double> onset(const std::vector<float>& s, const std::function<bool(const float*, int)>& hit) {
    constexpr int kWindow = 480;
    for (std::size_t at = 0; at + kWindow <= s.size(); at += kWindow / 4)
      if (hit(&s[at], kWindow)) return static_cast<double>(at) / 48000.0;
    return std::nullopt;
  }

  // One frame of `file` at `t` seconds, scaled to w x h, as RGB24.
  std::vector<unsigned char> frame_of(const fs::path& file, double t, int w, int h) {
    const fs::path out = root_ / "frame.rgb";
    fs::remove(out);
    if (!run_tool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-ss", std::to_string(t), "-i", file.string(), "-frames:v",
                   "1", "-vf", "scale=" + std::to_string(w) + ":" + std::to_string(h), "-f", "rawvideo", "-pix_fmt",
                   "rgb24", out.string()}))
      return {};
    const std::string bytes = slurp(out);
    if (bytes.size() != static_cast<size_t>(w) * h * 3) return {};
    return {bytes.begin(), bytes.end()};
  }

  // The branch's commit messages, newest first, once its newest is `newest` (or after 10 s).
  std::vector<std::string> messages_when(const std::string& branch, const std::string& newest) {
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      got.clear();
      if (auto vcs = ve::project::VersionControl::open(folder_)) {
        if (vcs->current_branch() != branch) {
          got = {"on " + vcs->current_branch()};
        } else if (auto log = vcs->log()) {
          for (const auto& c : *log) got.push_back(c.message);
        }
      }
      if (!got.empty() && got.front() == newest) break;
      std::this_thread::sleep_for(100ms);
    }
    if (got.empty()) got.push_back("no history");
    return got;
  }

  // The white Export button of the export window.
  static std::optional<std::pair<int, int>> white_centre(const Image& img) {
    long sx = 0, sy = 0, n = 0;
    for (int y = 250; y < 650; ++y)
      for (int x = 520; x < 880; ++x)
        if (img.at(x, y) == 0xFFFFFF) sx += x, sy += y, ++n;
    if (n < 200) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(sx / n), static_cast<int>(sy / n)};
  }

  // The zenity panel the editor opened, its name field replaced by `file`, confirmed.
  void type_into_panel(const fs::path& file) {
    const Window panel = wait_for_file_panel(dpy_, app_.pid, true);
    ASSERT_NE(panel, 0u) << "no file panel";
    ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy_, panel, file.string(), true));
  }

  std::string output_of(const std::vector<std::string>& argv) {
    Child c = spawn(argv, {"PATH=/usr/bin:/bin"}, root_, "probe");
    if (!wait_exit(c.pid, 60s)) stop(c.pid);
    return slurp(c.out);
  }

  // The middle of the Versions tab's message box: a 0x202020 field in a 0x2C2C2C frame.
  static int commit_box_y(const Image& i) {
    for (int y = 90; y < 620; ++y) {
      int run = 0;
      while (i.at(150, y + run) == 0x202020u) ++run;
      if (run >= 20 && i.at(150, y - 1) == 0x2C2C2Cu) return y + run / 2;
      y += run;
    }
    return 284;
  }

  fs::path media_;
};

TEST_F(Journey, ANewUsersFirstCut) {
  folder_ = projects() / "First cut";

  // 1. The welcome screen, then "First cut" through the New Project dialog.
  launch("journey_1");
  step("01_welcome", [](const Image& i) { return i.at(200, 60) == 0xFFFFFFu; });
  click_at(140, 70);
  step("01b_new_project_dialog");
  type("First cut");
  click_at(836, 550);
  step("01c_editor", [](const Image& i) { return i.at(200, 60) != 0xFFFFFFu; });
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder_ / "project.loro"); })) << slurp(app_.err);

  // 2. The four files through the import panel.
  for (const fs::path& f : {clip(), webm(), music(), still()}) import_through_panel(f);
  Image media =
      step("02_imported", [&](const Image& i) { return i.at(194, 140) != 0x232328u && i.at(319, 140) != 0x232328u; });
  EXPECT_EQ(save_and_read().media_pool.size(), 4u);

  // After the 20 s bed the timeline fits the window (about 58.5 px/s); the
  // rows are then V2, V1 and A1 from the top.
  const double z = (1400 - 100) * 0.9 / 20.0;
  auto x = [&](double t) { return static_cast<int>(std::lround(kClipLeft + t * z)); };
  constexpr int kV2 = 748, kV1 = 812, kA1 = 864;

  // 3. Each card dragged onto the timeline: the city clip at 0 s, the beach at 10 s, the music at 0 s.
  // The pool's order is not the import order: each card is found through the tab's search.
  place("city", 140, 757);
  step("03a_one");
  place("beach", 140 + 10 * 100, 748);
  step("03b_two");
  place("music", 140, 800);
  step("03_on_timeline");
  {
    const auto placed = save_and_read();
    const auto& seq = sequence_of(placed);
    ASSERT_EQ(seq.video_clips.size(), 2u);
    ASSERT_EQ(seq.audio_clips.size(), 3u);
    const auto* city = clip_of(seq.video_clips, id_of(placed, clip()));
    const auto* beach = clip_of(seq.video_clips, id_of(placed, webm()));
    const auto* bed = clip_of(seq.audio_clips, id_of(placed, music()));
    ASSERT_TRUE(city && beach && bed);
    EXPECT_NEAR(city->timeline_start, 0.0, 0.05);
    EXPECT_NEAR(beach->timeline_start, 10.0, 0.05);
    EXPECT_NEAR(bed->timeline_start, 0.0, 0.05);
    EXPECT_FALSE(bed->waveform.empty()) << "the bed's clip carries its peaks";
  }
  // The rows: filmstrips on both video clips, the bed's waveform swelling (lighter and darker columns).
  Image rows =
      step("03_on_timeline", [&](const Image& i) { return colourful(i, x(2), kV2) && colourful(i, x(12), kV1); });
  EXPECT_TRUE(colourful(rows, x(2), kV2)) << "filmstrip of the city clip";
  EXPECT_TRUE(colourful(rows, x(12), kV1)) << "filmstrip of the beach clip";
  EXPECT_NE(rows.at(x(1.5), kA1 - 8), rows.at(x(2.5), kA1 - 8)) << "the bed's waveform";

  // 4. Edits with the mouse and keys. Blade (B) at 13 s on the beach clip, Select (V), the right piece, Backspace.
  click_at(x(18), kV2);  // an empty row: the search field lets go of the keyboard
  key("b");
  click_at(x(13), kV1);
  key("v");
  click_at(x(14.5), kV1);
  key("BackSpace");
  step("04a_split_deleted", [&](const Image& i) { return !colourful(i, x(14.5), kV1); });
  // Trim (T): the right half of the beach piece dragged 0.8 s left.
  key("t");
  slow_drag(x(12.8), kV1, x(12.0), kV1);
  key("v");
  // The beach piece moved up beside the city clip; the bed dragged 1 s right.
  slow_drag(x(11), kV1, x(11), kV2);
  slow_drag(x(5), kA1, x(6), kA1);
  step("04b_trimmed_moved");
  // The bed's volume halved in the inspector (0 to 200 %).
  click_at(x(8), kA1);
  tab_click(3);
  step("04c_bed_properties");
  slow_drag(258, 180, 204, 180);
  step("04d_bed_volume");
  {
    const auto edited = save_and_read();
    const auto& seq = sequence_of(edited);
    ASSERT_EQ(seq.video_clips.size(), 2u) << "split into two, one deleted";
    const auto* beach = clip_of(seq.video_clips, id_of(edited, webm()));
    const auto* city = clip_of(seq.video_clips, id_of(edited, clip()));
    const auto* bed = clip_of(seq.audio_clips, id_of(edited, music()));
    ASSERT_TRUE(beach && city && bed);
    EXPECT_EQ(beach->track_index, city->track_index) << "moved onto the city clip's track";
    EXPECT_NEAR(beach->timeline_start, 10.0, 0.05);
    EXPECT_NEAR(beach->timeline_duration, 2.2, 0.1) << "split at 13 s, trimmed 0.8 s";
    EXPECT_NEAR(bed->timeline_start, 1.0, 0.05);
    EXPECT_NEAR(bed->volume, 0.5, 0.1);
  }

  // The editor offers no widget that adds a text clip or a transition: the
  // assistant asks for them with tool calls. The same two calls go to the
  // saved project while the editor is closed, and it is opened again from
  // the welcome screen's recent list.
  close_and_wait();
  {
    auto p = saved_project();
    ve::tools::PlaybackState playback;
    ve::tools::ToolState state;
    ve::tools::ToolContext ctx{p, playback, state};
    ve::tools::AddTextParams text;
    text.timeline_start = 0.5;
    text.duration = 2.0;
    text.text = "Hello";
    ASSERT_TRUE(ve::tools::executor::execute_tool(ctx, {"t1", ve::tools::Tool{text}}).success);
    ve::tools::AddTransitionParams fade;
    fade.clip_id = *id_or_none(sequence_of(p).video_clips, id_of(p, clip()));
    fade.clip_type = ve::tools::ClipType::Video;
    fade.edge = ve::tools::TransitionEdge::End;
    fade.transition_type = ve::tools::ToolTransitionType::CrossDissolve;
    fade.duration = 0.5;
    const auto r = ve::tools::executor::execute_tool(ctx, {"t2", ve::tools::Tool{fade}});
    ASSERT_TRUE(r.success) << r.error.value_or("");
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));
  }
  launch("journey_2");
  step("04e_welcome_recent", [](const Image& i) { return i.at(200, 60) == 0xFFFFFFu; });
  click_at(313 + 110, 102 + 62);
  // A text row joins the top: the rows move down by its height.
  constexpr int kT = 716 + 14, kShift = 29;
  step("04f_reopened", [&](const Image& i) { return colourful(i, x(2), kV2 + kShift); });
  click_at(x(1.5), kT);
  tab_click(3);
  step("04g_text_properties");
  // The caption typed into the inspector's text box.
  click_at(194, 189);
  chord({"ctrl", "a"});
  type("First cut");
  click_at(x(18), kV1 + kShift);
  step("04h_caption");
  EXPECT_EQ(sequence_of(save_and_read()).text_clips.at(0).text, "First cut");

  // 5. From the start, Space plays for about 3.5 s and Space pauses.
  click_at(659, 668);  // "go to start"
  const Image before_play = step("05a_at_start");
  const std::uintmax_t sound_from = sound().size();
  const auto heard_tone = [](const float* s, int n) { return tone_level(s, n, 1000.0) > 0.1; };
  key("space");
  const Image playing_1 =
      step("05b_playing", [&](const Image& i) { return preview_difference(before_play, i) > 1.0; });
  const Image playing_2 =
      step("05c_playing_later", [&](const Image& i) { return preview_difference(playing_1, i) > 1.0; });
  // Played on until the output has sounded the city clip's tone (2.0 s into
  // it) for half a second.
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<float> left = left_channel(sound(), sound_from);
        const std::optional<double> tone = onset(left, heard_tone);
        return tone && static_cast<double>(left.size()) / 48000.0 > *tone + 0.5;
      },
      60s))
      << "no 1 kHz tone sounded";
  key("space");
  const Image stopped = step("05d_paused");
  EXPECT_GT(preview_difference(before_play, playing_1), 1.0) << "the preview moves while playing";
  EXPECT_GT(preview_difference(playing_1, playing_2), 1.0) << "and goes on moving";
  {
    const std::vector<float> left = left_channel(sound(), sound_from);
    const std::optional<double> first_sound = onset(left, [](const float* s, int n) {
      float m = 0;
      for (int i = 0; i < n; ++i) m = std::max(m, std::abs(s[i]));
      return m > 0.01f;
    });
    const std::optional<double> tone = onset(left, heard_tone);
    ASSERT_TRUE(first_sound.has_value()) << "the captured sound is silent";
    ASSERT_TRUE(tone.has_value()) << "no 1 kHz tone in the captured sound";
    // The bed starts the sound (at its timeline start); the tone lies 2.0 s into the city clip.
    const double bed_start =
        clip_of(sequence_of(saved_project()).audio_clips, id_of(saved_project(), music()))->timeline_start;
    EXPECT_NEAR(*tone - *first_sound, 2.0 - bed_start, 0.1) << "tone onset against the bed's";
    std::printf("tone onset %.3f s after the bed's, expected %.3f s\n", *tone - *first_sound, 2.0 - bed_start);
  }
  // Paused at a clicked time, the preview shows the source frame of that time.
  const double seek = (x(4.0) - kClipLeft) / z;
  click_at(x(4.0), kRulerTop + 14);
  // The sought frame replaces the one playback stopped on; then it stays:
  // the picture checked is the first that shows the source's frame of that
  // time and keeps still over three looks, or the last one seen.
  const Image seeking = step("05e_seeking", [&](const Image& i) { return preview_difference(i, stopped) > 1.0; });
  const Rect preview = preview_rect(seeking);
  ASSERT_GT(preview.w, 300);
  Image paused;
  {
    const auto source = frame_of(clip(), seek, preview.w, preview.h);
    ASSERT_FALSE(source.empty());
    std::vector<unsigned char> last;
    int same = 0;
    paused = step("05e_paused_at_4s", [&](const Image& i) {
      same = i.rgba == last ? same + 1 : 0;
      last = i.rgba;
      return same >= 2 && mean_difference(i, preview, source) < kFrameBound;
    });
    const double mad = mean_difference(paused, preview, source);
    std::printf("preview against the source frame at %.3f s: mean absolute difference %.2f\n", seek, mad);
    EXPECT_LT(mad, kFrameBound) << "preview against the source at " << seek;
  }

  // 6. The city clip cut at 3 s with the blade; Ctrl+Z takes the cut back, Ctrl+Shift+Z makes it again.
  // (Text clips do not move on the timeline, and the inspector's fields leave no undo step.)
  auto video_count = [&] { return sequence_of(save_and_read()).video_clips.size(); };
  key("b");
  click_at(x(3), kV2 + kShift);
  key("v");
  step("06a_cut");
  EXPECT_EQ(video_count(), 3u);
  chord({"ctrl", "z"});
  step("06b_undone");
  EXPECT_EQ(video_count(), 2u);
  chord({"ctrl", "shift", "z"});
  step("06c_redone");
  EXPECT_EQ(video_count(), 3u);

  // 7. Saved, closed, started again and reopened from the recent list.
  const ve::core::Project before_close = save_and_read();
  close_and_wait();
  const std::string view = slurp(folder_ / "editor_state.json");
  EXPECT_NE(view.find("\"zoom\": 58.5"), std::string::npos) << view;
  launch("journey_3");
  step("07a_welcome_again", [](const Image& i) { return i.at(200, 60) == 0xFFFFFFu; });
  click_at(313 + 110, 102 + 62);
  step("07b_reopened", [&](const Image& i) { return colourful(i, x(2), kV2 + kShift); });
  EXPECT_TRUE(wait_until([&] { return logged("Restored editor state: zoom=58.5, scroll=0"); })) << view;
  EXPECT_TRUE(save_and_read() == before_close) << "the reopened project differs from the saved one";

  // 8. Versions: commit, a branch, an edit there, compared with main.
  tab_click(1);
  step("08a_versions");
  click_at(150, commit_box_y(step("08a_versions")));
  type("First cut");
  chord({"ctrl", "Return"});
  step("08b_committed");
  EXPECT_EQ(messages_when("main", "First cut").front(), "First cut");
  click_at(367, 81);
  step("08c_branch_form");
  click_at(150, 120);
  type("split-city");
  click_at(190, 158);
  step("08d_branch");
  EXPECT_EQ(messages_when("split-city", "First cut").front(), "First cut");
  // On the branch: the city clip split at 5 s.
  key("b");
  click_at(x(5), kV2 + kShift);
  key("v");
  tab_click(1);
  click_at(150, commit_box_y(step("08e_branch_pending")));
  type("Split the city");
  chord({"ctrl", "Return"});
  step("08f_branch_commit");
  EXPECT_EQ(messages_when("split-city", "Split the city").front(), "Split the city");
  click_at(190, 186);  // Push: the branch asks to go into main
  step("08g_pushed");
  // "View" on the request: the branch compared with main.
  click_at(302, 129);
  step("08h_compared");
  EXPECT_TRUE(wait_until([&] { return logged("Opened PR diff: split-city \xE2\x86\x92 main"); })) << slurp(app_.err);
  key("Escape");
  click_at(50, 81);
  click_at(60, 119);
  step("08i_main");
  EXPECT_EQ(messages_when("main", "First cut").front(), "First cut");

  // 9. Export to MP4 through the export window and the real save panel.
  const fs::path film = root_ / "First cut.mp4";
  const double length = [&] {
    const auto seq = sequence_of(save_and_read());
    double end = 0;
    for (const auto& c : seq.video_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
    for (const auto& c : seq.audio_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
    for (const auto& c : seq.text_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
    return end;
  }();
  chord({"ctrl", "e"});
  const Image window = step("09a_export_window", [&](const Image& i) { return white_centre(i).has_value(); });
  const auto button = white_centre(window);
  ASSERT_TRUE(button.has_value()) << "no Export button";
  click_at(button->first, button->second);
  type_into_panel(film);
  ASSERT_TRUE(wait_until([&] { return logged("Exporting video to: " + film.string()); })) << slurp(app_.err);
  const Image progress = step("09b_progress", [&](const Image& i) { return i.at(200, 62) != 0x1A1A1Au; });
  Image later = progress;
  const bool moved = wait_until(
      [&] {
        auto g = grab(dpy_, win_, 1400, 900);
        if (g && preview_difference(*g, progress) > 0.05) later = *g;
        return later.rgba != progress.rgba || logged("Export completed successfully");
      },
      300s);
  step("09c_progress_later");
  EXPECT_TRUE(moved && later.rgba != progress.rgba) << "the progress bar did not move";
  ASSERT_TRUE(wait_until([&] { return logged("Export completed successfully"); }, 600s)) << slurp(app_.err);
  step("09d_exported");
  {
    const std::string probe =
        output_of({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration",
                   "-of", "default=noprint_wrappers=1", film.string()});
    EXPECT_NE(probe.find("width=1920"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=1080"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
    const auto at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NEAR(std::stod(probe.substr(at + 9)), length, 1.0 / 30) << probe;
    const auto exported = frame_of(film, seek, preview.w, preview.h);
    ASSERT_FALSE(exported.empty());
    const double mad = mean_difference(paused, preview, exported);
    std::printf("export against the preview at %.3f s: mean absolute difference %.2f\n", seek, mad);
    EXPECT_LT(mad, kFrameBound) << "export against the preview at " << seek;
  }
  key("Escape");

  // 10. An auto-save, a further edit, SIGKILL: the next start has the auto-saved state.
  // The beach clip dragged 1 s later, left to the periodic auto-save, then 1 s later again and killed.
  auto beach_start = [&] {
    const auto p = saved_project();
    const auto* c = clip_of(sequence_of(p).video_clips, id_of(p, webm()));
    return c ? c->timeline_start : -1.0;
  };
  slow_drag(x(11), kV2 + kShift, x(12), kV2 + kShift);
  step("10a_moved");
  // Left to the periodic auto-save (no Ctrl+S). How far the drag went is
  // the pointer's business; that it went right and was saved is the check.
  ve::core::Project autosaved;
  double autosaved_start = -1.0;
  ASSERT_TRUE(wait_until([&] {
    autosaved = saved_project();
    if (autosaved.sequences.empty()) return false;
    const auto* c = clip_of(sequence_of(autosaved).video_clips, id_of(autosaved, webm()));
    autosaved_start = c ? c->timeline_start : -1.0;
    return autosaved_start > 10.3;
  })) << "no auto-save of the move";
  slow_drag(x(12), kV2 + kShift, x(13), kV2 + kShift);
  kill(app_.pid, SIGKILL);
  wait_exit(app_.pid, 10s);
  app_.pid = -1;
  XCloseDisplay(dpy_);
  dpy_ = nullptr;
  launch("journey_4");
  step("10b_after_kill", [](const Image& i) { return i.at(200, 60) == 0xFFFFFFu; });
  click_at(313 + 110, 102 + 62);
  step("10c_reopened", [&](const Image& i) { return colourful(i, x(2), kV2 + kShift); });
  const auto reopened = save_and_read();
  const double start = beach_start();
  EXPECT_TRUE(std::abs(start - autosaved_start) < 0.01 || start > autosaved_start + 0.1)
      << "the beach clip at " << start << ", auto-saved at " << autosaved_start
      << ": more than the edit after the auto-save was lost";
  EXPECT_EQ(sequence_of(reopened).video_clips.size(), sequence_of(autosaved).video_clips.size());
  EXPECT_EQ(sequence_of(reopened).text_clips, sequence_of(autosaved).text_clips);
}

}  // namespace
