// The export window's choices and the progress window's data and texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "export_support.hpp"
#include "ve/tools/export_window.hpp"

namespace ve::tools {
namespace {

using export_ops::ExportFailed;
using export_ops::ExportFinished;
using export_ops::ExportMessage;
using export_ops::ExportProgress;
namespace t = ve::tools::test;

TEST(ExportSettings, DefaultsGiveH264At1080pAndAac) {
  const ExportSettings s;
  const ExportVideoParams p = export_video_params(s, "/out/film.mp4");
  // The whole struct is compared, so a changed default in any compared field shows up here. The
  // first empty value is the frame rate, which is left open.
  EXPECT_EQ(p, (ExportVideoParams{"/out/film.mp4", VideoCodec::H264, 1920, 1080, std::nullopt, 10000, AudioCodec::Aac,
                                  192, std::nullopt, std::nullopt}));
  // The labels are looked up through the default indexes, so reordering a list without adjusting
  // its default is noticed.
  EXPECT_EQ(video_codec_choices[s.video_codec_choice].label, "H.264 (MP4)");
  EXPECT_EQ(resolution_choices[s.resolution_choice].label, "1080p (1920×1080)");
}

TEST(ExportSettings, ChoicesMapToValues) {
  // Each setting is an index into a list of choices, not the value itself. Entry 0 of the
  // resolutions leaves width and height open, and entry 3 of the frame rates is 24.
  ExportSettings s;
  s.resolution_choice = 0;
  s.frame_rate_choice = 3;
  s.audio_codec_choice = 3;
  s.video_codec_choice = 4;
  const ExportVideoParams p = export_video_params(s, "/o.webm");
  EXPECT_EQ(p.width, std::nullopt);
  EXPECT_EQ(p.height, std::nullopt);
  EXPECT_EQ(p.frame_rate, 24.0);
  EXPECT_EQ(p.audio_codec, AudioCodec::Opus);  // the fifth codec, not wav
  EXPECT_EQ(p.codec, VideoCodec::Av1);
  s.resolution_choice = 99;  // out of the list: the first entry
  EXPECT_EQ(s.resolution(), std::nullopt);
}

TEST(ExportSettings, TotalFrames) {
  struct Case {
    std::size_t frame_rate_choice;
    double duration;
    double sequence_rate;
    std::uint64_t frames;
  };
  // "Original" runs the export at the sequence's rate, so it is counted at that rate.
  const Case cases[] = {{0, 10, 30, 300}, {0, 10, 24, 240}, {0, 10, 59.94, 599}, {0, 2.5, 25, 62},
                        {3, 10, 60, 240}, {1, 10, 24, 600}, {0, 0, 30, 0},       {2, -1, 30, 0}};
  for (const Case& c : cases) {
    ExportSettings s;
    s.frame_rate_choice = c.frame_rate_choice;
    EXPECT_EQ(export_total_frames(s, c.duration, c.sequence_rate), c.frames)
        << c.frame_rate_choice << " " << c.duration << " " << c.sequence_rate;
  }

  core::Project p = t::make_project();
  const core::Id m = t::add_media(p, "/m.mp4");
  t::add_video(p, m, 0, 2, 3);
  t::seq(p).text_clips.push_back(core::TextClip::create(0, "x", 4, 3.5));
  // The latest end wins across clip kinds: the video ends at 2 + 3 = 5 and the text at 4 + 3.5 =
  // 7.5.
  EXPECT_DOUBLE_EQ(export_duration(p), 7.5);
  // The project has no sequence at this index, which must give a length of 0 rather than an error.
  p.active_sequence_index = 5;
  EXPECT_DOUBLE_EQ(export_duration(p), 0);
}

TEST(ExportSettings, SaveRequestAndDisplayName) {
  ExportSettings s;
  s.video_codec_choice = 2;
  // The codec choice decides both the suggested extension and the first filter; the second filter
  // accepts the three video extensions together.
  EXPECT_EQ(export_save_request(s, "Holiday"),
            (ExportSaveRequest{"Holiday.mov", {{"MOV Video", {"mov"}}, {"All Video", {"mp4", "mov", "webm"}}}}));
  s.video_codec_choice = 4;
  EXPECT_EQ(export_save_request(s, "Holiday").filters[0], (SaveFilter{"WebM Video", {"webm"}}));
  s.video_codec_choice = 1;
  EXPECT_EQ(export_save_request(s, "Holiday").file_name, "Holiday.mp4");

  EXPECT_EQ(export_display_name("/home/me/Videos/cut.mp4"), "cut.mp4");
  // A path whose last part is ".." or missing has no usable file name, so a fixed word is shown.
  EXPECT_EQ(export_display_name("/home/me/.."), "export");
  EXPECT_EQ(export_display_name("/"), "export");
}

// Holds the state that the window passes to each drain call. Job and receiver are optional because
// draining empties both when the export ends, while the sender stays a member so that the channel
// remains connected during a test.
class ExportProgressWindow : public ::testing::Test {
 protected:
  ExportProgressWindow() {
    auto [tx, rx] = base::Channel<ExportMessage>::unbounded();
    tx_ = std::move(tx);
    rx_.emplace(std::move(rx));
    job_.emplace();
    job_->display_name = "cut.mp4";
    job_->started_at = std::chrono::steady_clock::now();
    job_->total_frames = 600;
  }
  std::optional<ExportJob> job_;
  std::optional<base::Receiver<ExportMessage>> rx_;
  base::Sender<ExportMessage> tx_;
};

TEST_F(ExportProgressWindow, ProgressUpdatesTheJobAndTexts) {
  tx_.send(ExportProgress{150, 600, 48.26});
  // A progress event alone leaves the export running, and job and receiver stay in place.
  EXPECT_EQ(drain_export_events(job_, rx_).end, ExportEnd::Running);
  ASSERT_TRUE(job_);
  EXPECT_FLOAT_EQ(job_->progress, 0.25f);
  // The current time is passed in, so the test needs no waiting. With a quarter done after 40 s
  // the whole takes 160 s, which leaves 120 s, shown as 2m 0s.
  const auto view = export_progress_view(*job_, job_->started_at + std::chrono::seconds(40));
  EXPECT_EQ(view.file, "cut.mp4");
  EXPECT_EQ(view.frames, "Frame 150 / 600");
  EXPECT_EQ(view.fps, "48.3 fps");
  EXPECT_FLOAT_EQ(view.bar, 0.25f);
  EXPECT_EQ(view.elapsed, "Elapsed: 40s");
  EXPECT_EQ(view.eta, "ETA: 2m 0s");

  // A total of 0 frames must give a progress of 0 instead of a division by zero.
  tx_.send(ExportProgress{5, 0, 10});
  drain_export_events(job_, rx_);
  EXPECT_FLOAT_EQ(job_->progress, 0);
  job_->progress = 0.01f;
  // No time has passed since the start, so there is no estimate to show despite some progress.
  EXPECT_EQ(export_progress_view(*job_, job_->started_at).eta, std::nullopt);
}

TEST_F(ExportProgressWindow, BeforeTheFirstProgressNoSpeed) {
  const auto view = export_progress_view(*job_, job_->started_at - std::chrono::seconds(3));
  EXPECT_EQ(view.fps, std::nullopt);
  EXPECT_EQ(view.eta, std::nullopt);
  EXPECT_EQ(view.elapsed, "Elapsed: 0s");  // a clock that went backwards counts 0
  EXPECT_EQ(view.frames, "Frame 0 / 600");
}

TEST_F(ExportProgressWindow, AllWaitingEventsApplyAndTheEndClearsTheJob) {
  tx_.send(ExportProgress{100, 600, 30});
  tx_.send(ExportProgress{600, 600, 0});
  tx_.send(ExportFinished{});
  // One call takes the three waiting events in order, so the window does not need a call per
  // event.
  const auto outcome = drain_export_events(job_, rx_);
  EXPECT_EQ(outcome.end, ExportEnd::Finished);
  EXPECT_FALSE(job_);
  EXPECT_FALSE(rx_);
  // Running is also the answer when there is no receiver, so it does not prove that a job exists.
  EXPECT_EQ(drain_export_events(job_, rx_).end, ExportEnd::Running);  // nothing more is read
}

TEST_F(ExportProgressWindow, FailureAndDisconnection) {
  tx_.send(ExportFailed{"Export cancelled"});
  auto outcome = drain_export_events(job_, rx_);
  EXPECT_EQ(outcome.end, ExportEnd::Failed);
  EXPECT_EQ(outcome.error, "Export cancelled");
  EXPECT_FALSE(job_);

  // The failure above emptied the job and the receiver, so the second half needs new ones. This
  // local sender belongs to the new channel; tx_ still belongs to the old one.
  auto [tx, rx] = base::Channel<ExportMessage>::unbounded();
  rx_.emplace(std::move(rx));
  job_.emplace();
  // This event is still queued when the sender goes away. Moving the sender into a variable of the
  // inner block destroys it there, which disconnects the channel.
  tx.send(ExportProgress{1, 2, 3});
  { auto gone = std::move(tx); }  // the worker ended without a final event
  outcome = drain_export_events(job_, rx_);
  EXPECT_EQ(outcome.end, ExportEnd::Failed);
  EXPECT_EQ(outcome.error, "export worker disconnected");
  EXPECT_FALSE(job_);
  EXPECT_FALSE(rx_);
}

TEST_F(ExportProgressWindow, ProgressWithoutAJobIsDropped) {
  job_.reset();
  tx_.send(ExportProgress{1, 2, 3});
  EXPECT_EQ(drain_export_events(job_, rx_).end, ExportEnd::Running);
  EXPECT_FALSE(job_);
  // Only the job is missing here. The receiver stays, since no final event has arrived.
  EXPECT_TRUE(rx_);
}

TEST(ExportTimeText, MinutesFromSixtySeconds) {
  EXPECT_EQ(export_time_text(75), "1m 15s");
  // Seconds are cut off, not rounded, so 59.9 does not turn into a minute.
  EXPECT_EQ(export_time_text(59.9), "59s");
  EXPECT_EQ(export_time_text(60), "1m 0s");
  EXPECT_EQ(export_time_text(0), "0s");
  EXPECT_EQ(export_time_text(-5), "0s");
  // There is no hour unit: 3725 = 62 * 60 + 5.
  EXPECT_EQ(export_time_text(3725), "62m 5s");
}

TEST(ExportStartJob, RunsOnItsOwnThreadAndReportsBack) {
  t::TempDir dir;
  const auto args = dir / "args.bin";
  t::ScopedEnv env("QUILLARO_FFMPEG", t::write_script(dir.path(), "ffmpeg",
                                                      "printf '%s\\0' \"$@\" > '" + args.string() +
                                                          "'\nprintf 'frame=3\\nfps=9\\nprogress=end\\n'\n")
                                          .string());
  core::Project p = t::make_project();
  const core::Id m = t::add_media(p, dir / "m.mp4", true, true);
  t::add_video(p, m, 0, 0, 2);
  t::seq(p).frame_rate = 25;
  const ExportSettings settings;
  // Atomic because the callback runs on the job's thread while this one reads the count. It is
  // captured by reference, so it has to outlive the last wake-up.
  std::atomic<int> woken{0};
  auto maybe = start_export_job(settings, p, (dir / "out.mp4").string(), [&] { ++woken; });
  ASSERT_TRUE(maybe.has_value()) << maybe.error();
  auto& started = *maybe;
  EXPECT_EQ(started.job.display_name, "out.mp4");
  EXPECT_EQ(started.job.total_frames, 50u) << "2 s of a 25 fps sequence";
  EXPECT_FALSE(started.job.cancel_flag->load());
  p.name = "edited after the start";  // the job works on its own copy

  // Draining needs optionals it can empty, so job and receiver are moved out of the start result,
  // whose members are not used after this.
  std::optional<ExportJob> job = std::move(started.job);
  std::optional<base::Receiver<ExportMessage>> rx = std::move(started.events);
  DrainOutcome outcome;
  // Both waiting loops share this limit, so a job that hangs fails the test instead of blocking
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((outcome = drain_export_events(job, rx)).end == ExportEnd::Running &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(outcome.end, ExportEnd::Finished) << outcome.error;
  // The last wake-up follows the last event, which may already have been taken.
  while (woken.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(woken.load(), 3) << "one wake-up per event: two progress events and the end";
  // The script writes this file before it prints progress, so it is complete once the export has
  // finished.
  const auto recorded = t::recorded_args(args);
  // 10000k and 192k come from the default settings. The check ignores order and extra arguments;
  // the output path is checked separately as the last argument.
  EXPECT_THAT(recorded, ::testing::IsSupersetOf({"-c:v", "libx264", "-b:v", "10000k", "-b:a", "192k"}));
  EXPECT_EQ(recorded.back(), (dir / "out.mp4").string());
}

TEST(ExportStartJob, AThreadThatCannotStartIsAnErrorAndRunsNothing) {
  core::Project p = t::make_project();
  const core::Id m = t::add_media(p, "/m.mp4", true, true);
  t::add_video(p, m, 0, 0, 2);
  // The last parameter replaces the way the thread is launched. This one throws without calling
  // the function it was given, so the export work does not begin.
  auto started = start_export_job(ExportSettings{}, p, "/tmp/never.mp4", {},
                                  [](std::function<void()>) { throw std::runtime_error("failed to spawn thread"); });
  ASSERT_FALSE(started.has_value());
  // The exception does not reach the caller: its text is appended to a fixed prefix and returned
  // as the error.
  EXPECT_EQ(started.error(), "Failed to start the export: failed to spawn thread");
}

}  // namespace
}  // namespace ve::tools
