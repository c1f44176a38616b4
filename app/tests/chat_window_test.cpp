// The chat panel in the real editor under Xvfb, tried as a new user would:
// signed out, then signed in (tokens in a private keyring) against a scripted
// chat-model stand-in on 127.0.0.1; typed and clicked through xdotool and
// checked on screenshots, the stand-in's requests and the files written.
#include <gtest/gtest.h>

#include "chat_model.hpp"
#include "ve/assistant/chat_history.hpp"
#include "test_server.hpp"
#include "ve/project/project_handle.hpp"
#include "editor_window_support.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;
using ve::assistant::testing::ChatModel;
using ve::assistant::testing::Reply;
using ve::assistant::testing::TestServer;

// The chat panel is the right 380 px of the 1400 x 900 window.
constexpr int kChatLeft = 1020;
constexpr int kChatRight = 1400;
// The prompt box of the empty state, and the input frame at the bottom of a conversation.
constexpr int kEmptyBoxY = 367;
constexpr int kBottomBoxY = 615;
constexpr int kStopX = 1376;
// The header's icon buttons and the model picker's "Imagen 4" card.
constexpr int kHeaderY = 44;
constexpr int kHistoryX = 1379;
constexpr int kNewChatX = 1351;
constexpr int kModelsX = 1323;
constexpr int kImagenX = 708;
// The history popup's first row and its delete glyph.
constexpr int kFirstRowY = 142;
constexpr int kRowDeleteX = 1372;
constexpr int kImagenY = 700;

// How many pixels of a region are brighter than `level` (text, glyphs, boxes).
int bright_pixels(const Image& img, int x0, int y0, int x1, int y1, int level = 150) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, img.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.width); ++x) {
      const std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
      if (p[0] > level && p[1] > level && p[2] > level) ++n;
    }
  return n;
}

bool has_colour(const Image& img, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                int tol = 6) {
  for (int y = std::max(y0, 0); y < std::min(y1, img.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.width); ++x) {
      const std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
      if (std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol) return true;
    }
  return false;
}

class ChatWindow : public EditorWindow {
 protected:
  // Some pictures here are taken as the window stands, without anything on
  // screen to wait for: they need the typing already drawn.
  ChatWindow() { after_key_ = 150ms; }

  void SetUp() override {
    open_project_folder("ve_chat_ui");
    ve::core::Project p = ve::core::Project::create("Cut");
    p.path = folder_;
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));
    open_folder_at_start();
  }
  // The X server and the project folder the editor opens at start-up, which
  // the test then writes the project into.
  void open_project_folder(const std::string& tag) {
    open_display(tag);
    ASSERT_TRUE(ve::project::ProjectHandle::create(folder_, "Cut").has_value());
  }

  // A stored conversation `title`: the user asked `asked`, the assistant answered `answered`.
  static ve::assistant::ChatConversation exchange(const std::string& title, const std::string& asked,
                                                  const std::string& answered) {
    ve::assistant::ChatConversation c = ve::assistant::ChatConversation::create();
    c.title = title;
    ve::assistant::ChatMessage user;
    user.role = ve::assistant::ChatRole::user;
    user.content = asked;
    ve::assistant::ChatMessage reply;
    reply.role = ve::assistant::ChatRole::assistant;
    reply.content = answered;
    c.messages = {user, reply};
    return c;
  }
  // The project's chat history: `conversations`, the last one open.
  void store_chat_history(const std::vector<ve::assistant::ChatConversation>& conversations) {
    ve::assistant::ChatHistory h;
    h.conversations = conversations;
    h.active_conversation_id = conversations.back().id;
    std::ofstream(folder_ / "chat_history.json") << h.serialize().value();
  }

  void sign_in() {
    if (!std::getenv("VE_PRIVATE_KEYRING")) GTEST_SKIP() << "needs the private keyring (with_keyring.sh)";
    const fs::path config = home_ / ".config" / "quillaro";
    // An older settings file with the tokens in it: the editor moves them to the keyring.
    std::ofstream(config / "settings.json")
        << R"({"show_welcome_screen": false, "auth": {"access_token": "jwt-TEST", "refresh_token": "r-TEST",)"
        << R"( "user": {"clerk_id": "u1", "email": "ann@example.com", "name": "Ann"}, "expires_at": 4102444800}})";
  }

  void start_with_proxy() { start("chat", {{"QUILLARO_AI_PROXY_URL", server_.base_url()}}); }

  // Each line typed after Shift+Return, held as a person holds it: the editor
  // sees Shift down before Return.
  void type_on_new_lines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
      xdotool(display_, {"keydown", "shift"});
      std::this_thread::sleep_for(100ms);
      key("Return");
      xdotool(display_, {"keyup", "shift"});
      std::this_thread::sleep_for(100ms);
      type(line);
    }
  }
  std::vector<std::string> chat_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.path() == ve::assistant::testing::chat_path) out.push_back(r.body);
    return out;
  }
  std::size_t chat_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.path() == ve::assistant::testing::chat_path) ++n;
    return n;
  }
  // A press held as a hand holds it, long enough for the editor to draw frames
  // between the press and the release, where the pointer is.
  void held_click() {
    xdotool(display_, {"mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    xdotool(display_, {"mouseup", "1"});
  }
  // Clicks into the prompt box of the empty state (vertically centred in the panel).
  void focus_prompt(int y) { click(kChatLeft + 150, y); }

  TestServer server_;
};

TEST_F(ChatWindow, SignedOutTheEmptyStateAsksToSignInAndEnterSendsNothing) {
  start_with_proxy();
  const Image empty = shot("chat_signed_out_empty.png",
                           [](const Image& i) { return bright_pixels(i, kChatLeft, 60, kChatRight, 640) > 200; });
  ASSERT_GT(empty.width, 0);
  // The prompt box sits in the middle of the panel's body; its frame has the input fill.
  ASSERT_TRUE(has_colour(empty, kChatLeft, 200, kChatRight, 600, 32, 32, 32));
  const int above_question = bright_pixels(empty, kChatLeft, 70, kChatRight, 280);
  const int box_before = bright_pixels(empty, kChatLeft + 20, kEmptyBoxY - 10, kChatRight - 40, kEmptyBoxY + 10);
  focus_prompt(kEmptyBoxY);
  type("hello there");
  key("Return");
  const Image after = shot(
      "chat_signed_out_enter.png", [](const Image&) { return true; }, 10);
  EXPECT_EQ(chat_requests(), 0u);
  EXPECT_EQ(bright_pixels(after, kChatLeft, 70, kChatRight, 280), above_question) << "no entry appeared";
  EXPECT_GT(bright_pixels(after, kChatLeft + 20, kEmptyBoxY - 10, kChatRight - 40, kEmptyBoxY + 10), box_before)
      << "the typed text stays in the box";
}

TEST_F(ChatWindow, SignedInAPromptThinksAndStopCancels) {
  sign_in();
  if (IsSkipped()) return;
  Reply slow = ChatModel::answer("Too late.");
  slow.head_delay = 6000ms;
  server_.on("POST", ve::assistant::testing::chat_path, {slow, slow, slow});
  start_with_proxy();
  shot("chat_signed_in_empty.png",
       [](const Image& i) { return bright_pixels(i, kChatLeft, 60, kChatRight, 640) > 200; });
  focus_prompt(kEmptyBoxY);
  type("make a title");
  key("Return");
  const Image thinking = shot(
      "chat_thinking.png", [](const Image& i) { return has_colour(i, kChatLeft, 60, kChatRight, 300, 36, 36, 40, 1); },
      60);
  EXPECT_TRUE(has_colour(thinking, kChatLeft, 60, kChatRight, 300, 36, 36, 40, 1)) << "the prompt bubble";
  for (int i = 0; i < 60 && chat_requests() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chat_requests(), 1u) << "the prompt went to the stand-in";
  // Stop: the round button at the right end of the input frame.
  const int reply_area = bright_pixels(thinking, kChatLeft, 125, kChatRight, 200, 90);
  click(kStopX, kBottomBoxY);
  const Image cancelled = shot("chat_cancelled.png", [&](const Image& i) {
    return bright_pixels(i, kChatLeft, 125, kChatRight, 200, 90) > reply_area + 50;
  });
  // "Request cancelled" in grey, then "cancelled" in its reddish grey.
  EXPECT_TRUE(has_colour(cancelled, kChatLeft, 125, kChatRight, 200, 160, 120, 120, 12));
}

TEST_F(ChatWindow, AToolCallPutsATextClipOnTheTimelineTheAnswerIsFormattedAndTheAssistantsUndoTakesItBack) {
  sign_in();
  if (IsSkipped()) return;
  Reply asks = ChatModel::calls("", {{"add_text", R"({"text":"Hello","start":1,"duration":3})"}});
  asks.head_delay = 1500ms;
  const Reply answer = ChatModel::answer(
      "## Title added\nI put **Hello** on the timeline:\n- starts at `1 s`\n- lasts *three* seconds\n1. Play it back");
  const Reply undo = ChatModel::calls("", {{"undo", "{}"}});
  const Reply undone = ChatModel::answer("Undone.");
  server_.on("POST", ve::assistant::testing::chat_path, {asks, answer, undo, undone});
  start_with_proxy();
  shot("chat_results_start.png", [](const Image& i) { return bright_pixels(i, kChatLeft, 60, kChatRight, 640) > 200; });
  focus_prompt(kEmptyBoxY);
  type("add a title");
  key("Return");
  shot(
      "chat_results_thinking.png",
      [](const Image& i) { return has_colour(i, kChatLeft, 60, kChatRight, 300, 36, 36, 40, 1); }, 40);
  // The clip lands in the saved project, and the answer after it is drawn.
  bool added = false;
  for (int i = 0; i < 200 && !added; ++i) {
    std::this_thread::sleep_for(50ms);
    if (fs::exists(folder_ / "project.loro")) {
      auto p = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
      added = p && !p->sequences.front().text_clips.empty();
    }
  }
  ASSERT_TRUE(added) << "the text clip reached the project";
  const auto seq = saved();
  ASSERT_EQ(seq.text_clips.size(), 1u);
  EXPECT_EQ(seq.text_clips[0].text, "Hello");
  EXPECT_DOUBLE_EQ(seq.text_clips[0].timeline_start, 1.0);
  EXPECT_DOUBLE_EQ(seq.text_clips[0].timeline_duration, 3.0);
  const Image formatted = shot("chat_results_answer.png", [&](const Image& i) {
    return chat_requests() >= 2 && has_colour(i, kChatLeft, 60, kChatRight, 640, 28, 28, 32, 0);
  });
  EXPECT_TRUE(has_colour(formatted, kChatLeft, 60, kChatRight, 640, 28, 28, 32, 0)) << "the inline code's background";
  EXPECT_EQ(chat_requests(), 2u);

  click(kChatLeft + 150, kBottomBoxY);
  type("undo");
  key("Return");
  // The assistant's undo takes back its own turn on the editor's undo stack
  // and tells the model it undid one step.
  for (int i = 0; i < 200 && chat_requests() < 4; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chat_requests(), 4u) << "the undo was asked for and answered";
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(bodies[3].find(R"(\"count\":1)"), std::string::npos) << bodies[3];
  EXPECT_TRUE(saved_when([](const ve::core::Sequence& s) { return s.text_clips.empty(); }).text_clips.empty());
  shot(
      "chat_results_undone.png", [](const Image&) { return true; }, 20);
}

// The timeline of the 1400 x 900 window: the bottom 250 px, time 0 at x 140, 100 px a second.
constexpr int kTimelineTop = 650;
constexpr int kTimeZeroX = 140;
int time_x(double t) { return kTimeZeroX + static_cast<int>(std::lround(t * 100)); }
constexpr std::uint32_t kIdleClip = 0x343434;
constexpr std::uint32_t kSelectedClip = 0x545454;
constexpr std::uint32_t kIdleTextClip = 0xDB2777;

// A project with one 4 s video clip at 0 s, its media made by ffmpeg.
class ChatWindowWithClip : public ChatWindow {
 protected:
  void SetUp() override {
    ChatWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto film = cut_of_a_test_film(folder_, "320x180", false);
    ASSERT_TRUE(film);
    ve::core::Project& p = film->project;
    const auto clip = film->video_at(0.0);
    clip_id_ = clip.id.str();
    p.sequences.front().video_clips = {clip};
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));
  }

  // The row of the clip's own fill above its pictures, in the column of 2 s
  // (inside the clip at 0 s and at 1 s).
  static std::optional<int> clip_row(const Image& i) {
    for (int y = kTimelineTop + 60; y < 890; ++y)
      if (i.at(time_x(2), y) == kIdleClip || i.at(time_x(2), y) == kSelectedClip) return y;
    return std::nullopt;
  }
  // Where the clip starts on screen: 0 or 1 s (what the column of 0.5 s shows).
  static std::optional<double> clip_start(const Image& i) {
    const auto y = clip_row(i);
    if (!y) return std::nullopt;
    const std::uint32_t c = i.at(time_x(0.5), *y);
    if (c == kIdleClip || c == kSelectedClip) return 0.0;
    const std::uint32_t later = i.at(time_x(4.5), *y);
    if (later == kIdleClip || later == kSelectedClip) return 1.0;
    return std::nullopt;
  }
  // The title the assistant adds, from 5 s to 7 s, drawn in the timeline.
  static bool title_shown(const Image& i) {
    for (int y = kTimelineTop + 60; y < 890; ++y)
      if (i.at(time_x(6), y) == kIdleTextClip) return true;
    return false;
  }
  // The start of the clip in the saved project, once `done` holds for the
  // saved sequence; none when it does not within 30 s. The auto-save runs in
  // the editor's frames, which an idle editor draws only for input: the
  // pointer moves over the media panel meanwhile.
  std::optional<double> saved_start(const std::function<bool(const ve::core::Sequence&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      auto p = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
      if (p && !p->sequences.empty() && done(p->sequences.front())) {
        const auto* c = clip(p->sequences.front().video_clips, clip_id_);
        if (c) return c->timeline_start;
      }
      if (i % 5 == 0) move(200 + (i / 5) % 2 * 4, 400);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // Whether the project is saved with the clip at `start` and `titles` text clips.
  bool saved_as(double start, std::size_t titles) {
    return saved_start([&](const ve::core::Sequence& s) {
             const auto* c = clip(s.video_clips, clip_id_);
             return c && c->timeline_start == start && s.text_clips.size() == titles;
           })
        .has_value();
  }
  // Keys for the editor, not for the chat's prompt box: a click on the ruler first.
  void editor_key(const std::string& k) {
    click(time_x(9), kTimelineTop + 36 + 10);
    key(k);
  }

  std::string clip_id_;
};

TEST_F(ChatWindowWithClip, TheAssistantsTurnUndoesAndRedoesAsOneStepBesideTheUsersOwn) {
  sign_in();
  if (IsSkipped()) return;
  server_.on("POST", ve::assistant::testing::chat_path,
             {ChatModel::calls("", {{"add_text", R"({"text":"Hello","start":5,"duration":2})"}}),
              ChatModel::answer("Added a title."), ChatModel::calls("", {{"undo", "{}"}}),
              ChatModel::answer("Undid 1 step.")});
  start_with_proxy();
  const Image open = shot(
      "undo_turn_open.png", [](const Image& i) { return clip_start(i) == 0.0; }, 400);
  ASSERT_EQ(clip_start(open), 0.0) << "the clip is drawn at 0 s";
  const int body = *clip_row(open);

  // The user moves the clip 1 s right.
  drag(time_x(2), body + 10, time_x(3), body + 10);
  const Image moved = shot(
      "undo_turn_moved.png", [](const Image& i) { return clip_start(i) == 1.0; }, 400);
  EXPECT_EQ(clip_start(moved), 1.0);
  // Where the drag left it, to the frame: about 1 s.
  const std::optional<double> moved_to = saved_start([&](const ve::core::Sequence& s) {
    const auto* c = clip(s.video_clips, clip_id_);
    return c && c->timeline_start > 0.5;
  });
  ASSERT_TRUE(moved_to.has_value()) << "the move was saved";
  EXPECT_NEAR(*moved_to, 1.0, 0.05);
  const double user_start = *moved_to;

  // The assistant adds a title.
  focus_prompt(kEmptyBoxY);
  type("add a title");
  key("Return");
  EXPECT_TRUE(saved_as(user_start, 1)) << "the title was saved";
  const Image titled = shot(
      "undo_turn_titled.png", [&](const Image& i) { return title_shown(i) && chat_requests() >= 2; }, 400);
  EXPECT_TRUE(title_shown(titled));
  EXPECT_EQ(clip_start(titled), 1.0);

  // Ctrl+Z takes back the assistant's title only; again, the user's move.
  editor_key("ctrl+z");
  const Image untitled = shot(
      "undo_turn_undo_title.png", [](const Image& i) { return !title_shown(i); }, 200);
  EXPECT_FALSE(title_shown(untitled));
  EXPECT_EQ(clip_start(untitled), 1.0) << "the user's move stays";
  editor_key("ctrl+z");
  const Image unmoved = shot(
      "undo_turn_undo_move.png", [](const Image& i) { return clip_start(i) == 0.0; }, 200);
  EXPECT_EQ(clip_start(unmoved), 0.0);
  EXPECT_FALSE(title_shown(unmoved));
  // The auto-save writes the undone state like any other.
  EXPECT_TRUE(saved_as(0.0, 0));

  // Ctrl+Shift+Z twice: the move, then the title.
  editor_key("ctrl+shift+z");
  const Image removed = shot(
      "undo_turn_redo_move.png", [](const Image& i) { return clip_start(i) == 1.0; }, 200);
  EXPECT_EQ(clip_start(removed), 1.0);
  EXPECT_FALSE(title_shown(removed));
  editor_key("ctrl+shift+z");
  const Image retitled = shot(
      "undo_turn_redo_title.png", [](const Image& i) { return title_shown(i); }, 200);
  EXPECT_TRUE(title_shown(retitled));
  EXPECT_EQ(clip_start(retitled), 1.0);
  EXPECT_TRUE(saved_as(user_start, 1));

  // Asked to undo, the assistant takes back its title and counts one step.
  click(kChatLeft + 150, kBottomBoxY);
  type("undo that");
  key("Return");
  EXPECT_TRUE(saved_as(user_start, 0)) << "the assistant's undo was saved";
  for (int i = 0; i < 200 && chat_requests() < 4; ++i) std::this_thread::sleep_for(50ms);
  const auto bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(bodies[3].find(R"(\"count\":1)"), std::string::npos) << bodies[3];
  const Image told = shot(
      "undo_turn_assistant_undo.png", [](const Image& i) { return !title_shown(i); }, 200);
  EXPECT_FALSE(title_shown(told));
  EXPECT_EQ(clip_start(told), 1.0) << "the user's move stays";
}

// The error box's bottom: the lowest row of its reddish fill down the panel's
// middle column. No grey of the empty state comes near that fill, while the
// send button's anti-aliased rim passes for the error text's pink at a loose
// tolerance.
std::optional<int> error_box_bottom(const Image& img) {
  for (int y = 640; y > 60; --y)
    if (has_colour(img, kChatLeft + 100, y, kChatLeft + 101, y + 1, 41, 30, 30, 3)) return y;
  return std::nullopt;
}

TEST_F(ChatWindow, AnUnreachableServiceShowsTheErrorBoxAndRetryResends) {
  sign_in();
  if (IsSkipped()) return;
  server_.on("POST", ve::assistant::testing::chat_path,
             {Reply::json(503, R"({"error":"Service Unavailable"})"), ChatModel::answer("Back again.")});
  start_with_proxy();
  shot("chat_error_start.png", [](const Image& i) { return bright_pixels(i, kChatLeft, 60, kChatRight, 640) > 200; });
  focus_prompt(kEmptyBoxY);
  type("hello");
  key("Return");
  const Image error = shot(
      "chat_error_box.png", [](const Image& i) { return error_box_bottom(i).has_value(); }, 600);
  const std::optional<int> box_bottom = error_box_bottom(error);
  ASSERT_TRUE(box_bottom.has_value()) << "the error box";
  EXPECT_TRUE(has_colour(error, kChatLeft, 60, kChatRight, *box_bottom, 240, 190, 190, 8)) << "the error text's colour";
  // "↻ Retry this prompt" under the box: find its grey rows and click their middle.
  int retry_top = -1;
  int retry_bottom = -1;
  for (int y = *box_bottom + 1; y < *box_bottom + 40; ++y)
    if (has_colour(error, kChatLeft + 12, y, kChatLeft + 120, y + 1, 156, 163, 175, 20)) {
      if (retry_top < 0) retry_top = y;
      retry_bottom = y;
    }
  ASSERT_GT(retry_top, 0) << "the retry line under the box";
  click(kChatLeft + 50, (retry_top + retry_bottom) / 2);
  for (auto until = std::chrono::steady_clock::now() + 30s;
       chat_requests() < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chat_requests(), 2u) << "the retry resent the prompt";
  shot(
      "chat_error_retried.png", [](const Image&) { return true; }, 30);
}

TEST_F(ChatWindow, NewChatsHistoryPopupAndModelPicker) {
  sign_in();
  if (IsSkipped()) return;
  start_with_proxy();
  shot("chat_start.png", [](const Image& i) { return bright_pixels(i, kChatLeft, 60, kChatRight, 640) > 200; });
  for (int i = 0; i < 3; ++i) click(kNewChatX, kHeaderY);
  click(kHistoryX, kHeaderY);
  // The popup's fill above the empty state's prompt box, which has the same
  // fill, and its rows: the new chats are listed once each has been written,
  // which on a loaded machine can come frames after the popup.
  const Image popup = shot(
      "chat_history_popup.png",
      [](const Image& i) {
        return has_colour(i, kChatLeft, 70, kChatRight, 280, 32, 32, 32, 0) &&
               bright_pixels(i, kChatLeft + 10, 110, kChatLeft + 200, 190) > 60;
      },
      600);
  // Two rows (the active conversation is not listed), each titled "New Chat".
  const int rows = bright_pixels(popup, kChatLeft + 10, 110, kChatLeft + 200, 190);
  EXPECT_GT(rows, 60);
  type("xyz");
  const Image filtered = shot("chat_history_search.png", [&](const Image& i) {
    return bright_pixels(i, kChatLeft + 10, 110, kChatLeft + 200, 190) < rows / 2;
  });
  EXPECT_LT(bright_pixels(filtered, kChatLeft + 10, 110, kChatLeft + 200, 190), rows / 2) << "no row matches";
  for (int i = 0; i < 3; ++i) key("BackSpace");
  type("NEW");
  const Image again = shot("chat_history_search_upper.png", [&](const Image& i) {
    return bright_pixels(i, kChatLeft + 10, 110, kChatLeft + 200, 190) > rows / 2;
  });
  EXPECT_GT(bright_pixels(again, kChatLeft + 10, 110, kChatLeft + 200, 190), rows / 2) << "capitals find the title";
  // The delete glyph at the first row's right end removes that conversation; the popup stays.
  // The glyph is drawn only while its row is hovered: the click waits for it.
  // Its thin strokes, smoothed, reach about 210 of the white they are drawn in;
  // the hovered row under them is 42.
  move(kRowDeleteX, kFirstRowY);
  auto glyph_shown = [](const Image& i) {
    return has_colour(i, kRowDeleteX - 9, kFirstRowY - 9, kRowDeleteX + 9, kFirstRowY + 9, 200, 200, 200, 55);
  };
  ASSERT_TRUE(glyph_shown(shot("chat_history_row_hovered.png", glyph_shown, 600)))
      << "the delete glyph never showed on the hovered row";
  held_click();
  const Image one_left = shot(
      "chat_history_deleted.png",
      [&](const Image& i) { return bright_pixels(i, kChatLeft + 10, 110, kChatLeft + 200, 190) < rows * 3 / 4; }, 600);
  const int left = bright_pixels(one_left, kChatLeft + 10, 110, kChatLeft + 200, 190);
  EXPECT_LT(left, rows * 3 / 4) << "one row is gone";
  EXPECT_GT(left, rows / 4) << "the other stays";
  click(600, 300);  // the preview, outside the popup
  const Image closed = shot("chat_history_closed.png", [](const Image& i) {
    return !has_colour(i, kChatLeft, 70, kChatRight, 280, 32, 32, 32, 0);
  });
  EXPECT_FALSE(has_colour(closed, kChatLeft, 70, kChatRight, 280, 32, 32, 32, 0));

  // The model picker.
  const fs::path prefs = home_ / ".config" / "quillaro" / "preferences.json";
  EXPECT_FALSE(fs::exists(prefs));
  click(kModelsX, kHeaderY);
  const int side_text = bright_pixels(closed, 0, 60, 380, 640);
  const Image picker =
      shot("chat_model_picker.png", [&](const Image& i) { return bright_pixels(i, 0, 60, 380, 640) < side_text / 2; });
  EXPECT_LT(bright_pixels(picker, 0, 60, 380, 640), side_text / 2) << "the backdrop darkens the editor";
  // Written through a temporary file and a rename once the click is taken in.
  move(kImagenX, kImagenY);
  held_click();
  std::string written;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       written.find("Imagen 4") == std::string::npos && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    if (fs::exists(prefs)) written = slurp(prefs);
  }
  EXPECT_NE(written.find("\"selected_image_model\": \"Imagen 4\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"selected_video_model\": \"Veo 3.1\""), std::string::npos) << written;
  shot(
      "chat_model_picked.png", [](const Image&) { return true; }, 10);
  // The rest of the catalogue below: the speech and music cards.
  move(700, 500);
  for (int i = 0; i < 10; ++i) xdotool(display_, {"click", "5"});
  shot(
      "chat_model_picker_scrolled.png", [](const Image&) { return true; }, 10);
  key("Escape");
  const Image gone = shot("chat_model_picker_closed.png",
                          [&](const Image& i) { return bright_pixels(i, 0, 60, 380, 640) > side_text / 2; });
  EXPECT_GT(bright_pixels(gone, 0, 60, 380, 640), side_text / 2) << "Escape closed the picker";
}

TEST_F(ChatWindow, AStoredConversationShowsItsRepliesFormattedAndItsAgeGroups) {
  using ve::assistant::ChatConversation;
  const std::uint64_t now = ve::assistant::unix_now();
  ChatConversation old = ChatConversation::create();
  old.title = "Colour grade the beach shots";
  old.updated_at = now - 3 * 86400;
  ChatConversation yesterday = ChatConversation::create();
  yesterday.title = "Music for the intro";
  yesterday.updated_at = now - 90000;
  store_chat_history(
      {old, yesterday,
       exchange("Format please", "Format please",
                "# Summary\nI added a **title** at `00:01` for *three* seconds.\n- first item\n- second with `code`\n"
                "12. numbered\n> a quote\n---\n```cpp\nint x = 1;\n```\nDone.")});
  start_with_proxy();
  const Image shown = shot("chat_markdown.png",
                           [](const Image& i) { return has_colour(i, kChatLeft, 60, kChatRight, 640, 28, 28, 32, 0); });
  EXPECT_TRUE(has_colour(shown, kChatLeft, 60, kChatRight, 640, 28, 28, 32, 0)) << "the code block's fill";
  EXPECT_TRUE(has_colour(shown, kChatLeft, 60, kChatRight, 640, 185, 185, 192, 20)) << "the quote's colour";
  click(kHistoryX, kHeaderY);
  shot("chat_history_groups.png",
       [](const Image& i) { return has_colour(i, kChatLeft, 70, kChatRight, 280, 32, 32, 32, 0); });
}

// One letter of each script a user may type (Hebrew, Arabic, Hindi, Chinese,
// Japanese, Korean) and two emoji, one above U+FFFF, behind a character no
// face has: that one draws as the fallback glyph, the rest must not.
constexpr const char* kScripts = "\u0378 \u05E9 \u0628 \u0928 \u4E2D \u3042 \uD55C \u231B \U0001F914";
constexpr std::size_t kScriptGlyphs = 9;

// The ink of a line of text: pixels unlike the region's commonest colour.
struct InkBox {
  int x0, x1, y0, y1;
};
std::uint32_t commonest(const Image& img, int x0, int y0, int x1, int y1) {
  std::map<std::uint32_t, int> n;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++n[img.at(x, y)];
  return std::max_element(n.begin(), n.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}
bool is_ink(const Image& img, int x, int y, std::uint32_t bg) {
  const std::uint32_t c = img.at(x, y);
  int d = 0;
  for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((c >> s) & 0xFF) - static_cast<int>((bg >> s) & 0xFF));
  return d > 150;
}
// Each glyph's box: a run of columns with ink, cut at columns without any.
std::vector<InkBox> ink_boxes(const Image& img, int x0, int y0, int x1, int y1) {
  const std::uint32_t bg = commonest(img, x0, y0, x1, y1);
  std::vector<InkBox> boxes;
  for (int x = x0; x < x1; ++x) {
    int top = y1, bottom = y0;
    for (int y = y0; y < y1; ++y)
      if (is_ink(img, x, y, bg)) top = std::min(top, y), bottom = std::max(bottom, y + 1);
    if (top >= bottom) continue;
    if (!boxes.empty() && boxes.back().x1 == x) {
      auto& b = boxes.back();
      b.x1 = x + 1, b.y0 = std::min(b.y0, top), b.y1 = std::max(b.y1, bottom);
    } else {
      boxes.push_back({x, x + 1, top, bottom});
    }
  }
  return boxes;
}
// Whether two glyphs' ink is the same shape (at most a fifth of it differs).
bool same_glyph(const Image& img, const InkBox& a, const InkBox& b, std::uint32_t bg) {
  if (std::abs((a.x1 - a.x0) - (b.x1 - b.x0)) > 1 || std::abs((a.y1 - a.y0) - (b.y1 - b.y0)) > 1) return false;
  int differ = 0, inked = 0;
  for (int y = 0; y < std::max(a.y1 - a.y0, b.y1 - b.y0); ++y)
    for (int x = 0; x < std::max(a.x1 - a.x0, b.x1 - b.x0); ++x) {
      const bool ia = a.x0 + x < a.x1 && a.y0 + y < a.y1 && is_ink(img, a.x0 + x, a.y0 + y, bg);
      const bool ib = b.x0 + x < b.x1 && b.y0 + y < b.y1 && is_ink(img, b.x0 + x, b.y0 + y, bg);
      differ += ia != ib;
      inked += ia || ib;
    }
  return inked > 0 && differ * 5 <= inked;
}
// What a line of kScripts shows: how many glyphs, and which of them after the
// first (the fallback) look like it.
struct ScriptLine {
  std::size_t glyphs = 0;
  std::vector<std::size_t> like_fallback;
  bool emoji_in_colour = false;
};
ScriptLine read_script_line(const Image& img, int x0, int y0, int x1, int y1) {
  ScriptLine line;
  if (img.rgba.empty()) return line;
  const auto boxes = ink_boxes(img, x0, y0, x1, y1);
  const std::uint32_t bg = commonest(img, x0, y0, x1, y1);
  line.glyphs = boxes.size();
  for (std::size_t i = 1; i < boxes.size(); ++i)
    if (same_glyph(img, boxes[0], boxes[i], bg)) line.like_fallback.push_back(i);
  if (!boxes.empty()) {
    const InkBox& e = boxes.back();
    for (int y = e.y0; y < e.y1; ++y)
      for (int x = e.x0; x < e.x1; ++x) {
        const std::uint32_t c = img.at(x, y);
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (r > 180 && g > 130 && b < 90) line.emoji_in_colour = true;  // the thinking face's yellow
      }
  }
  return line;
}

// A text clip, a media item's name and an assistant's reply in every script.
class ScriptsWindow : public ChatWindow {
 protected:
  void SetUp() override {
    open_project_folder("ve_scripts_ui");
    auto film = cut_of_a_test_film(folder_, "320x180", false);
    ASSERT_TRUE(film);
    ve::core::Project& p = film->project;
    p.media_pool.at(film->media.value).name = kScripts;
    p.sequences.front().text_clips = {ve::core::TextClip::create(0, kScripts, 0.0, 10.0)};
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));

    store_chat_history({exchange("Scripts", "Say hello", kScripts)});
    open_folder_at_start();
  }
};

TEST_F(ScriptsWindow, EveryScriptAndEmojiDrawsInTheTimelineTheMediaPanelAndTheChat) {
  start_with_proxy();
  struct Surface {
    const char* name;
    int x0, y0, x1, y1;
    std::size_t glyphs;  // at least: what it shows of kScripts
  };
  // Where each surface draws its line of kScripts: the timeline's caption of
  // the text clip is cut after its first 12 bytes (the fallback and three
  // letters, then the dots of the cut), the preview, the first media card and
  // the reply show all of it.
  const Surface surfaces[] = {
      {"text clip on the timeline", kTimeZeroX + 2, kTimelineTop + 69, kTimeZeroX + 300, kTimelineTop + 90, 4},
      {"text clip in the preview", 600, 336, 800, 362, kScriptGlyphs},
      {"media name", 8, 188, 130, 204, kScriptGlyphs},
      {"chat reply", kChatLeft + 5, 132, kChatRight - 10, 152, kScriptGlyphs},
  };
  auto all_drawn = [&](const Image& i) {
    for (const auto& s : surfaces) {
      const ScriptLine line = read_script_line(i, s.x0, s.y0, s.x1, s.y1);
      if (line.glyphs < s.glyphs || !line.like_fallback.empty()) return false;
    }
    return true;
  };
  const Image shown = shot("scripts_drawn.png", all_drawn, 200);
  for (const auto& s : surfaces) {
    SCOPED_TRACE(s.name);
    const ScriptLine line = read_script_line(shown, s.x0, s.y0, s.x1, s.y1);
    EXPECT_GE(line.glyphs, s.glyphs);
    EXPECT_TRUE(line.like_fallback.empty())
        << "glyph " << (line.like_fallback.empty() ? 0 : line.like_fallback[0]) << " draws as the fallback";
    if (s.glyphs == kScriptGlyphs) EXPECT_TRUE(line.emoji_in_colour) << "the emoji above U+FFFF is in colour";
  }
}

TEST_F(ChatWindow, ShiftReturnBreaksTheLineAndTheBoxGrows) {
  start_with_proxy();
  shot("chat_box_start.png", [](const Image& i) { return bright_pixels(i, kChatLeft, 60, kChatRight, 640) > 200; });
  const Image one = shot(
      "chat_box_one_line.png", [](const Image&) { return true; }, 2);
  focus_prompt(kEmptyBoxY);
  type("one");
  type_on_new_lines({"two", "three", "four", "five"});
  const Image grown = shot(
      "chat_box_grown.png", [](const Image&) { return true; }, 10);
  // The input frame's fill reaches further down: the box grew (up to its 54-point field).
  // The input frame's height: the rows of its fill in one column.
  auto frame_height = [](const Image& img) {
    int n = 0;
    for (int y = 200; y < 640; ++y) n += has_colour(img, kChatLeft + 100, y, kChatLeft + 101, y + 1, 32, 32, 32, 0);
    return n;
  };
  const int h1 = frame_height(one), h5 = frame_height(grown);
  EXPECT_GT(h1, 20);
  EXPECT_GE(h5, h1 + 30) << "five lines grow the box";
  type_on_new_lines({"six", "seven"});
  const Image capped = shot(
      "chat_box_capped.png", [](const Image&) { return true; }, 10);
  EXPECT_EQ(frame_height(capped), h5) << "the field stops growing at its 54-point limit";
}

}  // namespace
