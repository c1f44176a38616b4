// The clean-up job on real media: the speech audio extracted by the media
// engine, the transcript from a Deepgram stand-in on loopback (through the
// AI proxy's route), the cache that makes a second run free.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "media_fixtures.hpp"
#include "test_server.hpp"
#include "assistant/transcribe_job.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
namespace msg = transcribe_job_msg;
using assistant::testing::Reply;
using assistant::testing::TestServer;

// Three words in a two-second clip, with "um" from 0.6 to 1.0 as the only filler. The pauses on
// either side of it last 0.1 s each, and the tests expect none of them to be counted as a silent
// gap. Changing a time here changes the keep ranges and the summary expected below.
const std::string deepgram_reply =
    R"({"results":{"channels":[{"alternatives":[{"transcript":"Hello um world","words":[)"
    R"({"word":"Hello","start":0.0,"end":0.5,"confidence":1},)"
    R"({"word":"um","start":0.6,"end":1.0,"confidence":1},)"
    R"({"word":"world","start":1.1,"end":1.5,"confidence":1}]}]}]}})";

// Two seconds of test picture with a 300 Hz tone. Nobody speaks in it: the words come from the
// canned reply, so the tone only has to give the extractor an audio track to work on.
fs::path speech_media() {
  return codec::test::generated("cleanup_speech.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
                                                       "-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-c:v",
                                                       "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// A short name for each message, and the payload where it matters.
std::string describe(const TranscribeJobMsg& m) {
  // The payload is kept for stages and errors because the tests compare that text. The last return
  // is reached by elimination, so a new kind of message would read as "done" until it gets its own
  // line here.
  if (const auto* p = std::get_if<msg::Progress>(&m)) return "progress " + p->stage;
  if (const auto* f = std::get_if<msg::Failed>(&m)) return "failed " + f->error;
  if (std::holds_alternative<msg::Cancelled>(m)) return "cancelled";
  return "done";
}

// Runs the job function directly, without the app's start and event handling. The editor supplies
// a scratch root folder, and the loopback server records the requests that the job makes.
struct CleanupJob : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_cleanup"};
  TestServer deepgram;
  fs::path audio_dir;

  void SetUp() override {
    editor.create_without_preview_engine();
    audio_dir = editor.root() / "speech";
    setenv("QUILLARO_AI_PROXY_URL", deepgram.base_url().c_str(), 1);
  }
  void TearDown() override { unsetenv("QUILLARO_AI_PROXY_URL"); }

  // Runs one job on this thread and gives every message it sent.
  std::vector<TranscribeJobMsg> run(const fs::path& media, std::optional<std::string> token, bool cancel = false) {
    // Nothing reads the channel until the job has returned, as both ends live on this thread. With
    // a bounded channel, a full queue could block the job for good.
    auto [tx, rx] = base::Channel<TranscribeJobMsg>::unbounded();
    // The fields are filled by position. The 2.0 matches the length of the generated media, and
    // the cancel flag already has its final value before the job begins.
    TranscribeJobInputs in{std::move(tx),    media,     2.0,
                           std::move(token), audio_dir, std::make_shared<std::atomic<bool>>(cancel)};
    // A plain call, so every message is queued by the time it returns and the loop below needs no
    // waiting.
    transcribe_job_thread(std::move(in));
    std::vector<TranscribeJobMsg> out;
    for (;;) {
      // Any result other than a message ends the collection, whether the channel is empty or
      // closed.
      auto r = rx.try_recv();
      if (!std::holds_alternative<TranscribeJobMsg>(r)) return out;
      out.push_back(std::move(std::get<TranscribeJobMsg>(r)));
    }
  }
  static std::vector<std::string> names(const std::vector<TranscribeJobMsg>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(describe(m));
    return out;
  }
};

// Without a token the run still ends in Done, not Failed: the extracted audio is the result, and
// the plan, transcript and summary stay empty.
TEST_F(CleanupJob, SignedOutRunExtractsTheAudioAndPlansNothing) {
  const auto ms = run(speech_media(), std::nullopt);
  EXPECT_EQ(names(ms), (std::vector<std::string>{"progress Hashing source", "progress Extracting audio", "done"}));
  const auto& done = std::get<msg::Done>(ms.back());
  ASSERT_TRUE(done.audio_path);
  // The file name is the media's stem plus ".speech.opus", placed in the folder given to the job.
  EXPECT_EQ(*done.audio_path, audio_dir / "cleanup_speech.speech.opus");
  EXPECT_EQ(done.audio_bytes, fs::file_size(*done.audio_path));
  EXPECT_GT(done.audio_bytes, 0u);
  EXPECT_TRUE(done.keep_ranges.empty());
  EXPECT_FALSE(done.transcript);
  EXPECT_FALSE(done.summary);
  EXPECT_TRUE(deepgram.requests().empty());
}

TEST_F(CleanupJob, TranscribesThroughTheProxyThenServesTheCache) {
  deepgram.on("POST", "/v1/p/deepgram/v1/listen", Reply::json(200, deepgram_reply));
  const auto first = run(speech_media(), "user-token");
  EXPECT_EQ(names(first), (std::vector<std::string>{"progress Hashing source", "progress Extracting audio",
                                                    "progress Transcribing", "progress Planning cuts", "done"}));
  const auto& done = std::get<msg::Done>(first.back());
  // "um" falls out along with the pauses around it, and the tail from 1.5 to 2.0 goes too, since
  // the ranges cover just the kept words.
  EXPECT_EQ(done.keep_ranges, (std::vector<core::KeepRange>{{0.0, 0.5}, {1.1, 1.5}}));
  // The ranges keep 0.5 + 0.4 = 0.9 s of 2 s and drop 1.1 s. Both figures show as 1s because the
  // summary gives whole seconds.
  EXPECT_EQ(done.summary, "Removed 1 filler and 0 silent gaps — trimmed 1s (from 2s to 1s).");
  ASSERT_TRUE(done.transcript);
  EXPECT_EQ(done.transcript->words.size(), 3u);

  const auto seen = deepgram.requests();
  // Fatal on a mismatch, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer user-token");
  EXPECT_EQ(seen[0].header("Content-Type"), "audio/ogg");
  // The upload has to be the extracted file byte for byte, with no wrapping such as a multipart
  // form.
  std::ifstream audio(*done.audio_path, std::ios::binary);
  EXPECT_EQ(seen[0].body, std::string((std::istreambuf_iterator<char>(audio)), std::istreambuf_iterator<char>()));
  // "OggS" is the marker that begins an Ogg page, so the body agrees with the content type sent.
  EXPECT_TRUE(seen[0].body.starts_with("OggS"));

  // The same unchanged file again: no extraction, no request.
  const auto second = run(speech_media(), "user-token");
  // Hashing still runs, since it is what recognises the file; the cached transcript then replaces
  // both extraction and transcription.
  EXPECT_EQ(names(second),
            (std::vector<std::string>{"progress Hashing source", "progress Loaded cached transcript", "done"}));
  const auto& again = std::get<msg::Done>(second.back());
  EXPECT_EQ(again.keep_ranges, done.keep_ranges);
  // A cache hit extracts nothing, so code that handles Done must cope with a missing audio path
  // even when there is a plan.
  EXPECT_FALSE(again.audio_path);
  EXPECT_EQ(again.audio_bytes, 0u);
  EXPECT_EQ(deepgram.requests().size(), 1u);
}

TEST_F(CleanupJob, FailuresAndCancelling) {
  deepgram.on("POST", "/v1/p/deepgram/v1/listen", Reply::json(500, R"({"err":"down"})"));
  auto ms = run(speech_media(), "user-token");
  ASSERT_FALSE(ms.empty());
  // Only the beginning is compared, so the rest of the error text may change freely.
  EXPECT_TRUE(describe(ms.back()).starts_with("failed transcription: Deepgram API error 500")) << describe(ms.back());

  ms = run(editor.root() / "missing.mp4", std::nullopt);
  // A missing file does not stop the job at hashing: the failure comes from audio extraction, as
  // the third message.
  EXPECT_EQ(ms.size(), 3u);
  EXPECT_TRUE(describe(ms.back()).starts_with("failed audio extraction: ")) << describe(ms.back());

  ms = run(speech_media(), "user-token", /*cancel=*/true);
  // With the flag set beforehand, the job still announces its first stage, then ends with
  // Cancelled and not with Failed.
  EXPECT_EQ(names(ms), (std::vector<std::string>{"progress Hashing source", "cancelled"}));
}

// Goes through App instead: start_cleanup_job launches the job, and pump_events carries its
// messages into the assistant state that these tests read.
struct CleanupStart : CleanupJob {
  App& app() { return *editor.app; }
  std::string media_id;

  // The generated clip id is overwritten so that a test can name the clip it expects. media_id
  // keeps the id from the latest call, for tests that add more clips on the same media.
  void add_clip(const char* id, const fs::path& path) {
    auto item = core::MediaItem::create(path);
    item.duration = 2.0;
    media_id = app().session.mutable_project().add_media(item).value;
    auto clip = core::VideoClip::create(core::Id(media_id), 0, 0.0, 2.0);
    clip.id = core::Id(id);
    app().session.mutable_project().sequences[0].video_clips.push_back(clip);
  }
  // Pumps until the job's channel is gone.
  void finish() {
    // The limit turns a job that hangs into a failed assertion instead of a test that never ends.
    // A fatal assertion in a helper leaves only the helper, so the caller's checks still run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app().assistant.cleanup_event_rx && std::chrono::steady_clock::now() < until) {
      app().pump_events(*editor.repaint);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(app().assistant.cleanup_event_rx);
  }
};

TEST_F(CleanupStart, NothingToCleanIsRefused) {
  testing::LogLines log("ve_app");
  EXPECT_FALSE(app().start_cleanup_job(true));
  EXPECT_EQ(app().assistant.cleanup_status, "No video clip to clean up.");
  EXPECT_EQ(log.lines().back(), "warning [cleanup] no video clip / media to clean up");
}

TEST_F(CleanupStart, OneJobAtATimeForTheClipItStartedWith) {
  testing::LogLines log("ve_app");
  add_clip("first", speech_media());
  add_clip("second", speech_media());
  auto audio = core::AudioClip::create(core::Id(media_id), 0, 0.0, 2.0);
  app().session.mutable_project().sequences[0].audio_clips.push_back(audio);
  app().selected_clip_id = audio.id.value;  // not a video clip: the first video clip is cleaned

  ASSERT_TRUE(app().start_cleanup_job(true));
  EXPECT_EQ(app().assistant.cleanup_status, "Starting cleanup…");
  ASSERT_TRUE(app().assistant.cleanup_target);
  EXPECT_EQ(app().assistant.cleanup_target->clip_id, core::Id("first"));
  // The second call passes false on purpose. A refused start must leave the running job's settings
  // alone, so the auto-apply flag stays true from the first call.
  EXPECT_FALSE(app().start_cleanup_job(false));
  EXPECT_TRUE(app().assistant.cleanup_auto_apply);
  EXPECT_EQ(log.lines().back(), "warning [cleanup] a job is already running");
  finish();
  // Signed out: audio only, no plan to apply.
  EXPECT_EQ(app().assistant.cleanup_status, "Couldn't build a cleanup plan — sign in so the audio can be transcribed.");
}

TEST_F(CleanupStart, AFailedJobSaysSoInTheStatus) {
  // The start succeeds although the file does not exist. The problem shows up only inside the job
  // and reaches the status through its events.
  add_clip("clip", editor.root() / "gone.mp4");
  ASSERT_TRUE(app().start_cleanup_job(true));
  finish();
  ASSERT_TRUE(app().assistant.cleanup_status);
  EXPECT_TRUE(app().assistant.cleanup_status->starts_with("Cleanup failed: audio extraction: "))
      << *app().assistant.cleanup_status;
}

}  // namespace
}  // namespace ve::app
