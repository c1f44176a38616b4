// Prompts leaving the editor for the assistant: the dispatch in the frame, the
// text the chat model receives, against the chat-completions stand-in.
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "chat_model.hpp"
#include "ve/json/codec.hpp"

namespace ve::app {
namespace {

using namespace std::chrono_literals;
using assistant::testing::ChatModel;

// Each test puts a prompt into pending_chat_prompt by hand and runs one frame. What that frame
// leaves in app().assistant is what the test judges.
struct Dispatch : ::testing::Test {
  testing::HeadlessEditor ed{"ve_app_turn"};
  void SetUp() override {
    ed.create_without_preview_engine();
    ed.app->editor_open = true;
  }
  App& app() { return *ed.app; }
};

TEST_F(Dispatch, WithoutAnAssistantThePromptIsDropped) {
  // The brain is removed explicitly, so the case holds whatever the set-up put there.
  app().assistant.brain.reset();
  app().assistant.pending_chat_prompt = "hi";
  ::testing::internal::CaptureStdout();
  ed.frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[BRAIN] Processing prompt: 'hi' brain_available=false\n");
  // The prompt is consumed even though nobody can answer it, so later frames do not log it again.
  // No receiver is left for a turn that never began.
  EXPECT_FALSE(app().assistant.pending_chat_prompt);
  EXPECT_FALSE(app().assistant.brain_result_rx);
}

TEST_F(Dispatch, ThePromptGoesOutWithTheEditorStateAndTheBrainComesBack) {
  ChatModel model;
  model.script({ChatModel::answer("Cut.")});
  model.brain->cancel_flag->store(true);  // a Stop from an earlier turn
  app().assistant.brain = std::move(*model.brain);
  // An empty plan still counts as a value in the optional, so the check below proves that the plan
  // itself was reset and not merely that it has no steps.
  app().assistant.assistant_plan = std::vector<assistant::orchestrator::PlanStep>{};
  app().assistant.pending_chat_prompt = "cut it";
  ::testing::internal::CaptureStdout();
  ed.frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[BRAIN] Processing prompt: 'cut it' brain_available=true\n");
  EXPECT_FALSE(app().assistant.brain) << "the assistant is out on the turn";
  EXPECT_FALSE(app().assistant.assistant_plan);
  ASSERT_TRUE(app().assistant.brain_result_rx);
  ASSERT_TRUE(app().assistant.brain_event_rx);
  ASSERT_TRUE(app().assistant.brain_cancel_flag);
  // The flag went in as true. If dispatch did not clear it, the new turn would start out already
  // cancelled.
  EXPECT_FALSE(app().assistant.brain_cancel_flag->load());

  // The turn answers over a channel, so the wait is bounded at ten seconds. A timeout yields
  // another alternative of the variant, which the assertion catches before std::get.
  auto got = app().assistant.brain_result_rx->recv_timeout(10s);
  ASSERT_TRUE(std::holds_alternative<assistant::BrainTurnResult>(got));
  auto& result = std::get<assistant::BrainTurnResult>(got);
  ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
  EXPECT_EQ(result.outcome->message, "Cut.");
  // The app's own brain is empty during the turn, so the result has to carry it back for the next
  // prompt.
  EXPECT_TRUE(result.brain.has_value());

  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const auto body = json::parse(bodies[0]).value();
  const auto& messages = body.find("messages")->as_array();
  const std::string& sent = messages.back().find("content")->as_string();
  // Only the start, the join in the middle and the end are pinned, so the preference lines and the
  // rest of the editor state may change freely.
  EXPECT_TRUE(sent.starts_with("[User Preferences — use as defaults when the request is vague]\n")) << sent;
  EXPECT_NE(sent.find("\n\n[Current Editor State]\nMedia Pool: 0 items\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\n\n[User Message]\ncut it")) << sent;
}

}  // namespace
}  // namespace ve::app
