/*
 * Checks the JSON listing built from a media pool, and the helpers that move shot, object and
 * split times between source time and clip or timeline time. Small literal inputs are compared
 * with whole results, so a change in key order, number format, rounding or null handling fails a
 * test.
 */
#include "ve/assistant/editor/editor_summaries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ve/json/json.hpp"

namespace ve::assistant::editor {
namespace {

core::MediaItem item(std::string id, std::string name, double duration, std::size_t video, std::size_t audio,
                     std::optional<std::string> description = std::nullopt) {
  core::MediaItem m;
  m.id = core::Id(id);
  m.name = std::move(name);
  m.path = "/media/" + m.name;
  m.duration = duration;
  m.video_streams.resize(video);
  m.audio_streams.resize(audio);
  m.content_description = std::move(description);
  return m;
}

TEST(EditorSummaries, MediaListing) {
  std::map<std::string, core::MediaItem> pool;
  pool["a"] = item("a", "both.mp4", 12.5, 1, 1, "a beach");
  // NaN here and infinity in the next item have no JSON form, so both durations are expected as
  // null.
  pool["b"] = item("b", "song.wav", std::numeric_limits<double>::quiet_NaN(), 0, 1);
  pool["c"] = item("c", "new.mov", std::numeric_limits<double>::infinity(), 0, 0);
  pool["d"] = item("d", "mute.mp4", 3, 2, 0);
  // A lone 0xff byte is not valid UTF-8. The expected text holds U+FFFD (ef bf bd) in its place,
  // so one bad path does not stop the listing from serializing.
  pool["d"].path = std::string("/media/bad\xff.mp4");
  const auto text = json::to_string(media_listing(pool)).value();
  EXPECT_EQ(
      text,
      R"([{"description":"a beach","duration":12.5,"media_id":"a","name":"both.mp4","path":"/media/both.mp4","type":"video+audio"},)"
      R"({"description":null,"duration":null,"media_id":"b","name":"song.wav","path":"/media/song.wav","type":"audio"},)"
      R"({"description":null,"duration":null,"media_id":"c","name":"new.mov","path":"/media/new.mov","type":"unknown"},)"
      R"({"description":null,"duration":3.0,"media_id":"d","name":"mute.mp4","path":"/media/bad)"
      "\xef\xbf\xbd"
      R"(.mp4","type":"video"}])");
  EXPECT_EQ(json::to_string(media_listing(pool)).value(), text);  // reading changes nothing
  EXPECT_EQ(json::to_string(media_listing({})).value(), "[]");
}

TEST(EditorSummaries, ShotsObjectsAndSplitTimes) {
  // Only shots starting inside 2 to 10 count, with the end excluded: {1, 4} and {10, 11} drop out.
  // {3, 12} is cut at 10 and shifted by 2, giving 1 to 8, length 7. Numbering starts at 1 among
  // the kept shots.
  EXPECT_EQ(shots_in_clip({{1.0, 4.0}, {3.0, 12.0}, {5.0, 6.0}, {10.0, 11.0}}, 2.0, 10.0),
            (std::vector<ShotInfo>{{1, 1.0, 8.0, 7.0}, {2, 3.0, 4.0, 1.0}}));
  // Objects need only overlap the clip, unlike shots: the dog from 0.5 to 2.5 is clamped to 0 to
  // 0.5. The car, with zero length at the clip start, is dropped.
  EXPECT_EQ(objects_in_clip(
                {{"dog", 0.5, 2.5, 0.9f}, {"cat", 10.0, 11.0, 0.8f}, {"car", 2.0, 2.0, 0.5f}, {"sky", 9.0, 12.0, 0.7f}},
                2.0, 10.0),
            (std::vector<ObjectInfo>{{"dog", 0.9f, 0.0, 0.5}, {"sky", 0.7f, 7.0, 8.0}}));
  const auto shots =
      json::parse(R"([{"start_time":1.5},{"start_time":0},{"start_time":"2"},{},7,{"start_time":3}])").value();
  // The offset 10 is added to 1.5 and 3. A start of 0 gives no split, and entries without a
  // numeric start_time are skipped, not treated as errors.
  EXPECT_EQ(split_times(shots, 10.0), (std::vector<double>{11.5, 13.0}));
  EXPECT_TRUE(split_times(json::parse(R"({"start_time":1})").value(), 0.0).empty());
}

}  // namespace
}  // namespace ve::assistant::editor
