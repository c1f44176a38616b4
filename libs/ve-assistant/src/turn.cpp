/*
 * Prepares and carries out one exchange between the editor and the assistant's model. The project,
 * playhead and model choices are flattened into plain text, turn_message joins that text with the
 * saved preferences and the user's words, and the two thread entry points run the brain and send
 * back what came of it. The brain is passed in by value and returns inside the result, so the
 * state it gained during the turn is found there. On the chat side, push_pending_exchange opens an
 * entry without a response and finish_exchange later fills it in.
 */
#include "ve/assistant/turn.hpp"

#include <array>
#include <set>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

namespace ve::assistant {

namespace {

// The bounds are strict, so a rate of exactly 20 is still "fast paced, energetic" and exactly 2 is
// already the slowest label.
std::string_view pacing_label(double cuts_per_minute) {
  if (cuts_per_minute > 20) return "very fast, rapid cuts";
  if (cuts_per_minute > 10) return "fast paced, energetic";
  if (cuts_per_minute > 5) return "moderate pace";
  if (cuts_per_minute > 2) return "slow, contemplative";
  return "very slow, cinematic long takes";
}

// Cuts by UTF-8 sequence rather than by byte, so a multi-byte character is not split. A position
// with no valid sequence length counts as one character of one byte, which keeps the loop moving
// through malformed text. Text shorter than n comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    i += base::utf8::sequence_length_at(text, i).value_or(1);
    ++count;
  }
  return std::string(text.substr(0, i));
}

template <class... A>
void add_to(std::string& out, fmt::format_string<A...> f, A&&... a) {
  fmt::format_to(std::back_inserter(out), f, std::forward<A>(a)...);
}

// A clip may refer to media that is no longer in the pool; it is then listed as "unknown" instead
// of failing the whole description.
std::string media_name(const core::Project& p, const core::Id& id) {
  const auto* item = p.get_media(id);
  return item ? item->name : "unknown";
}

// The turn's own failures come back as its error text, never as a lost brain.
template <class Run>
void run_turn(base::Sender<BrainTurnResult> sender, orchestrator::Brain brain, Run run,
              const std::function<void()>& repaint) {
  // Starts out as a failure, so the result holds a valid outcome before run has assigned one.
  BrainTurnResult result{std::unexpected(std::string("assistant turn did not run")), std::nullopt};
  try {
    result.outcome = run(brain);
  } catch (const std::exception& e) {
    result.outcome = std::unexpected(fmt::format("assistant turn failed: {}", e.what()));
  } catch (...) {
    result.outcome = std::unexpected(std::string("assistant turn failed"));
  }
  // Moved only after run has ended, because run works on this brain by reference. It is handed
  // back after an exception too, in whatever state the failed call left it.
  result.brain = std::move(brain);
  (void)sender.send(std::move(result));  // a receiver that is gone drops it
  // Must follow the send, so that the redraw it asks for can already find the result waiting. An
  // empty function is allowed and skipped.
  if (repaint) repaint();
}

}  // namespace

// An index past the end of the table, for instance from stale settings, falls back to the first
// ratio. The index is unsigned, so one comparison covers the whole range.
std::string_view aspect_ratio_text(std::uint64_t index) {
  return index < ASPECT_RATIOS.size() ? ASPECT_RATIOS[index] : ASPECT_RATIOS[0];
}

// A display name that find_model does not know gets a fixed default for its kind, so callers
// always have an id and a backend to work with. Speech leaves the switch and shares the final
// return with any value outside the enum.
ModelRow resolve_model(ModelKind kind, std::string_view display_name) {
  if (const ModelChoice* m = find_model(kind, display_name)) return {m->id, m->backend};
  switch (kind) {
    case ModelKind::video: return {"hailuo_fast", "cf"};
    case ModelKind::image: return {"flux2_dev", "cf"};
    case ModelKind::music: return {"lyria", "google"};
    case ModelKind::speech: break;
  }
  return {"openai", "cf"};
}

// Builds a predicate from the names in the brain's tool definitions, leaving out those marked as
// proxy-only. Each definition needs an object "function" with a string "name"; one of another
// shape is skipped without an error.
ToolFilter callable_tools(const orchestrator::Brain& brain) {
  std::set<std::string, std::less<>> names;
  for (const json::Value& definition : brain.tools) {
    const json::Value* function = definition.is_object() ? definition.find("function") : nullptr;
    const json::Value* name = function && function->is_object() ? function->find("name") : nullptr;
    if (name && name->is_string() && !editor::is_proxy_only_action(name->as_string())) names.insert(name->as_string());
  }
  // The set owns its strings and moves into the lambda, so the filter stays usable after the brain
  // has been moved into a turn. The transparent std::less<> lets a string_view be looked up
  // without building a string.
  return [names = std::move(names)](std::string_view tool) { return names.contains(tool); };
}

// Writes the text in a fixed order: media, timeline, playback, then the user's model choices as
// instructions. A tool is named only if may_call accepts it, so the model is not told to use
// something it was not given.
std::string editor_context_text(const core::Project& project, double playhead, bool is_playing,
                                const GenerationChoices& choices, const ToolFilter& may_call) {
  std::string out;
  add_to(out, "Media Pool: {} items\n", project.media_pool.size());
  for (const auto& [id, item] : project.media_pool) {
    add_to(out, "  - {} (id: {}, duration: {:.1f}s)", item.name, item.id.value, item.duration);
    if (item.content_description) add_to(out, " [Content: {}]", *item.content_description);
    out += '\n';
  }
  // Also covers a project without sequences, since no index is below a size of zero.
  if (project.active_sequence_index < project.sequences.size()) {
    const auto& seq = project.sequences[static_cast<std::size_t>(project.active_sequence_index)];
    add_to(out, "\nTimeline: {} video tracks, {} audio tracks\n", seq.video_tracks.size(), seq.audio_tracks.size());
    // The length is the latest end of any clip, not a sum: video from 8s lasting 4s ends at 12,
    // audio from 0s lasting 30s ends at 30, so the duration is 30. Gaps and overlaps don't matter.
    double duration = 0.0;
    for (const auto& c : seq.video_clips) duration = std::max(duration, c.timeline_start + c.timeline_duration);
    for (const auto& c : seq.audio_clips) duration = std::max(duration, c.timeline_start + c.timeline_duration);
    for (const auto& c : seq.text_clips) duration = std::max(duration, c.timeline_start + c.timeline_duration);
    add_to(out, "Duration: {:.1f}s\n", duration);
    add_to(out, "Video clips: {}\n", seq.video_clips.size());
    add_to(out, "Audio clips: {}\n", seq.audio_clips.size());
    if (!seq.video_clips.empty()) {
      // Clips that all end at zero would otherwise lead to a division by zero.
      if (duration > 0.0) {
        // Every video clip counts as one cut, on all tracks together: 12 clips over 30 seconds
        // give 12 / 30 * 60 = 24 cuts a minute, labelled "very fast, rapid cuts".
        const double rate = static_cast<double>(seq.video_clips.size()) / duration * 60.0;
        add_to(out, "Pacing hint: {} ({:.1f} cuts/min)\n", pacing_label(rate), rate);
      }
      out += "\nVideo Clips:\n";
      for (const auto& c : seq.video_clips)
        add_to(out, "  - id:{} media:\"{}\" track:{} start:{:.2f}s dur:{:.2f}s\n", c.id.value,
               media_name(project, c.media_id), c.track_index, c.timeline_start, c.timeline_duration);
    }
    if (!seq.audio_clips.empty()) {
      out += "\nAudio Clips:\n";
      for (const auto& c : seq.audio_clips)
        add_to(out, "  - id:{} media:\"{}\" track:{} start:{:.2f}s dur:{:.2f}s vol:{:.1f}\n", c.id.value,
               media_name(project, c.media_id), c.track_index, c.timeline_start, c.timeline_duration,
               static_cast<double>(c.volume));
    }
    add_to(out, "Text clips: {}\n", seq.text_clips.size());
    if (!seq.text_clips.empty()) {
      out += "\nText Clips (subtitles/titles):\n";
      // Text is cut to 50 characters to keep long subtitles from swelling the message; the id
      // still identifies the clip.
      for (const auto& c : seq.text_clips)
        add_to(out, "  - id:{} start:{:.2f}s dur:{:.2f}s text:\"{}\" pos:({:.2f},{:.2f}){}\n", c.id.value,
               c.timeline_start, c.timeline_duration, first_chars(c.text, 50), static_cast<double>(c.position_x),
               static_cast<double>(c.position_y), c.mask ? " [has mask]" : "");
    }
  } else {
    out += "\nNo active sequence.\n";
  }
  add_to(out, "\nPlayback: {} at {:.2f}s\n", is_playing ? "Playing" : "Paused", playhead);

  const std::string_view ratio = aspect_ratio_text(choices.aspect_ratio);
  out += "\nUser Selected Models & Settings (RESPECT THESE EXACTLY — do not substitute, do not invent defaults):\n";
  add_to(out, "  Aspect ratio: {}\n  Duration: {} seconds\n  Audio enabled: {}\n", ratio, choices.duration,
         choices.audio_on ? "yes" : "no");
  // "Do NOT call X" only where the model could call X at all.
  const auto not_also = [&](std::string_view other, std::string_view why = {}) {
    // The leading space belongs to the sentence, so a tool that can't be called leaves no trace in
    // the line it is placed into.
    return may_call(other) ? fmt::format(" Do NOT call {}{}.", other, why) : std::string();
  };
  // The backend picks the tool: "google" goes to generate_video, anything else to
  // cf_generate_video, which also needs the model id. The choice is kept in video_line because the
  // audio notes at the end depend on it.
  const ModelRow video = resolve_model(ModelKind::video, choices.video_model);
  const std::string_view video_tool = video.backend == "google" ? "generate_video" : "cf_generate_video";
  const bool video_line = may_call(video_tool);
  if (video_line && video.backend == "google")
    add_to(out,
           "  Video tool: call generate_video (direct Google Veo). Pass prompt + duration_seconds={} + "
           "aspect_ratio=\"{}\".{} Selected model: {}.\n",
           choices.duration, ratio, not_also("cf_generate_video"), choices.video_model);
  else if (video_line)
    add_to(out,
           "  Video tool: call cf_generate_video. Pass model=\"{}\" + prompt + duration_seconds={} + "
           "aspect_ratio=\"{}\".{} Selected model: {}.\n",
           video.id, choices.duration, ratio, not_also("generate_video"), choices.video_model);
  const ModelRow image = resolve_model(ModelKind::image, choices.image_model);
  if (image.backend == "google" && may_call("imagen_generate"))
    add_to(out,
           "  Image tool: call imagen_generate (direct Google Imagen). Pass prompt + aspect_ratio=\"{}\".{} "
           "Selected model: {}.\n",
           ratio, not_also("cf_generate_image"), choices.image_model);
  else if (image.backend != "google" && may_call("cf_generate_image"))
    add_to(out,
           "  Image tool: call cf_generate_image. Pass model=\"{}\" + prompt + aspect_ratio=\"{}\".{} "
           "Selected model: {}.\n",
           image.id, ratio, not_also("imagen_generate"), choices.image_model);
  // Same pattern as for images, except that "elevenlabs" marks the direct backend. If the tool for
  // the chosen backend can't be called, no line is written; the other tool is not offered in its
  // place.
  const ModelRow speech = resolve_model(ModelKind::speech, choices.tts_model);
  if (speech.backend == "elevenlabs" && may_call("generate_speech"))
    add_to(out,
           "  TTS/Voice tool: call generate_speech (direct ElevenLabs). Pass text + voice_id (optional, default "
           "Rachel).{} "
           "Selected: {}.\n",
           not_also("cf_text_to_speech"), choices.tts_model);
  else if (speech.backend != "elevenlabs" && may_call("cf_text_to_speech"))
    add_to(out, "  TTS/Voice tool: call cf_text_to_speech. Pass model=\"{}\" + text.{} Selected: {}.\n", speech.id,
           not_also("generate_speech"), choices.tts_model);
  // Depends on the filter alone, not on a resolved backend. The numbered placeholders let the
  // chosen duration appear twice from a single argument.
  if (may_call("generate_music"))
    add_to(out,
           "  Music tool: call generate_music (direct Google Lyria). Pass prompt + duration_seconds={0}. If the user "
           "asked "
           "for music to fit a specific timeline clip, use that clip's duration instead of {0}.{1} Selected: {2}.\n",
           choices.duration, not_also("cf_generate_music", " (CF gateway has no MiniMax credits on this account)"),
           choices.music_model);
  // How to generate a video goes with the tool that generates it.
  if (video_line && choices.audio_on)
    out +=
        "  Note: audio is ON — if generating video, pick a model variant that supports synced audio (Veo 3.1 / "
        "Veo 3 do; Hailuo Fast does not).\n";
  else if (video_line)
    out +=
        "  Note: audio is OFF — generate silent video; do NOT chain a music or speech generation unless the user "
        "explicitly asks for one.\n";
  return out;
}

// The user's own words come last, after the defaults and the editor state, each under its own
// bracketed heading.
std::string turn_message(const project::AiSettings& prefs, std::string_view context, std::string_view prompt) {
  return fmt::format(
      "[User Preferences — use as defaults when the request is vague]\n- Veo video model: {}\n- Image aspect ratio: "
      "{}\n- Music duration (seconds): {}\n\n[Current Editor State]\n{}\n\n[User Message]\n{}",
      prefs.default_video_model, prefs.default_image_aspect, prefs.default_music_seconds, context, prompt);
}

// The lambda captures message by reference and moves it out. That holds because run_turn calls it
// once and returns before this frame ends.
void brain_send_thread(base::Sender<BrainTurnResult> sender, orchestrator::Brain brain, std::string message,
                       std::function<void()> repaint) {
  run_turn(
      std::move(sender), std::move(brain), [&](orchestrator::Brain& b) { return b.send_message(std::move(message)); },
      repaint);
}

void brain_resume_thread(base::Sender<BrainTurnResult> sender, orchestrator::Brain brain,
                         orchestrator::EditorActionOutcome outcome, std::function<void()> repaint) {
  run_turn(
      std::move(sender), std::move(brain),
      [&](orchestrator::Brain& b) { return b.resume_with_results(std::move(outcome)); }, repaint);
}

// The unset response is what marks the entry as pending for finish_exchange.
void push_pending_exchange(std::vector<ChatDisplayMessage>& turns, std::string prompt) {
  ChatDisplayMessage d;
  d.prompt = std::move(prompt);
  turns.push_back(std::move(d));
}

// Settles the newest entry without a response. With an answered entry followed by a pending one,
// the pending one is filled; an empty reply still counts as an answer, so a later call won't
// overwrite it.
void finish_exchange(std::vector<ChatDisplayMessage>& turns, std::string reply,
                     std::optional<std::vector<orchestrator::PlanStep>> plan,
                     std::vector<orchestrator::ActionResult> actions, bool cancelled) {
  // Once the exchange is over nothing is still running, so steps left in progress are closed
  // before the plan is stored. Steps with another status keep it.
  if (plan)
    for (auto& step : *plan)
      if (step.status == orchestrator::PlanStepStatus::in_progress)
        step.status = orchestrator::PlanStepStatus::completed;
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    if (it->response) continue;
    it->response = std::move(reply);
    it->plan = std::move(plan);
    it->actions = std::move(actions);
    it->cancelled = cancelled;
    return;
  }
  // Reached when no entry is pending. The reply is then added as an entry of its own, with no
  // prompt set, so that it isn't lost.
  ChatDisplayMessage d;
  d.actions = std::move(actions);
  d.response = std::move(reply);
  d.plan = std::move(plan);
  d.cancelled = cancelled;
  turns.push_back(std::move(d));
}

}  // namespace ve::assistant
