// The mask tools against a Roboflow stand-in on loopback: a frame decoded
// from generated media for the object mask, frames cut by the real ffmpeg
// for the text masks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "assistant/masks.hpp"
#include "media_fixtures.hpp"
#include "test_server.hpp"
#include "ve/base/encoding.hpp"
#include "ve/codec/decoder.hpp"
#include "ve/json/json.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using assistant::testing::Reply;
using assistant::testing::TestServer;

// Unwraps the result at once, so it is meant for text that the test itself knows to be valid JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// The leading slash makes this a request path for TestServer and lets the sampler test append it
// to base_url() for a full address. The environment variable carries just the base with a slash at
// its end, so the code under test has to add the rest.
const char* kRoute = "/quillaro/workflows/general-segmentation-api";

// A reply with predictions of the given classes, each a triangle in a
// 320 × 180 frame whose box area grows with its position in the list.
std::string sam_reply(const std::vector<std::string>& classes) {
  std::string preds;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (i) preds += ",";
    // For i = 0 the box is 20 × 50 = 1000, for i = 1 it is 40 × 50 = 2000. The third point's y is
    // 90 + i, so a polygon alone tells which prediction it came from.
    preds += fmt::format(R"({{"class":"{}","x":{},"y":90,"width":{},"height":50,)"
                         R"("points":[{{"x":32,"y":18}},{{"x":160,"y":18}},{{"x":96,"y":{}}}]}})",
                         classes[i], 40 + 100 * i, 20 * (i + 1), 90 + i);
  }
  return R"({"outputs":[{"predictions":{"predictions":[)" + preds + "]}}]}";
}

fs::path film() {
  // Six seconds at 10 frames per second give 60 frames, 0.1 s apart. The size matches the pixel
  // coordinates in sam_reply, so points divided by 320 and 180 are fractions of this frame.
  return codec::test::generated("mask_film.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=6",
                                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// Each test gets its own editor and its own server. The app belongs to the editor and is held here
// as a plain pointer. The service address and key reach the code under test through the process
// environment, which is why TearDown has to clear them again.
struct MaskTools : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_masks"};
  TestServer roboflow;
  App* app = nullptr;
  std::string media_id;

  void SetUp() override {
    app = &editor.create_without_preview_engine();
    setenv("QUILLARO_ROBOFLOW_API_URL", (roboflow.base_url() + "/").c_str(), 1);
    setenv("ROBOFLOW_API_KEY", "rf-key", 1);
    auto item = core::MediaItem::create(film());
    // The length is set by hand because the item goes into the pool without being probed; it has
    // to agree with the film's six seconds.
    item.duration = 6.0;
    media_id = app->session.mutable_project().add_media(item).value;
  }
  void TearDown() override {
    unsetenv("QUILLARO_ROBOFLOW_API_URL");
    unsetenv("ROBOFLOW_API_KEY");
  }
  core::Sequence& seq() { return app->session.mutable_project().sequences[0]; }
  // The source range is as long as the timeline range, so the clip plays at normal speed: start 4,
  // duration 2 and source_in 3 show source seconds 3 to 5 at timeline seconds 4 to 6. The returned
  // reference is good until the next clip is added, since push_back may move the vector.
  core::VideoClip& add_video(const char* id, double start, double duration, double source_in = 0.0) {
    auto c = core::VideoClip::create(core::Id(media_id), 0, start, duration);
    c.id = core::Id(id);
    c.source_in = source_in;
    c.source_out = source_in + duration;
    seq().video_clips.push_back(c);
    return seq().video_clips.back();
  }
  // Puts a real decoded frame where mask_object looks for the current picture. The playhead is not
  // touched, so a test sets it separately and can give it another time than the frame's. A failed
  // ASSERT in here leaves this helper, not the test that called it.
  void decoded_frame_at(double t) {
    auto f = codec::extract_single_thumbnail(film(), 320, 180, t);
    ASSERT_TRUE(f) << f.error().message;
    app->preview.last_preview_frame = std::make_shared<codec::DecodedFrame>(std::move(*f));
  }
  // Requests are counted in order of arrival. at() throws when fewer have come in, so a request
  // that was not sent fails the test instead of reading past the end.
  json::Value request_body(std::size_t i) const { return parse(roboflow.requests().at(i).body); }
};

TEST_F(MaskTools, ObjectMaskOnADecodedFrame) {
  roboflow.on("POST", kRoute, Reply::json(200, sam_reply({"person", "red car", "person"})));
  add_video("v1", 0.0, 5.0);
  decoded_frame_at(1.0);
  app->preview.playhead = 1.2;
  const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "mask_object",
                                                     parse(R"({"object_class":"red car","selection":"biggest"})"));
  ASSERT_TRUE(r.success) << r.error.value_or("");

  // The class is the first word; the frame went as a PNG in base64.
  const auto body = request_body(0);
  EXPECT_EQ(body.find("api_key")->as_string(), "rf-key");
  const auto& inputs = *body.find("inputs");
  // The service is asked for "red", while the full phrase is still used below to choose among the
  // predictions it returns.
  EXPECT_EQ(inputs.find("classes")->as_array().at(0).as_string(), "red");
  const auto png = base::base64_decode(inputs.find("image")->find("value")->as_string());
  ASSERT_TRUE(png);
  // The hex escape ends at "P", which is no hex digit, so the literal is the four bytes 0x89, P,
  // N, G that open a PNG file.
  EXPECT_EQ(std::string(png->begin(), png->begin() + 4), "\x89PNG");

  ASSERT_TRUE(app->assistant.mask_overlay);
  EXPECT_EQ(app->assistant.mask_overlay->object_class, "red");
  EXPECT_EQ(app->assistant.mask_overlay->clip_id, "v1");
  // The overlay spans the clip under the playhead, 0 to 5 s.
  EXPECT_EQ(app->assistant.mask_overlay->anchor_time, 0.0);
  EXPECT_EQ(app->assistant.mask_overlay->end_time, 5.0);
  ASSERT_EQ(app->assistant.mask_overlay->polygons.size(), 1u);  // "red car" only matches its own prediction
  // The first point's x is 32, and 32 / 320 = 0.1.
  EXPECT_FLOAT_EQ(app->assistant.mask_overlay->polygons[0][0].first, 0.1f);
  ASSERT_TRUE(app->assistant.mask_overlay->bounds);
  // The bounds come from the polygon's points: (160 - 32) / 320 = 0.4. The width given in the
  // reply for this prediction is 40, which would have made 0.125.
  EXPECT_FLOAT_EQ(app->assistant.mask_overlay->bounds->width, 0.4f);
  ASSERT_EQ(app->assistant.mask_overlay->keyframes.size(), 1u);
  // The keyframe carries the playhead's time, 1.2, and not the 1.0 at which the frame was decoded.
  EXPECT_EQ(app->assistant.mask_overlay->keyframes[0].first, 1.2);
  ASSERT_TRUE(seq().video_clips[0].mask);
  EXPECT_EQ(seq().video_clips[0].mask->selection, "biggest");
  // Without a preview engine there is nothing to sample: the sampler sends an empty list.
  ASSERT_TRUE(app->assistant.mask_result_rx);
}

TEST_F(MaskTools, ObjectMaskWithoutAClipUnderThePlayhead) {
  roboflow.on("POST", kRoute, Reply::json(200, sam_reply({"person", "person"})));
  // The clip covers 10 to 15 s and the playhead is at 1 s, so there is an image to segment but no
  // clip to attach the mask to.
  add_video("v1", 10.0, 5.0);
  decoded_frame_at(0.5);
  app->preview.playhead = 1.0;
  ASSERT_TRUE(
      app->assistant.execute_brain_action(app->assistant_editor(), "mask_object", parse(R"({"object_class":"   "})"))
          .success);
  // An object class of nothing but spaces counts as not given and becomes "person".
  EXPECT_EQ(request_body(0).find("inputs")->find("classes")->as_array().at(0).as_string(), "person");
  ASSERT_TRUE(app->assistant.mask_overlay);
  // The outline can still be shown, but without a clip it has no time to hang on: no anchor, no
  // keyframes, no sampling job and no mask in the project.
  EXPECT_FALSE(app->assistant.mask_overlay->anchor_time);
  EXPECT_TRUE(app->assistant.mask_overlay->keyframes.empty());
  EXPECT_FALSE(app->assistant.mask_result_rx);
  EXPECT_FALSE(seq().video_clips[0].mask);
}

TEST_F(MaskTools, ObjectMaskFailuresChangeNothing) {
  add_video("v1", 0.0, 5.0);
  struct Case {
    std::vector<Reply> replies;
    const char* error_start;
  };
  std::vector<Case> cases;
  // The body is 600 bytes long so that the cut at 500 can be seen in the length of the message.
  cases.push_back({{Reply::json(500, std::string(600, 'x'))}, "[AI Tool] mask_object: Roboflow API error 500: xxx"});
  cases.push_back({{Reply::json(200, R"({"outputs":[{"other":1}]})")}, "[AI Tool] mask_object: no predictions array"});
  cases.push_back({{Reply::json(200, sam_reply({"dog"}))}, "[AI Tool] mask_object: no 'person' found in frame"});
  decoded_frame_at(1.0);
  for (auto& c : cases) {
    // Each case has a server of its own, so a reply from one case cannot answer the next. The
    // address changes with it and has to be set again before the action runs.
    TestServer server;
    setenv("QUILLARO_ROBOFLOW_API_URL", (server.base_url() + "/").c_str(), 1);
    server.on("POST", kRoute, c.replies);
    const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "mask_object", parse("{}"));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.error->starts_with(c.error_start)) << *r.error;
    EXPECT_FALSE(app->assistant.mask_overlay);
    if (std::string_view(c.error_start).find("500") != std::string_view::npos)  // the body cut to 500 bytes
      EXPECT_EQ(r.error->size(), std::string_view("[AI Tool] mask_object: Roboflow API error 500: ").size() + 500);
  }
}

TEST_F(MaskTools, TextMasksForEveryTextClipWithVideoUnderIt) {
  roboflow.on("POST", kRoute, Reply::json(200, sam_reply({"person"})));
  add_video("v1", 0.0, 2.0, 1.0);
  add_video("v2", 4.0, 2.0, 3.0);
  // Each text lasts 1 s. The first and third lie inside v1 (0 to 2 s) and v2 (4 to 6 s); the
  // second, from 3 to 4 s, falls into the gap between them.
  for (auto [text, start] : {std::pair{"one", 0.5}, std::pair{"two", 3.0}, std::pair{"three", 4.5}})
    seq().text_clips.push_back(core::TextClip::create(0, text, start, 1.0));
  const auto r =
      app->assistant.execute_brain_action(app->assistant_editor(), "apply_masks_to_all_text_clips", std::nullopt);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  ASSERT_EQ(roboflow.requests().size(), 2u);  // the second text has no video under it
  EXPECT_TRUE(seq().text_clips[0].mask);
  EXPECT_FALSE(seq().text_clips[1].mask);
  ASSERT_TRUE(seq().text_clips[2].mask);
  // No arguments were given, so this is the default feather; set_text_mask below replaces it with
  // 0.5.
  EXPECT_FLOAT_EQ(seq().text_clips[2].mask->feather, 0.1f);
  // ffprobe's 320 × 180 divides the points.
  EXPECT_FLOAT_EQ(seq().text_clips[2].mask->polygons[0][1].first, 0.5f);
  // Frames are PNGs cut by ffmpeg, and none is left behind.
  const auto png = base::base64_decode(request_body(0).find("inputs")->find("image")->find("value")->as_string());
  ASSERT_TRUE(png);
  EXPECT_EQ(std::string(png->begin(), png->begin() + 4), "\x89PNG");

  // One clip's mask again, then cleared.
  EXPECT_TRUE(
      app->assistant
          .execute_brain_action(app->assistant_editor(), "set_text_mask",
                                parse(fmt::format(R"({{"clip_id":"{}","feather":0.5}})", seq().text_clips[0].id.value)))
          .success);
  EXPECT_FLOAT_EQ(seq().text_clips[0].mask->feather, 0.5f);
  EXPECT_TRUE(app->assistant
                  .execute_brain_action(app->assistant_editor(), "clear_text_mask",
                                        parse(fmt::format(R"({{"clip_id":"{}"}})", seq().text_clips[0].id.value)))
                  .success);
  EXPECT_FALSE(seq().text_clips[0].mask);
  // An unknown clip id is an error, not a call that quietly does nothing.
  EXPECT_FALSE(
      app->assistant.execute_brain_action(app->assistant_editor(), "set_text_mask", parse(R"({"clip_id":"nope"})"))
          .success);
}

TEST_F(MaskTools, TextBehindObject) {
  decoded_frame_at(1.0);
  app->preview.playhead = 2.5;
  {
    TestServer down;
    setenv("QUILLARO_ROBOFLOW_API_URL", (down.base_url() + "/").c_str(), 1);
    down.on("POST", kRoute, Reply::json(502, "{}"));
    EXPECT_FALSE(
        app->assistant.execute_brain_action(app->assistant_editor(), "add_text_behind_object", parse("{}")).success);
    EXPECT_TRUE(seq().text_clips.empty());  // a failed request adds nothing
  }
  // The server in the block above is gone by now, so the address must go back to the fixture's
  // before the next request.
  setenv("QUILLARO_ROBOFLOW_API_URL", (roboflow.base_url() + "/").c_str(), 1);
  // The replies are used in order: the first request finds a person, the second only a cat, which
  // does not match the default object.
  roboflow.on("POST", kRoute, {Reply::json(200, sam_reply({"person"})), Reply::json(200, sam_reply({"cat"}))});
  ASSERT_TRUE(
      app->assistant.execute_brain_action(app->assistant_editor(), "add_text_behind_object", parse("{}")).success);
  ASSERT_EQ(seq().text_clips.size(), 1u);
  // This reference is not used after the next add_text_behind_object call, which appends to the
  // same vector and may move its elements.
  const auto& t = seq().text_clips[0];
  EXPECT_EQ(t.text, "TEXT");
  // The text starts at the playhead; its length, size, color and wording are the defaults for an
  // empty argument object.
  EXPECT_DOUBLE_EQ(t.timeline_start, 2.5);
  EXPECT_DOUBLE_EQ(t.timeline_duration, 3.0);
  EXPECT_EQ(t.font_size, 72.0f);
  EXPECT_EQ(t.color, "#FFFFFF");
  EXPECT_TRUE(t.bold);
  EXPECT_TRUE(t.mask);
  // No match: the text is still added, without a mask.
  ASSERT_TRUE(
      app->assistant.execute_brain_action(app->assistant_editor(), "add_text_behind_object", parse(R"({"text":"Hi"})"))
          .success);
  ASSERT_EQ(seq().text_clips.size(), 2u);
  EXPECT_FALSE(seq().text_clips[1].mask);
  // Without any argument value nothing is added.
  app->assistant.execute_brain_action(app->assistant_editor(), "add_text_behind_object", std::nullopt);
  // An empty object means "use the defaults" and adds a text, while no arguments at all leave the
  // count at 2.
  EXPECT_EQ(seq().text_clips.size(), 2u);
}

TEST_F(MaskTools, SamplingSkipsFramesFromAnotherMomentAndMergesIntoTheMaskedClip) {
  roboflow.on("POST", kRoute, Reply::json(200, sam_reply({"person"})));
  add_video("v1", 0.0, 5.0);
  // The receiving end is kept in a local so that the command channel stays open for the whole
  // test.
  auto [commands_tx, commands_rx] = base::Channel<codec::GesCommand>::unbounded();
  app->preview.use_engine(codec::GesTimelineEngine::over_channel(std::move(commands_tx)));
  // The engine's buffer holds frames near 0 s and 4 s, but only one 0.3 s
  // away from 2 s: that sample would outline another moment.
  for (double t : {0.0, 2.3, 4.02}) {
    auto f = codec::extract_single_thumbnail(film(), 320, 180, t);
    ASSERT_TRUE(f);
    // The sampler compares timestamps, so they are set to the exact times under test instead of
    // whatever the decoder reported.
    f->timestamp = t;
    app->preview.ges_engine()->frame_buffer->append(std::make_shared<codec::DecodedFrame>(std::move(*f)));
  }
  decoded_frame_at(1.0);
  app->preview.playhead = 1.0;
  ASSERT_TRUE(app->assistant.execute_brain_action(app->assistant_editor(), "mask_object", parse("{}")).success);
  ASSERT_TRUE(app->assistant.mask_result_rx);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The sampler works in the background and pump_events takes in its result, which clears
  // mask_result_rx. The time limit turns a lost result into a failure instead of a hang.
  while (app->assistant.mask_result_rx && std::chrono::steady_clock::now() < until) {
    app->pump_events(*editor.repaint);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app->assistant.mask_result_rx);
  EXPECT_EQ(roboflow.requests().size(), 3u);  // the playhead's frame, then 0 s and 4 s
  std::vector<double> times;
  for (const auto& k : app->assistant.mask_overlay->keyframes) times.push_back(k.first);
  // The frame stamped 4.02 is close enough to count for 4 s and gets the keyframe time 4.0. The
  // new keyframes are merged in time order around the one made at the playhead, 1.0.
  EXPECT_EQ(times, (std::vector<double>{0.0, 1.0, 4.0}));
  ASSERT_TRUE(seq().video_clips[0].mask);
  EXPECT_EQ(seq().video_clips[0].mask->keyframes.size(), 3u);
}

TEST_F(MaskTools, BackgroundSamplerKeepsTheLargestMatchPerFrame) {
  // Frame 0: two people, the later is larger; frame 1: the service fails;
  // frame 2: nothing matches.
  roboflow.on("POST", kRoute,
              {Reply::json(200, sam_reply({"person", "person"})), Reply::json(500, "{}"),
               Reply::json(200, sam_reply({"cat"}))});
  std::vector<SampledFrame> frames;
  for (double t : {0.0, 2.0, 4.0}) {
    auto f = codec::extract_single_thumbnail(film(), 320, 180, t);
    ASSERT_TRUE(f);
    frames.push_back({f->data, t, f->width, f->height});
  }
  auto [tx, rx] = base::Channel<std::vector<core::MaskKeyframe>>::unbounded();
  const std::string url = roboflow.base_url() + kRoute;
  // Called directly, not on a thread of its own, so everything it sends is already in the channel
  // when it returns and try_recv need not wait.
  mask_object_thread(std::move(tx), std::move(frames), "rf-key", "person", url);
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<std::vector<core::MaskKeyframe>>(got));
  const auto& keyframes = std::get<std::vector<core::MaskKeyframe>>(got);
  ASSERT_EQ(keyframes.size(), 1u);
  EXPECT_EQ(keyframes[0].first, 0.0);
  ASSERT_EQ(keyframes[0].second.size(), 1u);
  EXPECT_FLOAT_EQ(keyframes[0].second[0][2].second, 91.0f / 180.0f);  // the second, larger person
  // Three requests show that the failed second one did not end the run; it just produced no
  // keyframe.
  EXPECT_EQ(roboflow.requests().size(), 3u);
}

TEST_F(MaskTools, AKeyThatCouldSplitARequestCountsAsNotSet) {
  // With a frame at hand, the key is the one thing left that can make the action fail.
  decoded_frame_at(1.0);
  setenv("ROBOFLOW_API_KEY", "rf\r\nkey", 1);
  const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "mask_object", parse("{}"));
  EXPECT_EQ(r.error, "[AI Tool] mask_object: ROBOFLOW_API_KEY not set");
  // The key is refused before anything is sent.
  EXPECT_TRUE(roboflow.requests().empty());
}

}  // namespace
}  // namespace ve::app
