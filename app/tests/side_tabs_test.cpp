// The Properties, Media and Canvas tab bodies of a headless editor, driven
// with a scripted pointer and keys; a recording preview engine shows what
// reaches the preview.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app_test_support.hpp"
#include "ui/canvas_tab.hpp"
#include "ui/clip_properties.hpp"
#include "ui/media_tab.hpp"

namespace ve::app {
namespace {

using testing::HeadlessEditor;
using testing::LogLines;

// The window and the display share this width, so the x positions below can be counted back from
// its right edge.
constexpr float kWidth = 400;

// One project with a video, an audio and a text clip, and a window that draws a single tab body.
// Tests find widgets by moving the pointer and reading what ImGui reports as hovered, then click
// there and check the clip, the save flags and the commands sent.
struct Tabs {
  HeadlessEditor ed{"ve_side_tabs"};
  App* app = nullptr;
  // Empty until record_engine() is called; until then the preview has no engine.
  std::optional<base::Receiver<codec::GesCommand>> engine_rx;
  std::string video_id, audio_id, text_id;

  Tabs() {
    app = &ed.create_without_preview_engine();
    ImGuiIO& io = ImGui::GetIO();
    // Tall enough to show the longest inspector without scrolling, as rows_at() moves the pointer
    // but never the wheel.
    io.DisplaySize = ImVec2(kWidth, 2400);
    // The numbers are slots of KeysDown picked for these tests, which press Enter as 2 and Escape
    // as 1.
    io.KeyMap[ImGuiKey_Enter] = 2;
    io.KeyMap[ImGuiKey_Escape] = 1;
    core::Project p = core::Project::create("T");
    auto& seq = p.sequences.front();
    auto v = core::VideoClip::create(core::Id::create(), 0, 0.0, 4.0);
    v.speed = 1.0;
    // Off the identity from the start: the Width field shows 960, and the reset link is visible.
    v.transform.scale_x = 0.5f;
    auto a = core::AudioClip::create(core::Id::create(), 0, 0.0, 4.0);
    auto t = core::TextClip::create(0, "Hello", 0.0, 4.0);
    video_id = v.id.str();
    audio_id = a.id.str();
    text_id = t.id.str();
    seq.video_clips = {v};
    seq.audio_clips = {a};
    seq.text_clips = {t};
    app->session.mutable_project() = p;
    app->editor_open = true;
  }

  // The accessors look the clip up again on each call, so a test sees the current model after a
  // frame has changed it.
  core::Sequence& seq() { return app->session.mutable_project().sequences.front(); }
  core::VideoClip& video() { return seq().video_clips[0]; }
  core::TextClip& text() { return seq().text_clips[0]; }

  // Gives the preview an engine that is just the sending end of a channel. Nothing runs the
  // commands; they wait in the queue until sent() reads them.
  void record_engine() {
    auto [tx, rx] = base::Channel<codec::GesCommand>::unbounded();
    app->preview.use_engine(codec::GesTimelineEngine::over_channel(std::move(tx)));
    engine_rx = std::move(rx);
  }
  // Empties the queue and names the commands it knows, oldest first. Tests also call it without
  // using the result, to drop what earlier frames sent.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (engine_rx) {
      auto m = engine_rx->try_recv();
      auto* c = std::get_if<codec::GesCommand>(&m);
      // Whatever else try_recv() returns, such as an empty queue, ends the loop.
      if (!c) break;
      if (std::holds_alternative<codec::ges_command::UpdateClipTransform>(*c))
        out.push_back("transform");
      else if (std::holds_alternative<codec::ges_command::UpdateClipFilters>(*c))
        out.push_back("filters");
      else if (std::holds_alternative<codec::ges_command::ResizeCanvas>(*c))
        out.push_back("resize");
      // A rebuild's own commands (clear, add, commit, seek) are counted by preview_rebuilds.
    }
    return out;
  }

  // Held as a function so that the fixtures below can put another tab in its place. It captures
  // `this`, so a Tabs must stay where it was built.
  std::function<void()> body = [this] { properties_tab_ui(app->session, app->preview, app->selected_clip_id); };
  // Draws the body alone, without the rest of the editor. The window sits at (0, 0) with no
  // padding, so screen and body coordinates are the same.
  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, 2400));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Begin() has read the padding by now; popping here gives the body's own child windows the
    // normal style.
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }
  void pointer(float x, float y, bool down) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    ImGui::GetIO().MouseDown[0] = down;
    frame();
  }
  // ImGui buttons fire on a release over the item that was pressed, hence three frames at one
  // place.
  void click(float x, float y) {
    pointer(x, y, false);
    pointer(x, y, true);
    pointer(x, y, false);
  }
  // Moves in four equal steps with the button down: 120 px from x 20 passes 50, 80, 110 and 140.
  void drag(float x, float y, float dx) {
    pointer(x, y, false);
    pointer(x, y, true);
    for (int i = 1; i <= 4; ++i) pointer(x + dx * i / 4, y, true);
    pointer(x + dx, y, false);
  }
  // The id of the widget under the pointer after a frame with the button up, or 0 over empty
  // space.
  ImGuiID hovered_at(float x, float y) {
    pointer(x, y, false);
    return ImGui::GetCurrentContext()->HoveredId;
  }
  // The y of each widget met going down a vertical line at x.
  std::vector<float> rows_at(float x, float from = 44, float to = 1600) {
    std::vector<float> ys;
    // 0 stands for no widget, so gaps between rows end a widget without starting another.
    ImGuiID last = 0;
    float start = 0;
    for (float y = from; y < to; y += 2) {
      const ImGuiID h = hovered_at(x, y);
      if (h != last) {
        // The middle of the samples that hit the widget. If it starts at 100 and the id changes at
        // 124, the last hit was 122 and the result 111. A widget still under the pointer at `to`
        // is not added.
        if (last) ys.push_back((start + y - 2) / 2);
        start = y;
      }
      last = h;
    }
    return ys;
  }
  // The left end of the widget under (x, y).
  float left_of(float x, float y) {
    // Walks left a pixel at a time while the id stays the same. The caller must start on a widget,
    // since empty space has an id of 0 and would be followed too.
    const ImGuiID id = hovered_at(x, y);
    float left = x;
    while (left > 0 && hovered_at(left - 1, y) == id) left -= 1;
    return left;
  }
  // Double-clicks a drag field: it turns into a text field holding its value.
  std::string open_field(float x, float y) {
    pointer(x, y, false);
    pointer(x, y, true);
    pointer(x, y, false);
    pointer(x, y, true);
    pointer(x, y, false);
    // ImGui keeps one text state for the active field, so this reads the field the double-click
    // opened. Its buffer is null while no field has been used.
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    return state.TextA.Data ? std::string(state.TextA.Data) : std::string();
  }
  // Double-click a drag field, type, and press Enter.
  void type_into(float x, float y, const std::string& typed) {
    // Opening the field selects its whole text, so the typed characters replace the old value.
    open_field(x, y);
    ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
    // The characters get a frame of their own, so they are in the field before Enter closes it.
    frame();
    ImGui::GetIO().KeysDown[2] = true;
    frame();
    ImGui::GetIO().KeysDown[2] = false;
    frame();
  }
  // Clears what earlier steps left, so that a later check speaks for the next action alone.
  void reset_flags() {
    app->session.pending_save_project = false;
    app->session.collab_dirty = false;
  }
};

// The video inspector's widgets met at the right edge, in order.
enum VideoRow {
  // These values index the result of rows_at(kRight), so they must keep the order of the controls
  // on screen. A control added in the middle needs its name at the same place here.
  Width,
  Height,
  Scale,
  PositionX,
  PositionY,
  Opacity,
  RotationPlus,
  CropLeft,
  CropRight,
  CropTop,
  CropBottom,
  SpeedPlus,
  Brightness,
  Contrast,
  Saturation,
  Hue,
  Grayscale,
  Blur,
  // Counts the names above; tests require at least this many rows before they index.
  kVideoRows
};
constexpr float kRight = kWidth - 16 - 8;       // inside every control's right end
constexpr float kTextRight = kWidth - 16 - 20;  // inside the colour field's text too

TEST(VideoInspector, PixelFieldsSetOneAxisAndTheScaleSliderBoth) {
  Tabs t;
  t.app->selected_clip_id = t.video_id;
  t.record_engine();
  const auto rows = t.rows_at(kRight);
  ASSERT_GE(rows.size(), static_cast<std::size_t>(kVideoRows)) << "every row has a control";

  EXPECT_EQ(t.open_field(kRight - 20, rows[Width]), "960") << "scale 0.5 of 1920";
  // Closing with Escape must happen before the next double-click, which would otherwise land in an
  // open text field.
  ImGui::GetIO().KeysDown[1] = true;  // Escape leaves the field unchanged
  t.frame();
  ImGui::GetIO().KeysDown[1] = false;
  // Without the wait, the next press could count as part of the earlier double-click.
  for (int i = 0; i < 30; ++i) t.frame();  // past the double-click time
  EXPECT_FLOAT_EQ(t.video().transform.scale_x, 0.5f);
  t.type_into(kRight - 20, rows[Width], "1920");
  EXPECT_FLOAT_EQ(t.video().transform.scale_x, 1.0f);
  EXPECT_FLOAT_EQ(t.video().transform.scale_y, 1.0f) << "the other axis stays";
  EXPECT_FALSE(t.sent().empty());
  EXPECT_TRUE(t.app->session.pending_save_project);

  // The Scale slider: value 2 of 0.1 … 3 on its track.
  const float left = t.left_of(kRight, rows[Scale]);
  // The usable track ends 8 px inside the slider on both sides. Value 2 lies at (2 - 0.1) / 2.9,
  // about 0.655 of it, and the tolerance below allows for whole pixels.
  const float track = kWidth - 16 - 8 - (left + 8);
  t.click(left + 8 + track * (2.0f - 0.1f) / 2.9f, rows[Scale]);
  EXPECT_NEAR(t.video().transform.scale_x, 2.0f, 0.02f);
  EXPECT_EQ(t.video().transform.scale_x, t.video().transform.scale_y);
}

TEST(VideoInspector, EachEditTellsThePreviewWhatChangedAndAsksForASave) {
  struct Case {
    VideoRow row;
    std::vector<std::string> sent;
    bool rebuilds;
  } cases[] = {
      {Contrast, {"filters"}, false}, {Opacity, {"transform"}, false}, {RotationPlus, {"transform"}, false},
      {CropLeft, {}, false},          {SpeedPlus, {}, true},
  };
  // A new editor for each case, so one edit cannot show up in the checks of the next.
  for (const auto& c : cases) {
    Tabs t;
    t.app->selected_clip_id = t.video_id;
    t.record_engine();
    const auto rows = t.rows_at(kRight);
    ASSERT_GE(rows.size(), static_cast<std::size_t>(kVideoRows));
    // Clears the queue after the scan for rows, which ran many frames.
    t.sent();
    t.reset_flags();
    // A speed change rebuilds the preview instead of sending an update, and sent() skips a
    // rebuild's commands, so the counter is what shows it.
    const auto rebuilds = t.app->preview.preview_rebuilds;
    t.click(kRight - 4, rows[c.row]);
    EXPECT_EQ(t.sent(), c.sent) << c.row;
    EXPECT_EQ(t.app->preview.preview_rebuilds > rebuilds, c.rebuilds) << c.row;
    EXPECT_TRUE(t.app->session.pending_save_project) << c.row;
    EXPECT_TRUE(t.app->session.collab_dirty) << c.row;
    t.reset_flags();
    t.frame();
    EXPECT_TRUE(t.sent().empty()) << "a frame without a change sends nothing";
    EXPECT_FALSE(t.app->session.pending_save_project);
  }
}

TEST(VideoInspector, AFrameWithBothChangesSendsTheTransformFirst) {
  Tabs t;
  t.record_engine();
  // A copy of the clip before the edit. The function compares it with the clip in the project to
  // learn which parts changed, so it must be taken first.
  const core::VideoClip before = t.video();
  // Filters are changed first here, yet the transform must be sent first: the order is fixed and
  // does not follow the edits.
  t.video().filters.contrast = 1.5f;
  t.video().transform.opacity = 0.5f;
  apply_video_inspector_edit(t.app->session, t.app->preview, t.video_id, before);
  EXPECT_EQ(t.sent(), (std::vector<std::string>{"transform", "filters"}));
}

TEST(VideoInspector, ResetTransformShowsOnlyAwayFromTheIdentity) {
  Tabs t;
  t.app->selected_clip_id = t.video_id;
  t.record_engine();
  // Searches the header from its right end and returns the first point over a widget, or nothing
  // when no link is drawn.
  auto link_at = [&] {
    for (float y = 10; y < 60; y += 2)
      for (float x = kWidth - 20; x > kWidth - 120; x -= 6)
        if (t.hovered_at(x, y)) return std::optional<ImVec2>(ImVec2(x, y));
    return std::optional<ImVec2>();
  };
  const auto link = link_at();
  ASSERT_TRUE(link) << "scale 0.5 is not the identity";
  t.sent();
  t.click(link->x, link->y);
  EXPECT_EQ(t.video().transform, core::Transform::identity());
  EXPECT_EQ(t.sent(), (std::vector<std::string>{"transform"}));
  EXPECT_FALSE(link_at()) << "gone the frame after the click";

  t.video().transform.scale_x = 1.0f + 1e-8f;
  EXPECT_FALSE(link_at()) << "within the f32 epsilon of 1";
}

TEST(VideoInspector, WithoutAnEngineTheModelChangesSilentlyAndADeadEngineIsLogged) {
  {
    Tabs t;
    t.app->selected_clip_id = t.video_id;
    LogLines log("ve_app");
    const auto rows = t.rows_at(kRight);
    ASSERT_GE(rows.size(), static_cast<std::size_t>(kVideoRows));
    t.click(kRight - 4, rows[Opacity]);
    EXPECT_LT(t.video().transform.opacity, 1.0f + 1e-6f);
    EXPECT_TRUE(t.app->session.pending_save_project);
    // Having no engine is a normal state, so no failure may be logged for it.
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("failed"), std::string::npos) << l;
  }
  {
    Tabs t;
    t.app->selected_clip_id = t.video_id;
    t.record_engine();
    const auto rows = t.rows_at(kRight);
    // Dropping the receiver closes the channel, so the next send fails while the preview still
    // holds its engine.
    t.engine_rx.reset();  // the engine thread has ended
    LogLines log("ve_app");
    t.click(kRight - 60, rows[PositionX]);
    bool logged = false;
    for (const auto& l : log.lines())
      logged |= l.starts_with("warning update_clip_transform(" + t.video_id + ") failed: ");
    EXPECT_TRUE(logged);
  }
}

TEST(Inspectors, EmptyStatesAndAudioEdits) {
  Tabs t;
  t.frame();  // nothing selected: nothing to hover
  EXPECT_TRUE(t.rows_at(kRight, 0, 300).empty());
  // An id that matches no clip shows the same empty inspector as no selection.
  t.app->selected_clip_id = "gone";
  EXPECT_TRUE(t.rows_at(kRight, 0, 300).empty());

  t.app->selected_clip_id = t.audio_id;
  const auto rows = t.rows_at(kRight);
  ASSERT_GE(rows.size(), 5u) << "volume, pan, mute, fade in +, fade out +";
  t.click(kRight - 4, rows[2]);
  EXPECT_TRUE(t.seq().audio_clips[0].is_muted);
  EXPECT_TRUE(t.app->session.pending_save_project) << "audio edits are saved too";
  t.reset_flags();
  // The fade starts at 0 and one press of "+" adds 0.25.
  t.click(kRight - 4, rows[3]);
  EXPECT_DOUBLE_EQ(t.seq().audio_clips[0].fade_in, 0.25);
  EXPECT_TRUE(t.app->session.collab_dirty);
}

// The text inspector's widgets at the right edge: caption, size +, colour
// field, italic, "Right", "Bottom", X, Y, opacity, background, [fill], outline,
// [stroke, width], shadow.
TEST(TextInspector, ResetAlignmentAndEffects) {
  Tabs t;
  t.app->selected_clip_id = t.text_id;
  // Looks above y 44, where rows_at() begins, so the reset link is never counted among the rows.
  auto reset_shown = [&] {
    for (float y = 6; y < 44; y += 2)
      for (float x = kWidth - 20; x > kWidth - 60; x -= 4)
        if (t.hovered_at(x, y)) return true;
    return false;
  };
  EXPECT_FALSE(reset_shown()) << "the default style";
  // The style is compared as text, so "#ffffff" differs from the default although it is the same
  // colour.
  t.text().color = "#ffffff";
  EXPECT_TRUE(reset_shown()) << "lower-case white is not the default text";
  t.text().color = "#FFFFFF";

  auto rows = t.rows_at(kTextRight);
  // With both effects off, background is row 9, outline row 10 and shadow row 11.
  ASSERT_EQ(rows.size(), 12u);
  // "Center" again: nothing changes and nothing is saved.
  const float centre_x = t.left_of(kTextRight, rows[4]) - 30;
  t.reset_flags();
  // The point 30 px left of "Right" is on its neighbour "Center", which is already chosen.
  t.click(centre_x, rows[4]);
  EXPECT_EQ(t.text().align, core::TextAlign::Center);
  EXPECT_FALSE(t.app->session.pending_save_project);

  t.click(kRight - 4, rows[9]);  // Background on
  EXPECT_EQ(t.text().background_color, std::optional<std::string>("#000000B3"));
  EXPECT_TRUE(t.app->session.pending_save_project);
  rows = t.rows_at(kTextRight);
  ASSERT_EQ(rows.size(), 13u) << "the Fill row follows";

  // The Fill row has moved the outline from 10 to 11. Stroke and Width open below it, so it stays
  // at 11 when switched on and off.
  t.click(kRight - 4, rows[11]);  // Outline on
  EXPECT_EQ(t.text().stroke_color, std::optional<std::string>("#000000"));
  EXPECT_FLOAT_EQ(t.text().stroke_width, 2.0f);
  rows = t.rows_at(kTextRight);
  ASSERT_EQ(rows.size(), 15u) << "Stroke and Width follow";
  t.click(kRight - 4, rows[11]);  // off again
  EXPECT_FLOAT_EQ(t.text().stroke_width, 0.0f);
  EXPECT_EQ(t.text().stroke_color, std::optional<std::string>("#000000")) << "the colour is kept";
  EXPECT_EQ(t.rows_at(kTextRight).size(), 13u);

  // A colour already set survives switching the outline on: black is filled in when there is none,
  // while the width returns to 2.
  t.text().stroke_color = "#FF0000";
  t.click(kRight - 4, rows[11]);
  EXPECT_EQ(t.text().stroke_color, std::optional<std::string>("#FF0000"));
  EXPECT_FLOAT_EQ(t.text().stroke_width, 2.0f);

  t.click(kRight - 4, rows[9]);  // Background off
  // Background off removes its colour, unlike the outline, which is off when its width is 0 and
  // keeps its colour.
  EXPECT_FALSE(t.text().background_color);
}

TEST(TextInspector, TypingInTheCaptionAsksForASave) {
  Tabs t;
  t.app->selected_clip_id = t.text_id;
  const auto rows = t.rows_at(kTextRight);
  ASSERT_FALSE(rows.empty());
  t.click(40, rows[0]);
  // Reset after the click that focuses the caption, so the flags below come from the typed
  // character.
  t.reset_flags();
  ImGui::GetIO().AddInputCharactersUTF8("!");
  t.frame();
  EXPECT_NE(t.text().text.find('!'), std::string::npos);
  EXPECT_TRUE(t.app->session.pending_save_project);
  EXPECT_TRUE(t.app->session.collab_dirty);
}

// Puts the media tab in place of the inspector. `request` and `search` belong to the test: the tab
// writes a request and nothing here takes it, so a test resets it between actions.
struct MediaTab : Tabs {
  std::optional<MediaPoolRequest> request;
  std::string search;
  float width = kWidth;
  MediaTab() {
    body = [this] {
      // A child window of fixed height, so a large pool has to scroll within it; `width` lets a
      // test make the panel narrower than the window.
      ImGui::BeginChild("media", ImVec2(width, 600));
      media_tab_ui(request, search, app->session.project().media_pool, app->media.media_thumbnails, app->textures());
      ImGui::EndChild();
    };
  }
  // Adds a five-second item with one video stream to the pool and returns its id. The path is just
  // a name; no such file is made.
  std::string add(const std::string& name) {
    core::MediaItem item = core::MediaItem::create("/media/" + name);
    item.name = name;
    item.duration = 5;
    item.video_streams.push_back({});
    return app->session.mutable_project().add_media(item).str();
  }
};

// The header is 48 high (10 + 28 + 10); the grid starts 10 below it.
constexpr float kFirstCardY = 48 + 10 + 20;

TEST(MediaTab, ImportButtonsCardsClicksAndDrags) {
  MediaTab m;
  m.search = "nothing matches";
  const auto rows = m.rows_at(kWidth / 2, 50, 400);
  ASSERT_FALSE(rows.empty()) << "the empty state's button shows even with a search text";
  // The lowest widget of the empty state is its import button.
  m.click(kWidth / 2, rows.back());
  ASSERT_TRUE(m.request);
  EXPECT_EQ(*m.request, MediaPoolRequest{MediaPoolRequest::OpenDialog{}});
  m.request.reset();
  m.click(kWidth - 12 - 9, 24);  // the header's plus
  EXPECT_EQ(m.request, std::optional<MediaPoolRequest>(MediaPoolRequest{MediaPoolRequest::OpenDialog{}}));

  const std::string id = m.add("beach.mp4");
  // The search ignores case: "BEACH" finds beach.mp4.
  m.search = "BEACH";
  m.request.reset();
  m.drag(20, kFirstCardY, 120);
  EXPECT_FALSE(m.request) << "a drag is no click";
  m.click(20, kFirstCardY);
  EXPECT_EQ(m.request, std::optional<MediaPoolRequest>(MediaPoolRequest{MediaPoolRequest::Place{id}}));
  m.search = "forest";
  m.request.reset();
  m.click(20, kFirstCardY);
  EXPECT_FALSE(m.request) << "no card matches";
}

TEST(MediaTab, ANarrowPanelDrawsZeroWidthCards) {
  MediaTab m;
  m.add("a.mp4");
  m.width = 30;  // 30 − 2 × 10 margin leaves 10
  m.frame();
  // The test is that these frames run to their end with a card that has no width.
  m.click(12, kFirstCardY);
  SUCCEED();
}

// A big pool lays out only the rows in view, and scrolling still reaches
// (and places) the last card.
TEST(MediaTab, OnlyTheCardsInViewAreDrawnAndTheLastOneCanBeReached) {
  // Counts the vertices of all active windows after two frames, as a measure of how much was
  // drawn. The editor is built anew for each count.
  auto vertices = [](int cards) {
    MediaTab m;
    for (int i = 0; i < cards; ++i) m.add(fmt::format("clip_{:04}.mp4", i));
    m.frame();
    m.frame();
    int n = 0;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active) n += w->DrawList->VtxBuffer.Size;
    return n;
  };
  // A hundred times the cards must stay below twice the vertices, which drawing every card would
  // far exceed.
  const int few = vertices(30), many = vertices(3000);
  EXPECT_LT(many, few * 2) << "30 cards: " << few << " vertices, 3000 cards: " << many;

  MediaTab m;
  for (int i = 0; i < 600; ++i) m.add(fmt::format("clip_{:04}.mp4", i));
  for (int i = 0; i < 60; ++i) {  // wheel to the end of the grid
    ImGui::GetIO().MousePos = ImVec2(20, 300);
    // ImGui clears the wheel after each frame, so it is set again every time, with the pointer
    // over the grid that should scroll.
    ImGui::GetIO().MouseWheel = -50.0f;
    m.frame();
  }
  const auto rows = m.rows_at(20, kFirstCardY, 600);
  ASSERT_FALSE(rows.empty());
  m.click(20, rows.back());
  // The grid has three columns, so 600 cards fill 200 rows and the last begins at index 199 * 3 =
  // 597. This counts on the grid showing the pool in its own order.
  const auto last_row_first = std::next(m.app->session.project().media_pool.begin(), 597)->first;
  EXPECT_EQ(m.request, std::optional<MediaPoolRequest>(MediaPoolRequest{MediaPoolRequest::Place{last_row_first}}));
}

TEST(MediaTab, TheFramePlacesAClickedCardAtTheStart) {
  Tabs t;
  core::MediaItem item = core::MediaItem::create("/media/clip.mp4");
  item.duration = 3;
  item.video_streams.push_back({});
  const std::string id = t.app->session.mutable_project().add_media(item).str();
  // Sets the request a card click would leave, then runs a frame of the whole editor, which is
  // what carries it out.
  t.app->media.media_pool_request = MediaPoolRequest{MediaPoolRequest::Place{id}};
  t.ed.frame();
  ASSERT_EQ(t.seq().video_clips.size(), 2u);
  // The clip starts at 0 even though the first one already covers 0 to 4.
  EXPECT_DOUBLE_EQ(t.seq().video_clips.back().timeline_start, 0.0);
}

// The whole frame: the preview panel sits between the side panel (390) and
// the chat (380) of the 1400 x 900 screen, above the 250 px timeline.
TEST(PreviewPanel, ABodyDragMovesTheSelectedClipAndTellsThePreview) {
  Tabs t;
  ImGui::GetIO().DisplaySize = ImVec2(1400, 900);
  t.record_engine();
  t.video().transform.scale_x = 1.0f;
  t.app->selected_clip_id = t.video_id;
  t.ed.frame();
  t.sent();
  // Like pointer(), but it draws the whole editor, as the preview panel is not part of the
  // fixture's window.
  auto at = [&](float x, float y, bool down) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    ImGui::GetIO().MouseDown[0] = down;
    t.ed.frame();
  };
  // A clip at scale 1 fills the 602-wide canvas; 60.2 px is a tenth of it.
  at(705, 340, false);
  at(705, 340, true);
  at(735.1f, 340, true);
  at(765.2f, 340, true);
  at(765.2f, 340, false);
  // Positions count half the canvas as 1, so a tenth of the width is 0.2.
  EXPECT_NEAR(t.video().transform.position_x, 0.2f, 0.002f);
  EXPECT_NEAR(t.video().transform.position_y, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(t.video().transform.scale_x, 1.0f);
  // The press and the release do not move the pointer and send nothing.
  EXPECT_EQ(t.sent(), (std::vector<std::string>{"transform", "transform"})) << "one command per moved frame";
  EXPECT_TRUE(t.app->session.collab_dirty);
  EXPECT_TRUE(t.app->session.undo_system.undo_stack.empty()) << "canvas edits take no undo snapshot";

  // A text clip is moved by dragging its box; its position stops at the edge.
  t.app->selected_clip_id = t.text_id;
  t.ed.frame();
  at(705, 340, false);
  at(705, 340, true);
  // Far off the screen, so the position has to be clamped.
  at(2000, 340, true);
  at(2000, 340, false);
  EXPECT_EQ(t.text().position_x, 1.0f);
  EXPECT_TRUE(t.sent().empty()) << "a text clip sends nothing to the preview";

  // The canvas label above the canvas opens the Canvas tab.
  t.app->side_panel_tab = 0;
  at(420, 34, false);
  at(420, 34, true);
  at(420, 34, false);
  EXPECT_EQ(t.app->side_panel_tab, 4u);
}

struct CanvasTab : Tabs {
  CanvasTab() {
    body = [this] { canvas_tab_ui(app->session, app->preview); };
  }
};

TEST(CanvasTab, PresetsTypedSizesAndTheFrameRate) {
  CanvasTab c;
  c.record_engine();
  // A size that differs from the square preset, so picking that preset has to change something.
  c.seq().resolution = {1000, 1000};
  auto rows = c.rows_at(kRight);
  ASSERT_EQ(rows.size(), 4u) << "preset, width, height, fps +";

  c.click(kRight - 40, rows[0]);
  // One more frame lets the opened list settle at its final size before it is measured.
  c.frame();
  // The list opens below the combo: six entries, the sixth is the square.
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
  ASSERT_NE(popup, nullptr);
  // The height without the padding, shared by six entries; the click aims at the middle of the
  // lowest.
  const float entry = (popup->Size.y - 2 * ImGui::GetStyle().WindowPadding.y) / 6;
  c.click(popup->Pos.x + 40, popup->Pos.y + popup->Size.y - ImGui::GetStyle().WindowPadding.y - entry / 2);
  EXPECT_EQ(c.seq().resolution, (std::pair<std::uint32_t, std::uint32_t>{1080, 1080}));
  EXPECT_EQ(c.sent(), (std::vector<std::string>{"resize"}));
  EXPECT_TRUE(c.app->session.pending_save_project);

  // Typed sizes are clamped to 16 at the low end and 8192 at the high end, for each side on its
  // own.
  c.type_into(kRight - 20, rows[1], "5");
  EXPECT_EQ(c.seq().resolution.first, 16u);
  c.type_into(kRight - 20, rows[2], "100000");
  EXPECT_EQ(c.seq().resolution.second, 8192u);
  // Drops the resizes from the two typed sizes, so that the check after the frame rate starts
  // empty.
  c.sent();

  c.reset_flags();
  // One press adds a whole frame and keeps the fraction: 29.97 becomes 30.97.
  c.seq().frame_rate = 29.97;
  c.click(kRight - 4, rows[3]);
  EXPECT_NEAR(c.seq().frame_rate, 30.97, 1e-4);
  EXPECT_TRUE(c.sent().empty()) << "a frame rate alone does not resize the preview";
  EXPECT_TRUE(c.app->session.pending_save_project);
  EXPECT_TRUE(c.app->session.collab_dirty);
}

}  // namespace
}  // namespace ve::app
