// The export jobs against stand-in ffmpeg programs (shell scripts set through
// QUILLARO_FFMPEG) that record their arguments and replay progress, failures
// and slow runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "export_support.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace t = ve::tools::test;

// Runs the export functions with a shell script in ffmpeg's place, so that argument passing,
// progress parsing, error text, cancelling and spawn failures can be checked without encoding
// anything. The fixture builds a project with one clip, and fake() writes the script and points
// QUILLARO_FFMPEG at it, so it has to be called before the export that should use it. The export
// starts the script, reads its output through pipes, and the test looks at the result, the
// callback or channel events, and the recorded arguments. The last two tests do without the
// fixture and check how the program is found and probed.
class ExportJob : public ::testing::Test {
 protected:
  // A project with one real file so that the tool checks pass.
  void SetUp() override {
    media_ = dir_ / "clip.mp4";
    std::ofstream(media_) << "not really a video";
    project_ = t::make_project();
    const core::Id m = t::add_media(project_, media_, true, true);
    // The clip fills seconds 0 to 2 of track 0. The frame tests rely on this: 0.5, 1.0 and 1.5 hit
    // it, 7.0 misses.
    t::add_video(project_, m, 0, 0, 2);
  }

  // Installs a stand-in ffmpeg with `body` and returns where it records its arguments.
  std::filesystem::path fake(const std::string& body) {
    const auto args = dir_ / "args.bin";
    // printf repeats its format for each argument, and the NUL after each keeps spaces or line
    // breaks inside an argument from looking like a boundary. The redirection truncates, so the
    // file holds the last run only.
    const auto script =
        t::write_script(dir_.path(), "ffmpeg", "printf '%s\\0' \"$@\" > '" + args.string() + "'\n" + body);
    // emplace destroys the previous override before it makes the new one, so a test can call
    // fake() several times without nesting overrides.
    env_.emplace("QUILLARO_FFMPEG", script.string());
    return args;
  }

  std::string out(const char* name) const { return (dir_ / name).string(); }

  // Members are destroyed in reverse order, so env_ stops naming the script before the folder that
  // holds it goes.
  t::TempDir dir_;
  std::filesystem::path media_;
  core::Project project_;
  std::optional<t::ScopedEnv> env_;
};

TEST_F(ExportJob, ProgressBlocksReachTheCallback) {
  fake(
      "printf 'frame=120\\nfps=48.5\\nprogress=continue\\n'\n"
      "printf 'frame=oops\\nfps=61\\nbitrate=1k\\nprogress=continue\\n'\n"
      "printf 'frame=+200\\r\\nfps= 60.25 \\nprogress=end\\n'\n");
  std::vector<std::pair<std::uint64_t, double>> seen;
  auto r = export_video_with_progress(project_, {out("o.mp4")}, 999, [&](std::uint64_t f, double fps) {
    seen.emplace_back(f, fps);
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  // One call per progress= line, with the latest good values. In the second block "oops" is no
  // number, so 120 stays while fps moves to 61. In the third the plus sign, the carriage return
  // and the spaces are tolerated. The last pair is the export's own: the total of 999 passed in,
  // with fps 0, sent after the program succeeded.
  EXPECT_THAT(seen,
              ElementsAre(std::pair<std::uint64_t, double>{120, 48.5}, std::pair<std::uint64_t, double>{120, 61},
                          std::pair<std::uint64_t, double>{200, 60.25}, std::pair<std::uint64_t, double>{999, 0}));
}

TEST_F(ExportJob, ArgumentsReachTheProgramUnchanged) {
  const auto args = fake("exit 0\n");
  ExportVideoParams params{out("my video.mp4")};
  params.video_bitrate = 5000;
  ASSERT_TRUE(export_video_with_progress(project_, params, 0, [](auto, auto) { return true; }));
  const auto recorded = t::recorded_args(args);
  // Planning again gives the list the real builder makes, so the test need not spell it out. It
  // would differ from the recorded one if the space in the file name had split an argument.
  auto plan = plan_video_export(project_, params);
  ASSERT_TRUE(plan);
  EXPECT_EQ(recorded, video_export_arguments(*plan, params));
  EXPECT_THAT(recorded, ::testing::Contains("-b:v"));
  EXPECT_EQ(recorded.back(), out("my video.mp4"));
}

TEST_F(ExportJob, FailureKeepsTheLastSixNonBlankLines) {
  fake(
      "for i in 1 2 3 4; do echo \"line $i\" >&2; done\n"
      "echo '' >&2; echo '   ' >&2\n"
      "for i in 5 6 7 8 9 10; do echo \"line $i\" >&2; done\n"
      "printf 'bad \\377\\376 bytes\\r\\n' >&2\n"
      "exit 3\n");
  auto r = export_video_with_progress(project_, {out("o.mp4")}, 0, [](auto, auto) { return true; });
  ASSERT_FALSE(r);
  // Eleven lines are not blank: 1 to 10 and the "bad" one. The last six are therefore 6 to 10 and
  // "bad". Its carriage return is dropped, and each of the two bytes that are not UTF-8 becomes
  // its own U+FFFD, written EF BF BD.
  EXPECT_EQ(r.error(),
            "FFmpeg export failed:\nline 6\nline 7\nline 8\nline 9\nline 10\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes");

  // With nothing on the error output the message ends without a colon or an empty list.
  fake("exit 1\n");
  r = export_video_with_progress(project_, {out("o.mp4")}, 0, [](auto, auto) { return true; });
  EXPECT_EQ(r.error(), "FFmpeg export failed");

  // The shell kills itself, so there is a signal and no exit code; that has to count as failure
  // too.
  fake("kill -9 $$\n");
  r = export_video_with_progress(project_, {out("o.mp4")}, 0, [](auto, auto) { return true; });
  EXPECT_EQ(r.error(), "FFmpeg export failed");
}

TEST_F(ExportJob, FailureMessageTable) {
  EXPECT_EQ(ffmpeg_failure_message(""), "FFmpeg export failed");
  EXPECT_EQ(ffmpeg_failure_message("\n  \n\t\n"), "FFmpeg export failed");
  // Only the line ending is cut. The spaces around b stay, so indented ffmpeg output keeps its
  // shape.
  EXPECT_EQ(ffmpeg_failure_message("a\r\n  b  \n"), "FFmpeg export failed:\na\n  b  ");
}

// The script writes about 118,000 bytes of errors (2000 lines of 59). A reader that waited for
// progress first would hang: the script would block on the full error pipe and never reach its
// progress lines.
TEST_F(ExportJob, BothPipesAreDrainedTogether) {
  // Far more error output than a pipe holds, written before any progress.
  fake(
      "i=0; while [ $i -lt 2000 ]; do echo 'diagnostic line that is long enough to fill a pipe quickly' >&2; "
      "i=$((i+1)); done\n"
      "printf 'frame=5\\nprogress=end\\n'\n"
      "echo 'stdin is' \"$(readlink /proc/self/fd/0)\" >&2\n"
      "exit 2\n");
  auto r = export_video_with_progress(project_, {out("o.mp4")}, 0, [](auto, auto) { return true; });
  ASSERT_FALSE(r);
  // ffmpeg reads keys from its standard input, so it must not inherit the caller's. The line is
  // the last one written and so survives the cut to six.
  EXPECT_THAT(r.error(), HasSubstr("stdin is /dev/null"));
}

TEST_F(ExportJob, CancelKillsFfmpegAtTheNextBlock) {
  const auto marker = dir_ / "still-running";
  fake(
      "i=0; while :; do printf 'frame=%d\\nprogress=continue\\n' $i; i=$((i+1)); sleep 0.05; done\n"
      "touch '" +
      marker.string() + "'\n");
  int calls = 0;
  const auto started = std::chrono::steady_clock::now();
  // The callback returns true for calls 1 and 2 and false for call 3. That calls stays at 3 also
  // shows that no closing progress call follows a cancelled export.
  auto r = export_video_with_progress(project_, {out("o.mp4")}, 0, [&](std::uint64_t, double) { return ++calls < 3; });
  EXPECT_EQ(r.error(), "Export cancelled");
  EXPECT_EQ(calls, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The export has reaped the script's shell, the only one that would touch
  // the marker: had the kill missed it, the loop would still run and the
  // export would not have come back.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ExportJob, SpawnFailureAndNothingToExport) {
  // A QUILLARO_FFMPEG that names no file is passed over rather than reported, so the search goes
  // on to the plain name ffmpeg. That is why PATH has to be narrowed as well.
  env_.emplace("QUILLARO_FFMPEG", (dir_ / "missing-ffmpeg").string());
  t::ScopedEnv path("PATH", dir_.path().string());  // no ffmpeg on the search path either
  auto r = export_video_with_progress(project_, {out("o.mp4")}, 0, [](auto, auto) { return true; });
  EXPECT_EQ(r.error(), "Failed to spawn FFmpeg: No such file or directory (os error 2)");

  const auto args = fake("exit 0\n");
  core::Project empty = t::make_project();
  EXPECT_EQ(export_video_with_progress(empty, {out("o.mp4")}, 0, [](auto, auto) { return true; }).error(),
            "No clips to export");
  EXPECT_FALSE(std::filesystem::exists(args));  // ffmpeg never started
}

TEST_F(ExportJob, ThreadSendsProgressThenOneFinalEvent) {
  fake("printf 'frame=10\\nfps=20\\nprogress=continue\\nframe=50\\nprogress=end\\n'\n");
  // export_thread runs on this very thread and nothing is received until it returns, so the
  // channel has to hold all events without blocking. tx is moved in so that the channel can close
  // and end the loop below.
  auto [tx, rx] = base::Channel<ExportMessage>::unbounded();
  export_thread({out("o.mp4")}, project_, std::make_shared<std::atomic<bool>>(false), 50, std::move(tx));
  std::vector<ExportMessage> events;
  while (auto m = rx.recv()) events.push_back(*m);
  // The second block has no fps line and keeps the 20 of the first. The third event is the closing
  // progress call with fps 0, and the result comes after it.
  EXPECT_THAT(events, ElementsAre(ExportMessage{ExportProgress{10, 50, 20}}, ExportMessage{ExportProgress{50, 50, 20}},
                                  ExportMessage{ExportProgress{50, 50, 0}}, ExportMessage{ExportFinished{}}));
}

TEST_F(ExportJob, ThreadCancelledByTheFlag) {
  fake("while :; do printf 'frame=1\\nprogress=continue\\n'; sleep 0.05; done\n");
  auto [tx, rx] = base::Channel<ExportMessage>::unbounded();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Default arguments do not apply when a function is passed to std::thread, so the empty callback
  // at the end is spelled out.
  std::thread worker(export_thread, ExportVideoParams{out("o.mp4")}, project_, flag, 100, std::move(tx),
                     std::function<void()>{});
  // Wait for ffmpeg to be running, then cancel.
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<ExportProgress>(*first));
  flag->store(true);
  std::vector<ExportMessage> rest;
  while (auto m = rx.recv()) rest.push_back(*m);
  // The loop above ends when the sending side is gone, so the worker is about done here and the
  // join is short.
  worker.join();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), ExportMessage{ExportFailed{"Export cancelled"}});
  // At most one progress block raced the flag.
  EXPECT_LE(rest.size(), 2u);
}

TEST_F(ExportJob, ToolExportVideoRunsWithoutProgress) {
  const auto args = fake("printf 'frame=1\\nprogress=end\\n'\n");
  EXPECT_TRUE(export_video(project_, {out("tool.mp4")}));
  const auto recorded = t::recorded_args(args);
  // Inputs are passed as absolute paths.
  EXPECT_THAT(recorded, ::testing::Contains(std::filesystem::absolute(media_).lexically_normal().string()));
  EXPECT_EQ(export_video(project_, {"relative.mp4"}).error(),
            "Refusing to export to \"relative.mp4\": the path must be absolute");
  core::Project none = project_;
  // The index points past the project's sequences. The output path is valid, so the error comes
  // from the index alone.
  none.active_sequence_index = 9;
  EXPECT_EQ(export_video(none, {out("o.mp4")}).error(), "No active sequence");
}

TEST_F(ExportJob, ToolAudioAndFrameExports) {
  const auto args = fake("echo 'Unknown encoder' >&2; exit 1\n");
  auto r = export_audio(project_, {out("o.wav"), AudioCodec::Wav});
  // Audio and frame exports report the error output as it came, trailing newline included, unlike
  // the trimmed six lines of a video export.
  EXPECT_EQ(r.error(), "FFmpeg audio export failed: Unknown encoder\n");
  r = export_frame(project_, {out("o.png"), 1.0});
  EXPECT_EQ(r.error(), "Frame export failed: Unknown encoder\n");

  fake("exit 0\n");
  // The seek position is source_in plus clip time times speed: 3 + 1.5 * 2 = 6. A width of 64
  // without a height adds no scaling, and -update 1 makes ffmpeg take the %d in the name
  // literally.
  ExportFrameParams frame{out("frame%d.jpg"), 1.5, FrameImageFormat::Jpeg, 64, std::nullopt, 3};
  t::seq(project_).video_clips[0].source_in = 3;
  t::seq(project_).video_clips[0].speed = 2;
  ASSERT_TRUE(export_frame(project_, frame));
  EXPECT_THAT(
      t::recorded_args(args),
      ElementsAre("-y", "-ss", "6", "-i", std::filesystem::absolute(media_).lexically_normal().string(), "-vframes",
                  "1", "-f", "image2", "-update", "1", "-c:v", "mjpeg", "-q:v", "3", out("frame%d.jpg")));
  EXPECT_EQ(export_frame(project_, {out("o.png"), 7.0}).error(), "No clip at specified time");

  env_.emplace("QUILLARO_FFMPEG", (dir_ / "nope").string());
  t::ScopedEnv path("PATH", dir_.path().string());
  // PATH now points at the folder where fake() left its script under the name ffmpeg. Unless that
  // is deleted, the fallback to the plain name would find it and the export would start.
  std::filesystem::remove(dir_ / "ffmpeg");
  EXPECT_THAT(export_audio(project_, {out("o.wav")}).error(), StartsWith("Failed to run ffmpeg: "));
  EXPECT_THAT(export_frame(project_, {out("o.png"), 1.0}).error(), StartsWith("Failed to run FFmpeg: "));
}

TEST_F(ExportJob, FrameOfAReversedClipCountsFromItsEnd) {
  const auto args = fake("exit 0\n");
  core::VideoClip& c = t::seq(project_).video_clips[0];
  c.source_in = 1;
  c.source_out = 5;
  c.speed = -2;
  ASSERT_TRUE(export_frame(project_, {out("o.png"), 0.5}));
  // Index 2 is the value after -ss. Backwards playback counts down from source_out: 5 - 0.5 * 2 =
  // 4.
  EXPECT_EQ(t::recorded_args(args)[2], "4");
}

TEST(ExportFfmpegProgram, SearchOrder) {
  t::TempDir dir;
  const auto exe_dir = dir / "Bundle" / "Contents" / "MacOS";
  std::filesystem::create_directories(exe_dir);
  std::filesystem::create_directories(dir / "Bundle" / "Contents" / "Libraries");
  const auto exe = exe_dir / "quillaro";
  const auto named = t::write_script(dir.path(), "my-ffmpeg", "exit 0\n");

  // Candidates are added from the weakest to the strongest, so each new one must win over those
  // already there: the bare name, then the bundle's Libraries folder, then the program's own
  // folder, and last the named file.
  EXPECT_EQ(ffmpeg_program_from(std::nullopt, exe), "ffmpeg");
  EXPECT_EQ(ffmpeg_program_from(std::nullopt, std::nullopt), "ffmpeg");
  const auto bundled = t::write_script(dir / "Bundle" / "Contents" / "Libraries", "ffmpeg", "exit 0\n");
  EXPECT_EQ(ffmpeg_program_from(std::nullopt, exe), bundled.string());
  const auto beside = t::write_script(exe_dir, "ffmpeg", "exit 0\n");
  EXPECT_EQ(ffmpeg_program_from(std::nullopt, exe), beside.string());

  EXPECT_EQ(ffmpeg_program_from(named.string(), exe), named.string());
  EXPECT_EQ(ffmpeg_program_from(dir.path().string(), exe), beside.string());  // a folder is skipped
  EXPECT_EQ(ffmpeg_program_from((dir / "missing").string(), exe), beside.string());
  EXPECT_EQ(ffmpeg_program_from("", exe), beside.string());
  EXPECT_EQ(ffmpeg_program_from("\xff\xfe", exe), beside.string());

  // A relative value is returned as it was given.
  const auto cwd = std::filesystem::current_path();
  // A relative name is looked up from the working directory, so the test has to stand in the
  // folder that holds my-ffmpeg.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(ffmpeg_program_from("my-ffmpeg", exe), "my-ffmpeg");
  EXPECT_EQ(ffmpeg_program_from("./my-ffmpeg", exe), "./my-ffmpeg");
  std::filesystem::current_path(cwd);
}

TEST(ExportFfmpegProgram, AvailabilityCheck) {
  t::TempDir dir;
  {
    // The script succeeds only if its first argument is -version, which pins down how the check
    // calls the program.
    t::ScopedEnv env("QUILLARO_FFMPEG",
                     t::write_script(dir.path(), "good", "[ \"$1\" = -version ] || exit 9\n").string());
    EXPECT_TRUE(check_ffmpeg_available());
  }
  {
    // This program starts but reports failure, which gives the advice to install ffmpeg; one that
    // cannot be started gives the system's error, as below.
    t::ScopedEnv env("QUILLARO_FFMPEG", t::write_script(dir.path(), "bad", "exit 1\n").string());
    EXPECT_EQ(check_ffmpeg_available().error(),
              "FFmpeg is required for export. Install ffmpeg or place it next to the Quillaro app.");
  }
  {
    t::ScopedEnv env("QUILLARO_FFMPEG", "");
    // The scripts in this folder are called good and bad, so looking up the name ffmpeg here finds
    // nothing.
    t::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(check_ffmpeg_available().error(), "FFmpeg not found (ffmpeg): No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace ve::tools::export_ops
