/*
 * Checks what the model is told about the editor, how finished turns enter the displayed
 * exchanges, and how a brain travels through a worker thread. The text tests feed a project,
 * playback state, generation choices and a tool filter into `editor_context_text`, then compare or
 * search the result. `named_tools` reads tool names back out of that text so they can be held
 * against what the brain offers and the editor accepts. The worker test moves the brain into the
 * thread and takes it back from the channel before the next turn.
 */
#include "ve/assistant/turn.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>

#include "chat_model.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/orchestrator/tool_definitions.hpp"

namespace ve::assistant {
namespace {

using namespace std::chrono_literals;
using orchestrator::PlanStep;
using orchestrator::PlanStepStatus;

// The baseline that tests copy and alter. The aspect ratio is an index, and 0 appears in the text
// as 16:9; the duration is in seconds.
GenerationChoices choices() {
  GenerationChoices c;
  c.video_model = "Veo 3.1";
  c.image_model = "FLUX 2 Dev";
  c.tts_model = "ElevenLabs";
  c.music_model = "Lyria 2";
  c.aspect_ratio = 0;
  c.duration = 8;
  c.audio_on = true;
  return c;
}

// A surface where the model could call anything: every line of the text is written.
bool every_tool(std::string_view) { return true; }

core::Project project_with_video_clips(std::size_t n, double each) {
  auto p = core::Project::create("P");
  auto item = core::MediaItem::create("/m/clip.mp4");
  item.duration = 100;
  const core::Id media = p.add_media(item);
  auto& seq = p.sequences[0];
  for (std::size_t i = 0; i < n; ++i) {
    core::VideoClip c;
    c.id = core::Id("v" + std::to_string(i));
    c.media_id = media;
    c.timeline_start = static_cast<double>(i) * each;
    c.timeline_duration = each;
    seq.video_clips.push_back(c);
  }
  return p;
}

TEST(TurnText, AnEmptyProjectReadsAsTheModelExpectsIt) {
  // The whole text is compared, so any change of wording, spacing or line order fails here. The
  // later tests search for fragments only.
  auto p = core::Project::create("Empty");
  EXPECT_EQ(editor_context_text(p, 0.0, false, choices(), every_tool),
            "Media Pool: 0 items\n"
            "\nTimeline: 1 video tracks, 1 audio tracks\n"
            "Duration: 0.0s\n"
            "Video clips: 0\n"
            "Audio clips: 0\n"
            "Text clips: 0\n"
            "\nPlayback: Paused at 0.00s\n"
            "\nUser Selected Models & Settings (RESPECT THESE EXACTLY — do not substitute, do not invent defaults):\n"
            "  Aspect ratio: 16:9\n  Duration: 8 seconds\n  Audio enabled: yes\n"
            "  Video tool: call generate_video (direct Google Veo). Pass prompt + duration_seconds=8 + "
            "aspect_ratio=\"16:9\". Do NOT call cf_generate_video. Selected model: Veo 3.1.\n"
            "  Image tool: call cf_generate_image. Pass model=\"flux2_dev\" + prompt + aspect_ratio=\"16:9\". Do NOT "
            "call imagen_generate. Selected model: FLUX 2 Dev.\n"
            "  TTS/Voice tool: call generate_speech (direct ElevenLabs). Pass text + voice_id (optional, default "
            "Rachel). Do NOT call cf_text_to_speech. Selected: ElevenLabs.\n"
            "  Music tool: call generate_music (direct Google Lyria). Pass prompt + duration_seconds=8. If the user "
            "asked for music to fit a specific timeline clip, use that clip's duration instead of 8. Do NOT call "
            "cf_generate_music (CF gateway has no MiniMax credits on this account). Selected: Lyria 2.\n"
            "  Note: audio is ON — if generating video, pick a model variant that supports synced audio (Veo 3.1 / "
            "Veo 3 do; Hailuo Fast does not).\n");

  // Default settings still produce a preferences block, so the user's own words come last, after
  // preferences and editor state.
  project::AiSettings prefs;
  EXPECT_EQ(turn_message(prefs, "CTX", "cut it"),
            "[User Preferences — use as defaults when the request is vague]\n- Veo video model: veo31_fast\n"
            "- Image aspect ratio: 16:9\n- Music duration (seconds): 30\n\n[Current Editor State]\nCTX\n\n"
            "[User Message]\ncut it");
}

TEST(TurnText, PacingClipsAndChoices) {
  // The rate is clips per minute of timeline, not joins between clips: 6 clips in 12 seconds give
  // 30, and a single 3-second clip already gives 20. One clip of 30 seconds gives 2.
  const struct {
    std::size_t clips;
    double each;
    std::string_view line;
  } pacing[] = {
      {6, 2.0, "Pacing hint: very fast, rapid cuts (30.0 cuts/min)\n"},
      {1, 3.0, "Pacing hint: fast paced, energetic (20.0 cuts/min)\n"},
      {1, 30.0, "Pacing hint: very slow, cinematic long takes (2.0 cuts/min)\n"},
  };
  for (const auto& c : pacing) {
    const std::string text =
        editor_context_text(project_with_video_clips(c.clips, c.each), 0, false, choices(), every_tool);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }

  auto p = project_with_video_clips(1, 2.0);
  // No media item has this id, so the clip must be listed with the name "unknown" and not be
  // skipped.
  p.sequences[0].video_clips[0].media_id = core::Id("gone");
  core::TextClip t;
  t.id = core::Id("t1");
  // Each "é" is two bytes in UTF-8, so this is 51 characters in 102 bytes. The expected text keeps
  // 50 characters, or 100 bytes, which shows that the limit counts characters and does not split
  // one.
  for (int i = 0; i < 51; ++i) t.text += "é";
  t.timeline_duration = 1;
  t.position_x = 0.5f;
  p.sequences[0].text_clips.push_back(t);
  auto odd = choices();
  // An index outside the known ratios must fall back to 16:9.
  odd.aspect_ratio = 7;
  // Model names match by exact case: the lower-case spelling is treated as unknown and gets the
  // Hailuo Fast line instead of the Veo one.
  odd.video_model = "veo 3.1";
  odd.audio_on = false;
  const std::string text = editor_context_text(p, 1.25, true, odd, every_tool);
  EXPECT_NE(text.find("media:\"unknown\""), std::string::npos);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "é";
  EXPECT_NE(text.find("text:\"" + fifty + "\" pos:(0.50,0.00)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Aspect ratio: 16:9"), std::string::npos);
  EXPECT_NE(text.find("call cf_generate_video. Pass model=\"hailuo_fast\""), std::string::npos);
  EXPECT_NE(text.find("Playback: Playing at 1.25s"), std::string::npos);
  EXPECT_NE(text.find("audio is OFF"), std::string::npos);
}

std::string function_name(const json::Value& definition) {
  return definition.find("function")->find("name")->as_string();
}

// The names of the text that read as tools: every defined tool written as a
// word of its own, and every word after "call".
std::set<std::string> named_tools(const std::string& text) {
  // A name counts even inside "Do NOT call ...", so a warning against a tool also requires that
  // tool to be callable in the tests below.
  std::set<std::string> out;
  // The cast is needed because the text holds UTF-8 bytes, which may be negative as char, and
  // `isalnum` is undefined for such values.
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (const json::Value& d : orchestrator::build_tool_definitions()) {
    const std::string name = function_name(d);
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      // The characters on both sides must not belong to a word. Otherwise "cf_generate_video"
      // would also count as "generate_video", since the underscore before it is a word character.
      if ((at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]))) out.insert(name);
    }
  }
  // This second search finds names that no definition has, which the loop above cannot see. It
  // takes whatever word follows, so ordinary prose after "call" would be reported as a tool too.
  for (auto at = text.find("call "); at != std::string::npos; at = text.find("call ", at + 1)) {
    std::size_t end = at + 5;
    while (end < text.size() && word_char(text[end])) ++end;
    out.insert(text.substr(at + 5, end - at - 5));
  }
  return out;
}

// The music model, aspect ratio and duration stay as in `choices`.
GenerationChoices chosen(std::string video, std::string image, std::string speech, bool audio) {
  GenerationChoices c = choices();
  c.video_model = std::move(video);
  c.image_model = std::move(image);
  c.tts_model = std::move(speech);
  c.audio_on = audio;
  return c;
}

// Every model backend each kind can resolve to, with the sound switched both ways.
const GenerationChoices kEveryBackend[] = {
    chosen("Veo 3.1", "Imagen 4", "ElevenLabs", true),
    chosen("Hailuo Fast", "FLUX 2 Dev", "TTS-1", false),
    chosen("no such model", "FLUX 1 Schnell", "TTS-1 HD", true),
};

TEST(TurnText, ThePromptNamesOnlyToolsTheBrainOffersAndTheEditorRuns) {
  auto brain = orchestrator::Brain::create({std::string("https://proxy.example"), std::string("jwt")});
  ASSERT_TRUE(brain.has_value()) << brain.error();
  std::set<std::string> offered;
  for (const json::Value& d : brain->tools) offered.insert(function_name(d));
  // With nothing offered, the filter would keep every tool out of the text and the loops below
  // would pass without checking a name.
  ASSERT_FALSE(offered.empty());
  const ToolFilter may_call = callable_tools(*brain);
  for (const auto& c : kEveryBackend) {
    const std::string text = editor_context_text(project_with_video_clips(2, 3.0), 0, false, c, may_call);
    // Two separate conditions apply to each name: the model must have been given the tool, and the
    // editor must be willing to run it.
    for (const std::string& tool : named_tools(text)) {
      EXPECT_TRUE(offered.contains(tool)) << tool << " is not offered to the model:\n" << text;
      EXPECT_FALSE(editor::is_proxy_only_action(tool)) << tool << " is refused by the editor:\n" << text;
    }
    // The user's settings stay in the text whatever can be generated.
    EXPECT_NE(text.find("  Aspect ratio: 16:9\n  Duration: 8 seconds\n"), std::string::npos) << text;
  }
}

TEST(TurnText, AGenerationLineNamesOnlyWhatTheModelCanCall) {
  // Holds both video tools, but leaves out `imagen_generate`, `generate_speech` and
  // `cf_generate_music`. The first case therefore expects a warning only between the video tools
  // and none against the missing three.
  const std::set<std::string_view> surface = {"cf_generate_video", "generate_video", "cf_generate_image",
                                              "generate_music", "cf_text_to_speech"};
  // Captures `surface` by reference, so the set has to live as long as the cases that hold this
  // filter.
  const ToolFilter some = [&](std::string_view t) { return surface.contains(t); };
  const struct {
    const char* name;
    ToolFilter may_call;
    GenerationChoices choices;
    std::vector<std::string_view> present, absent;
  } cases[] = {
      {"both video tools offered: each line warns off the other",
       some,
       chosen("Veo 3.1", "FLUX 2 Dev", "TTS-1", true),
       {"call generate_video", "Do NOT call cf_generate_video.", "call cf_generate_image", "audio is ON",
        "call cf_text_to_speech. Pass model=\"openai\" + text. Selected: TTS-1.", "call generate_music"},
       {"imagen_generate", "generate_speech", "cf_generate_music", "MiniMax"}},
      {"the chosen models' tools are not offered: no lines and no note",
       [](std::string_view t) { return t == "generate_video" || t == "generate_music"; },
       chosen("Hailuo Fast", "Imagen 4", "ElevenLabs", false),
       {"call generate_music", "instead of 8. Selected: Lyria 2.\n"},
       {"Video tool", "Image tool", "TTS/Voice tool", "audio is OFF"}},
      {"nothing offered: the settings alone",
       [](std::string_view) { return false; },
       chosen("Veo 3.1", "Imagen 4", "ElevenLabs", true),
       {"  Audio enabled: yes\n"},
       {"tool:", "call ", "Note:"}},
  };
  // The second case allows `generate_video` while Hailuo Fast is chosen. That model needs
  // `cf_generate_video`, so the video line disappears instead of switching tools, and the audio
  // note goes with it.
  for (const auto& c : cases) {
    const std::string text = editor_context_text(core::Project::create("P"), 0, false, c.choices, c.may_call);
    for (auto piece : c.present)
      EXPECT_NE(text.find(piece), std::string::npos) << c.name << ": " << piece << "\n" << text;
    for (auto piece : c.absent)
      EXPECT_EQ(text.find(piece), std::string::npos) << c.name << ": " << piece << "\n" << text;
    // Catches names beyond the listed fragments: whatever tool the text mentions must pass the
    // same filter.
    for (const std::string& tool : named_tools(text)) EXPECT_TRUE(c.may_call(tool)) << c.name << ": " << tool;
  }
}

TEST(TurnText, TheCallableToolsAreTheOfferedOnesTheEditorDoesNotRefuse) {
  auto brain = orchestrator::Brain::create({std::string("https://proxy.example"), std::string("jwt")});
  ASSERT_TRUE(brain.has_value()) << brain.error();
  // The complete list replaces the brain's own, so that the comparison also meets tools the editor
  // refuses.
  brain->tools = orchestrator::build_tool_definitions();
  const ToolFilter may_call = callable_tools(*brain);
  std::size_t refused = 0;
  for (const json::Value& d : brain->tools) {
    const std::string name = function_name(d);
    refused += editor::is_proxy_only_action(name) ? 1 : 0;
    EXPECT_EQ(may_call(name), !editor::is_proxy_only_action(name)) << name;
  }
  // Without at least one refused tool, the equality in the loop would only ever have tested the
  // accepting side.
  EXPECT_GT(refused, 0u) << "the full set holds refused tools";
  EXPECT_FALSE(may_call("no_such_tool"));
  // The filter is made anew after clearing, so `add_text` fails for not being offered, not for
  // being refused.
  brain->tools.clear();
  EXPECT_FALSE(callable_tools(*brain)("add_text")) << "a tool that is not offered";
}

TEST(TurnExchanges, FinishingCompletesTheNewestPendingOneOrAppends) {
  std::vector<ChatDisplayMessage> turns;
  push_pending_exchange(turns, "old");
  push_pending_exchange(turns, "new");
  // An exchange with a response no longer counts as pending. The newer one is closed by hand here,
  // so the next finish has to reach back to "old".
  turns[1].response = "done already";
  // Finishing turns the step in progress into a completed one, but a step that was never started
  // stays pending.
  finish_exchange(turns, "reply",
                  std::vector<PlanStep>{{"a", "", PlanStepStatus::pending},
                                        {"b", "", PlanStepStatus::in_progress},
                                        {"c", "", PlanStepStatus::completed}},
                  {}, false);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].response, "reply");
  ASSERT_TRUE(turns[0].plan.has_value());
  EXPECT_EQ(turns[0].plan->at(0).status, PlanStepStatus::pending);
  EXPECT_EQ(turns[0].plan->at(1).status, PlanStepStatus::completed);
  EXPECT_EQ(turns[0].plan->at(2).status, PlanStepStatus::completed);

  // Both exchanges have a response by now, so the late reply gets an entry of its own with an
  // empty prompt and keeps its cancelled mark.
  finish_exchange(turns, "late", std::nullopt, {}, true);
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[2].prompt, "");
  EXPECT_EQ(turns[2].response, "late");
  EXPECT_TRUE(turns[2].cancelled);
}

TEST(TurnWorkers, TheBrainAlwaysComesBackWithTheOutcome) {
  testing::ChatModel model;
  // One reply for each of the two turns below: a normal answer, then a dropped connection.
  model.script({testing::ChatModel::answer("Trimmed."), testing::Reply::dropped()});
  auto [tx, rx] = base::Channel<BrainTurnResult>::unbounded();
  int repaints = 0;
  // The brain is moved into the thread, so `model.brain` must not be used for another turn; the
  // result holds the usable one. `tx` is copied, which lets the second worker send on the same
  // channel.
  std::thread t(brain_send_thread, tx, std::move(*model.brain), std::string("trim it"), [&] { ++repaints; });
  // Joining first makes the plain int `repaints` readable here without a lock, and means the
  // result has already been sent.
  t.join();
  auto got = rx.recv_timeout(10s);
  ASSERT_TRUE(std::holds_alternative<BrainTurnResult>(got));
  auto& first = std::get<BrainTurnResult>(got);
  ASSERT_TRUE(first.outcome.has_value()) << first.outcome.error();
  EXPECT_EQ(first.outcome->message, "Trimmed.");
  ASSERT_TRUE(first.brain.has_value());
  EXPECT_EQ(repaints, 1);

  // A failed request is the turn's error, and the brain still returns.
  std::thread again(brain_send_thread, tx, std::move(*first.brain), std::string("more"), [&] { ++repaints; });
  again.join();
  // Overwrites the variant that `first` refers into, so `first` may not be read after this line.
  got = rx.recv_timeout(10s);
  ASSERT_TRUE(std::holds_alternative<BrainTurnResult>(got));
  EXPECT_FALSE(std::get<BrainTurnResult>(got).outcome.has_value());
  EXPECT_TRUE(std::get<BrainTurnResult>(got).brain.has_value());

  // Nobody listening: the worker ends quietly.
  auto [tx2, rx2] = base::Channel<BrainTurnResult>::unbounded();
  { auto gone = std::move(rx2); }
  testing::ChatModel other;
  other.script({testing::ChatModel::answer("x")});
  // The repaint callback is an empty function, so the worker has to manage without one as well as
  // without a receiver.
  std::thread orphan(brain_send_thread, tx2, std::move(*other.brain), std::string("p"), std::function<void()>{});
  // Reaching the end is the check: an exception leaving the thread would terminate the whole test
  // program.
  orphan.join();
}

}  // namespace
}  // namespace ve::assistant
