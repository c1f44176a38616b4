/*
 * Runs whole chat turns of a Brain against a scripted model server and checks both what the caller
 * gets and what was sent. A turn starts in send_message, posts the conversation, carries out the
 * tool calls of the reply and asks again until a plain answer arrives. An editor call interrupts
 * this: it is handed to the caller, and resume_with_results supplies its outcome and continues
 * with the calls still queued. The state between the two lives in the Brain's messages,
 * pending_tool_calls and action_results. Calls left open by a cancelled or abandoned turn must be
 * answered in the history before the next user message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chat_model.hpp"
#include "log_capture.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::orchestrator {
namespace {

using json::Value;
using testing::ChatModel;
using testing::Reply;
using namespace std::chrono_literals;

Value parse(std::string_view text) { return json::parse(text).value(); }

// The "messages" of a request body, each written back compactly.
std::vector<std::string> sent_messages(const std::string& body) {
  // The parsed body is kept in a local so that the array walked by the loop stays alive until the
  // loop ends.
  std::vector<std::string> out;
  const Value whole = parse(body);
  for (const auto& m : whole.find("messages")->as_array()) out.push_back(json::to_string(m).value());
  return out;
}

TEST(ChatTurn, OneAnswerIsOneCompactRequestAndKeepsTheTextAsSent) {
  ChatModel model;
  model.script({ChatModel::answer("  Trimmed the clip.\n")});
  auto r = model.brain->send_message("trim it");
  ASSERT_TRUE(r) << r.error();
  // The spaces and the newline around the text survive: trimming serves to detect a blank answer,
  // not to change one.
  EXPECT_EQ(r->message, "  Trimmed the clip.\n");
  EXPECT_FALSE(r->cancelled);
  EXPECT_FALSE(r->pending_editor_action);

  auto seen = model.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, testing::chat_path);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer jwt-SECRET");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The body is compared as a whole, so the order of members, the number formats and the absence
  // of white space are all fixed. An empty tool list is still sent, along with tool_choice.
  EXPECT_EQ(
      seen[0].body,
      R"({"model":"@cf/moonshotai/kimi-k2.6","messages":[{"role":"system","content":"sys"},)"
      R"({"role":"user","content":"trim it"}],"tools":[],"tool_choice":"auto","temperature":1.0,"max_tokens":24000})");
  // The system message, the user message and the answer.
  ASSERT_EQ(model.brain->messages.size(), 3u);
  EXPECT_EQ(model.brain->messages.back(),
            (ConversationMessage{"assistant", "  Trimmed the clip.\n", std::nullopt, std::nullopt, std::nullopt}));
}

// A provider call, an editor call and a second provider call in one reply.
TEST(ChatTurn, EditorActionInTheMiddleOfAReplyIsHandedBackAndTheRestRunsOnResume) {
  ChatModel model;
  // The order matters: one call before the editor call and one after it, so that the test can see
  // which of them ran before the hand-over.
  model.script({ChatModel::calls("Splitting now.",
                                 {{"video_interpolate", "{}"}, {"split_clip", R"({"at":1.5})"}, {"Set_Plan", "{}"}}),
                ChatModel::answer("")});
  // Without this client video_interpolate fails at once inside the Brain, which gives a
  // predictable error and no extra request to the server.
  model.brain->veo.reset();

  auto first = model.brain->send_message("split");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->message, "Executing: split_clip");
  ASSERT_TRUE(first->pending_editor_action);
  EXPECT_EQ(*first->pending_editor_action,
            (PendingEditorAction{"split_clip", "c2", parse(R"({"at":1.5})"), std::nullopt}));
  ASSERT_EQ(first->actions.size(), 1u);
  // The text that came with the calls becomes the description of the first action alone. The two
  // later actions of the same reply have none.
  EXPECT_EQ(first->actions[0], (ActionResult{std::nullopt, "Splitting now.", "video_interpolate", false,
                                             parse(R"({"error":"Veo not configured"})"), "Veo not configured"}));
  EXPECT_EQ(model.brain->tool_iterations, 1u);
  // The turn stops at the editor call, so the model has not been asked again and the third call
  // has not run.
  EXPECT_EQ(model.server.request_count(), 1u);

  auto done = model.brain->resume_with_results({"split_clip", std::nullopt, "c2", parse(R"({"clip":"b"})"), true});
  ASSERT_TRUE(done) << done.error();
  // The model's second reply is empty, but tools ran in this turn, so a fixed text takes its
  // place.
  EXPECT_EQ(done->message, "Done!");
  // Still 1 although a second request has gone out by now, so this is not a plain count of the
  // requests made.
  EXPECT_EQ(model.brain->tool_iterations, 1u);
  // The results gathered before the hand-over are kept, so the resumed turn reports all three in
  // the order of the calls.
  ASSERT_EQ(done->actions.size(), 3u);
  EXPECT_EQ(done->actions[1],
            (ActionResult{std::nullopt, std::nullopt, "split_clip", true, parse(R"({"clip":"b"})"), std::nullopt}));
  EXPECT_EQ(done->actions[2].action, "Set_Plan");
  EXPECT_EQ(done->actions[2].step_description, std::nullopt);
  // Tool names are matched with regard to case: set_plan exists, but this spelling does not. The
  // failure is recorded as a result and the turn goes on.
  EXPECT_EQ(done->actions[2].error, "Unknown tool: Set_Plan");

  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  auto sent = sent_messages(bodies[1]);
  // The system message, the user message, the assistant message with its three calls, and then one
  // tool answer per call in call order.
  ASSERT_EQ(sent.size(), 6u);
  // The assistant message goes back with its calls complete. The arguments stay a string holding
  // JSON, which is why the quotes inside them are escaped.
  EXPECT_EQ(sent[2], R"({"role":"assistant","content":"Splitting now.","tool_calls":[)"
                     R"({"id":"c1","type":"function","function":{"name":"video_interpolate","arguments":"{}"}},)"
                     R"({"id":"c2","type":"function","function":{"name":"split_clip","arguments":"{\"at\":1.5}"}},)"
                     R"({"id":"c3","type":"function","function":{"name":"Set_Plan","arguments":"{}"}}]})");
  // A tool run by the Brain answers with result, success and tool. The editor's answer below has
  // action, error, result and success instead. In both, the content is JSON packed into a string
  // with sorted keys.
  EXPECT_EQ(sent[3], R"({"role":"tool","content":"{\"result\":{\"error\":\"Veo not configured\"},\"success\":false,)"
                     R"(\"tool\":\"video_interpolate\"}","tool_call_id":"c1"})");
  EXPECT_EQ(sent[4],
            R"({"role":"tool","content":"{\"action\":\"split_clip\",\"error\":null,\"result\":{\"clip\":\"b\"},)"
            R"(\"success\":true}","tool_call_id":"c2"})");
  EXPECT_EQ(sent[5],
            R"({"role":"tool","content":"{\"result\":{\"error\":\"Unknown tool: Set_Plan\"},\"success\":false,)"
            R"(\"tool\":\"Set_Plan\"}","tool_call_id":"c3"})");
  EXPECT_EQ(model.brain->messages.back(),
            (ConversationMessage{"assistant", "Done!", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ChatTurn, AReplyWithoutContentIsSentBackWithoutContent) {
  ChatModel model;
  model.script({ChatModel::calls(std::nullopt, {{"unknown_tool", "{}"}}), ChatModel::answer("ok")});
  ASSERT_TRUE(model.brain->send_message("go"));
  auto sent = sent_messages(model.bodies().at(1));
  // Missing content is left out of the message, neither null nor an empty string.
  EXPECT_EQ(sent.at(2), R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":)"
                        R"({"name":"unknown_tool","arguments":"{}"}}]})");
  EXPECT_EQ(model.brain->action_results.at(0).step_description, std::nullopt);  // no content: no description
}

TEST(ChatTurn, AModelThatAlwaysCallsToolsGetsFiftyRequests) {
  ChatModel model;
  // One scripted reply is enough here: the server goes on giving it for every further request.
  model.script({ChatModel::calls("again", {{"no_such_tool", "{}"}})});
  auto r = model.brain->send_message("loop");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Reached maximum tool iterations. Please try a simpler request.");
  EXPECT_EQ(model.server.request_count(), 50u);
  EXPECT_EQ(r->actions.size(), 50u);  // the 50th reply's call ran too
  // The limit text goes to the caller but is not added to the conversation, which therefore ends
  // with the last tool answer.
  EXPECT_EQ(model.brain->messages.back().role, "tool");
}

TEST(ChatTurn, FinalTextFallbacks) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string message;
  };
  const std::string length =
      "I got stuck thinking through that and ran out of space before doing anything. Could you make "
      "the request a bit more specific (e.g. which track, which order)?";
  const std::string unsure =
      "I wasn't sure how to handle that without doing something you didn't ask for. Could you "
      "rephrase with more detail?";
  // When the text is blank, the substitute depends on what happened before. If a tool other than
  // set_plan ran, it is the short Done text. If nothing ran, or only set_plan, a finish reason of
  // length gives the message about running out of space, and a normal stop gives the one about
  // being unsure. Blank includes wide and no-break spaces and the line separator. The finish
  // reason also decides whether calls run: with stop they are ignored.
  const std::vector<Case> cases = {
      {"blank after a tool ran", {ChatModel::calls("", {{"x_tool", "{}"}}), ChatModel::answer(" \n\t ")}, "Done!"},
      {"length, nothing ran", {ChatModel::answer(std::nullopt, "length")}, length},
      {"blank length after set_plan only",
       {ChatModel::calls("", {{"set_plan", R"({"steps":[]})"}}), ChatModel::answer("", "length")},
       length},
      {"no content, stop", {ChatModel::answer(std::nullopt)}, unsure},
      {"wide spaces only", {ChatModel::answer("\u3000\u00a0\u2028")}, unsure},
      {"tool_calls without calls", {ChatModel::calls("Here you go", {})}, "Here you go"},
      {"calls in a stop reply are not run", {ChatModel::calls("fine", {{"x_tool", "{}"}}, "stop")}, "fine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatModel model;
    model.script(c.replies);
    auto r = model.brain->send_message("do it");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, c.message);
    // No case causes a repeated request, not even the replies cut off for length.
    EXPECT_EQ(model.server.request_count(), c.replies.size());
    // The conversation keeps the text shown to the user, not the blank one the model sent.
    EXPECT_EQ(model.brain->messages.back(),
              (ConversationMessage{"assistant", c.message, std::nullopt, std::nullopt, std::nullopt}));
  }
}

TEST(ChatTurn, ModelFailuresEndTheTurnWithTheirTextAndTheNextTurnWorks) {
  struct Case {
    Reply reply;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  // Slow but steady: the first bytes come after 300 ms, then 7 bytes every 20 ms. A reply that
  // keeps arriving must not be treated as stalled.
  Reply slow = ChatModel::answer("late but fine");
  slow.head_delay = 300ms;
  slow.drip_chunk = 7;
  slow.drip_interval = 20ms;
  // The status line and the raw body become part of the error text. A body with an error member
  // fails even with status 200 and a usable choice beside it. The last two failures depend on
  // wording from the parser and the transport, so only their beginning is compared.
  const std::vector<Case> cases = {
      {Reply::text(500, ""), "Kimi API error 500 Internal Server Error: "},
      {Reply::json(429, R"({"error":"slow down"})"), R"(Kimi API error 429 Too Many Requests: {"error":"slow down"})"},
      {Reply::json(200, R"({"choices":[{"message":{"content":"x"}}],"error":{"message":"quota"}})"),
       "Kimi error: quota"},
      {Reply::json(200, R"({"choices":[]})"), "No response from Kimi"},
      {Reply::text(200, "<html>"), "Failed to parse Kimi response: …"},
      {Reply::dropped(), "Kimi request failed: …"},
      {slow, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ChatModel model;
    model.script({c.reply, ChatModel::answer("second")});
    auto r = model.brain->send_message("first");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->message, "late but fine");
      // The slow reply is a success, so the checks on a failed turn below do not apply to it.
      continue;
    }
    ASSERT_FALSE(r);
    if (c.error.ends_with("…"))
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - std::string_view("…").size()))) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(model.brain->messages.back().content, "first");  // kept; no assistant message added

    auto next = model.brain->send_message("again");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->message, "second");
    // The failed turn leaves its user message behind, so the next request carries two user
    // messages in a row with no answer between them.
    auto sent = sent_messages(model.bodies().back());
    EXPECT_EQ(sent.at(1), R"({"role":"user","content":"first"})");
    EXPECT_EQ(sent.at(2), R"({"role":"user","content":"again"})");
  }
}

TEST(ChatTurn, RefusedAndStalledConnectionsAreRequestFailures) {
  ChatModel refused;
  // Nothing listens on this port, so the connection is refused at once and no server script is
  // needed.
  refused.brain->kimi.proxy_base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  auto r = refused.brain->send_message("hi");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Kimi request failed: ")) << r.error();

  ChatModel stalled;
  Reply silent = ChatModel::answer("never");
  // curl judges silence over its last five seconds, the upload included.
  silent.head_delay = 9s;
  stalled.script({silent});
  // Blocks for several seconds, because the failure comes from waiting on a server that stays
  // silent.
  auto s = stalled.brain->send_message("hi");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("Kimi request failed: ")) << s.error();
}

TEST(ChatTurn, ArgumentsThatDoNotDecodeBecomeAnEmptyObjectAfterAWarning) {
  ChatModel model;
  // The first arguments hold a complete object followed by a stray letter. They are not accepted
  // in part: the whole text is dropped in favour of an empty object, and the raw form goes to the
  // log.
  model.script({ChatModel::calls("", {{"split_clip", R"({"at":1} x)"}, {"seek", " {\"time\":2}\n "}})});
  testing::CapturedLog log;
  auto r = model.brain->send_message("go");
  ASSERT_TRUE(r && r->pending_editor_action);
  EXPECT_EQ(r->pending_editor_action->arguments, Value(Value::Object{}));
  EXPECT_NE(log.str().find(R"(Failed to parse tool arguments for split_clip: )"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(R"( — raw: {"at":1} x)"), std::string::npos);
  ASSERT_EQ(model.brain->pending_tool_calls.size(), 1u);
  // The second call is already decoded while it waits in the queue, before the editor has answered
  // the first.
  EXPECT_EQ(model.brain->pending_tool_calls[0].arguments, parse(R"({"time":2})"));  // white space around is fine
}

TEST(ChatTurn, LogLinesCutTheContentAtACharacterBoundaryAndNeverShowTheToken) {
  // Cutting at 100 bytes would keep half of the two-byte letter, so the cut moves back and the log
  // shows the 99 letters before it.
  const std::string long_text = std::string(99, 'a') + "\xc3\xa9" + "tail";  // byte 100 falls inside "é"
  ChatModel model;
  // Written by hand because it needs reasoning_content. The quotes are escaped for JSON and appear
  // unescaped in the log line expected below.
  Reply reasoned = Reply::json(200, R"({"choices":[{"message":{"content":")" + long_text +
                                        R"(","reasoning_content":"think \"hard\""},"finish_reason":"stop"}]})");
  model.script({ChatModel::calls(std::nullopt, {{"split_clip", "{}"}}), reasoned});
  testing::CapturedLog log;
  ASSERT_TRUE(model.brain->send_message("go"));
  // The editor reports a failure here, with an error text, no call id and no result. The log line
  // then shows the missing result as null.
  ASSERT_TRUE(model.brain->resume_with_results({"split_clip", "clip is locked", std::nullopt, std::nullopt, false}));
  const std::string text = log.str();
  for (const std::string& line : std::vector<std::string>{
           "Kimi finish_reason=tool_calls, tool_calls=1, content=None",
           "Returning pending editor action: split_clip (call_id=c1)",
           "Received execution result for split_clip: success=false, result=null", "Kimi reasoning: think \"hard\"",
           "Kimi finish_reason=stop, tool_calls=0, content=Some(\"" + std::string(99, 'a') + "\")"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("jwt-SECRET"), std::string::npos);
}

TEST(ChatTurn, ResumeWithoutAnIdAnswersTheCallHandedBack) {
  ChatModel model;
  model.script({ChatModel::calls("", {{"play", "{}"}}), ChatModel::answer("playing")});
  ASSERT_TRUE(model.brain->send_message("play"));
  // No call id is given, so the answer must take c1, the id of the call that was handed back.
  ASSERT_TRUE(model.brain->resume_with_results({"play", std::nullopt, std::nullopt, std::nullopt, true}));
  auto sent = sent_messages(model.bodies().at(1));
  EXPECT_EQ(sent.at(3), R"({"role":"tool","content":"{\"action\":\"play\",\"error\":null,\"result\":null,)"
                        R"(\"success\":true}","tool_call_id":"c1"})");

  // A turn that handed nothing back has no call to name.
  ChatModel fresh;
  fresh.script({ChatModel::answer("ok")});
  // Here nothing was handed back earlier, so there is no id to fall back on. The answer is still
  // sent, under the fixed id unknown, and the turn does not fail.
  ASSERT_TRUE(fresh.brain->resume_with_results({"play", "late", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(sent_messages(fresh.bodies().at(0)).at(1),
            R"({"role":"tool","content":"{\"action\":\"play\",\"error\":\"late\",\"result\":null,)"
            R"(\"success\":false}","tool_call_id":"unknown"})");
}

TEST(ChatTurn, ACancelBeforeTheTurnSendsNothing) {
  ChatModel model;
  model.script({ChatModel::answer("never")});
  auto [tx, rx] = base::Channel<BrainEvent>::unbounded();
  // The sink has to be in place before the turn starts, or the event checked below would have
  // nowhere to go.
  model.brain->set_event_sink(std::move(tx));
  // A flag raised before the turn counts for that turn: send_message must not clear it on entry.
  model.brain->cancel_flag->store(true);
  auto r = model.brain->send_message("stop");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Cancelled.");
  EXPECT_TRUE(r->cancelled);
  // The cancel is used up by the turn it stopped. If the flag stayed set, the following turn would
  // end at once as well.
  EXPECT_FALSE(model.brain->cancel_flag->load());
  EXPECT_EQ(model.server.request_count(), 0u);
  auto event = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<BrainEvent>(event));
  EXPECT_TRUE(std::holds_alternative<BrainEventCancelled>(std::get<BrainEvent>(event)));

  // The editor may have dropped its end already.
  rx.close();
  model.brain->cancel_flag->store(true);
  // With the receiving end closed the event cannot be delivered, and the turn must still end as
  // cancelled rather than fail.
  auto again = model.brain->send_message("stop");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->cancelled);
}

// The Veo request is held back so that the cancel lands while the tool runs.
TEST(ChatTurn, ACancelDuringAProviderToolRecordsItsAnswerFirstAndTheNextTurnAnswersTheRest) {
  ChatModel model;
  const std::string veo_start =
      "/v1/p/gcloud/us-central1-aiplatform.googleapis.com/v1/projects/__PROJECT__/locations/us-central1/publishers/"
      "google/models/veo-2.0-generate-001:predictLongRunning";
  // The delay leaves 400 ms in which the flag can be raised while the tool is still waiting for
  // its answer.
  Reply busy = Reply::json(503, "busy");
  busy.head_delay = 400ms;
  model.server.on("POST", veo_start, busy);
  model.script(
      {ChatModel::calls("", {{"video_interpolate", R"({"start_frame_base64":"YQ==","end_frame_base64":"Yg=="})"},
                             {"split_clip", "{}"},
                             {"set_plan", R"({"steps":[]})"}}),
       ChatModel::answer("fresh start")});

  // Lets the helper thread finish if the second request never comes. Otherwise its loop would not
  // end and join would block the test.
  std::atomic<bool> stop_watch = false;
  // The first request is the chat call and the second is the tool's own, so a count of 2 means
  // that the tool is running. The flag is atomic, so it may be set from this thread.
  std::thread canceller([&] {
    while (!stop_watch && model.server.request_count() < 2) std::this_thread::sleep_for(5ms);
    model.brain->cancel_flag->store(true);
  });
  auto r = model.brain->send_message("interpolate");
  stop_watch = true;
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  // The running tool is not cut short: its real answer, here the 503, is recorded before the
  // cancel takes effect. The two calls behind it are not started.
  ASSERT_EQ(r->actions.size(), 1u);
  EXPECT_EQ(r->actions[0].error, "Veo API error 503 Service Unavailable: busy");
  EXPECT_EQ(model.brain->pending_tool_calls.size(), 2u);  // still queued
  EXPECT_EQ(model.brain->messages.back().tool_call_id, "c1");

  auto next = model.brain->send_message("start over");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->message, "fresh start");
  // The result of the cancelled turn is not reported again, and the calls answered as cancelled do
  // not count as actions of this turn.
  EXPECT_TRUE(next->actions.empty());
  auto sent = sent_messages(model.bodies().back());
  // The three old messages, the answer to c1, the two cancelled answers for c2 and c3, and the new
  // user message.
  ASSERT_EQ(sent.size(), 7u);
  // Each cancelled call is answered in the form of its kind: split_clip like an editor action,
  // with action and error, and set_plan like a tool of the Brain, with result and tool.
  EXPECT_EQ(sent[4], R"({"role":"tool","content":"{\"action\":\"split_clip\",\"error\":\"Cancelled\",\"result\":null,)"
                     R"(\"success\":false}","tool_call_id":"c2"})");
  EXPECT_EQ(sent[5], R"({"role":"tool","content":"{\"result\":{\"error\":\"Cancelled\"},\"success\":false,)"
                     R"(\"tool\":\"set_plan\"}","tool_call_id":"c3"})");
  EXPECT_EQ(sent[6], R"({"role":"user","content":"start over"})");
}

TEST(ChatTurn, AnEditorActionNeverResumedIsAnsweredByTheNextTurn) {
  ChatModel model;
  model.script({ChatModel::calls("", {{"add_marker", "{}"}}), ChatModel::answer("new topic")});
  ASSERT_TRUE(model.brain->send_message("mark"));
  // Called in place of resume_with_results, as when the user types something new while an action
  // is pending.
  ASSERT_TRUE(model.brain->send_message("never mind"));
  auto sent = sent_messages(model.bodies().back());
  EXPECT_EQ(sent.at(3),
            R"({"role":"tool","content":"{\"action\":\"add_marker\",\"error\":\"Cancelled\",\"result\":null,)"
            R"(\"success\":false}","tool_call_id":"c1"})");
  // The cancelled answer must come before this message, so that the call is closed before the
  // conversation moves on.
  EXPECT_EQ(sent.at(4), R"({"role":"user","content":"never mind"})");
}

}  // namespace
}  // namespace ve::assistant::orchestrator
