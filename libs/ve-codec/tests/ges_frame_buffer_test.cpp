// The preview handle and its frame buffer, without a pipeline: what the sink
// callbacks leave in the buffer, how samples become frames, how stale
// transport commands are dropped, and what sending to a finished engine does.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ges_internal.hpp"
#include "ve/codec/ges_engine.hpp"

namespace {

using namespace ve::codec;
namespace cmd = ve::codec::ges_command;

std::shared_ptr<const DecodedFrame> frame_at(double t) {
  auto f = std::make_shared<DecodedFrame>();
  f->timestamp = t;
  f->width = 1;
  f->height = 1;
  f->data = {0, 0, 0, 255};
  return f;
}

TEST(GesFrameBuffer, NearestFrameOlderWinsTiesAndEmptyGivesNothing) {
  GesFrameBuffer buffer;
  EXPECT_EQ(buffer.get_frame_at(2.0), nullptr);
  buffer.append(frame_at(1.0));
  buffer.append(frame_at(3.0));
  ASSERT_NE(buffer.get_frame_at(2.0), nullptr);
  EXPECT_DOUBLE_EQ(buffer.get_frame_at(2.0)->timestamp, 1.0);
  EXPECT_DOUBLE_EQ(buffer.get_frame_at(2.6)->timestamp, 3.0);
  buffer.clear_frames();
  EXPECT_EQ(buffer.get_frame_at(2.0), nullptr);
}

TEST(GesFrameBuffer, KeepsThirtyTwoAndAPrerollLeavesOne) {
  GesFrameBuffer buffer;
  for (int i = 0; i < 33; ++i) buffer.append(frame_at(i));
  EXPECT_EQ(buffer.len(), 32u);
  EXPECT_DOUBLE_EQ(buffer.get_frame_at(-5.0)->timestamp, 1.0);  // frame 0 went first

  GesFrameBuffer streamed;
  for (int i = 0; i < 20; ++i) streamed.append(frame_at(i * 0.04));
  auto held = streamed.get_frame_at(0.4);
  streamed.replace_all(frame_at(7.0));
  EXPECT_EQ(streamed.len(), 1u);
  EXPECT_DOUBLE_EQ(streamed.get_frame_at(0.0)->timestamp, 7.0);
  EXPECT_DOUBLE_EQ(held->timestamp, 0.4);  // a frame handed out outlives its eviction
  EXPECT_EQ(streamed.delivered(), 21u);
}

// A stream that skips pictures under load: the ones that never came are
// counted; a preroll (a seek) starts the count's run anew.
TEST(GesFrameBuffer, CountsTheFramesAStreamSkipped) {
  constexpr double kPeriod = 1.0 / 30.0;
  GesFrameBuffer buffer;
  for (int i : {0, 1, 2, 5, 6, 9}) buffer.append(frame_at(i * kPeriod), kPeriod);  // 3, 4, 7, 8 missing
  EXPECT_EQ(buffer.dropped(), 4u);
  buffer.replace_all(frame_at(100 * kPeriod));  // seeking on: no frames between 9 and 100 were due
  buffer.append(frame_at(101 * kPeriod), kPeriod);
  buffer.append(frame_at(102.4 * kPeriod), kPeriod);  // off by less than half a period: none missed
  EXPECT_EQ(buffer.dropped(), 4u);
  buffer.append(frame_at(50 * kPeriod), kPeriod);  // going back (a new run) counts nothing
  buffer.append(frame_at(60 * kPeriod));           // no period known: nothing counted
  EXPECT_EQ(buffer.dropped(), 4u);
  EXPECT_EQ(buffer.delivered(), 11u);
}

// Playing, pictures arrive ahead of their time: the one shown is the newest
// whose time has come, and each frame keeps its delivery number, so a reader
// can tell how many it passed over and how many still wait.
TEST(GesFrameBuffer, TheFrameDueIsTheNewestWhoseTimeHasComeAndEachKeepsItsNumber) {
  constexpr double kPeriod = 1.0 / 30.0;
  GesFrameBuffer buffer;
  EXPECT_EQ(buffer.frame_due(1.0).frame, nullptr);
  EXPECT_EQ(buffer.frame_due(1.0).number, 0u);
  buffer.replace_all(frame_at(10 * kPeriod));                                   // number 1, the preroll
  for (int i = 10; i < 16; ++i) buffer.append(frame_at(i * kPeriod), kPeriod);  // numbers 2..7
  struct Case {
    double t;
    double shown;
    std::uint64_t number;
  };
  const Case cases[] = {
      {0.0, 10 * kPeriod, 1},                    // before every frame: the preroll, not its early played copy
      {10 * kPeriod, 10 * kPeriod, 2},           // on a frame's time: that frame
      {12.9 * kPeriod, 12 * kPeriod, 4},         // between two: the older, though the next is nearer
      {13 * kPeriod - 0.0004, 13 * kPeriod, 5},  // within rounding of its time
      {40 * kPeriod, 15 * kPeriod, 7},           // past the last: the last
  };
  for (const auto& c : cases) {
    const GesNumberedFrame due = buffer.frame_due(c.t);
    ASSERT_NE(due.frame, nullptr) << c.t;
    EXPECT_DOUBLE_EQ(due.frame->timestamp, c.shown) << c.t;
    EXPECT_EQ(due.number, c.number) << c.t;
  }
  EXPECT_EQ(buffer.frame_nearest(12.9 * kPeriod).number, 5u);
  const auto after_4 = buffer.deliveries_after(4);
  EXPECT_EQ(after_4.delivered, 7u);
  EXPECT_EQ(after_4.waiting, 3u);
  // Frames pushed out of a full buffer keep the count: numbers go on.
  for (int i = 16; i < 16 + 40; ++i) buffer.append(frame_at(i * kPeriod), kPeriod);
  EXPECT_EQ(buffer.frame_due(20 * kPeriod).frame, buffer.frame_due(0.0).frame) << "frame 20 went, 24 is the earliest";
  EXPECT_EQ(buffer.frame_due(100.0).number, 47u);
  EXPECT_EQ(buffer.deliveries_after(4).waiting, GesFrameBuffer::kCapacity);
  buffer.clear_frames();
  EXPECT_EQ(buffer.deliveries_after(0).delivered, 47u);
  EXPECT_EQ(buffer.deliveries_after(0).waiting, 0u);
}

// A paused preview has no frame loop: only a preroll frame asks to be drawn.
TEST(GesFrameBuffer, OnlyAPrerollFrameCallsItsHook) {
  GesFrameBuffer buffer;
  int calls = 0;
  buffer.set_on_preroll([&] {
    ++calls;
    EXPECT_EQ(buffer.len(), 1u) << "the frame is in place before the hook runs";
  });
  buffer.append(frame_at(1.0));
  EXPECT_EQ(calls, 0);
  buffer.replace_all(frame_at(2.0));
  EXPECT_EQ(calls, 1);
}

struct SampleCase {
  const char* name;
  int width, height;
  int stride;  // 0: packed, no video meta
  bool with_pts;
  std::size_t buffer_bytes;
  std::size_t expected_bytes;
};

class GesSampleConversion : public ::testing::TestWithParam<SampleCase> {};

TEST_P(GesSampleConversion, RowsArePackedAndTimesRead) {
  gst_init(nullptr, nullptr);
  const auto& c = GetParam();
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, c.buffer_bytes, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
  for (std::size_t i = 0; i < map.size; ++i) map.data[i] = static_cast<guint8>(i);
  gst_buffer_unmap(buffer, &map);
  if (c.with_pts) GST_BUFFER_PTS(buffer) = 2 * GST_SECOND + 500 * GST_MSECOND;
  if (c.stride) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint stride[GST_VIDEO_MAX_PLANES] = {c.stride};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGBA, c.width, c.height, 1,
                                   offset, stride);
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, c.width,
                                      "height", G_TYPE_INT, c.height, nullptr);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  auto frame = detail::ges_sample_to_frame(sample);
  gst_sample_unref(sample);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);

  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.size(), c.expected_bytes);
  EXPECT_EQ(frame->width, static_cast<std::uint32_t>(c.width));
  EXPECT_FALSE(frame->is_placeholder);
  if (c.with_pts) {
    EXPECT_DOUBLE_EQ(frame->timestamp, 2.5);
    EXPECT_EQ(frame->frame_number, 60u);
  } else {
    EXPECT_EQ(frame->timestamp, 0.0);
    EXPECT_EQ(frame->frame_number, 0u);
  }
  if (c.stride && frame->data.size() >= static_cast<std::size_t>(c.width) * 4 * 2) {
    // The second row starts at the second stride, not right after the first row.
    EXPECT_EQ(frame->data[static_cast<std::size_t>(c.width) * 4], static_cast<std::uint8_t>(c.stride));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GesSampleConversion,
                         ::testing::Values(SampleCase{"packed", 3, 2, 0, true, 24, 24},
                                           SampleCase{"no_pts", 2, 2, 0, false, 16, 16},
                                           SampleCase{"wide_stride", 3, 2, 16, true, 32, 24},
                                           // the last row would run past the buffer's end and is left out
                                           SampleCase{"short_buffer", 3, 3, 16, true, 40, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GesSampleConversion, NonVideoSamplesGiveNothing) {
  gst_init(nullptr, nullptr);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, nullptr);
  GstSample* audio = gst_sample_new(buffer, caps, nullptr, nullptr);
  GstSample* bare = gst_sample_new(buffer, nullptr, nullptr, nullptr);
  EXPECT_FALSE(detail::ges_sample_to_frame(audio).has_value());
  EXPECT_FALSE(detail::ges_sample_to_frame(bare).has_value());
  gst_sample_unref(audio);
  gst_sample_unref(bare);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
}

std::vector<GesCommand> batch(std::initializer_list<GesCommand> commands) { return {commands}; }

TEST(GesCoalescing, OnlyTheLastPlayStateAndSeekSurvive) {
  struct Case {
    std::vector<GesCommand> in;
    std::vector<GesCommand> out;
    std::size_t removed;
  };
  const Case cases[] = {
      {batch({cmd::Play{}, cmd::Seek{2.0}, cmd::Pause{}, cmd::Seek{3.0}}), batch({cmd::Pause{}, cmd::Seek{3.0}}), 2},
      {batch({cmd::Seek{1.0}, cmd::Clear{}}), batch({cmd::Seek{1.0}, cmd::Clear{}}), 0},
      {batch({cmd::Seek{1.0}, cmd::Commit{}, cmd::Seek{1.5}, cmd::Play{}, cmd::Seek{2.5}}),
       batch({cmd::Commit{}, cmd::Play{}, cmd::Seek{2.5}}), 2},
      {batch({cmd::Pause{}}), batch({cmd::Pause{}}), 0},
  };
  for (const auto& c : cases) {
    auto b = c.in;
    EXPECT_EQ(coalesce_commands(b), c.removed);
    EXPECT_EQ(b, c.out);
  }
}

TEST(GesTimelineEngine, SendsToAFinishedEngineFailOnlyWhereTheyReport) {
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  auto engine = GesTimelineEngine::over_channel(std::move(tx));
  rx.close();  // the engine thread and its receiving end are gone
  auto cleared = engine.clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().message, "Failed to send clear command: sending on a closed channel");
  EXPECT_EQ(engine.add_clip(GesClipSpec{}).error().message,
            "Failed to send add_clip command: sending on a closed channel");
  EXPECT_EQ(engine.set_canvas_size(1, 1).error().message,
            "Failed to send set_canvas_size command: sending on a closed channel");
  engine.seek(1.0);
  engine.play();
  engine.pause();
  engine.commit();
  EXPECT_FALSE(engine.ready->load());
}

// The playhead is read from the engine's last look carried on by the time
// since; it stops at the carry limit, and nothing is carried while the
// pipeline does not run.
TEST(GesPlayingPosition, CarriesTheLastLookOnByTheTimeSinceUpToTheLimit) {
  constexpr std::int64_t ms = 1'000'000;
  struct Case {
    const char* name;
    std::int64_t read_at_ns;
    std::uint64_t expected_ns;
  };
  const Case cases[] = {
      {"at the look", 1'000 * ms, 5'000 * ms},
      {"40 ms later", 1'040 * ms, 5'040 * ms},
      {"a clock read before the look", 990 * ms, 5'000 * ms},
      {"past the limit", 1'000 * ms + 10 * GesPlayingPosition::kMaxCarryNs,
       5'000 * ms + static_cast<std::uint64_t>(GesPlayingPosition::kMaxCarryNs)},
  };
  GesPlayingPosition position;
  EXPECT_FALSE(position.at(1'000 * ms).has_value()) << "never looked";
  position.set(1'000 * ms, 5'000 * ms);
  for (const auto& c : cases) {
    ASSERT_TRUE(position.at(c.read_at_ns).has_value()) << c.name;
    EXPECT_EQ(*position.at(c.read_at_ns), c.expected_ns) << c.name;
  }
  position.clear();
  EXPECT_FALSE(position.at(1'040 * ms).has_value()) << "paused, seeking or prerolling";
}

// A pipeline that has just started playing waits its latency out before its
// first sound: the playhead stands at the start until then, and the sound's
// place lies before it by the time still to wait; both move on together
// from there, up to the carry limit.
TEST(GesPlayingPosition, APipelineThatHasJustStartedStandsUntilItsSoundIsHeard) {
  constexpr std::int64_t ms = 1'000'000;
  struct Case {
    const char* name;
    std::int64_t read_at_ns;
    std::uint64_t playhead_ns;
    std::int64_t heard_ns;
  };
  const Case cases[] = {
      {"at the look", 1'000 * ms, 15'000 * ms, 14'800 * ms},
      {"a clock read before the look", 900 * ms, 15'000 * ms, 14'800 * ms},
      {"when the played pictures are handed over", 1'150 * ms, 15'000 * ms, 14'950 * ms},
      {"when the first sound comes out", 1'200 * ms, 15'000 * ms, 15'000 * ms},
      {"40 ms after it", 1'240 * ms, 15'040 * ms, 15'040 * ms},
      {"past the limit", 1'200 * ms + 10 * GesPlayingPosition::kMaxCarryNs,
       15'000 * ms + static_cast<std::uint64_t>(GesPlayingPosition::kMaxCarryNs),
       15'000 * ms + GesPlayingPosition::kMaxCarryNs},
  };
  GesPlayingPosition position;
  EXPECT_FALSE(position.heard_at(1'000 * ms).has_value()) << "never looked";
  position.set(1'000 * ms, 15'000 * ms, 200 * ms);
  for (const auto& c : cases) {
    ASSERT_TRUE(position.at(c.read_at_ns) && position.heard_at(c.read_at_ns)) << c.name;
    EXPECT_EQ(*position.at(c.read_at_ns), c.playhead_ns) << c.name;
    EXPECT_EQ(*position.heard_at(c.read_at_ns), c.heard_ns) << c.name;
  }
  position.set(1'000 * ms, 0, 200 * ms);
  EXPECT_EQ(*position.heard_at(1'000 * ms), -200 * ms) << "a start at 0 is heard from before the timeline";
  EXPECT_EQ(*position.at(1'000 * ms), 0u);
  position.clear();
  EXPECT_FALSE(position.heard_at(1'240 * ms).has_value()) << "paused, seeking or prerolling";
}

// After a seek while playing the sink hands the preroll picture over again,
// played, a little ahead of its time, and the pictures after it likewise.
// Each is shown once the sound has reached it: while the pipeline does not
// run and while its first sound is still to come, the preroll stays.
TEST(GesTimelineEngine, APictureHandedOverEarlyWaitsUntilTheSoundReachesIt) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr double kPeriod = 1.0 / 30.0;
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  GesSharedState state;
  auto engine = GesTimelineEngine::over_channel(std::move(tx), state);
  state.frame_buffer->replace_all(frame_at(15.0));                // 1: the seek's preroll
  state.frame_buffer->append(frame_at(15.0), kPeriod);            // 2: its played copy
  state.frame_buffer->append(frame_at(15.0 + kPeriod), kPeriod);  // 3
  state.position_ns->store(15 * kSecond);
  state.playing->store(true);
  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t hour = 3600 * kSecond;
  struct Case {
    const char* name;
    bool running;
    std::int64_t looked_ago_ns;
    std::int64_t position_ns;
    std::int64_t heard_in_ns;
    std::uint64_t shown;
    std::uint64_t playhead_ns;
  };
  // A look an hour old is carried the whole limit on: past the moment its
  // sound is heard by exactly kMaxCarryNs.
  const std::int64_t carry = GesPlayingPosition::kMaxCarryNs;
  const Case cases[] = {
      {"still prerolling", false, 0, 0, 0, 1, 15 * kSecond},
      {"running, its first sound still to come", true, 0, 15 * kSecond, hour, 1, 15 * kSecond},
      {"the sound at the seek's place", true, hour, 15 * kSecond - carry, 0, 2,
       static_cast<std::uint64_t>(15 * kSecond)},
      {"the sound a frame on", true, hour, 15 * kSecond + kSecond / 30 - carry, 0, 3,
       static_cast<std::uint64_t>(15 * kSecond + kSecond / 30)},
  };
  for (const auto& c : cases) {
    if (c.running)
      state.playing_position->set(now_ns() - c.looked_ago_ns, static_cast<std::uint64_t>(c.position_ns), c.heard_in_ns);
    else
      state.playing_position->clear();
    EXPECT_EQ(engine.frame_due_now().number, c.shown) << c.name;
    EXPECT_EQ(engine.position_now(), c.playhead_ns) << c.name;
  }

  // A second of play later the preroll has gone from the buffer. A seek
  // while playing stops the run at once and prerolls later: meanwhile the
  // frames held are the run before it, and none is shown.
  for (int i = 2; i < 2 + 40; ++i) state.frame_buffer->append(frame_at(15.0 + i * kPeriod), kPeriod);
  ASSERT_EQ(state.frame_buffer->frame_prerolled().frame, nullptr);
  state.playing_position->clear();
  state.position_ns->store(2 * kSecond);
  EXPECT_EQ(engine.frame_due_now().frame, nullptr) << "no picture of the run before the seek";
  state.frame_buffer->replace_all(frame_at(2.0));
  EXPECT_EQ(engine.frame_due_now().number, state.frame_buffer->delivered()) << "the seek's preroll";
}

// The handle's playhead: the last look while playing is not asked for or the
// pipeline does not run, else the look carried on to now.
TEST(GesTimelineEngine, ThePlayheadRunsOnFromTheLastLookOnlyWhilePlaying) {
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  GesSharedState state;
  auto engine = GesTimelineEngine::over_channel(std::move(tx), state);
  state.position_ns->store(7'000'000'000);
  EXPECT_EQ(engine.position_now(), 7'000'000'000u);

  // A look an hour old: carried the full limit on, so clearly past it.
  const auto long_ago = std::chrono::steady_clock::now() - std::chrono::hours(1);
  state.playing_position->set(std::chrono::duration_cast<std::chrono::nanoseconds>(long_ago.time_since_epoch()).count(),
                              7'000'000'000);
  EXPECT_EQ(engine.position_now(), 7'000'000'000u) << "not playing: the look stands";
  state.playing->store(true);
  EXPECT_EQ(engine.position_now(), 7'000'000'000u + GesPlayingPosition::kMaxCarryNs);
  state.playing_position->clear();
  EXPECT_EQ(engine.position_now(), 7'000'000'000u) << "the pipeline does not run";
}

TEST(GesTimelineEngine, DroppingTheHandleSendsShutdown) {
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  {
    auto engine = GesTimelineEngine::over_channel(std::move(tx));
    engine.play();
  }
  auto first = rx.try_recv();
  auto second = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<GesCommand>(first));
  ASSERT_TRUE(std::holds_alternative<GesCommand>(second));
  EXPECT_TRUE(std::holds_alternative<cmd::Play>(std::get<GesCommand>(first)));
  EXPECT_TRUE(std::holds_alternative<cmd::Shutdown>(std::get<GesCommand>(second)));
  EXPECT_EQ(std::get<ve::base::RecvError>(rx.try_recv()), ve::base::RecvError::Disconnected);
}

}  // namespace
