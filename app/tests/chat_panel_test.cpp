// The chat panel's rules on the App: submitting the prompt box, New chat,
// Retry and Stop, without a window.
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "chat_model.hpp"
#include "ve/assistant/chat_text.hpp"

namespace ve::app {
namespace {

using assistant::testing::ChatModel;

// Each test gets its own headless editor, sets the App's assistant and settings fields directly,
// and then calls the method under test.
struct ChatPanel : ::testing::Test {
  testing::HeadlessEditor ed{"ve_chat_panel"};
  void SetUp() override { ed.create_without_preview_engine(); }
  App& app() { return *ed.app; }
  // Puts an access token and an expiry straight into the settings in memory, without running a
  // sign-in. The other AuthState fields keep their defaults.
  void sign_in() {
    project::AuthState auth;
    auth.access_token = "jwt";
    auth.expires_at = 4102444800;
    app().settings.auth = auth;
  }
};

TEST_F(ChatPanel, SubmissionNeedsTextAndAnIdleSignedInAssistant) {
  // Each refused row has just one thing wrong, so a failure points to one condition. buffer_after
  // is compared exactly: a refused prompt keeps its white space, while a sent one empties the box.
  const struct {
    const char* name;
    bool signed_in;
    bool busy;
    const char* input;
    bool sent;
    const char* buffer_after;
  } cases[] = {
      {"signed out", false, false, "hi", false, "hi"},
      {"only white space", true, false, " \n\t ", false, " \n\t "},
      {"a turn is running", true, true, "hi", false, "hi"},
      {"sent trimmed", true, false, "  cut the intro \n", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatModel model;
    // The rows share one editor, so everything a submission reads or leaves behind is set again
    // here; otherwise an earlier row could decide a later one.
    app().assistant.brain = std::move(*model.brain);
    app().assistant.chat_turns.clear();
    app().assistant.pending_chat_prompt.reset();
    app().settings.auth.reset();
    if (c.signed_in) sign_in();
    // A turn counts as running because the flag exists, not because of its value: the busy row
    // holds false, which means not cancelled, and is still refused.
    app().assistant.brain_cancel_flag = c.busy ? std::make_shared<std::atomic<bool>>(false) : nullptr;
    app().assistant.chat_input = c.input;
    ::testing::internal::CaptureStdout();
    app().assistant.submit_chat_prompt(app().assistant_editor());
    // Capturing ends before the expectations, so gtest's own failure messages do not land in the
    // text being compared.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(app().assistant.chat_input, c.buffer_after);
    if (!c.sent) {
      EXPECT_TRUE(app().assistant.chat_turns.empty());
      EXPECT_FALSE(app().assistant.pending_chat_prompt);
      EXPECT_EQ(out, "");
      continue;
    }
    ASSERT_EQ(app().assistant.chat_turns.size(), 1u);
    EXPECT_EQ(app().assistant.chat_turns[0].prompt, "cut the intro");
    EXPECT_FALSE(app().assistant.chat_turns[0].response) << "pending until the turn answers";
    // The test draws no frame after submitting, so the prompt is still queued here.
    EXPECT_EQ(app().assistant.pending_chat_prompt, "cut the intro");
    EXPECT_EQ(app().assistant.assistant_reply_text, "\U0001F914 Thinking...");
    EXPECT_EQ(out,
              "[CHAT SEND] User sent: 'cut the intro' has_brain=true\n"
              "[CHAT SEND] Set pending_ai_prompt = \"cut the intro\"\n");
    const auto* conv = app().assistant.chat_history.active_conversation();
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->title, "cut the intro");
  }
}

TEST_F(ChatPanel, WithoutAnAssistantTheReplyAsksToSignIn) {
  sign_in();
  // Signed in but without a brain differs from the signed-out row above. That one is refused
  // silently and keeps its text, while this one records a turn that is answered at once and queues
  // nothing.
  app().assistant.brain.reset();
  app().assistant.chat_input = "hello";
  ::testing::internal::CaptureStdout();
  app().assistant.submit_chat_prompt(app().assistant_editor());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[CHAT SEND] User sent: 'hello' has_brain=false\n");
  const std::string reply = "Sign in to use AI. Your edits and export still work without an account.";
  ASSERT_EQ(app().assistant.chat_turns.size(), 1u);
  EXPECT_EQ(app().assistant.chat_turns[0].response, reply);
  EXPECT_FALSE(app().assistant.chat_turns[0].cancelled);
  EXPECT_FALSE(app().assistant.pending_chat_prompt);
  const auto* conv = app().assistant.chat_history.active_conversation();
  ASSERT_NE(conv, nullptr);
  // The user's prompt comes first and the canned reply second, so the stored conversation matches
  // what the panel shows.
  ASSERT_EQ(conv->messages.size(), 2u);
  EXPECT_EQ(conv->messages[1].content, reply);
}

TEST_F(ChatPanel, NewChatThreeTimesKeepsTheEarlierConversations) {
  ChatModel model;
  // Gives start_new_chat a message to drop; the size check below expects the system instruction
  // alone.
  model.brain->messages.push_back({"user", std::string("old"), std::nullopt, std::nullopt, std::nullopt});
  app().assistant.brain = std::move(*model.brain);
  app().assistant.chat_turns.push_back({"old prompt", {}, std::string("old reply"), std::nullopt, std::nullopt, false});
  app().assistant.chat_input = "draft";
  app().assistant.show_chat_history = true;
  app().assistant.chat_search_query = "kept";
  // Each call adds a conversation even when the one before is still empty. The old turn above was
  // never put in chat_history, so three calls give exactly three, with the newest active.
  for (int i = 0; i < 3; ++i) app().assistant.start_new_chat();
  ASSERT_EQ(app().assistant.chat_history.conversations.size(), 3u);
  for (const auto& c : app().assistant.chat_history.conversations) EXPECT_EQ(c.title, "New Chat");
  EXPECT_EQ(app().assistant.chat_history.active_conversation_id, app().assistant.chat_history.conversations.back().id);
  EXPECT_TRUE(app().assistant.chat_turns.empty());
  EXPECT_EQ(app().assistant.chat_input, "");
  EXPECT_EQ(app().assistant.brain->messages.size(), 1u) << "only the system instruction stays";
  EXPECT_FALSE(app().assistant.show_chat_history);
  // The search text survives, unlike the draft and the open history popup, which are both reset.
  EXPECT_EQ(app().assistant.chat_search_query, "kept");
  // An empty query filters nothing out, so three conversations less the active one leave two rows.
  const auto rows = assistant::history_rows(app().assistant.chat_history, "");
  EXPECT_EQ(rows.size(), 2u) << "the active one is not listed";
}

TEST_F(ChatPanel, RetryAndStop) {
  sign_in();
  ChatModel model;
  app().assistant.brain = std::move(*model.brain);
  app().assistant.retry_chat_prompt(app().assistant_editor(), "");
  EXPECT_TRUE(app().assistant.chat_turns.empty()) << "an empty prompt is not retried";

  // A retry adds a new turn and queues its prompt, as a submission does.
  app().assistant.retry_chat_prompt(app().assistant_editor(), "again");
  ASSERT_EQ(app().assistant.chat_turns.size(), 1u);
  EXPECT_EQ(app().assistant.pending_chat_prompt, "again");
  // The queued "again" is enough to block this, although no cancel flag is set yet.
  app().assistant.retry_chat_prompt(app().assistant_editor(), "twice");
  EXPECT_EQ(app().assistant.chat_turns.size(), 1u) << "not while a prompt waits";

  // Stop while the prompt waits and a turn's flag is held.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  app().assistant.brain_cancel_flag = flag;
  app().assistant.cancel_assistant_work();
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(app().assistant.pending_chat_prompt);
  EXPECT_EQ(app().assistant.assistant_reply_text, "Cancelled");
  ASSERT_EQ(app().assistant.chat_turns.size(), 1u);
  // The waiting turn is closed in place: the count stays at one, and the entry gets a response and
  // the cancelled mark.
  EXPECT_EQ(app().assistant.chat_turns[0].response, "Request cancelled");
  EXPECT_TRUE(app().assistant.chat_turns[0].cancelled);
}

TEST_F(ChatPanel, ALongConversationIsDrawnInOneFrame) {
  app().editor_open = true;
  // The turns are pushed directly, since a submission is refused while another prompt waits. Each
  // reply mixes a heading, a list item, inline code and a code block. At 3000 turns, 22 vertices a
  // turn would already make 66,000, past the limit named below.
  for (int i = 0; i < 3000; ++i)
    app().assistant.chat_turns.push_back({"prompt " + std::to_string(i),
                                          {},
                                          std::string("## Done\n- one `x`\n```\ncode\n```"),
                                          std::nullopt,
                                          std::nullopt,
                                          false});
  ed.frame();  // a draw list past 65,536 vertices would abort here
  // The second frame draws the same turns again, starting from whatever state the first one left.
  ed.frame();
}

}  // namespace
}  // namespace ve::app
