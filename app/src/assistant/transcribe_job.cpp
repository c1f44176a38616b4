// The clean-up job: transcribe a clip's source once (cached by the file's
// fingerprint), then plan which stretches of it to keep.
#include "assistant/transcribe_job.hpp"
#include "app_log.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "assistant/assistant_area.hpp"
#include "event_pump.hpp"
#include "ve/assistant/editor/cut_plan.hpp"
#include "ve/assistant/providers/deepgram.hpp"
#include "ve/assistant/providers/service_clients.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/keeplist.hpp"
#include "ve/codec/audio_extract.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/transcript_cache.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace msg = transcribe_job_msg;
namespace cache = project::transcript_cache;
using assistant::editor::CutPlanOptions;

namespace {

// Copies the ranges and leaves the plan intact, because the callers pass the same plan to
// plan_summary afterwards.
std::vector<core::KeepRange> keep_ranges_of(const assistant::editor::CutPlan& plan) {
  return {plan.keep_ranges.begin(), plan.keep_ranges.end()};
}

}  // namespace

// Tries the platform's cache folder first, then its temporary folder, then the standard library's.
// The path is only built here, not created.
fs::path speech_audio_folder() {
  if (auto caches = platform::cache_dir()) return *caches / "quillaro" / "audio";
  if (auto tmp = platform::temp_dir()) return *tmp / "quillaro" / "audio";
  return fs::temp_directory_path() / "quillaro" / "audio";
}

// Reports steps as Progress and ends with one last message: Done, Failed or Cancelled. The
// receiving side counts on that, since it treats whatever isn't Progress as the end of the job. A
// cached transcript skips extraction and upload; the cuts are planned anew in either case.
void transcribe_job_thread(TranscribeJobInputs in) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  // A failed send is ignored: with the receiver gone, nobody is left to tell.
  const auto send = [&](TranscribeJobMsg m) { (void)in.tx.send(std::move(m)); };
  // A missing flag means the job can't be cancelled. The flag is read only between steps, so an
  // extraction or a request already under way runs to its end first.
  const auto cancelled = [&] { return in.cancel && in.cancel->load(); };
  const CutPlanOptions options{};

  send(msg::Progress{"Hashing source", 0.02f});
  std::optional<std::string> key;
  // Without a fingerprint the key stays empty. The cache is then neither read nor written, but the
  // job goes on.
  if (auto fp = cache::fingerprint(in.media_path)) key = std::move(*fp);
  std::optional<cache::DetailedTranscript> cached;
  if (key) cached = cache::load(*key);
  if (cancelled()) return send(msg::Cancelled{});

  // This path comes before the token check, so a source transcribed earlier can be planned while
  // signed out. No audio is extracted, and audio_path is left unset.
  if (cached) {
    send(msg::Progress{"Loaded cached transcript", 0.9f});
    const auto plan = assistant::editor::plan_cuts(cached->words, options);
    msg::Done done;
    done.keep_ranges = keep_ranges_of(plan);
    done.summary = assistant::editor::plan_summary(plan);
    // Moved only after the plan and its summary have been made from the words.
    done.transcript = std::move(*cached);
    done.elapsed_secs = elapsed();
    return send(std::move(done));
  }

  send(msg::Progress{"Extracting audio", 0.1f});
  const std::string stem =
      in.media_path.has_filename() ? base::utf8::from_lossy(in.media_path.stem().native()) : std::string("audio");
  // A source named "talk.mp4" gives "talk.speech.opus". The name comes from the stem alone, not
  // from the fingerprint.
  const fs::path audio_path = in.audio_dir / (stem + ".speech.opus");
  if (auto extracted = codec::extract_audio_for_stt(in.media_path, audio_path, in.duration); !extracted)
    return send(msg::Failed{fmt::format("audio extraction: {}", extracted.error().message)});
  std::error_code size_error;
  const auto size = fs::file_size(audio_path, size_error);
  // An unreadable size is reported as 0 and doesn't fail the job.
  const std::uint64_t audio_bytes = size_error ? 0 : size;
  if (cancelled()) return send(msg::Cancelled{});

  // Signed out, the job still ends with Done, carrying the audio but no transcript and no keep
  // ranges. The handler on the UI side recognises this case by the empty ranges.
  if (!in.access_token) {
    msg::Done done;
    done.audio_path = audio_path;
    done.audio_bytes = audio_bytes;
    done.elapsed_secs = elapsed();
    return send(std::move(done));
  }

  send(msg::Progress{"Transcribing", 0.5f});
  std::ifstream file(audio_path, std::ios::binary);
  if (!file) return send(msg::Failed{fmt::format("read audio: cannot open {}", audio_path.string())});
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return send(msg::Failed{fmt::format("read audio: cannot read {}", audio_path.string())});

  auto client = assistant::providers::DeepgramClient::for_proxy(*in.access_token);
  if (!client) return send(msg::Failed{fmt::format("transcription: {}", client.error())});
  auto transcript = client->transcribe(base::as_bytes(bytes), "audio/ogg");
  if (!transcript) return send(msg::Failed{fmt::format("transcription: {}", transcript.error())});
  // Saved before the cancel check, so a finished transcription is kept even if its job was
  // cancelled meanwhile, and the next run can load it. A failed save is ignored: it costs only
  // another transcription later.
  if (key) (void)cache::save(*key, *transcript);
  if (cancelled()) return send(msg::Cancelled{});

  send(msg::Progress{"Planning cuts", 0.95f});
  const auto plan = assistant::editor::plan_cuts(transcript->words, options);
  msg::Done done;
  done.keep_ranges = keep_ranges_of(plan);
  done.summary = assistant::editor::plan_summary(plan);
  done.audio_path = audio_path;
  done.transcript = std::move(*transcript);
  done.audio_bytes = audio_bytes;
  done.elapsed_secs = elapsed();
  send(std::move(done));
}

// Returns true once a thread is running. Everything the job needs is copied into its inputs here,
// so the thread never reads the project or the settings; its results come back through
// handle_cleanup_events.
bool AssistantArea::start_cleanup_job(const AssistantEditor& editor, bool auto_apply) {
  // The receiver doubles as the sign of a running job; it is cleared once the last message has
  // been handled.
  if (cleanup_event_rx) {
    log()->warn("[cleanup] a job is already running");
    return false;
  }
  // Set after the check above, so a refused second start can't change what the running job will do
  // with its result.
  cleanup_auto_apply = auto_apply;

  const core::VideoClip* clip = nullptr;
  const core::MediaItem* media = nullptr;
  if (const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project()));
      seq && !seq->video_clips.empty()) {
    // The first clip is the fallback. The selection replaces it only if its id is found among this
    // sequence's video clips.
    clip = &seq->video_clips.front();
    if (editor.selected_clip_id)
      for (const auto& c : seq->video_clips)
        if (c.id.value == *editor.selected_clip_id) {
          clip = &c;
          break;
        }
    if (auto found = editor.session.project().media_pool.find(clip->media_id.value);
        found != editor.session.project().media_pool.end())
      media = &found->second;
  }
  if (media == nullptr) {
    cleanup_status = "No video clip to clean up.";
    log()->warn("[cleanup] no video clip / media to clean up");
    return false;
  }

  TranscribeJobInputs in;
  in.media_path = media->path;
  in.duration = media->duration;
  if (editor.settings.auth) in.access_token = editor.settings.auth->access_token;
  in.audio_dir = speech_audio_folder();
  log()->info("[cleanup] starting: {} ({:.0f}s), signed_in={}", in.media_path.string(), in.duration,
              in.access_token.has_value());
  cleanup_status = "Starting cleanup…";

  auto [tx, rx] = base::Channel<TranscribeJobMsg>::unbounded();
  in.tx = std::move(tx);
  // One flag owned by both sides: the area sets it through cleanup_cancel, and the thread reads
  // it.
  in.cancel = std::make_shared<std::atomic<bool>>(false);
  cleanup_cancel = in.cancel;
  // Remembers which clip and media the plan is for, so that apply_cleanup_plan can check them when
  // the job is done, however the selection has changed.
  cleanup_target = CleanupJobTarget{clip->id, clip->media_id};
  base::spawn_named("transcribe-job", [in = std::move(in)]() mutable { transcribe_job_thread(std::move(in)); });
  // Messages sent before this line wait in the channel, so starting the thread first loses none.
  cleanup_event_rx = std::move(rx);
  cleanup_finished = false;
  return true;
}

// Works in three steps: empty the channel, act on the messages in order, then release the job if
// its last message was among them. The release comes last because applying a plan still needs
// cleanup_target.
void AssistantArea::handle_cleanup_events(const AssistantEditor& editor, RepaintScheduler& repaint) {
  if (!cleanup_event_rx) return;
  std::vector<TranscribeJobMsg> events;
  for (;;) {
    auto r = cleanup_event_rx->try_recv();
    if (auto* error = std::get_if<base::RecvError>(&r)) {
      // A job gone without its last word has ended all the same.
      if (*error == base::RecvError::Disconnected) cleanup_finished = true;
      break;
    }
    auto& event = std::get<TranscribeJobMsg>(r);
    // Noted while draining, so the job is released in the same call that handles its last message.
    if (!std::holds_alternative<transcribe_job_msg::Progress>(event)) cleanup_finished = true;
    events.push_back(std::move(event));
  }

  for (const auto& event : events) {
    if (const auto* p = std::get_if<msg::Progress>(&event)) {
      cleanup_status = cleanup_progress_text(p->stage, p->fraction);
    } else if (const auto* f = std::get_if<msg::Failed>(&event)) {
      log()->error("[transcribe] failed: {}", f->error);
      cleanup_status = fmt::format("Cleanup failed: {}", f->error);
    } else if (std::holds_alternative<msg::Cancelled>(event)) {
      cleanup_status = "Cleanup cancelled.";
    } else {
      // Done is the one alternative left at this point. A new message type needs its own branch
      // above, as std::get would throw on it.
      const auto& done = std::get<msg::Done>(event);
      log()->info("[transcribe] done in {:.1f}s: {} words, {} keep-spans (auto_apply={})", done.elapsed_secs,
                  done.transcript ? done.transcript->words.size() : 0, done.keep_ranges.size(), cleanup_auto_apply);
      if (cleanup_auto_apply) {
        // Empty ranges are what a job without an access token delivers, hence the hint to sign in.
        if (done.keep_ranges.empty())
          cleanup_status = "Couldn't build a cleanup plan — sign in so the audio can be transcribed.";
        else
          apply_cleanup_plan(editor, done);
      }
      cleanup_auto_apply = false;
    }
    repaint.request_repaint();
  }
  // Clearing the receiver is what lets start_cleanup_job accept a new job.
  if (cleanup_event_rx && cleanup_finished) {
    cleanup_event_rx.reset();
    cleanup_target.reset();
  }
}

// Finds the clip the plan belongs to, narrows the plan's spans to that clip, and writes ranges and
// durations in one edit. The steps before the edit only read, so an early return leaves the
// project unchanged.
void AssistantArea::apply_cleanup_plan(const AssistantEditor& editor, const transcribe_job_msg::Done& done) {
  const core::Sequence* sequence = editor.session.project().active_sequence();
  const core::VideoClip* clip = nullptr;
  if (cleanup_target) {
    // The plan was made from this clip's sound; another clip must not get it.
    if (sequence) clip = sequence->find_video_clip(cleanup_target->clip_id.str());
    if (!clip || clip->media_id != cleanup_target->media_id) {
      log()->warn("[cleanup] apply: clip {} is no longer on the timeline — plan not applied",
                  cleanup_target->clip_id.str());
      return;
    }
  } else if (sequence) {
    // Used when no target is recorded: the selected clip first, then the first one in the
    // sequence.
    if (editor.selected_clip_id) clip = sequence->find_video_clip(*editor.selected_clip_id);
    if (!clip && !sequence->video_clips.empty()) clip = &sequence->video_clips.front();
  }
  if (!clip) {
    log()->warn("[cleanup] apply: no video clip to clean");
    return;
  }

  const double speed = clip->speed > 0.0 ? clip->speed : 1.0;
  const double in = clip->source_in;
  const double out = clip->source_out;
  // The plan covers the whole source file, while the clip may use just a part of it, so the spans
  // are first fitted to source_in and source_out.
  auto ranges = clip_spans(done.keep_ranges, in, out);
  if (ranges.empty()) {
    log()->warn("[cleanup] apply: plan spans fall outside the clip — nothing to apply");
    return;
  }
  // Counted in source seconds, before speed. Ranges 0–4 and 6–10 in a clip from 0 to 10 give 8,
  // which at speed 2 takes 4 s on the timeline.
  const double played = core::keeplist::played_len(ranges, in, out);
  // The edit looks the clip up again by this id in the project it is handed, because the pointer
  // found above is read-only.
  const core::Id clip_id = clip->id;

  // One undo step; the peers and the preview follow, the next save writes it.
  editor.session.edit("Clean up (transcript)",
                      [&](core::Project& p) {
                        core::Sequence* s = p.active_sequence();
                        core::VideoClip* edited = s->find_video_clip(clip_id.str());
                        edited->keep_ranges = ranges;
                        // Must change together with the keep ranges, or the clip's length on the
                        // timeline would no longer match what it plays.
                        edited->timeline_duration = played / speed;
                        if (edited->linked_audio_id) {
                          if (core::AudioClip* audio = s->find_audio_clip(edited->linked_audio_id->str())) {
                            // The linked audio has its own source range, so the plan is fitted to
                            // it separately. If nothing of the plan falls inside, the audio clip
                            // stays as it was.
                            auto audio_ranges = clip_spans(done.keep_ranges, audio->source_in, audio->source_out);
                            if (!audio_ranges.empty()) {
                              audio->timeline_duration =
                                  core::keeplist::played_len(audio_ranges, audio->source_in, audio->source_out);
                              // Moved last, since the length above is worked out from the same
                              // ranges.
                              audio->keep_ranges = std::move(audio_ranges);
                            }
                          }
                        }
                      },
                      {.save = ProjectSession::EditOptions::Save::None});

  // Timeline seconds if the clip played without cuts, never below zero. With 10 s of source at
  // speed 2 this is 5; 8 s kept gives 4 after, so the message reports 1 s trimmed.
  const double before = std::max((out - in) / speed, 0.0);
  const double after = played / speed;
  log()->info("[cleanup] applied keep-list: {} kept ranges → clip {:.0f}s → {:.0f}s (ONE clip, no chopping)",
              ranges.size(), before, after);
  if (done.summary)
    cleanup_status = "✅ " + *done.summary;
  else
    cleanup_status = fmt::format("✅ Cleaned up — trimmed {:.0f}s of dead air & fillers (now {:.0f}s).",
                                 std::max(before - after, 0.0), after);
}

}  // namespace ve::app
