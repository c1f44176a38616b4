// The export's end as the frame sees it, the export destination request, a
// real export through the save panel, and the progress line reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app.hpp"
#include "app_test_support.hpp"
#include "export/export_progress_reader.hpp"
#include "media_fixtures.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessEditor;
using testing::LogLines;
using tools::export_ops::ExportFailed;
using tools::export_ops::ExportFinished;
using tools::export_ops::ExportMessage;
using tools::export_ops::ExportProgress;

// Each test gets its own headless editor with the editor screen open. The test holds the sending
// end of the event channel and the app the receiving end, which is read while a frame runs, so
// whatever is sent through `tx` shows in `app->exports` only after the next `ed.frame()`.
struct ExportEnd : ::testing::Test {
  HeadlessEditor ed{"ve_app_export"};
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = ed.dialogs;
  App* app = nullptr;
  // Optional so that a test can drop the sender with `reset()`, which is how a worker that died
  // looks to the app.
  std::optional<base::Sender<ExportMessage>> tx;

  void SetUp() override {
    app = &ed.create_at_once();
    app->preview.use_single_file_players();
    app->editor_open = true;
    ed.frame();
  }
  // A running job whose events the test sends.
  void fake_job() {
    auto [s, r] = base::Channel<ExportMessage>::unbounded();
    // Replaces the sender of an earlier job, so one test can call this again after the previous
    // job has ended.
    tx = std::move(s);
    app->exports.export_event_rx = std::move(r);
    tools::ExportJob job;
    job.display_name = "out.mp4";
    job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    job.started_at = std::chrono::steady_clock::now();
    app->exports.export_job = job;
  }
};

TEST_F(ExportEnd, ProgressCompletionAndFailure) {
  fake_job();
  // `send` gives back something true only when it fails, hence ASSERT_FALSE around each call.
  ASSERT_FALSE(tx->send(ExportProgress{5, 0, 12.0}));
  ed.frame();
  ASSERT_TRUE(app->exports.export_job);
  EXPECT_EQ(app->exports.export_job->frame, 5u);
  EXPECT_EQ(app->exports.export_job->progress, 0.0f) << "a total of 0 shows nothing done";
  // 150 of 600 frames gives 0.25, a value a float holds exactly.
  ASSERT_FALSE(tx->send(ExportProgress{150, 600, 48.26}));
  ed.frame();
  EXPECT_FLOAT_EQ(app->exports.export_job->progress, 0.25f);

  {
    LogLines log("ve_tools::export_ops");
    // Two events wait for one frame: the frame has to read on past the progress to reach the end,
    // or the job would still be there below.
    ASSERT_FALSE(tx->send(ExportProgress{600, 600, 50.0}));
    ASSERT_FALSE(tx->send(ExportFinished{}));
    ed.frame();
    EXPECT_FALSE(app->exports.export_job);
    EXPECT_FALSE(app->exports.export_event_rx);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info Export completed successfully"});
    EXPECT_FALSE(app->notice);
  }

  // A failure stays in the progress window, the job itself is gone.
  fake_job();
  ASSERT_FALSE(tx->send(ExportFailed{"ffmpeg said no"}));
  ed.frame();
  EXPECT_FALSE(app->exports.export_job);
  ASSERT_TRUE(app->exports.export_failure);
  EXPECT_EQ(app->exports.export_failure->text, "Export failed: ffmpeg said no");
  EXPECT_EQ(app->exports.export_failure->display_name, "out.mp4");

  // A thread that vanished without its last word.
  fake_job();
  // The only sender goes while the job is still set, so the frame finds the channel closed with no
  // finish or failure in it and makes up the failure text itself.
  tx.reset();
  ed.frame();
  EXPECT_FALSE(app->exports.export_job);
  ASSERT_TRUE(app->exports.export_failure);
  EXPECT_EQ(app->exports.export_failure->text, "Export failed: export worker disconnected");
}

TEST_F(ExportEnd, ACancelledExportEndsWithoutTellingAFailure) {
  fake_job();
  app->exports.export_job->cancel_flag->store(true);  // what "Cancel" does
  // The same kind of event fills `export_failure` in the test above; with the cancel flag set and
  // this text, the job must end with neither a failure nor a notice.
  ASSERT_FALSE(tx->send(ExportFailed{"Export cancelled"}));
  ed.frame();
  EXPECT_FALSE(app->exports.export_job);
  EXPECT_FALSE(app->exports.export_event_rx);
  EXPECT_FALSE(app->exports.export_failure);
  EXPECT_FALSE(app->notice);
}

// The loop sleeps until something asks for a frame: a running export asks
// only through its events, never by itself.
TEST_F(ExportEnd, TheProgressWindowAsksForNoFramesOfItsOwn) {
  fake_job();
  for (int i = 0; i < 3; ++i) ed.frame();
  (void)ed.repaint->take_due(std::chrono::steady_clock::now() + std::chrono::hours(1));
  // The frames before may have left requests of their own; taking everything due within the next
  // hour clears them, so a deadline found after this frame can only come from this frame.
  ed.frame();
  EXPECT_FALSE(ed.repaint->deadline().has_value()) << "the progress window keeps the loop running";
  EXPECT_TRUE(app->exports.export_job);
}

TEST_F(ExportEnd, OneExportAtATime) {
  fake_job();
  app->request_export_destination();
  EXPECT_FALSE(app->file_dialog_rx) << "no panel while an export runs";
  LogLines log("ve_app");
  // Called directly, past the panel, because `start_export` has its own guard: it must leave the
  // running job alone and only log a warning.
  app->exports.start_export(app->session.project(), ed.root() / "second.mp4", app->repaint());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning Export already running; ignoring duplicate start request"});
  EXPECT_EQ(app->exports.export_job->display_name, "out.mp4");
}

TEST_F(ExportEnd, TheWindowDrawsAndEscapeClosesIt) {
  app->exports.show_export_window = true;
  ed.frame();
  EXPECT_TRUE(app->exports.show_export_window);
  ed.frame({HeadlessEditor::key(SDLK_ESCAPE)});
  EXPECT_FALSE(app->exports.show_export_window);
  // Ctrl+E opens it again.
  ed.frame({HeadlessEditor::key(SDLK_e, KMOD_LCTRL)});
  EXPECT_TRUE(app->exports.show_export_window);
}

// Sets a variable of the process for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before `setenv`, which may invalidate the pointer `getenv` returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was not set at all, which differs from set to an empty string: the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

TEST_F(ExportEnd, WithoutFfmpegTheExportIsBlockedWithABox) {
  const fs::path empty = ed.root() / "no_programs";
  fs::create_directories(empty);
  // Both routes to the program are cut: the variable names a file that does not exist, and PATH
  // holds one existing folder with nothing in it. Both are put back when the test's scope ends.
  ScopedEnv ffmpeg("QUILLARO_FFMPEG", (ed.root() / "nothing" / "ffmpeg").string());
  ScopedEnv path("PATH", empty.string());
  LogLines log("ve_app");
  app->exports.start_export(app->session.project(), ed.root() / "out.mp4", app->repaint());
  // Checked before any frame runs: the refusal happens inside `start_export` itself, so no job or
  // channel is ever left behind.
  EXPECT_FALSE(app->exports.export_job);
  EXPECT_FALSE(app->exports.export_event_rx);
  ASSERT_TRUE(app->exports.export_message_box);
  EXPECT_EQ(app->exports.export_message_box->title, "Export unavailable");
  EXPECT_THAT(app->exports.export_message_box->text, ::testing::StartsWith("FFmpeg not found (ffmpeg): "));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "error Export blocked: " + app->exports.export_message_box->text);
  const tools::ExportSettings defaults;
  EXPECT_EQ(app->exports.export_settings, defaults) << "the settings stay as they were";
  ed.frame();
  EXPECT_TRUE(app->exports.export_message_box) << "the box stays until dismissed";
}

// A 2 s 320 × 180 clip with sound as the whole sequence.
void add_two_second_clip(core::Project& project) {
  const fs::path clip =
      codec::test::generated("ve_app_export_2s.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=2", "-f", "lavfi",
                                                      "-i", "sine=f=440:sample_rate=48000:d=2", "-c:v", "libx264",
                                                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  // Nothing probes the file here, so duration and streams are written by hand and have to agree
  // with the ffmpeg arguments above: 2 s, 320 × 180 at 25 fps, sound at 48000 Hz.
  core::MediaItem item = core::MediaItem::create(clip);
  item.duration = 2.0;
  item.video_streams.push_back({0, 320, 180, 25, "h264"});
  item.audio_streams.push_back({1, 1, 48000, "aac"});
  // The media goes in first because the clip refers to it by the id returned here.
  const core::Id id = project.add_media(item);
  project.sequences[0].video_clips.push_back(core::VideoClip::create(id, 0, 0.0, 2.0));
}

// VP9 with the default AAC sound is offered, and WebM refuses AAC: the user
// reads ffmpeg's own words in the progress window.
TEST_F(ExportEnd, ACodecPairFfmpegRefusesShowsItsErrorInTheProgressWindow) {
  add_two_second_clip(app->session.mutable_project());
  app->exports.export_settings.video_codec_choice = 3;  // VP9 (WebM)
  app->exports.export_settings.resolution_choice = 4;
  const fs::path out = ed.root() / "refused.webm";
  app->exports.start_export(app->session.project(), out, app->repaint());
  // The settings are accepted and a job starts; the refusal comes later, from ffmpeg, as an event.
  ASSERT_TRUE(app->exports.export_job);
  // Frames have to keep running, since only they take in the worker's events. The sleeps alone
  // allow 6000 × 5 ms = 30 s before the test gives up.
  for (int i = 0; i < 6000 && app->exports.export_job; ++i) {
    ed.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(app->exports.export_job);
  ASSERT_TRUE(app->exports.export_failure);
  EXPECT_EQ(app->exports.export_failure->display_name, "refused.webm");
  EXPECT_THAT(app->exports.export_failure->text, ::testing::StartsWith("Export failed: FFmpeg export failed:\n"));
  EXPECT_THAT(app->exports.export_failure->text, ::testing::HasSubstr("WebM"));
  ed.frame();
  EXPECT_TRUE(app->exports.export_failure) << "shown until closed";
}

TEST_F(ExportEnd, ARealExportThroughTheSavePanel) {
  add_two_second_clip(app->session.mutable_project());
  // The suggested file name comes from the project's name: "Clip" becomes "Clip.mp4" in the panel.
  app->session.mutable_project().name = "Clip";
  app->exports.export_settings.resolution_choice = 3;  // 720p

  app->request_export_destination();
  // Waits for the panel to be asked for, without running frames, so that the answer below has a
  // panel to go to.
  for (int i = 0; i < 2000 && dialogs->waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dialogs->panels().front(), export_save_panel("Clip.mp4", "MP4 Video", "mp4"));
  const fs::path out = ed.root() / "Clip.mp4";
  dialogs->answer(out);
  // One loop covers two waits, the panel's answer and then the export. It relies on the frame that
  // takes the answer also starting the job; with a gap between them the loop would stop too early.
  for (int i = 0; i < 6000 && (app->file_dialog_rx || app->exports.export_job); ++i) {
    ed.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(app->exports.export_job);
  // The streamed text is evaluated only when the check fails, that is when there is a notice to
  // dereference.
  EXPECT_FALSE(app->notice) << *app->notice;
  EXPECT_FALSE(app->exports.export_failure) << app->exports.export_failure->text;
  ASSERT_TRUE(fs::exists(out));
  EXPECT_GT(fs::file_size(out), 1000u);
}

// ---------------------------------------------------------------- the progress reader

TEST(ExportProgressReader, LinesWithTheirEndsNormalised) {
  struct Case {
    std::string input;
    std::string want;
  };
  // One carriage return before a line's end is dropped, also at the end of the input, but a second
  // one stays. A last line without a newline gains one, and empty input gives nothing. The byte
  // 0xFF becomes the three bytes of U+FFFD; its literal is split because the hex escape would
  // otherwise swallow the "b".
  const Case cases[] = {
      {"a\r\nb\nc", "a\nb\nc\n"},
      {"frame=1\nfps=2.5\nprogress=continue\n", "frame=1\nfps=2.5\nprogress=continue\n"},
      {"", ""},
      {"only\r", "only\n"},
      {"x\r\r\n", "x\r\n"},
      // A bad byte does not end the reading.
      {"a\xff"
       "b\nafter\n",
       "a\xEF\xBF\xBD"
       "b\nafter\n"},
      {std::string(20000, 'z') + "\nend", std::string(20000, 'z') + "\nend\n"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto shared = std::make_shared<SharedProgressText>();
    std::thread reader(export_progress_reader_thread, shared, fds[0]);
    // Written in small pieces, so lines cross the reads.
    for (std::size_t i = 0; i < c.input.size(); i += 3) {
      // Three bytes at a time, "x\r\r\n" goes out as "x\r\r" and then "\n", so a line's end can
      // reach the reader in two parts.
      ASSERT_GT(::write(fds[1], c.input.data() + i, std::min<std::size_t>(3, c.input.size() - i)), 0);
    }
    ::close(fds[1]);
    // The reader stops at the end of the pipe, so the write end has to be closed before this join
    // or it would never return. After the join the text can be read without a lock.
    reader.join();
    EXPECT_EQ(shared->text, c.want) << c.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace ve::app
