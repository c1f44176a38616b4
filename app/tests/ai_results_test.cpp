// A turn's results in the editor against the chat-completions stand-in: the
// editor action run and resumed, failures, sign-in refreshes and a project
// switch while the assistant is out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_test_support.hpp"
#include "chat_model.hpp"
#include "ve/assistant/chat_text.hpp"
#include "ve/json/codec.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

using namespace std::chrono_literals;
using assistant::testing::ChatModel;
using assistant::testing::Reply;
namespace fs = std::filesystem;

struct TurnResults : ::testing::Test {
  testing::HeadlessEditor ed{"ve_app_results"};
  ChatModel model;

  void SetUp() override {
    ed.create_without_preview_engine();
    app().editor_open = true;
    app().project.path = ed.root() / "project";
    fs::create_directories(*app().project.path);
  }
  App& app() { return *ed.app; }

  void send(const std::string& prompt) {
    app().push_pending_chat_message(prompt);
    app().pending_chat_prompt = prompt;
  }
  bool idle() const {
    const App& a = *ed.app;
    return a.brain && !a.brain_result_rx && !a.pending_editor_action && !a.video_job && !a.pending_chat_prompt;
  }
  bool frames_until_idle(std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      ed.frame();
      if (idle()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  json::Value last_sent_message(std::size_t body) {
    const auto parsed = json::parse(model.bodies().at(body)).value();
    return parsed.find("messages")->as_array().back();
  }
};

TEST_F(TurnResults, AnEditorActionRunsIsSavedAndTheTurnResumes) {
  struct Case {
    std::string action, arguments;
    bool success, saved;
  };
  const Case cases[] = {
      {"add_marker", R"({"time":1.5,"name":"Intro"})", true, true},
      {"mask_object", R"({"object":"cat"})", false, false},
      {"split_clip", R"({"clip_id":"no-such-clip","time":1.0})", false, false},
  };
  for (const auto& c : cases) {
    const fs::path saved = *app().project.path / "project.loro";
    fs::remove(saved);
    ChatModel m;
    m.script({ChatModel::calls(std::nullopt, {{c.action, c.arguments}}), ChatModel::answer("Done.")});
    app().brain = std::move(*m.brain);
    send("go");
    ASSERT_TRUE(frames_until_idle()) << c.action;

    const auto bodies = m.bodies();
    ASSERT_EQ(bodies.size(), 2u) << c.action;
    const auto tool = json::parse(bodies[1]).value().find("messages")->as_array().back();
    EXPECT_EQ(tool.find("role")->as_string(), "tool");
    EXPECT_EQ(tool.find("tool_call_id")->as_string(), "c1");
    const auto answer = json::parse(tool.find("content")->as_string()).value();
    EXPECT_EQ(answer.find("action")->as_string(), c.action);
    EXPECT_EQ(answer.find("success")->as_bool(), c.success) << c.action;
    EXPECT_EQ(fs::exists(saved), c.saved) << c.action;

    EXPECT_EQ(app().chat_turns.back().response, "Done.");
    EXPECT_EQ(app().assistant_reply_text, "Done.");
    const auto* conversation = app().chat_history.active_conversation();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->messages.back().content, "Done.");
  }
  const auto& seq = app().project.sequences[app().project.active_sequence_index];
  ASSERT_EQ(seq.markers.size(), 1u);
  EXPECT_EQ(seq.markers[0].time, 1.5);
  // The history reaches the folder too.
  const fs::path history = *app().project.path / "chat_history.json";
  for (int i = 0; i < 200 && !fs::exists(history); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(history));
}

TEST_F(TurnResults, TwoUnauthorizedRepliesBeforeTheSignInAnswersAskForOneRefresh) {
  project::AuthState auth;
  auth.access_token = "old";
  auth.refresh_token = "refresh-1";
  auth.expires_at = app().utc_now_seconds() + 3600;
  app().settings.auth = auth;
  auto [tx, rx] = base::Channel<AuthCommand>::unbounded();
  app().auth_command_tx = std::move(tx);
  model.script({Reply::json(401, R"({"error":"Unauthorized"})")});
  app().brain = std::move(*model.brain);

  const std::string expired = assistant::friendly_ai_error("401");
  for (int turn = 0; turn < 2; ++turn) {
    send("hello");
    ASSERT_TRUE(frames_until_idle());
    EXPECT_EQ(app().chat_turns.back().error, expired);
    EXPECT_FALSE(app().chat_turns.back().response);
  }
  std::vector<std::string> refreshes;
  for (;;) {
    auto got = rx.try_recv();
    auto* command = std::get_if<AuthCommand>(&got);
    if (!command) break;
    if (auto* r = std::get_if<auth_command::Refresh>(command)) refreshes.push_back(r->refresh_token);
  }
  EXPECT_EQ(refreshes, std::vector<std::string>{"refresh-1"});
  EXPECT_TRUE(app().refresh_in_flight);
  EXPECT_EQ(model.bodies().size(), 2u) << "no prompt is sent again";
  const auto& messages = app().chat_history.active_conversation()->messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back().error, expired);
}

TEST_F(TurnResults, ADroppedConnectionLeavesAWorkingAssistant) {
  model.script({Reply::dropped(), ChatModel::answer("Back again.")});
  app().brain = std::move(*model.brain);
  send("first");
  ASSERT_TRUE(frames_until_idle());
  ASSERT_TRUE(app().chat_turns.back().error);
  EXPECT_EQ(*app().chat_turns.back().error, assistant::friendly_ai_error("connection"));

  send("second");
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(app().chat_turns.back().response, "Back again.");
  EXPECT_EQ(app().chat_turns.size(), 2u);
}

TEST_F(TurnResults, AProjectOpenedMidTurnNeverGetsTheOldTurn) {
  Reply slow = ChatModel::answer("Old project's answer.");
  slow.head_delay = 400ms;
  model.script({slow, ChatModel::answer("Fresh.")});
  app().brain = std::move(*model.brain);
  send("old project");
  ed.frame();
  ASSERT_TRUE(app().brain_result_rx);

  const fs::path other = ed.root() / "other";
  fs::create_directories(other);
  ASSERT_TRUE(project::loro_serde::save_to_loro_file(core::Project::create("Other"), other / "project.loro"));
  ASSERT_TRUE(app().open_project_file(other / "project.loro"));
  ASSERT_TRUE(frames_until_idle());
  EXPECT_TRUE(app().chat_turns.empty());
  EXPECT_TRUE(app().chat_history.conversations.empty());
  EXPECT_NE(app().assistant_reply_text, "Old project's answer.");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(other / "chat_history.json"));

  // The assistant came back without the old conversation.
  send("new project");
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(app().chat_turns.back().response, "Fresh.");
  const auto body = json::parse(model.bodies().at(1)).value();
  const auto& sent = body.find("messages")->as_array();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find("role")->as_string(), "system");
  EXPECT_EQ(sent[1].find("role")->as_string(), "user");
}

TEST_F(TurnResults, AWorkerThatNeverAnswersFinishesTheEntry) {
  app().brain.reset();
  app().push_pending_chat_message("lost");
  app().brain_result_rx = base::Channel<assistant::BrainTurnResult>::unbounded().second;  // its sender is gone
  testing::LogLines logs("ve_app");
  ed.frame();
  EXPECT_FALSE(app().brain_result_rx);
  EXPECT_EQ(app().chat_turns.back().error, assistant::friendly_ai_error("worker disconnected"));
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error worker disconnected"), lines.end());
}

TEST_F(TurnResults, ATokenRefreshedDuringTheTurnReachesTheReturningAssistant) {
  Reply slow = ChatModel::answer("one");
  slow.head_delay = 300ms;
  model.script({slow, ChatModel::answer("two")});
  app().brain = std::move(*model.brain);
  auto [events_tx, events_rx] = base::Channel<auth::AuthEvent>::unbounded();
  app().auth_event_rx = std::move(events_rx);
  send("first");
  ed.frame();
  ASSERT_FALSE(app().brain);
  auth::auth_event::TokenRefreshed refreshed;
  refreshed.access_token = "jwt-NEW";
  refreshed.refresh_token = "r2";
  refreshed.expires_at = app().utc_now_seconds() + 3600;
  (void)events_tx.send(std::move(refreshed));
  ed.frame();
  EXPECT_FALSE(app().brain) << "no second assistant while the first is out";
  ASSERT_TRUE(frames_until_idle());
  send("second");
  ASSERT_TRUE(frames_until_idle());
  const auto requests = model.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer jwt-SECRET");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer jwt-NEW");
  EXPECT_EQ(app().chat_turns.size(), 2u);
}

}  // namespace
}  // namespace ve::app
