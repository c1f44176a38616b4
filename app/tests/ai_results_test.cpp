// A turn's results in the editor against the chat-completions stand-in: the
// editor action run and resumed, failures, sign-in refreshes and a project
// switch while the assistant is out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_test_support.hpp"
#include "chat_model.hpp"
#include "file_writer.hpp"
#include "ve/assistant/chat_text.hpp"
#include "ve/json/codec.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

using namespace std::chrono_literals;
using assistant::testing::ChatModel;
using assistant::testing::Reply;
namespace fs = std::filesystem;
namespace orch = assistant::orchestrator;

// Runs whole assistant turns frame by frame in a headless editor, with a scripted chat model
// answering the requests. A prompt queued by send is picked up by a frame, the assistant then
// leaves the application while its request is out, and a later frame takes the result and the
// assistant back from a channel. An editor action asked for by the model runs in between, and its
// answer goes out as the next request. The tests therefore queue, run frames until idle, and then
// read the chat, the project, the undo stack and the request bodies. HandedResults skips the
// request and puts a finished result in the channel.
struct TurnResults : ::testing::Test {
  testing::HeadlessEditor ed{"ve_app_results"};
  // Its assistant is moved out when a test starts, so it serves one conversation; tests that loop
  // over cases make a model of their own for each.
  ChatModel model;

  void SetUp() override {
    ed.create_without_preview_engine();
    app().editor_open = true;
    // Setting the path creates nothing on disk, so the folder is made next; project.loro and
    // chat_history.json are later looked for in it.
    app().session.mutable_project().path = ed.root() / "project";
    fs::create_directories(*app().session.project().path);
  }
  App& app() { return *ed.app; }

  // Does both halves of sending: the open chat entry that the reply or error will fill, and the
  // prompt that a frame will take. Nothing is sent until a frame runs.
  void send(const std::string& prompt) {
    app().assistant.push_pending_chat_message(prompt);
    app().assistant.pending_chat_prompt = prompt;
  }
  // The assistant being present is not enough: it is also there before the first frame takes the
  // prompt, and while an editor action or a video job is pending. Each stage is ruled out in turn.
  bool idle() const {
    const App& a = *ed.app;
    return a.assistant.brain && !a.assistant.brain_result_rx && !a.assistant.pending_editor_action &&
           !a.assistant.video_job && !a.assistant.pending_chat_prompt;
  }
  // Runs at least one frame before asking, then sleeps 5 ms between frames so the worker can get
  // on. Returns false once the limit has passed, so a stuck turn fails its test instead of hanging
  // it.
  bool frames_until_idle(std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      ed.frame();
      if (idle()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Parses the request with the given index, counted from 0, and returns its newest message by
  // value, since the parsed body ends with this call.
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
  // One action that works and two that fail. The failures must still be answered to the model, so
  // the turn ends normally in all three cases.
  const Case cases[] = {
      {"add_marker", R"({"time":1.5,"name":"Intro"})", true, true},
      {"mask_object", R"({"object":"cat"})", false, false},
      {"split_clip", R"({"clip_id":"no-such-clip","time":1.0})", false, false},
  };
  for (const auto& c : cases) {
    const fs::path saved = *app().session.project().path / "project.loro";
    // The file left by the case before would otherwise make a missing save look like a written
    // one.
    fs::remove(saved);
    ChatModel m;
    // The first reply asks for the action and the second closes the turn once the model has been
    // told the outcome.
    m.script({ChatModel::calls(std::nullopt, {{c.action, c.arguments}}), ChatModel::answer("Done.")});
    app().assistant.brain = std::move(*m.brain);
    send("go");
    ASSERT_TRUE(frames_until_idle()) << c.action;
    // The project is written off the frame's thread, so the file can be checked only after the
    // queued saves have ended.
    app().session.wait_for_saves();

    const auto bodies = m.bodies();
    // The prompt makes the first request and the action's answer the second.
    ASSERT_EQ(bodies.size(), 2u) << c.action;
    const auto tool = json::parse(bodies[1]).value().find("messages")->as_array().back();
    EXPECT_EQ(tool.find("role")->as_string(), "tool");
    // The answer must carry the id of the call it belongs to, or the model could not match the
    // two.
    EXPECT_EQ(tool.find("tool_call_id")->as_string(), "c1");
    // The content is itself JSON packed in a string, hence the second parse.
    const auto answer = json::parse(tool.find("content")->as_string()).value();
    EXPECT_EQ(answer.find("action")->as_string(), c.action);
    EXPECT_EQ(answer.find("success")->as_bool(), c.success) << c.action;
    // Only the action that changed the project leaves a file; a failed one must not cause a save.
    EXPECT_EQ(fs::exists(saved), c.saved) << c.action;

    // The reply has to reach three places: the chat entry, the current reply text and the stored
    // conversation.
    EXPECT_EQ(app().assistant.chat_turns.back().response, "Done.");
    EXPECT_EQ(app().assistant.assistant_reply_text, "Done.");
    const auto* conversation = app().assistant.chat_history.active_conversation();
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->messages.back().content, "Done.");
  }
  const auto& seq = app().session.project().sequences[app().session.project().active_sequence_index];
  // Counted over all three cases, so the failed actions added no marker either.
  ASSERT_EQ(seq.markers.size(), 1u);
  EXPECT_EQ(seq.markers[0].time, 1.5);
  // The history reaches the folder too.
  const fs::path history = *app().session.project().path / "chat_history.json";
  // Waits up to 2 s, 200 times 10 ms, because the history is written apart from the project save
  // waited for above.
  for (int i = 0; i < 200 && !fs::exists(history); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(history));
}

// The labels of the editor's undo stack, oldest first.
std::vector<std::string> undo_labels(const App& app) {
  std::vector<std::string> out;
  for (const auto& e : app.session.undo_system.undo_stack) out.push_back(e.description);
  return out;
}

// The data of what a tool answered, as the model was told in the request `body`.
json::Value answered_data(const std::string& body) {
  // The tool's answer is the newest message in the request that follows the call.
  const auto tool = json::parse(body).value().find("messages")->as_array().back();
  const auto answer = json::parse(tool.find("content")->as_string()).value();
  // A failed action may have no result and a result may have no data; both give a null value here.
  const json::Value* data = answer.find("result") ? answer.find("result")->find("data") : nullptr;
  return data ? *data : json::Value();
}

TEST_F(TurnResults, EachTurnThatEditsIsOneUndoEntryAfterTheUsersOwn) {
  using Names = std::vector<std::string>;
  // The user's own edit first: a marker at 9 s.
  app().session.edit("Add marker",
                     [](core::Project& p) { p.active_sequence()->markers.push_back(core::Marker::create("user", 9)); });
  // The labels are the whole undo stack expected after the turn, so they also show that earlier
  // entries were left alone.
  const struct {
    const char* prompt;
    std::vector<std::pair<std::string, std::string>> calls;  // one reply each
    Names labels;
  } turns[] = {
      {"a title", {{"add_text", R"({"text":"Hi","start":0,"duration":2})"}}, {"Add marker", "Assistant: add_text"}},
      {"just look", {{"list_clips", "{}"}, {"get_timeline_info", "{}"}}, {"Add marker", "Assistant: add_text"}},
      {"three markers",
       {{"add_marker", R"({"time":1})"},
        {"list_markers", "{}"},
        {"add_marker", R"({"time":2})"},
        {"add_marker", R"({"time":3})"}},
       {"Add marker", "Assistant: add_text", "Assistant: 3 edits"}},
  };
  for (const auto& turn : turns) {
    ChatModel m;
    std::vector<Reply> replies;
    // Each call gets a reply of its own, so the model asks for them one after another over several
    // requests and not all at once.
    for (const auto& call : turn.calls) replies.push_back(ChatModel::calls(std::nullopt, {call}));
    replies.push_back(ChatModel::answer("Done."));
    m.script(std::move(replies));
    app().assistant.brain = std::move(*m.brain);
    send(turn.prompt);
    ASSERT_TRUE(frames_until_idle()) << turn.prompt;
    // One request carries the prompt and one follows each call: the turn with four calls makes
    // five.
    ASSERT_EQ(m.bodies().size(), turn.calls.size() + 1) << turn.prompt;
    // The last turn makes four calls but is labelled "3 edits", since list_markers changes
    // nothing. For the same reason the turn that only looks adds no entry.
    EXPECT_EQ(undo_labels(app()), turn.labels) << turn.prompt;
  }
  // Both counts look up the active sequence on every call, as undo and redo change the project
  // between them.
  const auto markers = [&] { return app().session.project().active_sequence()->markers.size(); };
  const auto texts = [&] { return app().session.project().active_sequence()->text_clips.size(); };
  // The user's one marker and the assistant's three.
  ASSERT_EQ(markers(), 4u);
  // The editor's undo (Ctrl+Z) takes back one turn at a time, then the user's edit; redo brings them back.
  app().session.undo();
  // The first undo drops all three of the last turn's markers together, from 4 to 1, and leaves
  // the title of the earlier turn in place.
  EXPECT_EQ(markers(), 1u);
  EXPECT_EQ(texts(), 1u);
  app().session.undo();
  EXPECT_EQ(texts(), 0u);
  EXPECT_EQ(markers(), 1u) << "the user's marker stays";
  app().session.undo();
  EXPECT_EQ(markers(), 0u);
  // Three entries were undone, so three redos bring back the full state: four markers and one
  // title.
  for (int i = 0; i < 3; ++i) app().session.redo();
  EXPECT_EQ(markers(), 4u);
  EXPECT_EQ(texts(), 1u);
}

TEST_F(TurnResults, TheAssistantsUndoRedoAndHistoryWalkTheEditorsUndoStack) {
  app().session.edit("Add marker",
                     [](core::Project& p) { p.active_sequence()->markers.push_back(core::Marker::create("user", 9)); });
  // Five calls and a closing answer make six requests. The answer to a call is in the request
  // after it, so the first get_history, the second call, is read from bodies[2].
  model.script({ChatModel::calls(std::nullopt, {{"add_text", R"({"text":"Hi","start":0,"duration":2})"}}),
                ChatModel::calls(std::nullopt, {{"get_history", "{}"}}),
                ChatModel::calls(std::nullopt, {{"undo", R"({"steps":5})"}}),
                ChatModel::calls(std::nullopt, {{"redo", "{}"}}),
                ChatModel::calls(std::nullopt, {{"get_history", R"({"limit":1})"}}), ChatModel::answer("Done.")});
  app().assistant.brain = std::move(*model.brain);
  send("title, then undo everything and redo one");
  ASSERT_TRUE(frames_until_idle());
  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 6u);

  const auto history = answered_data(bodies[2]).find("actions")->as_array();
  ASSERT_EQ(history.size(), 2u) << bodies[2];
  // The newest entry comes first.
  EXPECT_EQ(history[0].find("action")->as_string(), "Assistant: add_text");
  EXPECT_EQ(history[1].find("action")->as_string(), "Add marker");
  EXPECT_TRUE(history[0].find("can_undo")->as_bool());

  // Five steps asked, two there: the count says what was undone.
  EXPECT_EQ(answered_data(bodies[3]).find("count")->as_u64(), 2u) << bodies[3];
  // Without a step count, redo takes one step.
  EXPECT_EQ(answered_data(bodies[4]).find("count")->as_u64(), 1u) << bodies[4];
  const auto after_redo = answered_data(bodies[5]).find("actions")->as_array();
  ASSERT_EQ(after_redo.size(), 1u) << bodies[5];
  // After undoing two and redoing one, the user's marker is applied and the title is not. The
  // history still lists the undone title, marked as not undoable.
  EXPECT_FALSE(after_redo[0].find("can_undo")->as_bool()) << "the newest is the one still undone";

  // The user's marker is back, the title is not; the walk recorded no entry of its own.
  const auto& seq = *app().session.project().active_sequence();
  EXPECT_EQ(seq.markers.size(), 1u);
  EXPECT_TRUE(seq.text_clips.empty());
  // The title waits on the redo stack; a new entry recorded by the assistant's own undo would show
  // up as a difference here.
  EXPECT_EQ(app().session.undo_system.redo_stack.size(), 1u);
  app().session.redo();
  EXPECT_EQ(app().session.project().active_sequence()->text_clips.size(), 1u)
      << "the editor's redo brings the title back";
}

TEST_F(TurnResults, TwoUnauthorizedRepliesBeforeTheSignInAnswersAskForOneRefresh) {
  project::AuthState auth;
  auth.access_token = "old";
  auth.refresh_token = "refresh-1";
  // By the clock the token has an hour left, so the refresh expected below comes from the refused
  // request.
  auth.expires_at = app().utc_now_seconds() + 3600;
  app().settings.auth = auth;
  // The test holds the receiving end in place of the sign-in worker. Nothing answers the command,
  // so the refresh is still under way when the second refusal arrives.
  auto [tx, rx] = base::Channel<AuthCommand>::unbounded();
  app().auth_command_tx = std::move(tx);
  // One reply is scripted for two turns, and both turns below expect its error.
  model.script({Reply::json(401, R"({"error":"Unauthorized"})")});
  app().assistant.brain = std::move(*model.brain);

  const std::string expired = assistant::friendly_ai_error("401");
  for (int turn = 0; turn < 2; ++turn) {
    send("hello");
    ASSERT_TRUE(frames_until_idle());
    EXPECT_EQ(app().assistant.chat_turns.back().error, expired);
    // The entry is closed with an error alone; no reply text may appear beside it.
    EXPECT_FALSE(app().assistant.chat_turns.back().response);
  }
  std::vector<std::string> refreshes;
  // Empties the channel without blocking and stops at the first receive that yields no command.
  for (;;) {
    auto got = rx.try_recv();
    auto* command = std::get_if<AuthCommand>(&got);
    if (!command) break;
    if (auto* r = std::get_if<auth_command::Refresh>(command)) refreshes.push_back(r->refresh_token);
  }
  // The second refusal finds a refresh in flight and must not ask again with the same refresh
  // token.
  EXPECT_EQ(refreshes, std::vector<std::string>{"refresh-1"});
  EXPECT_TRUE(app().refresh_in_flight);
  EXPECT_EQ(model.bodies().size(), 2u) << "no prompt is sent again";
  const auto& messages = app().assistant.chat_history.active_conversation()->messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back().error, expired);
}

TEST_F(TurnResults, ADroppedConnectionLeavesAWorkingAssistant) {
  // The first request loses its connection and the second is answered by the same assistant, which
  // must have come back from the failed turn.
  model.script({Reply::dropped(), ChatModel::answer("Back again.")});
  app().assistant.brain = std::move(*model.brain);
  send("first");
  ASSERT_TRUE(frames_until_idle());
  ASSERT_TRUE(app().assistant.chat_turns.back().error);
  EXPECT_EQ(*app().assistant.chat_turns.back().error, assistant::friendly_ai_error("connection"));

  send("second");
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(app().assistant.chat_turns.back().response, "Back again.");
  // The failed turn keeps its entry, and the second prompt gets a new one.
  EXPECT_EQ(app().assistant.chat_turns.size(), 2u);
}

TEST_F(TurnResults, AProjectOpenedMidTurnNeverGetsTheOldTurn) {
  Reply slow = ChatModel::answer("Old project's answer.");
  // Holds the reply back long enough for the project to be switched while the turn is out.
  slow.head_delay = 400ms;
  model.script({slow, ChatModel::answer("Fresh.")});
  app().assistant.brain = std::move(*model.brain);
  send("old project");
  ed.frame();
  // Makes sure the turn has really started, or the switch below would prove nothing.
  ASSERT_TRUE(app().assistant.brain_result_rx);

  const fs::path other = ed.root() / "other";
  fs::create_directories(other);
  ASSERT_TRUE(project::loro_serde::save_to_loro_file(core::Project::create("Other"), other / "project.loro"));
  ASSERT_TRUE(app().open_project_file(other / "project.loro"));
  // The old turn still has to end, because it brings the assistant back; only its reply is
  // dropped.
  ASSERT_TRUE(frames_until_idle());
  EXPECT_TRUE(app().assistant.chat_turns.empty());
  EXPECT_TRUE(app().assistant.chat_history.conversations.empty());
  EXPECT_NE(app().assistant.assistant_reply_text, "Old project's answer.");
  // Whatever history the switch wrote has reached the disk.
  wait_for_file_writes();
  EXPECT_FALSE(fs::exists(other / "chat_history.json"));

  // The assistant came back without the old conversation.
  send("new project");
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(app().assistant.chat_turns.back().response, "Fresh.");
  const auto body = json::parse(model.bodies().at(1)).value();
  const auto& sent = body.find("messages")->as_array();
  // Just the system message and the new prompt: any message kept from the old project would make
  // the list longer.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find("role")->as_string(), "system");
  EXPECT_EQ(sent[1].find("role")->as_string(), "user");
}

TEST_F(TurnResults, AWorkerThatNeverAnswersFinishesTheEntry) {
  // The assistant is gone along with its worker, so this is a turn that can never end normally.
  app().assistant.brain.reset();
  app().assistant.push_pending_chat_message("lost");
  app().assistant.brain_result_rx =
      base::Channel<assistant::BrainTurnResult>::unbounded().second;  // its sender is gone
  testing::LogLines logs("ve_app");
  ed.frame();
  // The dead channel is let go within a single frame, so later frames do not report the same loss
  // again.
  EXPECT_FALSE(app().assistant.brain_result_rx);
  EXPECT_EQ(app().assistant.chat_turns.back().error, assistant::friendly_ai_error("worker disconnected"));
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error worker disconnected"), lines.end());
}

TEST_F(TurnResults, ATokenRefreshedDuringTheTurnReachesTheReturningAssistant) {
  Reply slow = ChatModel::answer("one");
  // Keeps the assistant out while the new token arrives.
  slow.head_delay = 300ms;
  model.script({slow, ChatModel::answer("two")});
  app().assistant.brain = std::move(*model.brain);
  // The test plays the sign-in side and sends its event through this channel.
  auto [events_tx, events_rx] = base::Channel<auth::AuthEvent>::unbounded();
  app().auth_event_rx = std::move(events_rx);
  send("first");
  ed.frame();
  // The assistant is away with the request, so there is nothing in the application to give the
  // token to yet.
  ASSERT_FALSE(app().assistant.brain);
  auth::auth_event::TokenRefreshed refreshed;
  refreshed.access_token = "jwt-NEW";
  refreshed.refresh_token = "r2";
  refreshed.expires_at = app().utc_now_seconds() + 3600;
  (void)events_tx.send(std::move(refreshed));
  // Takes in the token event while the reply is still held back.
  ed.frame();
  EXPECT_FALSE(app().assistant.brain) << "no second assistant while the first is out";
  ASSERT_TRUE(frames_until_idle());
  send("second");
  ASSERT_TRUE(frames_until_idle());
  const auto requests = model.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer jwt-SECRET");
  // The first request went out with the old token; the returning assistant must be given the new
  // one before it sends again.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer jwt-NEW");
  EXPECT_EQ(app().assistant.chat_turns.size(), 2u);
}

// Results handed to the App as a worker would send them.
struct HandedResults : TurnResults {
  // Puts one finished result in a new channel for the next frame to find, and clears the
  // application's assistant as if it were out. The result carries the model's assistant with it,
  // so a test can call this once.
  void hand(orch::BrainResponse response) {
    auto [tx, rx] = base::Channel<assistant::BrainTurnResult>::unbounded();
    (void)tx.send(assistant::BrainTurnResult{std::move(response), std::move(*model.brain)});
    app().assistant.brain.reset();
    app().assistant.brain_result_rx = std::move(rx);
  }
  static orch::PlanStep step(std::string content, orch::PlanStepStatus status) {
    return {std::move(content), "", status};
  }
};

TEST_F(HandedResults, ACancelledReplyWritesNothingIntoTheChat) {
  app().assistant.push_pending_chat_message("stop me");
  app().assistant.chat_turns.back().response = "Request cancelled";  // Stop closed the entry already
  // A copy of the chat as Stop left it, compared whole after the frame.
  const auto before = app().assistant.chat_turns;
  // The last argument marks the reply as cancelled.
  hand(orch::BrainResponse{"Cancelled.", {}, std::nullopt, std::nullopt, true});
  ed.frame();
  EXPECT_EQ(app().assistant.assistant_reply_text, "Cancelled.");
  EXPECT_EQ(app().assistant.chat_turns, before);
  EXPECT_TRUE(app().assistant.chat_history.conversations.empty());
  // The assistant comes back even though its reply is not written to the chat.
  EXPECT_TRUE(app().assistant.brain);
}

TEST_F(HandedResults, PlanUpdatesKeepTheStepClockWhileTheSameStepRuns) {
  using S = orch::PlanStepStatus;
  // The first step in progress starts the clock.
  app().assistant.apply_plan_update(app().assistant_editor(), {step("a", S::in_progress), step("b", S::pending)});
  const auto started = app().assistant.active_step_started;
  ASSERT_TRUE(started);
  // Moves the editor's time on by 3 s, so a clock wrongly started again would show a different
  // value.
  ed.advance(3s);
  app().assistant.apply_plan_update(app().assistant_editor(), {step("a", S::in_progress), step("b", S::pending)});
  EXPECT_EQ(app().assistant.active_step_started, started);
  app().assistant.apply_plan_update(app().assistant_editor(), {step("a", S::completed), step("b", S::in_progress)});
  // Steps are counted from 0, so 1 is step b.
  EXPECT_EQ(app().assistant.active_plan_step, 1u);
  EXPECT_NE(app().assistant.active_step_started, started);
  app().assistant.apply_plan_update(app().assistant_editor(), {step("a", S::completed), step("b", S::completed)});
  // With every step completed none is active, and its clock is cleared with it.
  EXPECT_FALSE(app().assistant.active_plan_step);
  EXPECT_FALSE(app().assistant.active_step_started);

  // The finished turn shows the plan with nothing left in progress.
  app().assistant.push_pending_chat_message("plan");
  // The reply is final although its plan still has step b in progress, and that step must be shown
  // as completed.
  hand(orch::BrainResponse{
      "Done.", {}, std::nullopt, orch::Plan{{step("a", S::completed), step("b", S::in_progress)}}, false});
  ed.frame();
  ASSERT_TRUE(app().assistant.chat_turns.back().plan);
  EXPECT_EQ(app().assistant.chat_turns.back().plan->at(1).status, S::completed);
  // The stored conversation must hold the same closed plan as the chat entry, not the one the
  // model sent.
  EXPECT_EQ(app().assistant.chat_history.active_conversation()->messages.back().plan->steps.at(1).status, S::completed);
}

TEST_F(HandedResults, ASecondVideoWhileOneIsMadeGoesToTheExecutor) {
  model.script({ChatModel::answer("ok")});
  // The sender is kept so that an outcome can be sent after the job has been let go.
  auto [job_tx, job_rx] = base::Channel<VideoJobEvent>::unbounded();
  app().assistant.video_job =
      VideoJob{std::move(job_rx), {"generate_video", "v1", json::Value(), std::nullopt}, "first", 5.0, true};
  app().assistant.brain = std::move(*model.brain);
  // The second request is set directly as the pending action, as if the model had asked for it
  // during the turn.
  app().assistant.pending_editor_action =
      orch::PendingEditorAction{"generate_video", "v2", json::parse(R"({"prompt":"second"})").value(), std::nullopt};
  // One frame has to settle it: the second call is answered with a failure and the running job is
  // not replaced.
  ed.frame();
  ASSERT_TRUE(app().assistant.video_job) << "the first job runs on";
  EXPECT_EQ(app().assistant.video_job->prompt, "first");
  // The answer is sent off this thread, so wait up to 4 s, 400 times 10 ms, for the request to
  // arrive.
  for (int i = 0; i < 400 && model.bodies().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(model.bodies().size(), 1u);
  const auto tool = last_sent_message(0);
  // The answer belongs to the second call; the first, v1, is still open with its job.
  EXPECT_EQ(tool.find("tool_call_id")->as_string(), "v2");
  const auto answer = json::parse(tool.find("content")->as_string()).value();
  EXPECT_FALSE(answer.find("success")->as_bool());

  // Opening another project lets the job go, and the assistant its conversation.
  for (int i = 0; i < 400 && app().assistant.brain_result_rx; ++i) {
    ed.frame();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(app().assistant.brain);
  // There must be a conversation beyond the system message, or the clearing checked below would
  // show nothing.
  ASSERT_GT(app().assistant.brain->messages.size(), 1u);
  const fs::path other = ed.root() / "other";
  fs::create_directories(other);
  ASSERT_TRUE(project::loro_serde::save_to_loro_file(core::Project::create("Other"), other / "project.loro"));
  ASSERT_TRUE(app().open_project_file(other / "project.loro"));
  EXPECT_FALSE(app().assistant.video_job);
  // The switch keeps the assistant and its system message and drops the rest.
  ASSERT_EQ(app().assistant.brain->messages.size(), 1u);
  EXPECT_EQ(app().assistant.brain->messages[0].role, "system");
  // A value returned by send means the event was not taken, as the receiving end went away with
  // the job.
  EXPECT_TRUE(job_tx.send(video_job_event::Failed{"late"}).has_value()) << "the late outcome is refused";
}

}  // namespace
}  // namespace ve::app
