// The subtitle tool: runs on the UI thread and waits for every ffmpeg run and
// every request in turn.
#include "assistant/subtitles.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "assistant/assistant_area.hpp"
#include "preview/preview_area.hpp"
#include "program_runner.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/assistant/providers/proxy.hpp"
#include "ve/assistant/providers/service_clients.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/keeplist.hpp"
#include "ve/json/debug.hpp"
#include "ve/json/json.hpp"
#include "ve/platform/folders.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace editor = assistant::editor;

namespace subtitles {

// Colour, size and track replace the defaults only when given. Font, bold and background are
// copied as they are, so an absent font or background stays absent.
CaptionStyle caption_style(const editor::handler_args::Subtitles& args) {
  CaptionStyle s;
  if (args.color) s.color = *args.color;
  if (args.font_size) s.font_size = *args.font_size;
  if (args.track_index) s.track_index = *args.track_index;
  s.font = args.font;
  s.bold = args.bold;
  s.background_color = args.background_color;
  return s;
}

// Both ends of the utterance go through the same mapping: source time, then seconds played before
// it, then timeline time. Take a clip at 10 s on the timeline with source_in 5, speed 2 and played
// segments 5–8 and 10–14. An utterance from 2 to 7 covers source 7 to 12, with 2 and 5 seconds
// played before those points. It starts at 10 + 2/2 = 11 and ends at 10 + 5/2 = 12.5, so it lasts
// 1.5 s.
std::optional<std::pair<double, double>> caption_span(const core::VideoClip& clip, double start, double end) {
  const auto segments = core::keeplist::played_segments(clip.keep_ranges, clip.source_in, clip.source_out);
  // Source seconds played before source time `t`.
  const auto played_before = [&](double t) {
    double sum = 0.0;
    // Each segment adds the part of it that lies before t. With segments 5–8 and 10–14, t = 12
    // gives 3 + 2 = 5. At t = 9 the second would add -1, which the lower bound turns into 0.
    for (const auto& [a, b] : segments) sum += std::max(0.0, std::min(b, t) - a);
    return sum;
  };
  // A zero or negative speed counts as 1, since the divisions below need a positive one.
  const double speed = clip.speed > 0.0 ? clip.speed : 1.0;
  const double caption_start = clip.timeline_start + played_before(clip.source_in + start) / speed;
  const double caption_end = clip.timeline_start + played_before(clip.source_in + end) / speed;
  const double clip_end = clip.timeline_start + played_before(clip.source_out) / speed;
  // Only the end is cut to the clip's end. An utterance that starts at or after that point gets a
  // duration of zero or less and is dropped below.
  const double duration = std::min(caption_end, clip_end) - caption_start;
  // An utterance wholly inside a removed stretch has both ends mapped to the same point, giving
  // zero. Written as a negation, the test would turn away NaN too.
  if (!(duration > 0.0)) return std::nullopt;
  return std::pair{caption_start, duration};
}

// The seek and the length stand after the input, so ffmpeg applies them to the output: it decodes
// from the start and discards up to source_in. The "file:" prefix keeps a path with a colon or a
// leading dash from being read as a protocol or an option. With "-y" it overwrites an existing WAV
// without stopping to ask.
std::vector<std::string> ffmpeg_args(const fs::path& media, double source_in, double duration, const fs::path& wav) {
  return {"-y",
          "-i",
          "file:" + media.string(),
          "-ss",
          fmt::format("{}", source_in),
          "-t",
          fmt::format("{}", duration),
          "-vn",
          "-acodec",
          "pcm_s16le",
          "-ar",
          "16000",
          "-ac",
          "1",
          "file:" + wav.string()};
}

std::expected<std::string, std::string> listen_url() {
  const char* over = std::getenv("QUILLARO_DEEPGRAM_LISTEN_URL");
  std::string url = over && *over ? std::string(over) : std::string("https://api.deepgram.com/v1/listen");
  // The check covers the built-in address as well as the one from the environment. The error
  // carries the address, so the user sees which setting was refused.
  if (!assistant::providers::carries_token_safely(url))
    return std::unexpected(fmt::format("Deepgram listen address must use https: {}", url));
  return url;
}

}  // namespace subtitles

namespace {

// Holds copies, not pointers into the project: captions are added to that same project while the
// records are still being walked.
struct ClipRecord {
  core::VideoClip clip;
  fs::path path;
};

// The error text is kept only for a failure; a success ignores it.
tools::ToolResponse answer(bool ok, std::string error = {}) {
  tools::ToolResponse r;
  r.success = ok;
  if (!ok) r.error = std::move(error);
  return r;
}

}  // namespace

// Checks clips, key and address first, and only those can make it answer with a failure. After
// that each clip goes through the same steps: cut out its audio, send it, place a caption per
// utterance. A clip that fails on the way is skipped and the next one is tried, so captions
// already added stay.
tools::ToolResponse AssistantArea::generate_subtitles(const AssistantEditor& editor,
                                                      const editor::handler_args::Subtitles& args) {
  auto log = base::logger("ve_app");
  log->info("[AI Tool] generate_subtitles: starting transcription");
  const subtitles::CaptionStyle style = subtitles::caption_style(args);
  log->info("[AI Tool] generate_subtitles: style - color={}, font_size={}, font={}, bold={}, bg={}", style.color,
            style.font_size, json::debug(style.font), style.bold, json::debug(style.background_color));

  std::vector<ClipRecord> records;
  // Clips whose media is not in the pool are left out. The clip numbers in the log therefore count
  // these records and can differ from positions in the sequence.
  if (const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project())))
    for (const auto& clip : seq->video_clips)
      if (auto m = editor.session.project().media_pool.find(clip.media_id.value);
          m != editor.session.project().media_pool.end())
        records.push_back({clip, m->second.path});
  if (records.empty()) {
    const std::string line = "[AI Tool] generate_subtitles: no video clips on timeline";
    log->warn(line);
    return answer(false, line);
  }
  log->info("[AI Tool] generate_subtitles: processing {} video clips", records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& c = records[i].clip;
    log->info(
        "[AI Tool] generate_subtitles: CLIP {} - timeline_start={:.2f}s, source_in={:.2f}s, source_out={:.2f}s, "
        "duration={:.2f}s, file={}",
        i, c.timeline_start, c.source_in, c.source_out, c.source_out - c.source_in,
        json::debug(base::utf8::from_lossy(records[i].path.filename().native())));
  }

  const char* key_env = std::getenv("DEEPGRAM_API_KEY");
  // An unset variable comes back as a null pointer, from which a std::string must not be built.
  const std::string key = key_env ? key_env : "";
  // The key goes into a header: anything but visible ASCII could split it.
  if (!assistant::providers::is_header_safe_credential(key)) {
    const std::string line = "[AI Tool] generate_subtitles: DEEPGRAM_API_KEY not set";
    log->error(line);
    return answer(false, line);
  }
  const auto url = subtitles::listen_url();
  if (!url) {
    log->error("[AI Tool] generate_subtitles: {}", url.error());
    return answer(false, url.error());
  }
  const assistant::providers::HttpClient http;

  for (std::size_t i = 0; i < records.size(); ++i) {
    const core::VideoClip& clip = records[i].clip;
    const double stretch = clip.source_out - clip.source_in;
    log->info("[AI Tool] generate_subtitles: clip {} - timeline_start={:.2f}s, source_in={:.2f}s, duration={:.2f}s", i,
              clip.timeline_start, clip.source_in, stretch);
    std::error_code ec;
    const fs::path media = fs::absolute(records[i].path, ec);
    // The overload with an error code reports trouble as false instead of throwing, so a missing
    // file or a folder skips this clip and the others go on.
    if (ec || !fs::is_regular_file(media, ec)) {
      log->error("[AI Tool] generate_subtitles: failed to run FFmpeg for clip {}: not an existing regular file: {}", i,
                 records[i].path.string());
      continue;
    }
    const auto wav = private_temp_file("ve_subtitle_audio_", ".wav");
    if (!wav) {
      log->error("[AI Tool] generate_subtitles: failed to run FFmpeg for clip {}: no private temporary folder", i);
      continue;
    }
    // Waits for ffmpeg to finish; the WAV is complete only after that. A program that couldn't be
    // run and one that ran but failed are told apart in the two checks below.
    const auto ran = run_program("ffmpeg", subtitles::ffmpeg_args(media, clip.source_in, stretch, *wav));
    if (!ran) {
      log->error("[AI Tool] generate_subtitles: failed to run FFmpeg for clip {}: {}", i, ran.error());
      continue;
    }
    if (!ran->succeeded()) {
      log->error("[AI Tool] generate_subtitles: FFmpeg failed for clip {}: {}", i, base::utf8::from_lossy(ran->err));
      continue;
    }
    // Removal errors land in the error code and are ignored, as a leftover temporary file must not
    // fail the tool.
    const auto remove_wav = [&] { fs::remove(*wav, ec); };
    std::ifstream in(*wav, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      remove_wav();
      continue;
    }
    // The whole WAV is moved into the request, so the string must not be read afterwards. The time
    // limit matters because the UI thread waits here.
    auto reply = http.send(assistant::providers::HttpRequest::post(fmt::format("{}?{}", *url, subtitles::listen_query))
                               .header("Authorization", fmt::format("Token {}", key))
                               .bytes(std::move(bytes), "audio/wav")
                               .time_limit(std::chrono::seconds(30)));
    if (!reply) {
      log->error("[AI Tool] generate_subtitles: request failed for clip {}: {}", i, reply.error().message);
      remove_wav();
      continue;
    }
    if (!reply->ok()) {
      log->error("[AI Tool] generate_subtitles: Deepgram error for clip {}: {}", i, reply->status_text());
      remove_wav();
      continue;
    }
    const auto body = json::parse(reply->text());
    const json::Value* results = body ? body->find("results") : nullptr;
    const json::Value* utterances = results && results->is_object() ? results->find("utterances") : nullptr;
    // A reply without an array at results.utterances gives this clip no captions, and the loop
    // moves on.
    if (!body || !body->is_object() || utterances == nullptr || !utterances->is_array()) {
      remove_wav();
      continue;
    }
    log->info("[AI Tool] generate_subtitles: clip {} got {} utterances", i, utterances->as_array().size());
    for (const json::Value& u : utterances->as_array()) {
      const json::Value* t = u.is_object() ? u.find("transcript") : nullptr;
      const json::Value* s = u.is_object() ? u.find("start") : nullptr;
      const json::Value* e = u.is_object() ? u.find("end") : nullptr;
      const std::string text = t && t->is_string() ? t->as_string() : std::string();
      const double start = s && s->is_number() ? s->to_f64() : 0.0;
      // A missing end gives the caption two seconds of source time: a start of 3.5 leads to an end
      // of 5.5. A missing start counts as 0, the beginning of the clip's stretch.
      const double end = e && e->is_number() ? e->to_f64() : start + 2.0;
      // The utterance times count from the start of the WAV, which was cut at source_in, and that
      // is the origin caption_span expects.
      const auto span = subtitles::caption_span(clip, start, end);
      if (text.empty() || !span) continue;
      log->info("[AI Tool] generate_subtitles: adding text '{}' at {:.2f}s for {:.2f}s", text, span->first,
                span->second);
      tools::AddTextParams p;
      p.track_index = style.track_index;
      p.timeline_start = span->first;
      p.duration = span->second;
      p.text = text;
      p.font = style.font;
      p.font_size = style.font_size;
      p.color = style.color;
      p.background_color = style.background_color;
      p.position_x = 0.0;
      p.position_y = 0.8;
      p.align = "center";
      p.vertical_align = "bottom";
      p.bold = style.bold;
      tools::PlaybackState playback{editor.preview.playhead, editor.preview.is_playing};
      tools::ToolContext ctx{editor.session.mutable_project(), playback, editor.tool_state};
      // Captions go in through the ordinary tool executor, one call for each utterance. A refused
      // caption is logged and the next one is still tried.
      const auto added = tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(p)});
      if (added.success)
        log->info("[AI Tool] generate_subtitles: text clip added successfully");
      else
        log->error("[AI Tool] generate_subtitles: failed to add text clip: {}", added.error.value_or(""));
    }
    remove_wav();
  }
  log->info("[AI Tool] generate_subtitles: finished processing all clips");
  return answer(true);
}

}  // namespace ve::app
