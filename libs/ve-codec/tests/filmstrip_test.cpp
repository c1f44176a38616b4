/*
 * Checks how many frames a filmstrip gets for a duration, and what extract_filmstrip sends on its
 * two channels. The run helper makes both channels, moves the senders into the extraction on the
 * calling thread, then drains the receivers into an Outputs for the tests to inspect. The last
 * test bypasses run, because it needs the receivers closed before extraction starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media_fixtures.hpp"
#include "ve/codec/filmstrip.hpp"

namespace {

using namespace ve::codec;

TEST(FilmstripLength, OneFramePer30SecondsBetween20And100) {
  // A started 30 s counts as a whole one, within the limits: 601 / 30 = 20.03 gives 21, while 3600
  // / 30 = 120 is cut to 100. NaN takes the lower limit.
  const std::pair<double, std::size_t> cases[] = {
      {90.0, 20},
      {600.0, 20},
      {601.0, 21},
      {1200.0, 40},
      {3600.0, 100},
      {1e9, 100},
      {0.0, 20},
      {-12.0, 20},
      {std::numeric_limits<double>::quiet_NaN(), 20},
      {std::numeric_limits<double>::infinity(), 100},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(filmstrip_length(d), want) << d;
}

struct Outputs {
  std::vector<FilmstripMessage> strips;
  std::vector<MediaThumbnailMessage> thumbs;
};

Outputs run(const std::filesystem::path& path, double duration) {
  // Nothing is received until extract_filmstrip returns, so the capacity must hold everything it
  // sends on a channel.
  auto [strip_tx, strip_rx] = ve::base::Channel<FilmstripMessage>::bounded(8);
  auto [thumb_tx, thumb_rx] = ve::base::Channel<MediaThumbnailMessage>::bounded(8);
  auto item = ve::core::MediaItem::create(path);
  item.duration = duration;
  extract_filmstrip(std::move(strip_tx), std::move(thumb_tx), path, item, "media-key", duration);
  Outputs out;
  while (auto m = strip_rx.recv()) out.strips.push_back(std::move(*m));  // ends: senders released
  while (auto m = thumb_rx.recv()) out.thumbs.push_back(std::move(*m));
  return out;
}

TEST(ExtractFilmstrip, TwentyFramesAndAMediaThumbnailFromTheFirst) {
  const auto out = run(test::intra_10s_mp4(), 10.0);
  ASSERT_EQ(out.strips.size(), 1u);
  const auto& strip = out.strips[0];
  EXPECT_EQ(strip.media_id, "media-key");
  ASSERT_EQ(strip.frames.size(), 20u);
  for (std::size_t i = 0; i < strip.frames.size(); ++i) {
    EXPECT_EQ(strip.frames[i].width, 160u);
    EXPECT_EQ(strip.frames[i].height, 90u);
    // Four bytes per pixel: 160 × 90 × 4 = 57,600.
    EXPECT_EQ(strip.frames[i].data.size(), 57'600u);
    // The first frame has no predecessor, and i - 1 would wrap around there.
    if (i) {
      EXPECT_GT(strip.frames[i].timestamp, strip.frames[i - 1].timestamp) << i;
    }
  }
  ASSERT_EQ(out.thumbs.size(), 1u);
  EXPECT_EQ(out.thumbs[0].media_id, "media-key");
  EXPECT_EQ(out.thumbs[0].width, 120u);
  EXPECT_EQ(out.thumbs[0].height, 90u);
  EXPECT_EQ(out.thumbs[0].data.size(), 43'200u);
  EXPECT_EQ(out.thumbs[0].data, downscale_thumbnail(strip.frames[0].data, 160, 90));
}

TEST(ExtractFilmstrip, NothingDecodedSendsAnEmptyStripAndNoThumbnail) {
  for (double duration : {10.0, 0.0}) {
    // The 10.0 case fails through its path, the 0.0 case through its duration alone, with a
    // fixture that decodes elsewhere.
    const auto path = duration > 0 ? test::fixture_dir() / "vanished.mp4" : test::intra_10s_mp4();
    const auto out = run(path, duration);
    ASSERT_EQ(out.strips.size(), 1u) << duration;
    EXPECT_TRUE(out.strips[0].frames.empty());
    EXPECT_TRUE(out.thumbs.empty());
  }
}

TEST(ExtractFilmstrip, GoneReceiversAreIgnored) {
  auto [strip_tx, strip_rx] = ve::base::Channel<FilmstripMessage>::bounded(1);
  auto [thumb_tx, thumb_rx] = ve::base::Channel<MediaThumbnailMessage>::bounded(1);
  strip_rx.close();
  thumb_rx.close();
  auto item = ve::core::MediaItem::create(test::intra_10s_mp4());
  extract_filmstrip(std::move(strip_tx), std::move(thumb_tx), test::intra_10s_mp4(), item, "k", 10.0);
  SUCCEED();  // returned without blocking on the closed channels
}

}  // namespace
