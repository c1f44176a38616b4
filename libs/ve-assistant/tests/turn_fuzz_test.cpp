// Mutated model replies through a whole turn, and mutated set_plan arguments
// through the plan reader: nothing may crash, every turn ends in a response or
// one of the chat model's error texts, every request body is JSON, and the
// next turn's request answers every call the conversation holds.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <random>
#include <set>
#include <string>
#include <vector>

#include "chat_model.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::orchestrator {
namespace {

using testing::ChatModel;
using testing::Reply;

// Fragments chosen to upset a parser or reader: brackets that break nesting, a number beyond the
// range of a double, a lone surrogate, bytes that are not valid UTF-8, and keys and names that the
// seeds use.
const char* const tokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "null",
    "true",
    "false",
    "0",
    "-1",
    "1e400",
    "\\u0000",
    "\\ud800",
    "\xff",
    "\xc3",
    " ",
    "\"steps\"",
    "\"status\"",
    "\"in_progress\"",
    "\"content\"",
    "\"active_form\"",
    "\"tool_calls\"",
    "\"finish_reason\"",
    "\"set_plan\"",
    "\"split_clip\"",
    "\"video_interpolate\"",
    "\"arguments\"",
    "\"id\"",
    "[[[[[[[[",
    "]]]]]]]]",
};

// Makes one to three edits. Half of them on average insert a token, the rest overwrite a byte or
// erase up to eight.
std::string mutate(std::string doc, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, which is valid for an insertion at the end; the other two
    // edits check for it. An emptied document can only grow again.
    const std::size_t at = doc.empty() ? 0 : rng() % (doc.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (at < doc.size()) doc[at] = static_cast<char>(rng());
        break;
      case 1:
        if (at < doc.size()) doc.erase(at, 1 + rng() % 8);
        break;
      default: doc.insert(at, tokens[rng() % std::size(tokens)]);
    }
  }
  return doc;
}

// The arguments in the second seed are JSON inside a JSON string, so edits can damage either the
// reply itself or just what a tool receives.
const std::vector<std::string> seeds = {
    R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})",
    R"({"choices":[{"message":{"content":"go","tool_calls":[{"id":"a","type":"function","function":{"name":"set_plan",)"
    R"("arguments":"{\"steps\":[{\"content\":\"x\",\"status\":\"in_progress\"}]}"}},{"id":"b","type":"function",)"
    R"("function":{"name":"split_clip","arguments":"{\"at\":1}"}},{"id":"c","type":"function","function":)"
    R"({"name":"video_interpolate","arguments":"[]"}}]},"finish_reason":"tool_calls"}]})",
};

TEST(TurnFuzz, MutatedRepliesEndEveryTurnCleanly) {
  SCOPED_TRACE(ve::testing::fuzz::describe(35));
  std::mt19937_64 rng(ve::testing::fuzz::seed(35));
  ChatModel model;
  model.brain->veo.reset();
  const char* const error_prefixes[] = {"Kimi request failed: ", "Kimi API error ",
                                        "Failed to parse Kimi response: ", "Kimi error: ", "No response from Kimi"};
  for (ve::testing::fuzz::Rounds i_rounds(300); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    const std::string body = mutate(seeds[rng() % seeds.size()], rng);
    // The intact first seed follows the mutated reply, so a turn that goes on to ask the model
    // again meets a plain final answer.
    model.script({Reply::json(200, body), Reply::json(200, seeds[0])});
    // Stored every round, true about once in sixteen, so a cancelled round does not leave the flag
    // set for the next.
    model.brain->cancel_flag->store(rng() % 16 == 0);
    auto r = model.brain->send_message("turn " + std::to_string(i));
    // Plays the editor: answers each pending action under its own call id until the turn finishes
    // or fails. The result is tested first, as resuming may turn it into an error.
    while (r && r->pending_editor_action)
      r = model.brain->resume_with_results(
          {r->pending_editor_action->name, std::nullopt, r->pending_editor_action->tool_call_id, std::nullopt, true});
    if (!r) {
      bool known = false;
      for (const char* p : error_prefixes) known = known || r.error().starts_with(p);
      EXPECT_TRUE(known) << r.error() << "\n" << body;
    }
    // Keeps the history short over many rounds. Everything after the first message goes at once,
    // so no answer is left behind without its call.
    if (model.brain->messages.size() > 40) model.brain->messages.resize(1);
  }
  // Every body sent was JSON, and each request answered the calls before it.
  for (const auto& sent : model.bodies()) {
    auto v = json::parse(sent);
    ASSERT_TRUE(v) << sent;
    // Holds the call ids still waiting for an answer at this point of the request. An assistant
    // message with calls a, b and c adds three, their tool messages remove them, and a user
    // message may follow only when none is left.
    std::set<std::string> open;
    for (const auto& m : v->find("messages")->as_array()) {
      if (const auto* calls = m.find("tool_calls"))
        for (const auto& c : calls->as_array()) open.insert(c.find("id")->as_string());
      if (const auto* id = m.find("tool_call_id")) open.erase(id->as_string());
      if (m.find("role")->as_string() == "user") {
        EXPECT_TRUE(open.empty()) << sent;
      }
    }
  }
}

TEST(TurnFuzz, MutatedPlansAreReadOrRefused) {
  SCOPED_TRACE(ve::testing::fuzz::describe(102));
  std::mt19937_64 rng(ve::testing::fuzz::seed(102));
  // One step is written as an object and one as an array, so edits reach both forms.
  const std::string seed =
      R"({"steps":[{"content":"Cut","status":"in_progress","active_form":"Cutting"},["Fade","","pending"]]})";
  for (ve::testing::fuzz::Rounds i_rounds(5000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    auto value = json::parse(mutate(seed, rng));
    // Text that no longer parses never gets to the plan reader; only mutations that are still JSON
    // test it.
    if (!value) continue;
    auto steps = PlanStep::deserialize(*value);
    if (!steps) {
      // A plan may be refused, but the refusal must carry a message.
      EXPECT_FALSE(steps.error().empty());
    }
  }
}

}  // namespace
}  // namespace ve::assistant::orchestrator
