// Rules every record shares, run for each record through all three readers:
// required keys named in table order, keys that may be left out, the array
// form and its minimum length, repeated and unknown keys, a value of the
// wrong kind, and a full record written back to the text it was read from.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json_support.hpp"
#include "ve/core/json.hpp"

namespace ve::core {
namespace {

using testing::Obj;
using testing::read_three;

// A full object of the record in canonical form, and its required keys in
// table order.
template <class T>
struct Fixture;

// The path key may be missing from an object yet still needs its slot in the array form: it sits
// at position 2, before three required fields, so an array of two elements fails with "invalid
// length 2".
template <>
struct Fixture<Project> {
  static const std::string& json() { return testing::project_json; }
  static std::vector<std::string_view> required() {
    return {"id", "name", "media_pool", "sequences", "active_sequence_index"};
  }
  // Equal to the number of fields, so no shortened array of this record is accepted.
  static constexpr std::size_t min_array = 6;
};
template <>
struct Fixture<MediaItem> {
  static const std::string& json() { return testing::media_item_json; }
  static std::vector<std::string_view> required() {
    return {"id", "path", "name", "duration", "video_streams", "audio_streams"};
  }
  // The last four fields have defaults, so arrays of 6 to 9 elements are accepted as well as the
  // full 10.
  static constexpr std::size_t min_array = 6;
};
template <>
struct Fixture<VideoStreamInfo> {
  static const std::string& json() { return testing::video_stream_json; }
  static std::vector<std::string_view> required() { return {"index", "width", "height", "frame_rate", "codec"}; }
  static constexpr std::size_t min_array = 5;
};
template <>
struct Fixture<AudioStreamInfo> {
  static const std::string& json() { return testing::audio_stream_json; }
  static std::vector<std::string_view> required() { return {"index", "channels", "sample_rate", "codec"}; }
  static constexpr std::size_t min_array = 4;
};
template <>
struct Fixture<Sequence> {
  static const std::string& json() { return testing::sequence_json; }
  static std::vector<std::string_view> required() {
    return {"id", "name", "frame_rate", "resolution", "video_tracks", "audio_tracks", "video_clips", "audio_clips"};
  }
  // text_clips, markers and groups close the table and have defaults, so 8 of the 11 elements are
  // enough.
  static constexpr std::size_t min_array = 8;
};
template <>
struct Fixture<Track> {
  static const std::string& json() { return testing::track_json; }
  static std::vector<std::string_view> required() { return {"id", "kind", "name", "is_muted", "is_locked", "height"}; }
  static constexpr std::size_t min_array = 6;
};
template <>
struct Fixture<Marker> {
  static const std::string& json() { return testing::marker_json; }
  static std::vector<std::string_view> required() { return {"id", "time", "name", "color"}; }
  static constexpr std::size_t min_array = 5;  // the comment too, as null for none
};
template <>
struct Fixture<ClipGroup> {
  static const std::string& json() { return testing::group_json; }
  static std::vector<std::string_view> required() {
    return {"id", "name", "video_clip_ids", "audio_clip_ids", "text_clip_ids"};
  }
  static constexpr std::size_t min_array = 5;
};
template <>
struct Fixture<VideoClip> {
  static const std::string& json() { return testing::video_clip_json; }
  static std::vector<std::string_view> required() {
    return {"id",        "media_id",   "track_index", "timeline_start", "timeline_duration",
            "source_in", "source_out", "speed",       "transform"};
  }
  // Counts up to transform at position 10, the last field without a default in the array form.
  // Only nine keys are required, because source_duration and linked_audio_id lie before transform
  // and may be left out of an object. The eight fields after transform are filled in.
  static constexpr std::size_t min_array = 11;
};
template <>
struct Fixture<AudioClip> {
  static const std::string& json() { return testing::audio_clip_json; }
  static std::vector<std::string_view> required() {
    return {"id",     "media_id", "track_index", "timeline_start", "timeline_duration", "source_in", "source_out",
            "volume", "pan",      "is_muted",    "waveform",       "source_duration",   "fade_in",   "fade_out"};
  }
  // Fourteen required keys plus linked_video_id, which may be missing as a key but holds position
  // 10 of the array. Unlike in VideoClip, source_duration is required here.
  static constexpr std::size_t min_array = 15;
};
template <>
struct Fixture<TextClip> {
  static const std::string& json() { return testing::text_clip_json; }
  static std::vector<std::string_view> required() {
    return {"id",        "track_index", "timeline_start", "timeline_duration", "text",       "font",
            "font_size", "color",       "align",          "vertical_align",    "position_x", "position_y",
            "opacity",   "bold",        "italic",         "stroke_width",      "shadow"};
  }
  // Seventeen required keys plus background_color and stroke_color, which lie between required
  // ones and so need their slots. Only mask, the 20th field, may be cut off.
  static constexpr std::size_t min_array = 19;
};
template <>
struct Fixture<TextMask> {
  static const std::string& json() { return testing::text_mask_json; }
  static std::vector<std::string_view> required() { return {"polygons"}; }
  // polygons comes first and the four fields after it have defaults, so a one-element array is a
  // whole record.
  static constexpr std::size_t min_array = 1;
};
template <>
struct Fixture<VideoMask> {
  static const std::string& json() { return testing::video_mask_json; }
  static std::vector<std::string_view> required() { return {"object_class", "keyframes"}; }
  // selection has a default, but keyframes behind it has none, so a usable array holds all three.
  static constexpr std::size_t min_array = 3;
};
template <>
struct Fixture<Transform> {
  static const std::string& json() { return testing::transform_json; }
  static std::vector<std::string_view> required() {
    return {"scale_x", "scale_y",   "position_x", "position_y", "rotation",
            "opacity", "crop_left", "crop_right", "crop_top",   "crop_bottom"};
  }
  static constexpr std::size_t min_array = 10;
};
template <>
struct Fixture<ClipFilters> {
  static const std::string& json() { return testing::filters_json; }
  static std::vector<std::string_view> required() {
    return {"brightness", "contrast", "saturation", "hue", "grayscale", "blur"};
  }
  static constexpr std::size_t min_array = 6;
};
template <>
struct Fixture<Transition> {
  static const std::string& json() { return testing::transition_json; }
  static std::vector<std::string_view> required() { return {"transition_type", "duration", "direction", "easing"}; }
  static constexpr std::size_t min_array = 4;
};
template <>
struct Fixture<Keyframe> {
  static const std::string& json() { return testing::keyframe_json; }
  static std::vector<std::string_view> required() { return {"time", "value", "interpolation"}; }
  static constexpr std::size_t min_array = 3;
};
template <>
struct Fixture<KeyframeTrack> {
  static const std::string& json() { return testing::keyframe_track_json; }
  static std::vector<std::string_view> required() { return {"property", "keyframes"}; }
  static constexpr std::size_t min_array = 2;
};
template <>
struct Fixture<Effect> {
  static const std::string& json() { return testing::effect_json; }
  static std::vector<std::string_view> required() { return {"id", "effect_type", "enabled", "params"}; }
  static constexpr std::size_t min_array = 4;
};

// The class adds nothing to the gtest base and only carries the type parameter. A new record needs
// an entry in Records and a Fixture specialization: the primary template is only declared, so a
// missing specialization stops the build.
template <class T>
class JsonRecordTest : public ::testing::Test {};

using Records = ::testing::Types<Project, MediaItem, VideoStreamInfo, AudioStreamInfo, Sequence, Track, Marker,
                                 ClipGroup, VideoClip, AudioClip, TextClip, TextMask, VideoMask, Transform, ClipFilters,
                                 Transition, Keyframe, KeyframeTrack, Effect>;
TYPED_TEST_SUITE(JsonRecordTest, Records);

// Unpacks the tuple from T::fields() and collects the name of each entry, so the result follows
// table order and includes the keys that may be left out.
template <class T>
std::vector<std::string_view> field_names() {
  return std::apply([](const auto&... f) { return std::vector<std::string_view>{f.name...}; }, T::fields());
}

// Second half of the array length message: length_text("Track", 6) gives "struct Track with 6
// elements". The number is the full field count, not the minimum length.
std::string length_text(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + " elements";
}

// read_ok compares the three results and hands back the one read from text, so writing that single
// value is enough. The texts are compared byte for byte, so a fixture must keep the writer's own
// form: table order, no spaces, 1.0 rather than 1.
TYPED_TEST(JsonRecordTest, FullObjectReadsAlikeEverywhereAndWritesBackToTheSameText) {
  using T = TypeParam;
  const std::string& json = Fixture<T>::json();
  const T v = testing::read_ok<T>(json);
  EXPECT_EQ(write_json(v).value(), json);
}

TYPED_TEST(JsonRecordTest, MissingRequiredKeysAreNamedInTableOrder) {
  using T = TypeParam;
  const Obj full(Fixture<T>::json());
  const auto required = Fixture<T>::required();
  // The cases leave `value` at its default, which holds the parsed-value reader to the same
  // message as the text readers.
  std::vector<testing::ReadCase> cases;
  for (const auto key : required)
    cases.push_back(
        {"without " + std::string(key), full.drop({key}).str(), "missing field `" + std::string(key) + "`"});
  // With several missing, the first in table order is named, whatever
  // order the object has (the parsed value visits keys sorted).
  Obj most = full.reversed();
  // drop takes an initializer list, which cannot be made from a vector, so the keys go one at a
  // time. What remains is the optional keys, or {} for a record such as Track.
  for (std::size_t i = 0; i < required.size(); ++i) most = most.drop({required[i]});
  cases.push_back({"without any required key", most.str(), "missing field `" + std::string(required[0]) + "`"});
  testing::check_cases<T>(cases);
}

TYPED_TEST(JsonRecordTest, KeysThatMayBeLeftOutCanAllBeLeftOut) {
  using T = TypeParam;
  const Obj full(Fixture<T>::json());
  const auto required = Fixture<T>::required();
  // Keep only the required keys.
  Obj only = full;
  // For VideoMask this drops selection and leaves object_class and keyframes.
  for (const auto name : field_names<T>()) {
    if (std::find(required.begin(), required.end(), name) == required.end()) only = only.drop({name});
  }
  // Ties the required list to the table: a misspelt required name would let the real key be
  // dropped above and leave fewer members than names.
  EXPECT_EQ(only.size(), required.size());
  // The readers must also fill the gaps alike, since read_ok compares their results.
  testing::read_ok<T>(only.str());
}

TYPED_TEST(JsonRecordTest, ArrayFormReadsLikeTheObjectAndNeedsItsMinimumLength) {
  using T = TypeParam;
  const Obj full(Fixture<T>::json());
  const std::size_t n = field_count<T>;
  // Element i of array() stands for field i only while the fixture holds each field once, in table
  // order. With another count the lengths below would mean nothing, so the test stops here.
  ASSERT_EQ(full.size(), n);
  EXPECT_EQ(testing::read_ok<T>(full.array()), testing::read_ok<T>(full.str()));

  std::vector<testing::ReadCase> cases;
  for (std::size_t len = 0; len < Fixture<T>::min_array; ++len) {
    // The number named is the position of the first element that has no
    // default, which is the length itself except where a defaulted field
    // lies before a required one.
    std::size_t missing = len;
    if constexpr (std::is_same_v<T, VideoClip>) {
      // With eight elements position 8 is supplied and the reader stops at 9, so lengths 8 and 9
      // both report 9. Length 10 lacks transform and reports 10.
      if (len == 8) missing = 9;  // source_duration is filled in, linked_audio_id is not
    } else if constexpr (std::is_same_v<T, VideoMask>) {
      // A one-element array holds just object_class, so lengths 1 and 2 both report 2.
      if (len == 1) missing = 2;  // selection is filled in, keyframes is not
    }
    cases.push_back({"length " + std::to_string(len), full.array(len),
                     "invalid length " + std::to_string(missing) + ", expected " + length_text(T::type_name, n)});
  }
  // An empty message means the document is accepted. Where the minimum equals the field count,
  // this loop adds no case.
  for (std::size_t len = Fixture<T>::min_array; len < n; ++len)
    cases.push_back({"length " + std::to_string(len), full.array(len), ""});
  // The last character is the closing bracket, so inserting at size() - 1 puts the extra element
  // just before it: a Keyframe becomes [1.5,-1.0,"hold",null].
  std::string too_long = full.array();
  too_long.insert(too_long.size() - 1, ",null");
  // The two kinds of reader word this differently: the text readers object to what follows the
  // last field, while the parsed-value reader gives the whole length, 4 for that Keyframe.
  cases.push_back({"one element too many", too_long, "trailing characters",
                   "invalid length " + std::to_string(n + 1) + ", expected fewer elements in array"});
  testing::check_cases<T>(cases);
}

TYPED_TEST(JsonRecordTest, RepeatedKeyFailsFromTextAndKeepsTheLaterValueFromAParsedValue) {
  using T = TypeParam;
  const Obj full(Fixture<T>::json());
  std::vector<testing::ReadCase> cases;
  // This object is const, and nlohmann's const operator[] requires the key to exist, so a fixture
  // text must hold every field of the table.
  const auto values = nlohmann::ordered_json::parse(Fixture<T>::json());
  for (const auto name : field_names<T>()) {
    // The same value twice: the parsed value holds one member and reads
    // as the full record.
    cases.push_back({"twice " + std::string(name), full.add(name, values[std::string(name)].dump()).str(),
                     "duplicate field `" + std::string(name) + "`", ""});
  }
  testing::check_cases<T>(cases);
}

TYPED_TEST(JsonRecordTest, UnknownKeysAreSkippedWhateverTheyHold) {
  using T = TypeParam;
  const Obj full(Fixture<T>::json());
  const T expected = testing::read_ok<T>(full.str());
  // A known key in capitals has to count as unknown: "id" becomes "ID".
  const std::string first_key(std::get<0>(T::fields()).name);
  std::string upper = first_key;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first value nests arrays and objects, so a skip that stopped at the first closing bracket
  // would lose its place. If matching ignored case, the last member would be taken for a repeat of
  // the first field.
  const Obj extra = full.add("later_version", R"({"nested":[[{"a":null}],{"b":[1,2.5,"x"]}],"n":-1})")
                        .add("later_version", "[]")  // unknown keys may repeat
                        .add(upper, "\"not the field\"");
  EXPECT_EQ(testing::read_ok<T>(extra.str()), expected);
  // Reversed, the unknown members come first, so the readers must skip them and still pick up the
  // known ones behind.
  EXPECT_EQ(testing::read_ok<T>(extra.reversed().str()), expected);
}

// Arrays and objects are absent from the list because both are accepted forms of a record. The
// message quotes the value it found for all kinds but null.
TYPED_TEST(JsonRecordTest, OtherJsonValuesAreNotTheRecord) {
  using T = TypeParam;
  const std::string name = "struct " + std::string(T::type_name);
  testing::check_cases<T>({
      {"null", "null", "invalid type: null, expected " + name},
      {"number", "5", "invalid type: integer `5`, expected " + name},
      {"float", "-2.5", "invalid type: floating point `-2.5`, expected " + name},
      {"string", "\"x\"", "invalid type: string \"x\", expected " + name},
      {"boolean", "true", "invalid type: boolean `true`, expected " + name},
  });
}

}  // namespace
}  // namespace ve::core
