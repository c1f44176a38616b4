#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "media_fixtures.hpp"
#include "ve/codec/probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve::codec;
using ve::core::AudioStreamInfo;
using ve::core::VideoStreamInfo;

TEST(ProbeMediaFile, H264WithTwoAudioStreams) {
  const auto path = test::two_audio_mp4();
  auto item = probe_media_file(path);
  ASSERT_TRUE(item.has_value()) << item.error().chain();
  EXPECT_EQ(item->path, path);
  EXPECT_EQ(item->name, "two_audio.mp4");
  EXPECT_EQ(item->id.str().size(), 36u);
  EXPECT_NEAR(item->duration, 3.0, 0.05);
  ASSERT_EQ(item->video_streams.size(), 1u);
  EXPECT_EQ(item->video_streams[0], (VideoStreamInfo{0, 640, 360, 25.0, "video/x-h264"}));
  ASSERT_EQ(item->audio_streams.size(), 2u);
  EXPECT_EQ(item->audio_streams[0], (AudioStreamInfo{0, 2, 48000, "audio/mpeg"}));
  EXPECT_EQ(item->audio_streams[1], (AudioStreamInfo{1, 1, 44100, "audio/mpeg"}));
  EXPECT_FALSE(item->cached_content_hash.has_value());
}

TEST(ProbeMediaFile, OtherContainersAndCodecs) {
  struct Case {
    fs::path path;
    std::vector<VideoStreamInfo> video;
    std::vector<AudioStreamInfo> audio;
    double duration;
  };
  const Case cases[] = {
      {test::vp9_opus_webm(), {{0, 320, 240, 25.0, "video/x-vp9"}}, {{0, 1, 48000, "audio/x-opus"}}, 2.0},
      {test::silence_5s_wav(), {}, {{0, 1, 8000, "audio/x-wav"}}, 5.0},
      {test::video_only_mp4(), {{0, 320, 180, 10.0, "video/x-h264"}}, {}, 2.0},
      // A still picture is an image stream: skipped, so no video stream at all.
      {test::still_png(), {}, {}, 0.0},
  };
  for (const auto& c : cases) {
    auto item = probe_media_file(c.path);
    ASSERT_TRUE(item.has_value()) << c.path << ": " << item.error().chain();
    EXPECT_EQ(item->video_streams, c.video) << c.path;
    EXPECT_EQ(item->audio_streams, c.audio) << c.path;
    EXPECT_NEAR(item->duration, c.duration, 0.05) << c.path;
  }
}

TEST(ProbeMediaFile, FileNameWithUriReservedCharacters) {
  const auto odd = test::odd_name_mp4();
  auto item = probe_media_file(odd);
  ASSERT_TRUE(item.has_value()) << item.error().chain();
  EXPECT_EQ(item->name, "odd #1 %20 what?.mp4");
  EXPECT_NEAR(item->duration, 10.0, 0.05);
  ASSERT_EQ(item->video_streams.size(), 1u);
  EXPECT_EQ(item->video_streams[0].width, 320u);
}

TEST(ProbeMediaFile, KeepsTheQueuedPathThroughASymbolicLink) {
  const test::ScratchDir dir("probe-link");
  const auto link = dir / "link.mp4";
  fs::create_symlink(test::video_only_mp4(), link);
  auto item = probe_media_file(link);
  ASSERT_TRUE(item.has_value()) << item.error().chain();
  EXPECT_EQ(item->path, link);
  EXPECT_EQ(item->name, "link.mp4");
  EXPECT_EQ(item->video_streams.size(), 1u);
}

TEST(ProbeMediaFile, Failures) {
  const auto missing = test::fixture_dir() / "missing \"file\".mp4";
  auto gone = probe_media_file(missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message,
            "Could not canonicalize path: \"" + test::fixture_dir().string() + "/missing \\\"file\\\".mp4\"");
  EXPECT_TRUE(gone.error().chain().ends_with(": No such file or directory (os error 2)")) << gone.error().chain();

  // Bytes that are not UTF-8 and control characters are escaped, not passed on raw.
  auto odd = probe_media_file(fs::path(std::string("/nonexistent/a\xff\tb\\c.mp4")));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message, "Could not canonicalize path: \"/nonexistent/a\\xFF\\tb\\\\c.mp4\"");

  // Bytes that are no media, none at all, and a film cut short after its
  // header (which decodebin can lose the error of, leaving the discoverer to
  // time out with an empty answer).
  std::ifstream film_in(test::video_only_mp4(), std::ios::binary);
  const std::string film{std::istreambuf_iterator<char>(film_in), {}};
  ASSERT_GT(film.size(), 2000u);
  const std::pair<const char*, std::string> junk[] = {
      {"notes.mp4", "not media at all\n"}, {"empty.mp4", ""}, {"half.mp4", film.substr(0, 2000)}};
  const test::ScratchDir junk_dir("probe-junk");
  for (const auto& [name, bytes] : junk) {
    const auto file = junk_dir / name;
    std::ofstream(file, std::ios::binary) << bytes;
    auto bad = probe_media_file(file);
    ASSERT_FALSE(bad.has_value()) << name << ": " << bad->video_streams.size() << " video streams";
    EXPECT_EQ(bad.error().message, "Failed to discover \"" + file.string() + "\"");
    ASSERT_EQ(bad.error().causes.size(), 1u) << name;
    EXPECT_FALSE(bad.error().causes[0].empty()) << name;
  }
}

// A file still arriving when its time is up (a pipe fed slowly, as a stalled
// network share would) fails and says so; the discoverer itself answers such
// a time-out with no error and no streams.
TEST(ProbeMediaFile, AFileNotReadInTimeFails) {
  const test::ScratchDir dir("probe-stall");
  const auto pipe = dir / "arriving.mp4";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opened for writing too, so the probe's own open finds a writer.
  const int fd = open(pipe.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An MP4 header and the start of an 8 MB media box: the demuxer reads it all
  // before it looks for the stream table. A chunk every 50 ms keeps the reader
  // moving, so the pipeline can stop once the discoverer gives up.
  std::ifstream film_in(test::video_only_mp4(), std::ios::binary);
  std::string head(40, '\0');
  film_in.read(head.data(), 40);
  head += std::string("\x00\x7a\x12\x00mdat", 8);
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    const std::string chunk(4096, '\0');
    while (!done) {
      if (write(fd, chunk.data(), chunk.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto item = probe_media_file(pipe, std::chrono::seconds(1));
  done = true;
  feeder.join();
  close(fd);
  ASSERT_FALSE(item.has_value()) << item->video_streams.size() << " video streams";
  EXPECT_EQ(item.error().chain(),
            "Failed to discover \"" + pipe.string() + "\": the file could not be read within 1 s");
}

}  // namespace
