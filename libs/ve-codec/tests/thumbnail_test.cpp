/*
 * Checks the making of thumbnails in stages: the choice of times, the turning of a GStreamer
 * sample into a frame, then real decoding of fixture files. Decoding is reached by three routes: a
 * one-off call, a batch on an open decoder, and a session whose pipeline stays open between seeks.
 * Batches get their times from the duration in the media item, so those tests set it by hand.
 * Decoded pictures are asked for at 160 × 90, and a pixel check tells them from blanks, since a
 * frame of the right size proves little by itself.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "decoder_internal.hpp"
#include "media_fixtures.hpp"
#include "ve/codec/decoder.hpp"
#include "ve/codec/thumbnail_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve::codec;
using ve::codec::test::hd_4s_mp4;
using ve::codec::test::intra_10s_mp4;

// Batch extraction goes by this duration and not by the file's real length: a good ten-second file
// given 0.0 or -1.0 here yields no frames.
ve::core::MediaItem item_with_duration(const fs::path& p, double duration) {
  auto item = ve::core::MediaItem::create(p);
  item.duration = duration;
  return item;
}

// A decoded testsrc picture has many colours; a placeholder or a blank has one.
bool looks_decoded(const DecodedFrame& f) {
  // Under 8 bytes there are not two RGBA pixels to compare.
  if (f.is_placeholder || f.data.size() < 8) return false;
  // Compares whole pixels with the first one and stops at the first difference. Each step reads 4
  // bytes, so the size must be a multiple of 4.
  for (std::size_t i = 4; i < f.data.size(); i += 4)
    if (!std::equal(f.data.begin(), f.data.begin() + 4, f.data.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  return false;
}

TEST(ThumbnailTimes, SpreadsOverTheDurationAndStopsShortOfTheEnd) {
  struct Case {
    double duration;
    std::size_t count;
    std::vector<double> want;
  };
  // Several times include both ends: 10 s in 5 gives steps of 10 / 4 = 2.5, and the last moves
  // from 10.0 to 9.9, a tenth of a second before the end. A single time sits at a tenth of the
  // duration, so 0.5 s gives 0.05. A 0.05 s file is shorter than the margin kept at the end, so
  // its times all become 0.
  const Case cases[] = {
      {10.0, 5, {0.0, 2.5, 5.0, 7.5, 9.9}}, {10.0, 1, {1.0}}, {0.5, 1, {0.05}}, {0.05, 1, {0.0}},
      {0.05, 3, {0.0, 0.0, 0.0}},           {10.0, 0, {}},
  };
  for (const auto& c : cases) {
    const auto got = thumbnail_times(c.duration, c.count);
    ASSERT_EQ(got.size(), c.want.size()) << c.duration << " " << c.count;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << c.duration << " #" << i;
  }
}

// Conversion of hand-made samples: presentation times and the timestamp rule.
TEST(SampleToFrame, TimestampsFrameNumbersAndTheTimestampRule) {
  gst_init(nullptr, nullptr);
  // Builds a 2 × 2 RGBA sample, 16 bytes of value 7. Without a time the buffer keeps the unset PTS
  // that new buffers start with.
  auto make_sample = [](std::optional<GstClockTime> pts) {
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, 2 * 2 * 4, nullptr);
    gst_buffer_memset(buf, 0, 7, 16);
    if (pts) GST_BUFFER_PTS(buf) = *pts;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, 2,
                                        "height", G_TYPE_INT, 2, nullptr);
    GstSample* s = gst_sample_new(buf, caps, nullptr, nullptr);
    // The sample holds its own references to buffer and caps, so the local ones are dropped here
    // or they would leak.
    gst_buffer_unref(buf);
    gst_caps_unref(caps);
    return detail::MiniPtr<GstSample>(s);
  };

  auto timed = detail::sample_to_frame(make_sample(1'990'000'000).get(), 2, 2);
  ASSERT_TRUE(timed.has_value()) << timed.error().message;
  EXPECT_DOUBLE_EQ(timed->timestamp, 1.99);
  // 47 fits 1.99 × 24 = 47.76 cut to a whole number; the caps carry no frame rate to take it from.
  EXPECT_EQ(timed->frame_number, 47u);
  EXPECT_EQ(timed->data, std::vector<std::uint8_t>(16, 7));
  EXPECT_FALSE(timed->is_placeholder);
  detail::apply_timestamp_rule(*timed, 12.5);  // a real time is kept
  EXPECT_DOUBLE_EQ(timed->timestamp, 1.99);

  auto untimed = detail::sample_to_frame(make_sample(std::nullopt).get(), 2, 2);
  ASSERT_TRUE(untimed.has_value());
  EXPECT_EQ(untimed->timestamp, 0.0);
  EXPECT_EQ(untimed->frame_number, 0u);
  // An unset time has become 0.0 by now, and a time of 0 is what the rule replaces with the one
  // asked for.
  detail::apply_timestamp_rule(*untimed, 12.5);
  EXPECT_EQ(untimed->timestamp, 12.5);
  EXPECT_EQ(untimed->frame_number, 0u);  // keeps the decoded value

  auto at_zero = *detail::sample_to_frame(make_sample(0).get(), 2, 2);
  detail::apply_timestamp_rule(at_zero, 0.0001);  // not above the threshold
  EXPECT_EQ(at_zero.timestamp, 0.0);

  // Big enough for 2 × 2 pixels, so the missing caps are what is at fault.
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, 16, nullptr);
  detail::MiniPtr<GstSample> no_caps(gst_sample_new(buf, nullptr, nullptr, nullptr));
  gst_buffer_unref(buf);
  auto err = detail::sample_to_frame(no_caps.get(), 2, 2);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "sample has no caps");
}

TEST(ExtractSingleThumbnail, FullHdSourceGives160x90Rgba) {
  auto f = extract_single_thumbnail(hd_4s_mp4(), 160, 90, 2.0);
  ASSERT_TRUE(f.has_value()) << f.error().chain();
  EXPECT_EQ(f->data.size(), 57'600u);
  EXPECT_EQ(f->width, 160u);
  EXPECT_EQ(f->height, 90u);
  EXPECT_TRUE(looks_decoded(*f));
  // Key frames in this file are a second apart, hence the wide tolerance.
  EXPECT_NEAR(f->timestamp, 2.0, 1.0);  // a key frame near the time asked for
}

TEST(ExtractSingleThumbnail, NoSeekAtOrBelowATenthOfASecond) {
  auto f = extract_single_thumbnail(intra_10s_mp4(), 160, 90, 0.05);
  ASSERT_TRUE(f.has_value()) << f.error().chain();
  // The prerolled first frame (time 0) reports the asked time instead.
  EXPECT_DOUBLE_EQ(f->timestamp, 0.05);
  // Stays the number of the frame really decoded; one worked out from the reported 0.05 s would be
  // 0.05 × 24 = 1.2, so 1.
  EXPECT_EQ(f->frame_number, 0u);
  EXPECT_TRUE(looks_decoded(*f));
}

TEST(ExtractSingleThumbnail, FailuresAreErrors) {
  const fs::path missing = test::fixture_dir() / "no such file.mp4";
  auto f = extract_single_thumbnail(missing, 160, 90, 1.0);
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().message.find("No such file or directory"), std::string::npos) << f.error().message;

  const test::ScratchDir dir("junk");
  const fs::path junk = dir / "junk.mp4";
  // The temporary stream is closed at the end of this statement, so all the bytes are on disk
  // before the decoder opens the file.
  std::ofstream(junk) << std::string(4096, 'x');
  auto j = extract_single_thumbnail(junk, 160, 90, 1.0);
  ASSERT_FALSE(j.has_value());
  EXPECT_TRUE(j.error().message.starts_with("Preroll failed/timed out for Some(\"junk.mp4\") (state="))
      << j.error().message;
}

TEST(ExtractThumbnails, SequentialBatchRequestsEvenlySpacedTimes) {
  auto decoder = MediaDecoder::open(intra_10s_mp4(), item_with_duration(intra_10s_mp4(), 10.0));
  ASSERT_TRUE(decoder.has_value());
  const auto frames = decoder->extract_thumbnails(5, 160, 90);
  ASSERT_EQ(frames.size(), 5u);
  const double want[] = {0.0, 2.5, 5.0, 7.5, 9.9};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(looks_decoded(frames[i])) << i;
    EXPECT_EQ(frames[i].data.size(), 57'600u);
    // Every frame of this file is a key frame, so the seek lands exactly.
    EXPECT_NEAR(frames[i].timestamp, want[i], 1e-6) << i;
  }
  // Catches seeks that report new times while handing back the same picture.
  EXPECT_NE(frames[1].data, frames[3].data);
}

TEST(ExtractThumbnails, ParallelBatchKeepsTimeOrder) {
  auto decoder = MediaDecoder::open(intra_10s_mp4(), item_with_duration(intra_10s_mp4(), 10.0));
  ASSERT_TRUE(decoder.has_value());
  // An odd count large enough for the two workers, so their shares cannot be equal. The times lie
  // 10 / 16 = 0.625 s apart, far more than the 0.1 s allowed below, so two swapped frames would
  // fail.
  const auto frames = decoder->extract_thumbnails(17, 160, 90);
  ASSERT_EQ(frames.size(), 17u);
  const auto times = thumbnail_times(10.0, 17);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(looks_decoded(frames[i])) << i;
    // A key-unit seek lands on the frame at or before the time asked for.
    EXPECT_LE(frames[i].timestamp, times[i] + 1e-9) << i;
    EXPECT_GT(frames[i].timestamp, times[i] - 0.1) << i;
  }
}

// Seeking back and forth in a prerolled pipeline of a file with sound, where
// the sound reaches its end between seeks: a stall here once hung imports.
TEST(ExtractThumbnails, RowsOfAFileWithSoundNeverStall) {
  auto decoder = MediaDecoder::open(hd_4s_mp4(), item_with_duration(hd_4s_mp4(), 4.0));
  ASSERT_TRUE(decoder.has_value());
  for (int row = 0; row < 6; ++row) {
    // The same decoder serves all rows, so each new row goes back to 0 after the last one ended
    // near 3.9 s.
    const auto frames = decoder->extract_thumbnails(20, 160, 90);
    ASSERT_EQ(frames.size(), 20u) << row;
    // The count alone could be met by placeholders standing in for frames that failed.
    EXPECT_TRUE(std::ranges::all_of(frames, [](const auto& f) { return !f.is_placeholder; })) << row;
  }
}

TEST(ExtractThumbnails, NothingToDecodeGivesAnEmptyList) {
  const fs::path missing = test::fixture_dir() / "missing.mp4";
  struct Case {
    fs::path path;
    double duration;
    std::size_t count;
  };
  const Case cases[] = {
      {missing, 10.0, 5},                                      // fast path fails, every fallback frame fails
      {missing, 10.0, 20},                                     // the same behind the two workers
      {intra_10s_mp4(), 0.0, 5},                               // no duration
      {intra_10s_mp4(), -1.0, 5}, {intra_10s_mp4(), 10.0, 0},  // nothing asked for
  };
  for (const auto& c : cases) {
    auto decoder = MediaDecoder::open(c.path, item_with_duration(c.path, c.duration));
    // Opening succeeds even for the missing file; the failure shows up later, as an empty list.
    ASSERT_TRUE(decoder.has_value());
    EXPECT_TRUE(decoder->extract_thumbnails(c.count, 160, 90).empty()) << c.path << " " << c.duration;
  }
}

TEST(ThumbnailSession, SeeksToKeyFramesOfAnOpenPipeline) {
  auto session = ThumbnailSession::open(hd_4s_mp4(), 160, 90);
  ASSERT_TRUE(session.has_value()) << session.error().chain();

  auto start = session->frame_at(-3.0);  // clamped to 0
  ASSERT_TRUE(start.has_value()) << start.error().chain();
  EXPECT_EQ(start->timestamp, 0.0);
  EXPECT_EQ(start->data.size(), 57'600u);

  // Key frames every second: 2.5 s lands on one of them, not on 2.5.
  auto mid = session->frame_at(2.5);
  ASSERT_TRUE(mid.has_value());
  EXPECT_TRUE(std::abs(mid->timestamp - 2.0) < 0.02 || std::abs(mid->timestamp - 3.0) < 0.02) << mid->timestamp;

  // The same time twice: each flushing seek prerolls anew.
  auto again = session->frame_at(2.5);
  ASSERT_TRUE(again.has_value());
  // 2.5 s is equally far from both key frames, so either is accepted above, but a repeat must
  // choose the same one.
  EXPECT_EQ(again->timestamp, mid->timestamp);
  EXPECT_EQ(again->data, mid->data);
  EXPECT_NE(start->data, mid->data);
}

TEST(ThumbnailSession, OpenFailsForAMissingFile) {
  auto session = ThumbnailSession::open(test::fixture_dir() / "gone.mp4", 160, 90);
  ASSERT_FALSE(session.has_value());
  EXPECT_NE(session.error().message.find("No such file"), std::string::npos);
}

TEST(Thumbnails, FileNameWithUriReservedCharactersDecodes) {
  const auto odd = test::odd_name_mp4();
  // Guards the fixture itself: in a URI an unescaped # starts the fragment and would cut the file
  // name short, which is the case under test.
  ASSERT_NE(odd.filename().string().find('#'), std::string::npos);
  auto f = extract_single_thumbnail(odd, 160, 90, 5.0);
  ASSERT_TRUE(f.has_value()) << f.error().chain();
  EXPECT_NEAR(f->timestamp, 5.0, 1e-6);
  EXPECT_TRUE(looks_decoded(*f));
}

}  // namespace
