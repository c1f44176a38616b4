/*
 * Builds the inputs of an export test and reads back its outputs. Projects are assembled in
 * memory, while sample media is encoded by ffmpeg into one shared temporary folder and reused
 * under its file name. Exported files are then measured by starting ffprobe or ffmpeg again and
 * parsing what they print. Tool failures are recorded as non-fatal test failures, so the helpers
 * still return a placeholder value and the calling test carries on with it.
 */
#include "export_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "export_process.hpp"

namespace ve::tools::test {

TempDir::TempDir() {
  // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable buffer ending in
  // exactly those characters.
  std::string tmpl = (fs::temp_directory_path() / "ve-export-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An empty
  // old_ means the variable was not set, so the destructor unsets it instead of leaving an empty
  // string.
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

core::Project make_project(std::uint32_t width, std::uint32_t height, double frame_rate) {
  core::Project p = core::Project::create("Export Test");
  // at(0) throws if the new project has no sequence, so a changed default shows up here.
  core::Sequence& s = p.sequences.at(0);
  s.resolution = {width, height};
  s.frame_rate = frame_rate;
  s.video_tracks = {core::Track::video(0), core::Track::video(1)};
  s.audio_tracks = {core::Track::audio(0), core::Track::audio(1)};
  return p;
}

// The reference points into the project's sequence list and must not be kept across changes to
// that list.
core::Sequence& seq(core::Project& project) { return project.sequences.at(0); }

core::Id add_media(core::Project& project, const fs::path& path, bool has_video, bool has_audio, double duration) {
  core::MediaItem item = core::MediaItem::create(path);
  item.duration = duration;
  if (has_video) item.video_streams.push_back(core::VideoStreamInfo{0, 320, 240, 25, "h264"});
  // The first number is the stream index: sound follows the picture as stream 1, or is stream 0
  // when there is no picture.
  if (has_audio) item.audio_streams.push_back(core::AudioStreamInfo{has_video ? 1u : 0u, 2, 48000, "aac"});
  return project.add_media(std::move(item));
}

core::VideoClip& add_video(core::Project& project, const core::Id& media, std::uint64_t track, double start,
                           double duration) {
  auto& clips = seq(project).video_clips;
  clips.push_back(core::VideoClip::create(media, track, start, duration));
  // The reference is good until the next clip is appended to the same list, which may move the
  // elements. Adjust a clip before adding another.
  return clips.back();
}

core::AudioClip& add_audio(core::Project& project, const core::Id& media, std::uint64_t track, double start,
                           double duration) {
  auto& clips = seq(project).audio_clips;
  clips.push_back(core::AudioClip::create(media, track, start, duration));
  return clips.back();
}

namespace {

const fs::path& media_dir() {
  // Created on first use and removed at normal process exit, so the media outlives the individual
  // tests.
  static TempDir dir;
  return dir.path();
}

// The key is both cache key and file name. It must therefore name whatever changes the content,
// and its extension decides the container ffmpeg writes.
fs::path make_media(const std::string& key, const std::vector<std::string>& args) {
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(key); it != made.end()) return it->second;
  const fs::path out = media_dir() / key;
  std::vector<std::string> full{"-hide_banner", "-loglevel", "error", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back(out.string());
  run_ffmpeg(full);
  made.emplace(key, out);
  return out;
}

}  // namespace

fs::path color_media(const std::string& color, double seconds, bool with_tone) {
  const std::string d = fmt::format("{}", seconds);
  std::vector<std::string> args{"-f", "lavfi", "-i", fmt::format("color=c={}:s=320x240:r=25:d={}", color, d)};
  if (with_tone) {
    // These output options may follow the second input directly, because ffmpeg applies options
    // after the last -i to the output file.
    args.insert(args.end(),
                {"-f", "lavfi", "-i", fmt::format("sine=f=440:sample_rate=48000:d={}", d), "-c:a", "aac", "-ac", "2"});
  }
  // A keyframe every 5 frames is one per 0.2 s at 25 fps, so seeking to a time decodes few frames.
  // For 1.5 s of red with a tone the key becomes red-1.5-tone.mp4.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5"});
  return make_media(fmt::format("{}-{}{}.mp4", color, d, with_tone ? "-tone" : ""), args);
}

fs::path tone_media(double seconds, int frequency) {
  const std::string d = fmt::format("{}", seconds);
  return make_media(fmt::format("tone-{}-{}.wav", frequency, d),
                    {"-f", "lavfi", "-i", fmt::format("sine=f={}:sample_rate=48000:d={}", frequency, d), "-ac", "2"});
}

fs::path two_color_media(const std::string& first, const std::string& second) {
  // Each colour lasts 1 s, or 25 frames, so the joined file runs 2 s and changes colour at frame
  // 25.
  return make_media(
      fmt::format("{}-{}.mp4", first, second),
      {"-f", "lavfi", "-i", fmt::format("color=c={}:s=320x240:r=25:d=1", first), "-f", "lavfi", "-i",
       fmt::format("color=c={}:s=320x240:r=25:d=1", second), "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5"});
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  {
    // The inner block closes the stream, so the whole script is written out before it is made
    // executable and handed to the caller.
    std::ofstream f(p, std::ios::binary);
    f << "#!/bin/sh\n" << body;
  }
  ::chmod(p.c_str(), 0755);
  return p;
}

// Splitting at NUL bytes keeps spaces, newlines and empty arguments intact: "-i", NUL, "a b", NUL
// gives two entries. A file that cannot be opened gives an empty list.
std::vector<std::string> recorded_args(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t nul = all.find('\0', start);
    // A tail without its closing NUL is an incomplete argument and is dropped.
    if (nul == std::string::npos) break;
    args.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

std::string run_ffmpeg(const std::vector<std::string>& args) {
  auto run = export_ops::process::run_captured("ffmpeg", args);
  if (!run) {
    // This covers a process that could not be run at all. A non-zero exit is reported separately
    // below, and whatever was printed is still returned.
    ADD_FAILURE() << "ffmpeg could not run: " << run.error();
    return {};
  }
  if (!export_ops::process::exited_cleanly(run->wait_status)) ADD_FAILURE() << "ffmpeg failed: " << run->err;
  return run->out;
}

// Returns the first stream of that type. The pointer refers into streams, so the ProbeResult has
// to stay alive and unchanged while it is used.
const StreamInfo* ProbeResult::stream(std::string_view type) const {
  for (const auto& s : streams)
    if (s.codec_type == type) return &s;
  return nullptr;
}

ProbeResult probe(const fs::path& file) {
  ProbeResult result;
  auto run = export_ops::process::run_captured(
      "ffprobe", {"-v", "error", "-show_entries", "format=duration,size:stream=codec_type,codec_name,width,height",
                  "-of", "default=noprint_wrappers=0", file.string()});
  if (!run || !export_ops::process::exited_cleanly(run->wait_status)) {
    ADD_FAILURE() << "ffprobe failed on " << file << ": " << (run ? run->err : run.error());
    return result;
  }
  std::istringstream in(run->out);
  std::string line;
  // Null means that key lines belong to the container; otherwise they belong to the stream being
  // read. It is set again after each emplace_back, which may move the earlier elements.
  StreamInfo* current = nullptr;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      result.streams.emplace_back();
      current = &result.streams.back();
      continue;
    }
    if (line == "[/STREAM]" || line == "[FORMAT]") {
      current = nullptr;
      continue;
    }
    const auto eq = line.find('=');
    // Skips lines that are not key=value pairs, such as the closing format marker.
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (current) {
      if (key == "codec_type") current->codec_type = value;
      if (key == "codec_name") current->codec_name = value;
      // ffprobe prints N/A for unknown values, which stoul would throw on. The field then keeps
      // its zero, as it does for sound streams without a size.
      if (key == "width" && value != "N/A") current->width = static_cast<std::uint32_t>(std::stoul(value));
      if (key == "height" && value != "N/A") current->height = static_cast<std::uint32_t>(std::stoul(value));
    } else {
      if (key == "duration" && value != "N/A") result.duration = std::stod(value);
      if (key == "size" && value != "N/A") result.size = std::stoull(value);
    }
  }
  return result;
}

namespace {

// The filter must reduce the picture to one pixel, so that the raw rgb24 output is three bytes:
// red, green, blue.
std::array<int, 3> rgb_of(const fs::path& file, double time, const std::string& filter) {
  const std::string out =
      run_ffmpeg({"-hide_banner", "-loglevel", "error", "-ss", fmt::format("{}", time), "-i", file.string(),
                  "-frames:v", "1", "-vf", filter, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (out.size() < 3) {
    ADD_FAILURE() << "no frame at " << time << " s in " << file;
    // Real components lie in 0 to 255, so -1 cannot be mistaken for a colour.
    return {-1, -1, -1};
  }
  // Going through unsigned char keeps a byte of 0xFF at 255 where plain char is signed.
  return {static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]), static_cast<unsigned char>(out[2])};
}

}  // namespace

std::array<int, 3> average_rgb(const fs::path& file, double time) { return rgb_of(file, time, "scale=1:1:flags=area"); }

std::array<int, 3> pixel_rgb(const fs::path& file, double time, int x, int y) {
  // Converting to RGB before cropping matters: in yuv420p, chroma is shared by 2x2 pixels and crop
  // would round odd offsets.
  return rgb_of(file, time, fmt::format("format=rgb24,crop=1:1:{}:{}", x, y));
}

double max_volume_db(const fs::path& file, double from, double to) {
  // volumedetect reports through ffmpeg's log on standard error, so the log level is not lowered
  // here and run_ffmpeg, which returns standard output, does not fit.
  auto run = export_ops::process::run_captured(
      "ffmpeg", {"-hide_banner", "-nostats", "-i", file.string(), "-af",
                 fmt::format("atrim=start={}:end={},volumedetect", from, to), "-f", "null", "-"});
  if (!run) {
    ADD_FAILURE() << run.error();
    return 0;
  }
  const std::string& err = run->err;
  const auto at = err.find("max_volume: ");
  if (at == std::string::npos) return -INFINITY;  // no samples with a level
  // The label is 12 characters long, and stod stops at the unit: "max_volume: -18.1 dB" gives
  // -18.1.
  return std::stod(err.substr(at + 12));
}

}  // namespace ve::tools::test
