/*
 * Makes small media files with the ffmpeg command line and caches them in a per-user temp folder
 * that outlives the test run. Each fixture function passes a file name and ffmpeg arguments to
 * generated(), which returns the cached file if the recipe stored beside it matches and otherwise
 * runs ffmpeg again. The odd-named file is instead a copy of another fixture. Scratch folders are
 * separate: each has a unique name and is deleted with its object. Failures to make a file are
 * thrown as exceptions.
 */
#include "media_fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ve::codec::test {

namespace fs = std::filesystem;

namespace {

// The registry scan is slow the first time; keep it in the build folder.
[[maybe_unused]] const bool registry_set = [] {
  // Runs during static initialisation, so the variable is in place before a test calls gst_init.
  // The final 0 keeps a value already set in the environment.
  setenv("GST_REGISTRY", VE_CODEC_TEST_REGISTRY, 0);
  return true;
}();

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void run_ffmpeg(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execvp("ffmpeg", cargv.data());
    // Reached only if ffmpeg could not be started. _exit leaves the parent's copied stdio buffers
    // and exit handlers alone, and 127 makes the parent throw.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffmpeg failed making " + out.string());
}

std::string recipe_text(const std::vector<std::string>& args) {
  std::string r;
  for (const auto& a : args) r += a + "\n";
  return r;
}

}  // namespace

fs::path fixture_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("ve-codec-media-" + std::to_string(getuid()));
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
    return d;
  }();
  return dir;
}

// Only the arguments are compared, so editing a fixture's arguments remakes its file under the
// same name.
fs::path generated(const std::string& name, const std::vector<std::string>& args) {
  const fs::path out = fixture_dir() / name;
  const fs::path recipe = fixture_dir() / (name + ".recipe");
  const std::string want = recipe_text(args);
  if (fs::exists(out) && fs::exists(recipe) && read_file(recipe) == want) return out;

  // Made under a private name and renamed into place, so concurrent test
  // processes never see a half-written file.
  const std::string tag = ".part-" + std::to_string(getpid());
  // The extension stays last because ffmpeg picks the container from it: hd_4s.mp4 in process 77
  // becomes hd_4s.part-77.mp4.
  const fs::path tmp = fixture_dir() / (fs::path(name).stem().string() + tag + fs::path(name).extension().string());
  run_ffmpeg(args, tmp);
  fs::rename(tmp, out);
  const fs::path recipe_tmp = fixture_dir() / (name + ".recipe" + tag);
  {
    std::ofstream r(recipe_tmp, std::ios::binary);
    r << want;
  }
  // The recipe goes in after the media file. A process that stops between the two renames leaves a
  // missing or outdated recipe, so the next call makes the file again.
  fs::rename(recipe_tmp, recipe);
  return out;
}

ScratchDir::ScratchDir(const std::string& label) {
  std::string templ = (fs::temp_directory_path() / ("ve-codec-" + label + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A GOP length of 1 makes each of the 100 frames a keyframe.
fs::path intra_10s_mp4() {
  return generated("intra_10s.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=10", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-g", "1", "-bf", "0", "-pix_fmt", "yuv420p"});
}

fs::path hd_4s_mp4() {
  return generated("hd_4s.mp4", {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30:duration=4", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

fs::path two_audio_mp4() {
  // The explicit maps keep both sound tracks, where ffmpeg would pick one by itself. Track 0 is
  // 440 Hz in stereo, track 1 is 880 Hz in mono.
  return generated("two_audio.mp4",
                   {"-f",      "lavfi",     "-i",       "testsrc=size=640x360:rate=25:duration=3",
                    "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000:duration=3",
                    "-f",      "lavfi",     "-i",       "sine=frequency=880:sample_rate=44100:duration=3",
                    "-map",    "0:v",       "-map",     "1:a",
                    "-map",    "2:a",       "-c:v",     "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a",    "aac",       "-ac:a:0",  "2",
                    "-ac:a:1", "1"});
}

fs::path vp9_opus_webm() {
  return generated("vp9_opus.webm",
                   {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                    "-cpu-used", "8", "-b:v", "300k", "-c:a", "libopus", "-shortest"});
}

fs::path half_tone_100s_wav() {
  // Silent for 50 seconds, then a 200 Hz tone at half amplitude: 400000 zero samples out of
  // 800000. The inner quotes stop ffmpeg from reading the commas as filter separators.
  return generated("half_tone_100s.wav", {"-f", "lavfi", "-i",
                                          "aevalsrc=exprs='if(gte(t,50),0.5*sin(2*PI*200*t),0)':sample_rate=8000:"
                                          "duration=100",
                                          "-c:a", "pcm_s16le", "-ac", "1"});
}

fs::path silence_5s_wav() {
  // The source has no end of its own, so -t 5 sets the length.
  return generated("silence_5s.wav", {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "5", "-c:a", "pcm_s16le"});
}

fs::path video_only_mp4() {
  return generated("video_only.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=2", "-c:v", "libx264",
                                      "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

fs::path still_png() {
  return generated("still.png", {"-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v", "1"});
}

fs::path odd_name_mp4() {
  const fs::path src = intra_10s_mp4();
  // These characters have a meaning in URIs, and the literal %20 must not turn into a space, so a
  // path pasted into a URI unescaped would miss this file.
  const fs::path out = fixture_dir() / "odd #1 %20 what?.mp4";
  if (!fs::exists(out) || fs::file_size(out) != fs::file_size(src)) {
    const fs::path tmp = fixture_dir() / ("odd-copy.part-" + std::to_string(getpid()));
    fs::copy_file(src, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, out);
  }
  return out;
}

}  // namespace ve::codec::test
