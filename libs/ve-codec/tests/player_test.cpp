/*
 * Tests media playback from three sides: the store of recent frames, the engine that fills it
 * while playing, and the one-shot grab of a single picture. The store is checked with hand-made
 * frames, so its size limit and its choice of the nearest frame need no decoding. The engine tests
 * use real media, where pictures arrive while the test goes on, so they poll with a time limit and
 * pause before judging what is held. Failed starts are compared by their exact message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media_fixtures.hpp"
#include "ve/codec/gst_engine.hpp"

namespace {

using namespace ve::codec;
using namespace std::chrono_literals;

// Sets just the timestamp, the one field the buffer tests select and compare by.
std::shared_ptr<const DecodedFrame> frame_at(double t) {
  auto f = std::make_shared<DecodedFrame>();
  f->timestamp = t;
  return f;
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the limit, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

TEST(GstFrameBuffer, KeepsTheLatest32) {
  GstFrameBuffer buf;
  for (int i = 1; i <= 40; ++i) buf.push(frame_at(i));
  const auto held = buf.frames();
  ASSERT_EQ(held.size(), 32u);
  // Of 40 frames stamped 1 to 40 the oldest 8 have gone, which leaves 9 to 40.
  EXPECT_EQ(held.front()->timestamp, 9.0);
  EXPECT_EQ(held.back()->timestamp, 40.0);
}

TEST(GstFrameBuffer, NearestFrameWithTiesToTheOlder) {
  GstFrameBuffer buf;
  EXPECT_EQ(buf.get_frame_at(1.0), nullptr);
  const double step = 1.0 / 30.0;
  buf.push(frame_at(1.0));
  buf.push(frame_at(1.0 + step));
  buf.push(frame_at(1.0 + 2 * step));
  EXPECT_EQ(buf.get_frame_at(1.0 + 0.4 * step)->timestamp, 1.0);
  EXPECT_EQ(buf.get_frame_at(1.0 + 0.6 * step)->timestamp, 1.0 + step);
  // Times outside the held range give the nearer end: 1.5 the last frame, -4.0 the first.
  EXPECT_EQ(buf.get_frame_at(1.5)->timestamp, 1.0 + 2 * step);
  EXPECT_EQ(buf.get_frame_at(-4.0)->timestamp, 1.0);

  GstFrameBuffer tie;
  tie.push(frame_at(2.0));
  tie.push(frame_at(3.0));
  // 2.5 lies 0.5 from both frames and all three values are exact in binary, so this is a true tie.
  EXPECT_EQ(tie.get_frame_at(2.5)->timestamp, 2.0);
  tie.clear();
  EXPECT_EQ(tie.len(), 0u);
}

TEST(GstPlaybackEngine, PlaysInto960x540FramesAndKeepsTheLast32) {
  auto engine = GstPlaybackEngine::start(test::hd_4s_mp4());
  ASSERT_TRUE(engine.has_value()) << engine.error().chain();
  EXPECT_NEAR(engine->duration->get(), 4.0, 0.1);
  EXPECT_FALSE(engine->playing->load());
  EXPECT_EQ(engine->width(), 960u);
  EXPECT_EQ(engine->height(), 540u);

  engine->play();
  EXPECT_TRUE(engine->playing->load());
  auto& buf = *engine->frame_buffer;
  // 30 fps in real time: after ~1.3 s the first frames have been pushed out.
  // The sink drops no late picture, so on a loaded machine, where decoding and
  // scaling HD to RGBA runs slower than real time, the 39 pictures take longer:
  // the bound is only how long that may take.
  ASSERT_TRUE(wait_until(
      [&] {
        auto held = buf.frames();
        // Timestamps step by 1/30 s, so the first one above 0.2 is the eighth picture (0.233);
        // with 31 more behind it, 39 must have arrived.
        return held.size() == 32 && held.front()->timestamp > 0.2;
      },
      30s));
  engine->pause();
  EXPECT_FALSE(engine->playing->load());

  const auto held = buf.frames();
  EXPECT_LE(held.size(), 32u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->width, 960u);
    EXPECT_EQ(held[i]->height, 540u);
    // 960 * 540 pixels at 4 bytes each.
    EXPECT_EQ(held[i]->data.size(), 2'073'600u);
    EXPECT_FALSE(held[i]->is_placeholder);
    if (i) {
      EXPECT_NEAR(held[i]->timestamp - held[i - 1]->timestamp, 1.0 / 30.0, 1e-3);
    }
  }
  auto pos = engine->position();
  ASSERT_TRUE(pos.has_value());
  EXPECT_GT(*pos, 0.5);
}

TEST(GstPlaybackEngine, SeeksEmptyTheBufferAndLandWhereAsked) {
  auto engine = GstPlaybackEngine::start(test::hd_4s_mp4());
  ASSERT_TRUE(engine.has_value());
  auto& buf = *engine->frame_buffer;
  engine->play();
  // Frames must be held before the seek, or the empty buffer after it would prove nothing.
  ASSERT_TRUE(wait_until([&] { return buf.len() > 3; }, 5s));

  // Paused, no new picture reaches the buffer, so what a seek leaves is visible.
  engine->pause();
  engine->seek(2.3);
  // The target keeps the time asked for, whatever picture the seek then lands on.
  EXPECT_DOUBLE_EQ(engine->target_time->load(), 2.3);
  EXPECT_EQ(buf.len(), 0u);
  EXPECT_EQ(buf.get_frame_at(2.3), nullptr);
  engine->play();
  ASSERT_TRUE(wait_until([&] { return buf.len() > 0; }, 5s));
  EXPECT_NEAR(buf.frames().front()->timestamp, 2.3, 0.034);  // accurate: the frame at 2.3

  engine->pause();
  engine->seek_fast(2.5);  // key frames each second: lands on 2 or 3
  EXPECT_DOUBLE_EQ(engine->target_time->load(), 2.5);
  EXPECT_EQ(buf.len(), 0u);
  engine->play();
  ASSERT_TRUE(wait_until([&] { return buf.len() > 0; }, 5s));
  const double first = buf.frames().front()->timestamp;
  EXPECT_TRUE(std::abs(first - 2.0) < 0.04 || std::abs(first - 3.0) < 0.04) << first;
}

TEST(GstPlaybackEngine, StartFailures) {
  auto missing = GstPlaybackEngine::start(test::fixture_dir() / "none.mp4");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Failed to set pipeline to Paused");

  auto not_utf8 = GstPlaybackEngine::start(test::fixture_dir() / std::string("bad\xff\xfe.mp4"));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message, "Failed to set pipeline to Paused");
}

TEST(GstPlaybackEngine, FileWithoutVideoStillStartsButShowsNothing) {
  auto engine = GstPlaybackEngine::start(test::silence_5s_wav());
  ASSERT_TRUE(engine.has_value()) << engine.error().chain();
  engine->play();
  // An absence cannot be polled for, so wait long enough for about nine pictures at 30 fps.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine->frame_buffer->len(), 0u);
}

TEST(ExtractFrameAtTime, GrabsOneFullHdPicture) {
  for (const auto& path : {test::hd_4s_mp4(), test::intra_10s_mp4()}) {
    auto grab = extract_frame_at_time(path, 1.5);
    ASSERT_TRUE(grab.has_value()) << path << ": " << grab.error().chain();
    EXPECT_EQ(grab->width, 1920u);
    EXPECT_EQ(grab->height, 1080u);
    // The grab has the full source size, not the 960x540 that playback delivers.
    EXPECT_EQ(grab->data.size(), 1920u * 1080u * 4u);
  }
  auto missing = extract_frame_at_time(test::fixture_dir() / "none.mp4", 1.0);
  ASSERT_FALSE(missing.has_value());
  // Spelled with a small "paused", unlike the engine's own start error, and compared exactly.
  EXPECT_EQ(missing.error().message, "Failed to set pipeline to paused");
}

}  // namespace
