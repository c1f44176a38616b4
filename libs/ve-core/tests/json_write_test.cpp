// The compact writer: exact texts of records, numbers, strings and the
// writer helpers, and the one failure (a path that is not UTF-8).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json_support.hpp"
#include "ve/core/json.hpp"

namespace ve::core {
namespace {

using testing::read_ok;

// JSON has no text for NaN or the infinities; the tests below expect null for them, at both float
// widths.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A failed write is recorded here and gives an empty string, so the caller's comparison fails as
// well instead of reading a result that is not there.
std::string text_of(const auto& record) {
  auto t = write_json(record);
  EXPECT_TRUE(t) << t.error();
  return t ? *t : std::string();
}

// The four ids of a new project replaced by i1..i4.
Project untitled_with_short_ids() {
  // Fixed ids make the text comparable with a constant. The indexing relies on create giving one
  // sequence with one video and one audio track.
  Project p = Project::create("Untitled Project");
  p.id = Id("i1");
  p.sequences[0].id = Id("i2");
  p.sequences[0].video_tracks[0].id = Id("i3");
  p.sequences[0].audio_tracks[0].id = Id("i4");
  return p;
}

// Compact form: no spaces, floats with a decimal point even when whole, and integers such as the
// resolution without one. The missing path is written as null rather than left out.
constexpr std::string_view untitled_text =
    R"({"id":"i1","name":"Untitled Project","path":null,"media_pool":{},"sequences":[{"id":"i2","name":"Sequence 1",)"
    R"("frame_rate":24.0,"resolution":[1920,1080],"video_tracks":[{"id":"i3","kind":"Video","name":"V1",)"
    R"("is_muted":false,"is_locked":false,"height":80.0}],"audio_tracks":[{"id":"i4","kind":"Audio","name":"A1",)"
    R"("is_muted":false,"is_locked":false,"height":50.0}],"video_clips":[],"audio_clips":[],"text_clips":[],)"
    R"("markers":[],"groups":[]}],"active_sequence_index":0})";

TEST(JsonWriteTest, NewProjectIsTheDocumentedTextAndEveryReaderGivesItBackByteForByte) {
  const Project p = untitled_with_short_ids();
  const auto text = p.to_json();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, untitled_text);

  const auto from_text = Project::from_json_str(*text);
  const auto from_bytes =
      Project::from_json_slice(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  // nlohmann::json keeps object keys sorted, so this reader meets them in another order than the
  // text has. Writing the result back to the same text shows that the order comes from the writer,
  // not from the input.
  const auto from_value = Project::from_json_value(nlohmann::json::parse(*text));
  // Pointers let one loop check the three results without copying them. The ASSERT comes first
  // because the lines after it use the value.
  for (const auto* r : {&from_text, &from_bytes, &from_value}) {
    ASSERT_TRUE(*r) << r->error();
    EXPECT_EQ(**r, p);
    EXPECT_EQ(r->value().to_json().value(), *text);
  }
}

// The expected text is cut out of the whole project document, which also shows that a sequence is
// written alike on its own and inside a project.
TEST(JsonWriteTest, SequenceSerializeAppendsToTheCallersBuffer) {
  const Project p = untitled_with_short_ids();
  std::string buffer = "prefix:";
  p.sequences[0].serialize(buffer);
  const std::string whole = std::string(untitled_text);
  const auto start = whole.find("{\"id\":\"i2\"");
  // rfind lands on the comma after the sequences array, and one less is that array's "]". As
  // substr stops before `end`, the piece finishes with the sequence's own "}".
  const auto end = whole.rfind(",\"active_sequence_index\"") - 1;  // before the closing "]"
  EXPECT_EQ(buffer, "prefix:" + whole.substr(start, end - start));
  // 7 is the length of "prefix:", which has to be cut off before the rest can be read as JSON.
  EXPECT_EQ(Sequence::from_json(buffer.substr(7)).value(), p.sequences[0]);
}

// A default-built Project has no sequence, unlike one from Project::create, which starts with
// "Sequence 1".
TEST(JsonWriteTest, EmptyProjectHasNullPathEmptyPoolAndNoSequences) {
  Project p;
  p.id = Id("p");
  EXPECT_EQ(text_of(p), R"({"id":"p","name":"","path":null,"media_pool":{},"sequences":[],"active_sequence_index":0})");
}

// Every key is written, in declaration order, absent values as null.
TEST(JsonWriteTest, ClipsCarryAllTheirKeysWithNullsAndEmptyLists) {
  // The duration of 2 also sets source_out and source_duration. Transform and filters are written
  // in full although nothing was changed in them.
  VideoClip v = VideoClip::create(Id("m"), 0, 0, 2);
  v.id = Id("v");
  EXPECT_EQ(text_of(v),
            R"({"id":"v","media_id":"m","track_index":0,"timeline_start":0.0,"timeline_duration":2.0,)"
            R"("source_in":0.0,"source_out":2.0,"speed":1.0,"source_duration":2.0,"linked_audio_id":null,)"
            R"("transform":{"scale_x":1.0,"scale_y":1.0,"position_x":0.0,"position_y":0.0,"rotation":0.0,)"
            R"("opacity":1.0,"crop_left":0.0,"crop_right":0.0,"crop_top":0.0,"crop_bottom":0.0},)"
            R"("transition_in":null,"transition_out":null,"keyframes":[],"effects":[],)"
            R"("filters":{"brightness":0.0,"contrast":1.0,"saturation":1.0,"hue":0.0,"grayscale":0.0,"blur":0.0},)"
            R"("group_id":null,"mask":null,"keep_ranges":[]})");

  AudioClip a = AudioClip::create(Id("m"), 1, 0.5, 2);
  a.id = Id("a");
  // 0.8f must come out as 0.8. Widened to double first, it would show the digits of the nearest
  // float, 0.800000011920929.
  a.volume = 0.8f;
  a.pan = -0.25f;
  a.waveform = {0.1f, 1.0f};
  // Each range becomes a two-element array of start and end, not an object with keys.
  a.keep_ranges = {{1.5, 3.0}, {4.0, 6.25}};
  EXPECT_EQ(text_of(a),
            R"({"id":"a","media_id":"m","track_index":1,"timeline_start":0.5,"timeline_duration":2.0,)"
            R"("source_in":0.0,"source_out":2.0,"volume":0.8,"pan":-0.25,"is_muted":false,"linked_video_id":null,)"
            R"("waveform":[0.1,1.0],"source_duration":2.0,"fade_in":0.0,"fade_out":0.0,"keyframes":[],"effects":[],)"
            R"("group_id":null,"keep_ranges":[[1.5,3.0],[4.0,6.25]]})");

  TextClip t = TextClip::create(2, "Hi", 0, 3);
  t.id = Id("t");
  t.mask = TextMask{{{{0.1f, 0.2f}, {1.0f, 0.0f}}}, false, 0.0f, "", false, {}};
  // A filled cache shows that the writer passes it over: the expected mask ends with auto_track.
  t.mask->polygon_cache.entries[7] = {{{5.0f, 5.0f}}};  // has no stored form
  EXPECT_EQ(text_of(t),
            R"({"id":"t","track_index":2,"timeline_start":0.0,"timeline_duration":3.0,"text":"Hi","font":"Arial",)"
            R"("font_size":48.0,"color":"#FFFFFF","background_color":null,"align":"center","vertical_align":"middle",)"
            R"("position_x":0.0,"position_y":0.0,"opacity":1.0,"bold":false,"italic":false,"stroke_color":null,)"
            R"("stroke_width":0.0,"shadow":false,"mask":{"polygons":[[[0.1,0.2],[1.0,0.0]]],"inverted":false,)"
            R"("feather":0.0,"object_class":"","auto_track":false}})");
  const TextClip back = read_ok<TextClip>(text_of(t));
  // The cache comes back empty while t still holds entry 7, so the equality below also shows that
  // comparing clips takes no account of it.
  EXPECT_TRUE(back.mask->polygon_cache.entries.empty());
  EXPECT_EQ(back, t);
}

TEST(JsonWriteTest, TracksMarkersGroupsAndMediaItems) {
  // Names count from one while the argument counts from zero: index 0 gives "V1", and "A1" for
  // audio.
  Track v = Track::video(0);
  v.id = Id("t");
  EXPECT_EQ(text_of(v), R"({"id":"t","kind":"Video","name":"V1","is_muted":false,"is_locked":false,"height":80.0})");
  Track a = Track::audio(0);
  a.id = Id("t");
  // Infinity replaces the default of 50 and is written as null, so the key stays in place without
  // a number.
  a.height = static_cast<float>(inf);
  EXPECT_EQ(text_of(a), R"({"id":"t","kind":"Audio","name":"A1","is_muted":false,"is_locked":false,"height":null})");

  Marker m = Marker::create("M", 2);
  m.id = Id("k");
  EXPECT_EQ(text_of(m), R"({"id":"k","time":2.0,"name":"M","color":"blue","comment":null})");

  ClipGroup g;
  g.id = Id("g");
  g.name = "G";
  EXPECT_EQ(text_of(g), R"({"id":"g","name":"G","video_clip_ids":[],"audio_clip_ids":[],"text_clip_ids":[]})");

  MediaItem item;
  item.id = Id("m");
  item.path = "/a.mp4";
  item.name = "a.mp4";
  item.duration = 12;
  item.video_streams = {{0, 1920, 1080, 24.0, "video/x-h264"}};
  item.audio_streams = {{0, 2, 48000, "audio/mpeg"}};
  EXPECT_EQ(text_of(item),
            R"({"id":"m","path":"/a.mp4","name":"a.mp4","duration":12.0,"video_streams":[{"index":0,"width":1920,)"
            R"("height":1080,"frame_rate":24.0,"codec":"video/x-h264"}],"audio_streams":[{"index":0,"channels":2,)"
            R"("sample_rate":48000,"codec":"audio/mpeg"}],"content_description":null,"cached_content_hash":null,)"
            R"("cached_file_size":null,"cached_file_mtime_ns":null})");
}

TEST(JsonWriteTest, MtimeKeepsAllDigitsOfItsSignedWidth) {
  MediaItem item;
  // Shifting an all-ones unsigned value right by one clears the sign bit and leaves 2^127 - 1, the
  // largest signed value.
  const __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  const struct {
    __int128 value;
    std::string_view text;
  } cases[] = {
      {-5, "-5"},
      {static_cast<__int128>(1) << 70, "1180591620717411303424"},
      {max, "170141183460469231731687303715884105727"},
      {-max - 1, "-170141183460469231731687303715884105728"},
  };
  for (const auto& c : cases) {
    item.cached_file_mtime_ns = c.value;
    const std::string t = text_of(item);
    // The closing brace belongs to the match: the mtime is the last key, so a number with further
    // digits would not be found.
    EXPECT_NE(t.find(std::string("\"cached_file_mtime_ns\":") + std::string(c.text) + "}"), std::string::npos) << t;
    // Only the text reader is used here. nlohmann turns integers beyond 64 bits into doubles,
    // which would lose digits of the larger cases.
    EXPECT_EQ(read_json_str<MediaItem>(t).value(), item);
  }
}

// Shortest text at the field's own width; plain notation for exponents
// −5..15 (f64) and −6..12 (f32), else scientific.
TEST(JsonWriteTest, NumbersAtTheirOwnWidth) {
  // The pairs sit on both sides of each limit: 1e-5 is plain and 1e-6 scientific, 1e15 is plain
  // and 1e16 scientific. Positive exponents carry a plus sign, and negative zero keeps its minus.
  const struct {
    double value;
    std::string_view f64;
  } f64_cases[] = {
      {24.0, "24.0"},         {0.5, "0.5"},
      {1920.5, "1920.5"},     {1.0, "1.0"},
      {0.1, "0.1"},           {1e-5, "0.00001"},
      {1e-6, "1e-6"},         {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},        {1e13, "10000000000000.0"},
      {0.00125, "0.00125"},   {12.5, "12.5"},
      {0.00000015, "1.5e-7"}, {2.5e20, "2.5e+20"},
      {0.0, "0.0"},           {-0.0, "-0.0"},
      {-3.25, "-3.25"},       {nan, "null"},
      {inf, "null"},          {-inf, "null"},
  };
  for (const auto& c : f64_cases) {
    // The time of a keyframe serves as the carrier for a double; the rest of the text stays fixed.
    const Keyframe k{c.value, 0, Interpolation::Linear};
    EXPECT_EQ(text_of(k), "{\"time\":" + std::string(c.f64) + ",\"value\":0.0,\"interpolation\":\"linear\"}")
        << c.value;
  }

  // The limits are narrower at this width: 1e12f is plain and 1e13f scientific. 1e12f is really
  // 999999995904, but the shortest digits that read back to the same float are written.
  const struct {
    float value;
    std::string_view f32;
  } f32_cases[] = {
      {0.1f, "0.1"},
      {0.8f, "0.8"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {80.0f, "80.0"},
      {-0.25f, "-0.25"},
      {static_cast<float>(nan), "null"},
      {static_cast<float>(-inf), "null"},
  };
  for (const auto& c : f32_cases) {
    Track t;
    t.height = c.value;
    const std::string text = text_of(t);
    // 9 is the length of "height": with its quotes and colon. Height is the last key, so what
    // follows is the number and the closing brace.
    EXPECT_EQ(text.substr(text.find("\"height\":") + 9), std::string(c.f32) + "}") << c.value;
  }
}

TEST(JsonWriteTest, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  Marker m;
  // Covers the short escapes, two control characters without one (0x1f and 0x01), and bytes that
  // must pass unchanged: the slash, 0x7f and the two bytes of é.
  m.name = "a\tb\nc\"d\\e/f\x1f\x01\x7f\b\f\r\xc3\xa9z";
  const std::string t = text_of(m);
  // The raw pieces hold escapes as the output spells them, backslash included, while the ordinary
  // pieces hold real bytes. That is why the literal is split around 0x7f and é.
  EXPECT_NE(t.find(R"("name":"a\tb\nc\"d\\e/f\u001f\u0001)"
                   "\x7f"
                   R"(\b\f\r)"
                   "\xc3\xa9z\""),
            std::string::npos)
      << t;
  EXPECT_EQ(read_ok<Marker>(t), m);
}

TEST(JsonWriteTest, KeyframesEffectsAndTransitionsThroughTheirOwnWriters) {
  KeyframeTrack pan{KeyframeProperty::Pan, {{1.5, -1.0, Interpolation::Hold}}};
  std::string out;
  serialize_keyframe_tracks({pan}, out);
  EXPECT_EQ(out, R"([{"property":"pan","keyframes":[{"time":1.5,"value":-1.0,"interpolation":"hold"}]}])");
  out.clear();
  serialize_keyframe_tracks({}, out);
  EXPECT_EQ(out, "[]");

  // A custom effect is written as an object holding its name, where a built-in one is a plain
  // string. The quotes inside the name are escaped.
  Effect custom{Id("e"), effect::Custom{"Warp \"x\""}, true, {}};
  // The params are given as amount, n, on, label but expected sorted by key. Each keeps its kind:
  // 3.0 with a point, 5 without, and the string "1.5" in quotes.
  Effect hue{Id("h"),
             effect::HueShift{},
             false,
             {{"amount", 3.0}, {"n", std::int64_t{5}}, {"on", true}, {"label", std::string("1.5")}}};
  out.clear();
  serialize_effects({custom, hue}, out);
  EXPECT_EQ(out, R"([{"id":"e","effect_type":{"custom":"Warp \"x\""},"enabled":true,"params":{}},)"
                 R"({"id":"h","effect_type":"hue_shift","enabled":false,)"
                 R"("params":{"amount":3.0,"label":"1.5","n":5,"on":true}}])");

  // The leading x must survive, since serialize appends to the buffer.
  out = "x";
  Transition{TransitionType::CrossDissolve, 0.5, TransitionDirection::Left, Easing::EaseInOut}.serialize(out);
  EXPECT_EQ(out, R"(x{"transition_type":"cross_dissolve","duration":0.5,"direction":"left","easing":"ease_in_out"})");

  out.clear();
  // One polygon with a single point and one with none: the empty polygon keeps its place as [].
  serialize_polygons({{{0.1f, 0.2f}}, {}}, out);
  EXPECT_EQ(out, "[[[0.1,0.2]],[]]");
}

TEST(JsonWriteTest, FieldWritersPlaceTheirKeyAfterAComma) {
  std::string out;
  {
    ve::json::Writer w(out);
    w.begin_object();
    // The first member gets no comma and the later ones do, so the helpers can be called in a row
    // without the caller tracking position. An absent transition still writes its key, with null.
    serialize_transition_field(w, "transition_in", std::nullopt);
    serialize_transition_field(w, "transition_out",
                               Transition{TransitionType::Iris, 1, TransitionDirection::Down, Easing::Linear});
    serialize_keyframes_field(w, {});
    serialize_effects_field(w, {});
    serialize_keep_ranges_field(w, {{0.0, 1.0}});
    serialize_tracks_field(w, "audio_tracks", {});
    w.end_object();
  }
  EXPECT_EQ(out, R"({"transition_in":null,"transition_out":{"transition_type":"iris","duration":1.0,)"
                 R"("direction":"down","easing":"linear"},"keyframes":[],"effects":[],"keep_ranges":[[0.0,1.0]],)"
                 R"("audio_tracks":[]})");
}

TEST(JsonWriteTest, PrettyResolutionAndPaths) {
  std::string out;
  {
    // The second argument is the indent for one level. In this form each number of the resolution
    // gets a line of its own, two levels deep.
    ve::json::Writer w(out, "  ");
    w.begin_object();
    w.key("resolution");
    serialize_resolution_pretty(1920, 1080, w);
    w.key("path");
    // The return value must be checked, because a path can fail to be written. The é passes
    // through as its two UTF-8 bytes.
    EXPECT_TRUE(serialize_path("/home/u/Vidéos/a b.mp4", w));
    w.end_object();
  }
  EXPECT_EQ(out, "{\n  \"resolution\": [\n    1920,\n    1080\n  ],\n  \"path\": \"/home/u/Vid\xc3\xa9os/a b.mp4\"\n}");

  std::string bad;
  ve::json::Writer w(bad);
  // 0xff and 0xfe never occur in UTF-8, so the path is refused. The error has no place in a
  // document, and to_string gives the bare message.
  const auto st = serialize_path(std::filesystem::path("/a/\xff\xfe.mp4"), w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(JsonWriteTest, PathThatIsNotUtf8FailsTheWholeProjectAndGivesNoText) {
  Project p = untitled_with_short_ids();
  // 0xc3 opens a two-byte character whose second byte is missing.
  p.path = std::filesystem::path("/p/\xc3");
  auto t = p.to_json();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "path contains invalid UTF-8 characters");

  Project q = untitled_with_short_ids();
  // 0x80 is a continuation byte with nothing before it. Here the project's own path is absent, so
  // the failure has to come up from an item in the pool.
  MediaItem m = MediaItem::create(std::filesystem::path("/m/\x80.mov"));
  q.add_media(m);
  t = q.to_json();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "path contains invalid UTF-8 characters");

  // The sequence alone holds no path.
  std::string s;
  // The same project's sequence still writes and reads back, as the bad path belongs to the media
  // item.
  q.sequences[0].serialize(s);
  EXPECT_TRUE(Sequence::from_json(s));
}

TEST(JsonWriteTest, OneProjectWrittenTwiceGivesTheSameBytes) {
  Project p = untitled_with_short_ids();
  for (int i = 0; i < 3; ++i) {
    MediaItem m = MediaItem::create("/m" + std::to_string(i) + ".mp4");
    p.add_media(m);
  }
  Effect e = Effect::create(effect::Blur{});
  // Inserted out of alphabetical order, so that insertion order and key order differ.
  for (const char* name : {"z", "a", "m"}) e.params[name] = 1.0;
  VideoClip v = VideoClip::create(Id("m"), 0, 0, 1);
  v.effects.push_back(e);
  p.sequences[0].video_clips.push_back(v);
  EXPECT_EQ(p.to_json().value(), p.to_json().value());
  // The copy builds its own containers, and their text must not differ from the original's.
  const Project copy = p;
  EXPECT_EQ(copy.to_json().value(), p.to_json().value());
}

}  // namespace
}  // namespace ve::core
