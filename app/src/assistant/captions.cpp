// "generate_subtitles" answered from the transcript cache: no audio leaves the
// machine when the clip was transcribed before.
#include "assistant/captions.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "assistant/ai_actions.hpp"
#include "assistant/assistant_area.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace cache = project::transcript_cache;
namespace editor = assistant::editor;

namespace {

// Turns cached word timings into text clips on the timeline. The tool handler gathers the active
// sequence's video clips, finds each media file's transcript by its fingerprint, and has the words
// inside the clip's source range grouped into short lines. Grouping works in seconds of the media
// file; the handler then maps every line to timeline seconds and adds it through run_editor_tool.
// If no line was added, the answer depends on whether a transcript was missing and, if so, on
// whether the user is signed in, since only then is a cleanup job started.
constexpr std::size_t kMaxWords = 8;
constexpr double kMaxSpan = 3.5;
constexpr double kMaxPause = 0.7;
// Measured in timeline seconds, after the clip's speed is applied: a 0.6 s caption in a clip
// played at speed 2 would last 0.3 s and is held for 0.4 s.
constexpr double kMinShown = 0.4;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool ends_sentence(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

}  // namespace

std::vector<TranscriptCaption> cut_captions(std::span<const cache::TranscriptWord> words, double source_in,
                                            double source_out) {
  std::vector<TranscriptCaption> out;
  TranscriptCaption open;
  std::size_t count = 0;
  // The moved-from caption has to be reset as a whole, since moving leaves its times in place and
  // its text unspecified.
  const auto close = [&] {
    open.text = std::string(trim(open.text));
    out.push_back(std::move(open));
    open = {};
    count = 0;
  };
  for (const auto& w : words) {
    // A word is chosen by its start alone, so one that begins before the out point is kept whole
    // and may end after it. A word starting exactly at source_out is left to a clip that begins
    // there.
    if (!(source_in <= w.start && w.start < source_out)) continue;
    // Tested before the word joins, so a caption may run past the span limit: at 3.4 s it still
    // takes a 0.5 s word and closes on the next one. Without the count check, a first word
    // starting at 5 s would look like a pause after the default end of 0 and push out an empty
    // caption.
    if (count > 0 && (count >= kMaxWords || open.end - open.start > kMaxSpan || w.start - open.end > kMaxPause ||
                      ends_sentence(open.text)))
      close();
    if (count == 0) {
      open.start = w.start;
      open.text = std::string(trim(w.text));
    } else {
      // A blank word still adds a space and counts towards the eight; the sentence test and the
      // final trim both ignore that trailing space.
      open.text += ' ';
      open.text += trim(w.text);
    }
    open.end = w.end;
    ++count;
  }
  if (count > 0 && !trim(open.text).empty()) close();
  return out;
}

tools::ToolResponse AssistantArea::captions_from_transcript(const AssistantEditor& editor,
                                                            const editor::handler_args::CaptionsFromTranscript& args) {
  const std::uint64_t track = args.track_index;
  const std::optional<std::string>& font = args.font;
  const double font_size = args.font_size;
  const std::string& color = args.color;
  const std::optional<std::string>& background = args.background_color;
  const bool bold = args.bold;

  struct Source {
    core::VideoClip clip;
    std::filesystem::path path;
  };
  // Clips and paths are copied because adding text edits the project while the loop below is still
  // running. Clips whose media is not in the pool are left out.
  std::vector<Source> sources;
  if (const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project())))
    for (const auto& clip : seq->video_clips)
      if (auto m = editor.session.project().media_pool.find(clip.media_id.value);
          m != editor.session.project().media_pool.end())
        sources.push_back({clip, m->second.path});
  if (sources.empty()) return action_failed("No video clips on the timeline to caption.");

  bool transcript_missing = false;
  std::uint64_t added = 0;
  for (const auto& [clip, path] : sources) {
    std::optional<cache::DetailedTranscript> transcript;
    // A file that yields no fingerprint counts as one without a transcript, and the remaining
    // clips are still tried.
    if (auto key = cache::fingerprint(path)) transcript = cache::load(*key);
    if (!transcript) {
      transcript_missing = true;
      continue;
    }
    // The words are in source seconds; a clip played faster shows them sooner
    // and for less time.
    const double speed = clip.speed > 0.0 ? clip.speed : 1.0;
    for (auto& caption : cut_captions(transcript->words, clip.source_in, clip.source_out)) {
      if (caption.text.empty()) continue;
      tools::AddTextParams text;
      text.track_index = track;
      // With timeline_start 20, source_in 10 and speed 2, a caption starting at source second 14
      // lands at 20 + 4 / 2 = 22.
      text.timeline_start = clip.timeline_start + (caption.start - clip.source_in) / speed;
      text.duration = std::max((caption.end - caption.start) / speed, kMinShown);
      text.text = std::move(caption.text);
      text.font = font;
      text.font_size = font_size;
      text.color = color;
      text.background_color = background;
      text.position_x = 0.0;
      text.position_y = 0.8;
      text.align = "center";
      text.vertical_align = "bottom";
      text.bold = bold;
      if (run_editor_tool(editor, std::move(text)).success) ++added;
    }
  }

  // One added caption is enough for success, even if other clips had no transcript.
  if (added > 0) {
    tools::ToolResponse r;
    r.success = true;
    r.result = tools::results::Count{added};
    return r;
  }
  if (!transcript_missing) return action_failed("No speech found in the clip(s) to caption.");
  if (!editor.signed_in())
    return action_failed(
        "Captions need the user signed in — the audio is transcribed through the proxy. Tell the user to sign in, "
        "then ask again. Do NOT claim captions were added.");
  (void)start_cleanup_job(editor, false);
  return action_failed(
      "Transcribing the audio now (off-thread, ~30s on first run). This is NOT a failure — tell the user captions are "
      "being prepared and to ask again in a few seconds. Do NOT retry immediately.");
}

}  // namespace ve::app
