/*
 * Checks how JSON written by the model becomes a plan, and which route a tool name takes. The
 * parsing test calls PlanStep::deserialize directly. The SetPlan tests run a whole scripted turn
 * through send_message and look at what the same parsing leaves behind: the plan in the reply,
 * events on the channel, tool messages and log lines. The routing tests need no scripted model and
 * compare is_editor_action, find_provider_tool and the tool definitions by name.
 */
#include <gtest/gtest.h>

#include <set>

#include "chat_model.hpp"
#include "log_capture.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_definitions.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::orchestrator {
namespace {

using json::Value;
using testing::ChatModel;
using enum PlanStepStatus;

// The text must be valid JSON, because value() is taken without a check. Repeated keys have to
// survive this step, since the duplicate-field cases expect their error from deserialize.
Value parse(std::string_view text) { return json::parse(text).value(); }

// Both the outer value and each step may be an object with named fields or an array read by
// position. In the outer array form the single element is the list of steps, so [] fails with
// length 0 and [[],[]] with length 2. A step array needs exactly three items: content,
// active_form, status. In object form active_form may be left out and reads as empty, but an
// explicit null is refused. Unknown keys are ignored in both objects.
TEST(PlanSteps, ReadsBothFormsAndRefusesEverythingElse) {
  struct Case {
    std::string arguments;
    std::vector<PlanStep> steps;
    std::string error;  // empty: the steps
  };
  const std::vector<Case> cases = {
      {R"({"steps":[{"content":"Cut","status":"in_progress","active_form":"Cutting"},{"status":"pending","content":"Fade"}]})",
       {{"Cut", "Cutting", in_progress}, {"Fade", "", pending}},
       ""},
      {R"({"title":"x","steps":[["Cut","Cutting","completed"]],"extra":null})", {{"Cut", "Cutting", completed}}, ""},
      {R"([[["Cut","","pending"],{"content":"Fade","status":"completed","note":1}]])",
       {{"Cut", "", pending}, {"Fade", "", completed}},
       ""},
      {R"({"steps":[]})", {}, ""},
      {R"({"steps":[],"steps":[]})", {}, "duplicate field `steps`"},
      {R"({"plan":[]})", {}, "missing field `steps`"},
      {R"([])", {}, "invalid length 0"},
      {R"([[],[]])", {}, "invalid length 2"},
      {R"("steps")", {}, "invalid type: string \"steps\""},
      {R"({"steps":{}})", {}, "invalid type: map"},
      {R"({"steps":[{"content":"Cut"}]})", {}, "missing field `status`"},
      {R"({"steps":[{"status":"pending"}]})", {}, "missing field `content`"},
      {R"({"steps":[{"content":"Cut","status":"done"}]})",
       {},
       "unknown variant `done`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"steps":[{"content":"Cut","status":"Pending"}]})", {}, "unknown variant `Pending`"},
      {R"({"steps":[{"content":"Cut","status":"pending","active_form":null}]})",
       {},
       "invalid type: null, expected a string"},
      {R"({"steps":[{"content":5,"status":"pending"}]})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"steps":[{"content":"a","content":"b","status":"pending"}]})", {}, "duplicate field `content`"},
      {R"({"steps":[["Cut","pending"]]})", {}, "invalid length 2"},
      {R"({"steps":[["Cut","","pending","x"]]})", {}, "invalid length 4"},
      {R"({"steps":["Cut"]})", {}, "invalid type: string \"Cut\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto r = PlanStep::deserialize(parse(c.arguments));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.steps);
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, so a row may stop early: the `Pending` row leaves out the list
      // of expected variants that the `done` row spells out.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

// The first call uses the object form and the second the positional one, so both forms are also
// covered through a full turn.
TEST(SetPlan, EachCallReplacesThePlanSendsAnEventAndAnswersOk) {
  ChatModel model;
  model.script({ChatModel::calls("Planning",
                                 {{"set_plan", R"({"steps":[{"content":"Cut","status":"pending"}]})"},
                                  {"set_plan", R"([[["Cut","Cutting","completed"],["Fade","Fading","in_progress"]]])"},
                                  {"x_tool", "{}"}}),
                ChatModel::answer("planned")});
  // The sink has to be in place before send_message, or the updates would not reach rx. Nothing
  // reads until the turn is over, so the channel is unbounded and holds both events meanwhile.
  auto [tx, rx] = base::Channel<BrainEvent>::unbounded();
  model.brain->set_event_sink(std::move(tx));
  auto r = model.brain->send_message("plan it");
  ASSERT_TRUE(r) << r.error();

  const std::vector<PlanStep> second = {{"Cut", "Cutting", completed}, {"Fade", "Fading", in_progress}};
  EXPECT_EQ(r->plan, Plan{second});
  std::vector<BrainEvent> events;
  // try_recv gives a variant; the loop ends at the first result that is not an event.
  for (auto e = rx.try_recv(); std::holds_alternative<BrainEvent>(e); e = rx.try_recv())
    events.push_back(std::get<BrainEvent>(e));
  EXPECT_EQ(events,
            (std::vector<BrainEvent>{BrainEventPlanUpdated{{{"Cut", "", pending}}}, BrainEventPlanUpdated{second}}));

  // set_plan records no result and leaves the reply's text to the next tool,
  // which is filed under the step in progress.
  ASSERT_EQ(r->actions.size(), 1u);
  // Indexes count from zero: Cut is completed, so the step in progress is Fade at index 1.
  EXPECT_EQ(r->actions[0].step_index, 1u);
  EXPECT_EQ(r->actions[0].step_description, "Planning");
  const auto& m = model.brain->messages;
  // Each call gets its own answer, tied to it by id and stored in call order, so c1 is at 3 and c2
  // at 4.
  EXPECT_EQ(m.at(3), (ConversationMessage{"tool", R"({"ok":true})", std::nullopt, std::nullopt, "c1"}));
  EXPECT_EQ(m.at(4), (ConversationMessage{"tool", R"({"ok":true})", std::nullopt, std::nullopt, "c2"}));
}

// The first call stores one step and the second fails on the null active_form. The earlier plan
// does not survive the failure: the reply ends with no steps.
TEST(SetPlan, ARejectedPlanEmptiesThePlanAndTellsTheModelWhy) {
  ChatModel model;
  model.script(
      {ChatModel::calls("", {{"set_plan", R"({"steps":[{"content":"Cut","status":"pending"}]})"},
                             {"set_plan", R"({"steps":[{"content":"Cut","status":"pending","active_form":null}]})"}}),
       ChatModel::answer("ok")});
  // Must exist before send_message runs, as the lines checked below are logged during the turn.
  testing::CapturedLog log;
  auto r = model.brain->send_message("plan it");  // no event sink: the plan changes all the same
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->plan, Plan{});
  EXPECT_EQ(model.brain->messages.at(4).content,
            R"({"error":"Invalid plan: invalid type: null, expected a string","ok":false})");
  // The step count is logged on the rejected call too, where it is 0, next to the warning with the
  // reason.
  EXPECT_NE(log.str().find("set_plan: 0 step(s)"), std::string::npos);
  EXPECT_NE(log.str().find("[warning] set_plan rejected: invalid type: null"), std::string::npos) << log.str();
}

// Matching is on the whole name: a longer name, a capital letter or a trailing space is enough to
// miss. A shared ending does not count either, so generate_video is an editor action while
// cf_generate_video is not.
TEST(EditorActions, ExactNamesOnly) {
  struct Case {
    std::string name;
    bool editor;
  };
  const Case cases[] = {
      {"play", true},
      {"seek", true},
      {"add_clip", true},
      {"ungroup_clips", true},
      {"generate_video", true},
      {"import_generated_media", true},
      {"clean_up", true},
      {"playback", false},
      {"Play", false},
      {"seek ", false},
      {"", false},
      {"set_plan", false},
      {"video_interpolate", false},
      {"cf_generate_video", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Brain::is_editor_action(c.name), c.editor) << c.name;
}

// Every defined tool is routed one way: to the editor, to the brain's own
// executor, or set_plan; nothing routed is missing from the definitions.
TEST(EditorActions, RoutingCoversTheDefinitionsExactlyOnce) {
  // The set drops repeated names, so the counts below are of distinct tools.
  std::set<std::string> defined;
  for (const auto& d : build_tool_definitions()) defined.insert(d.find("function")->find("name")->as_string());
  std::size_t editor = 0, provider = 0;
  for (const auto& name : defined) {
    const bool is_editor = Brain::is_editor_action(name);
    const bool is_provider = find_provider_tool(name) != nullptr;
    // The three tests are added as 0 or 1, so a sum of 0 shows a tool with no route and 2 a tool
    // with two.
    EXPECT_EQ(int(is_editor) + int(is_provider) + int(name == "set_plan"), 1) << name;
    editor += is_editor;
    provider += is_provider;
  }
  EXPECT_EQ(editor, 103u);
  EXPECT_EQ(provider, provider_tools().size());
  // 103 editor actions, 34 provider tools and set_plan make 138. Adding or removing a tool means
  // changing these numbers along with the definitions.
  EXPECT_EQ(defined.size(), 103u + 34u + 1u);
}

}  // namespace
}  // namespace ve::assistant::orchestrator
