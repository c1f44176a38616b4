// The analysis actions answered from the clip's cached speech transcript
// instead of an upload of its video: timestamped lines the model edits from.
#include <fmt/format.h>

#include <cmath>

#include "assistant/assistant_area.hpp"
#include "app_log.hpp"
#include "assistant/generated_media.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/log.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace cache = project::transcript_cache;

namespace {

// Appended by transcript_text after the last whole line that fits. The text ends in a newline, so
// the marker stands on a line of its own and the model can tell that the speech goes on.
constexpr std::string_view kTruncated = "…(transcript truncated)\n";

// One output line still being gathered. The start and speaker are those of its first word, and
// later words only add to the text.
struct Line {
  double start = 0.0;
  std::optional<std::uint32_t> speaker;
  std::string text;
};

// Every word is added with a space behind it, so the trailing whitespace has to go before the line
// is formatted. The trim changes the caller's line in place.
void write_line(std::string& out, Line& line) {
  while (!line.text.empty() && std::isspace(static_cast<unsigned char>(line.text.back()))) line.text.pop_back();
  out += format_transcript_line(line.start, line.speaker, line.text);
}

}  // namespace

// Minutes are not folded into hours: 75.9 seconds from speaker 2 gives "[01:15] S2: ...", and 3725
// seconds gives "[62:05] ...". The 1.8e19 ceiling stays below the largest 64-bit value, since
// converting a larger double to the integer would be undefined.
std::string format_transcript_line(double start, std::optional<std::uint32_t> speaker, std::string_view text) {
  // Whole seconds as an unsigned number: fractions dropped, negatives and NaN at 0.
  const std::uint64_t s = start > 0.0 ? static_cast<std::uint64_t>(std::min(start, 1.8e19)) : 0;
  const std::string prefix = speaker ? fmt::format("S{}: ", *speaker) : std::string();
  return fmt::format("[{:02}:{:02}] {}{}\n", s / 60, s % 60, prefix, text);
}

// Groups words into lines, closing a line when the speaker changes or a word starts more than 8
// seconds after the line's first word. With one speaker and starts at 0, 4, 8 and 8.5, the first
// three share a line and the fourth opens the next.
std::string transcript_text(const std::vector<cache::TranscriptWord>& words, std::size_t cap) {
  std::string out;
  if (words.empty()) return out;
  Line line{words.front().start, words.front().speaker, {}};
  for (const auto& w : words) {
    // The first word is exempt because its own start opened the line; with a NaN start the
    // comparison would fail and an empty line would be written. Two words without a speaker count
    // as the same speaker.
    if (&w != &words.front() && !(w.start - line.start <= 8.0 && w.speaker == line.speaker)) {
      write_line(out, line);
      // The cap counts bytes and is tested only between lines, so no line is cut in half and the
      // result can exceed the cap by one line plus the marker. The final line is written without
      // this test.
      if (out.size() >= cap) return out.append(kTruncated);
      line = Line{w.start, w.speaker, {}};
    }
    line.text += w.text;
    line.text += ' ';
  }
  write_line(out, line);
  return out;
}

tools::ToolResponse AssistantArea::transcript_answer(const AssistantEditor& editor, std::string_view name,
                                                     const assistant::editor::handler_args::TranscriptAnswer& args) {
  log()->info("[guard] '{}' → handing the brain the transcript (no raw upload)", name);

  const core::Sequence* sequence = tools::active_sequence(std::as_const(editor.session.project()));
  if (!sequence || sequence->video_clips.empty()) return action_failed("No video clip found to analyze.");
  // The first clip is the default, and it also stands when the requested id matches no clip in the
  // sequence.
  const core::VideoClip* clip = &sequence->video_clips.front();
  if (const auto& wanted = args.clip_id)
    for (const auto& c : sequence->video_clips)
      if (c.id.value == *wanted) {
        clip = &c;
        break;
      }
  const auto media = editor.session.project().media_pool.find(clip->media_id.value);
  if (media == editor.session.project().media_pool.end()) return action_failed("No video clip found to analyze.");

  std::optional<cache::DetailedTranscript> transcript;
  // A file without a fingerprint and a fingerprint without a cached entry both leave the
  // transcript empty and take the same branch below.
  if (auto key = cache::fingerprint(media->second.path)) transcript = cache::load(*key);
  if (!transcript) {
    // Signed out, the job could only extract the audio: no transcript would ever come.
    if (!editor.settings.auth || editor.settings.auth->access_token.empty())
      return action_failed(
          "Analysis needs the user signed in — the clip's audio is transcribed through the proxy. Tell the user to "
          "sign in, then ask again. Do NOT claim the video was analyzed.");
    (void)start_cleanup_job(editor, false);
    return action_failed(
        "Transcript not ready yet — extracting audio and transcribing now (off-thread, ~30s). Tell the user it's "
        "preparing and to ask again in a few seconds.");
  }

  const std::string text = transcript_text(transcript->words);
  log()->info("[guard] handed brain cached transcript ({} words, {} chars)", transcript->words.size(), text.size());
  return {true,
          tools::results::VideoUnderstanding{
              fmt::format("Transcript of the clip. Timestamps [mm:ss] are SECONDS into the clip. Use these timestamps "
                          "with your EDITING tools (split / trim / delete) to fulfil the user's request — e.g. to "
                          "remove an intro, delete from 0:00 up to where the real discussion starts. Do NOT call "
                          "understand_video again.\n\n{}",
                          text),
              clip->id, media->second.duration},
          std::nullopt, std::nullopt};
}

}  // namespace ve::app
