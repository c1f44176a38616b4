// What the three readers accept and refuse, record by record: values, the
// defaults of absent keys, enumeration names and their object form, number
// ranges, and the messages with their places.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json_support.hpp"
#include "ve/core/json.hpp"

namespace ve::core {
namespace {

using testing::check_cases;
using testing::Obj;
using testing::read_ok;
using testing::read_three;

// Zero or a negative count gives an empty string. The nesting tests use it to open and close many
// arrays at once.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---------------------------------------------------------------- documents

TEST(JsonDocumentTest, SyntaxWhitespaceAndTrailingCharactersWithPlaces) {
  // The columns in the table count bytes from 1 and rest on this record being 86 bytes long: an
  // `x` after it is byte 87, and the brace after one blank is byte 88. Changing the shared record
  // moves these numbers.
  const std::string track = testing::track_json;
  // The parsed-value reader never sees these texts: nlohmann refuses them too.
  const struct {
    // The bytes 0x01 and 0xff stand in ordinary literals between raw ones, because a raw literal
    // would take the backslash as text. Both are byte 9 of their input. The control character is
    // reported right there, the broken UTF-8 at the closing quote, column 10.
    std::string json;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xef\xbb\xbf" + track, "expected value at line 1 column 1"},
      {track + "x", "trailing characters at line 1 column 87"},
      {track + " {}", "trailing characters at line 1 column 88"},
      {track.substr(0, 30), "EOF while parsing a string at line 1 column 30"},
      {R"({"id":"t1",})", "trailing comma at line 1 column 12"},
      {R"({"id":"t1" "kind":"Video"})", "expected `,` or `}` at line 1 column 12"},
      {R"({"id" "t1"})", "expected `:` at line 1 column 7"},
      {R"({id:"t1"})", "key must be a string at line 1 column 2"},
      {R"({"id":"t1",/*c*/"kind":"Video"})", "key must be a string at line 1 column 12"},
      {R"({"id":"t)"
       "\x01"
       R"("})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"id":"\udc00x"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"id":"a)"
       "\xff"
       R"("})",
       "invalid unicode code point at line 1 column 10"},
      {R"({"is_muted":tru})", "expected ident at line 1 column 16"},
      {R"({"height":01})", "invalid number at line 1 column 12"},
      {R"({"height":1e999})", "number out of range at line 1 column 15"},
      {R"({"height":+1})", "expected value at line 1 column 11"},
      {"{\n  \"id\": \"t1\",\n  \"id\": \"t2\"\n}", "duplicate field `id` at line 3 column 6"},
  };
  for (const auto& c : cases) {
    const auto r = read_three<Track>(c.json);
    EXPECT_EQ(r.text.error(), c.error) << c.json;
    EXPECT_EQ(r.bytes.error(), c.error) << c.json;
  }
  // Whitespace of the four kinds around and between tokens.
  EXPECT_EQ(read_ok<Track>(" \t\r\n" + Obj(track).str() + " \n\t\r "), read_ok<Track>(track));
  // A surrogate pair is one character.
  EXPECT_EQ(read_ok<Track>(Obj(track).set("name", R"("\ud83c\udfac\u00e9")").str()).name, "\xf0\x9f\x8e\xac\xc3\xa9");
}

// Places are where the reader stood when it noticed the fault, which need not be where the fault
// began. In `{"id":"a"}` the missing `kind` shows at the closing brace, byte 10. In
// `{"kind":"video"}` the name is judged once its closing quote is read, byte 15.
TEST(JsonDocumentTest, PlacesOfRecordFailures) {
  // The strings of a case are its label, the input, the text readers' message and, where it
  // differs, that of the parsed-value reader; an empty message means the input is accepted. A
  // repeated key passes as a parsed value because nlohmann has already kept just the later one.
  check_cases<Track>({
      // The repeated key's closing quote, or the last blank after it.
      {"repeated key",
       R"({"id":"a","id":"b","kind":"Video","name":"V1","is_muted":false,"is_locked":true,)"
       R"("height":80.0})",
       "duplicate field `id` at line 1 column 14", ""},
      {"repeated key, blank",
       R"({"id":"a","id"  :"b","kind":"Video","name":"V1","is_muted":false,)"
       R"("is_locked":true,"height":80.0})",
       "duplicate field `id` at line 1 column 16", ""},
      // The record's closing brace or bracket.
      {"missing field", R"({"id":"a"})", "missing field `kind` at line 1 column 10"},
      {"short array", R"(["a","Video"])",
       "invalid length 2, expected struct Track with 6 elements at line 1 column 13"},
      // The last byte of the token.
      {"wrong kind", R"({"id":"a","kind":"Video","name":7})",
       "invalid type: integer `7`, expected a string at line 1 column 33"},
      {"unknown name", R"({"kind":"video"})",
       "unknown variant `video`, expected `Video` or `Audio` at line 1 column 15"},
  });
}

TEST(JsonDocumentTest, NestingLimitCountsEveryLevelThatIsReadButNotSkippedValues) {
  // An effect parameter is read whole, so its levels count: with the effect
  // and its parameter object, 127 open levels pass the syntax check and
  // fail on the shape, and opening the 128th fails. A parsed value has no
  // limit. Under an unknown key nothing counts.
  const std::string effect_head = R"({"id":"e","effect_type":"blur","enabled":true,"params":{"p":)";
  // The head is 60 bytes long and leaves two levels open, the effect and its parameters. The 126th
  // bracket is therefore level 128 and byte 186, which is where the limit strikes. With 125
  // brackets the depth is 127, and the array is refused for its type instead.
  check_cases<Effect>({
      {"param 125 deep", effect_head + repeat("[", 125) + repeat("]", 125) + "}}",
       "data did not match any variant of untagged enum EffectParamValue"},
      {"param 126 deep", effect_head + repeat("[", 126) + repeat("]", 126) + "}}",
       "recursion limit exceeded at line 1 column 186",
       "data did not match any variant of untagged enum EffectParamValue"},
  });
  // The 5000 levels are far past the limit that applies to values being read. No field is
  // compared: that the record is read at all is the result that counts.
  const Obj track(testing::track_json);
  read_ok<Track>(track.add("skipped", repeat("[", 5000) + repeat("]", 5000)).str());
}

// ---------------------------------------------------------------- transforms, filters, effects

TEST(JsonTransformTest, ValuesAreThirtyTwoBitFloatsFromAnyNumber) {
  // Integers, decimals and exponents all land in f32 fields. The integer case below uses 2^24 + 1
  // = 16777217, which lies midway between two f32 values, 16777216 and 16777218; the tie goes to
  // the even one, 16777216.
  const Obj t(testing::transform_json);
  const Transform ints = read_ok<Transform>(t.set("scale_x", "1").set("position_x", "0").set("rotation", "-90").str());
  EXPECT_EQ(ints.scale_x, 1.0f);
  EXPECT_EQ(ints.rotation, -90.0f);
  // An integer in the input leaves no trace: 1 is written back as 1.0. The first 40 characters
  // reach up to the third key.
  EXPECT_EQ(write_json(ints).value().substr(0, 40), R"({"scale_x":1.0,"scale_y":1.0,"position_x)");
  EXPECT_EQ(read_ok<Transform>(t.set("opacity", "0.1").str()).opacity, 0.1f);
  EXPECT_EQ(read_ok<Transform>(t.set("opacity", "5e-1").str()).opacity, 0.5f);
  // Beyond the f32 range: an infinity of the same sign (an f64 keeps it).
  EXPECT_EQ(read_ok<Transform>(t.set("crop_top", "1e39").str()).crop_top, std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_ok<Transform>(t.set("crop_top", "-1e39").str()).crop_top, -std::numeric_limits<float>::infinity());
  // The same text in an f64 field stays finite, so the infinities above come from the width of the
  // field, not from reading the number.
  EXPECT_EQ(read_ok<Keyframe>(Obj(testing::keyframe_json).set("value", "1e39").str()).value, 1e39);
  // Integers convert directly to the nearest f32.
  EXPECT_EQ(read_ok<Transform>(t.set("crop_top", "16777217").str()).crop_top, 16777216.0f);
  // Null is refused although the writer puts null for a number that is not finite. The array form
  // needs all ten positions, as no part of a transform has a default.
  check_cases<Transform>({
      {"null", t.set("scale_x", "null").str(), "invalid type: null, expected f32"},
      {"string", t.set("scale_x", "\"1.0\"").str(), "invalid type: string \"1.0\", expected f32"},
      {"nine numbers", "[1,1,0,0,0,1,0,0,0]", "invalid length 9, expected struct Transform with 10 elements"},
      {"ten numbers", "[1,1,0,0,0,1,0,0,0,0]", ""},
  });
}

// The unknown `sharpness` is passed over and the reversed order changes nothing, since keys are
// matched by name. A filters object that is present must be complete: the neutral values apply to
// a clip without the `filters` key, not to a single key missing inside it.
TEST(JsonTransformTest, FiltersKeysInAnyOrderAndNoDefaultForOneKey) {
  const Obj f(testing::filters_json);
  EXPECT_EQ(read_ok<ClipFilters>(f.set("hue", "0.25").reversed().add("sharpness", "3").str()),
            (ClipFilters{0, 1, 1, 0.25f, 0, 0}));
  check_cases<ClipFilters>({{"without blur", f.drop({"blur"}).str(), "missing field `blur`"}});
}

// A plain kind may come as its name or as an object whose one key is the name and whose value is
// null. Custom needs the object form, because it carries a text. Reading accepts both forms,
// writing has one for each kind.
TEST(JsonEffectTest, KindsAsNameOrSingleEntryObject) {
  const Obj e(testing::effect_json);
  // Takes raw JSON, so the quotes of a string belong to the argument.
  const auto kind = [&](std::string_view raw) { return e.set("effect_type", raw).str(); };
  EXPECT_EQ(read_ok<Effect>(kind(R"("hue_shift")")).effect_type, EffectType(effect::HueShift{}));
  const Effect obj = read_ok<Effect>(kind(R"({"hue_shift":null})"));
  EXPECT_EQ(obj.effect_type, EffectType(effect::HueShift{}));
  // The object form is not remembered: `{"hue_shift":null}` is written back as the bare name.
  EXPECT_NE(write_json(obj).value().find(R"("effect_type":"hue_shift")"), std::string::npos);
  const Effect custom = read_ok<Effect>(kind(R"({"custom":"My Warp"})"));
  EXPECT_EQ(custom.effect_type, EffectType(effect::Custom{"My Warp"}));
  EXPECT_NE(write_json(custom).value().find(R"("effect_type":{"custom":"My Warp"})"), std::string::npos);
  // An empty custom name is a name like any other.
  EXPECT_EQ(read_ok<Effect>(kind(R"({"custom":""})")).effect_type, EffectType(effect::Custom{""}));

  // The message lists the names in their declared order with custom last, so a new kind changes
  // this text.
  const std::string all19 =
      "one of `blur`, `sharpen`, `color_correct`, `brightness`, `contrast`, `saturation`, `hue_shift`, "
      "`vignette`, `chromatic_aberration`, `noise`, `grain`, `glow`, `lut`, `equalizer`, `compressor`, "
      "`noise_reduction`, `reverb`, `delay`, `custom`";
  // The text readers find out byte by byte. After one entry they want the closing brace, and a
  // value that opens neither a string nor an object has no form to try, so they say `expected
  // value`. The parsed-value reader knows the type of the whole value and names it. With
  // `{1:null}` nlohmann refuses the text itself, so there is no parsed value to read.
  check_cases<Effect>({
      {"capitals", kind(R"("Hue_Shift")"), "unknown variant `Hue_Shift`, expected " + all19},
      {"unknown key", kind(R"({"warp":null})"), "unknown variant `warp`, expected " + all19},
      {"custom alone", kind(R"("custom")"), "invalid type: unit variant, expected newtype variant"},
      {"custom null", kind(R"({"custom":null})"), "invalid type: null, expected a string"},
      {"custom number", kind(R"({"custom":3})"), "invalid type: integer `3`, expected a string"},
      {"plain with value", kind(R"({"blur":1})"), "invalid type: integer `1`, expected unit"},
      {"plain with object", kind(R"({"blur":{}})"), "invalid type: map, expected unit"},
      {"second entry", kind(R"({"blur":null,"glow":null})"), "expected value",
       "invalid value: map, expected map with a single key"},
      {"empty object", kind("{}"), "expected value", "invalid value: map, expected map with a single key"},
      {"number", kind("3"), "expected value", "invalid type: integer `3`, expected string or map"},
      {"null", kind("null"), "expected value", "invalid type: null, expected string or map"},
      {"array", kind(R"(["blur"])"), "expected value", "invalid type: sequence, expected string or map"},
      {"key not a string", kind("{1:null}"), "invalid type: integer `1`, expected variant identifier",
       std::string(testing::unparsed)},
  });
}

// Nothing in the text says which type a parameter has; the JSON type decides. A number becomes a
// double, true and false a boolean, a string stays a string even if it looks like a number, as
// `"1.5"` does.
TEST(JsonEffectTest, ParameterValuesCarryNoTag) {
  const Obj e(testing::effect_json);
  const auto params = [&](std::string_view raw) { return e.set("params", raw).str(); };
  // The input covers an integer, a negative number with an exponent and an empty name: 3 becomes
  // 3.0, -2.5e3 becomes -2500.0, and `""` is a valid key.
  const Effect read = read_ok<Effect>(params(R"({"n":3,"b":true,"s":"abc","d":"1.5","x":-2.5e3,"":1})"));
  const std::map<std::string, EffectParamValue> expected{
      {"n", 3.0}, {"b", true}, {"s", std::string("abc")}, {"d", std::string("1.5")}, {"x", -2500.0}, {"", 1.0}};
  EXPECT_EQ(read.params, expected);
  // Parameters come out in the sorted order of their names, not in that of the input, so the empty
  // name is first and `x` last.
  EXPECT_EQ(write_json(read).value(),
            R"({"id":"e1","effect_type":"blur","enabled":true,"params":{"":1.0,"b":true,"d":"1.5","n":3.0,)"
            R"("s":"abc","x":-2500.0}})");
  // An integer is written as one and reads back as a number from then on.
  Effect integer = read;
  // The integer alternative has to be set in code, because a reader gives a double for any number.
  // The first trip writes 5, the second 5.0, so the bytes settle after one reading.
  integer.params = {{"k", std::int64_t{5}}};
  const std::string five = write_json(integer).value();
  EXPECT_NE(five.find(R"("params":{"k":5})"), std::string::npos);
  const Effect back = read_ok<Effect>(five);
  EXPECT_EQ(back.params.at("k"), EffectParamValue(5.0));
  EXPECT_NE(write_json(back).value().find(R"("params":{"k":5.0})"), std::string::npos);
  // A name given twice keeps its later value.
  EXPECT_EQ(read_ok<Effect>(params(R"({"k":1,"k":2})")).params.at("k"), EffectParamValue(2.0));
  EXPECT_TRUE(read_ok<Effect>(params("{}")).params.empty());

  // The exported error function and the readers must give the same words, so one constant is
  // compared with both.
  const std::string mismatch = "data did not match any variant of untagged enum EffectParamValue";
  EXPECT_EQ(effect_param_value_mismatch_error().message(), mismatch);
  // Null, arrays and objects fit none of the parameter types, and the mismatch message does not
  // say which parameter failed. The last case gives the array form, in the order id, type,
  // enabled, parameters.
  check_cases<Effect>({
      {"null value", params(R"({"k":null})"), mismatch},
      {"array value", params(R"({"k":[1]})"), mismatch},
      {"object value", params(R"({"k":{"a":1}})"), mismatch},
      {"params null", params("null"), "invalid type: null, expected a map"},
      {"params array", params("[]"), "invalid type: sequence, expected a map"},
      {"without params", e.drop({"params"}).str(), "missing field `params`"},
      {"enabled 1", e.set("enabled", "1").str(), "invalid type: integer `1`, expected a boolean"},
      {"enabled text", e.set("enabled", R"("true")").str(), "invalid type: string \"true\", expected a boolean"},
      {"id number", e.set("id", "7").str(), "invalid type: integer `7`, expected a string"},
      {"array form", R"(["e",{"custom":"c"},false,{}])", ""},
  });
}

// A wrong element is reported by the record it should have been, a wrong container as a sequence.
// An empty list is valid.
TEST(JsonEffectTest, EffectListIsAnArrayOfEffects) {
  EXPECT_TRUE(read_ok<std::vector<Effect>>("[]").empty());
  check_cases<std::vector<Effect>>({
      {"element number", "[1]", "invalid type: integer `1`, expected struct Effect"},
      {"not an array", "{}", "invalid type: map, expected a sequence"},
  });
}

// ---------------------------------------------------------------- transitions

TEST(JsonTransitionTest, ObjectAndArrayForms) {
  // The keys stand in another order than they are declared in, and the integer 1 fills an f64
  // field.
  EXPECT_EQ(read_ok<Transition>(R"({"duration":1,"easing":"linear","direction":"up","transition_type":"fade"})"),
            (Transition{TransitionType::Fade, 1.0, TransitionDirection::Up, Easing::Linear}));
  EXPECT_EQ(read_ok<Transition>(R"(["wipe",0.25,"right","ease_out"])"),
            (Transition{TransitionType::Wipe, 0.25, TransitionDirection::Right, Easing::EaseOut}));
  // Three enumerations in object form at once, with an integer-free duration of 2.5e-1 and two
  // unknown keys. The unknown values hold nested arrays and objects, which must be skipped as a
  // whole for the reader to find the next key.
  EXPECT_EQ(read_ok<Transition>(R"({"transition_type":{"zoom":null},"duration":2.5e-1,"direction":{"down":null},)"
                                R"("easing":{"ease_in_out":null},"x":{"y":[1]},"z":[{}]})"),
            (Transition{TransitionType::Zoom, 0.25, TransitionDirection::Down, Easing::EaseInOut}));
  // Values unlike those above, so the written form of a second direction, easing and type is read
  // back too.
  const Transition t{TransitionType::Push, 0.75, TransitionDirection::Left, Easing::EaseIn};
  EXPECT_EQ(read_ok<Transition>(write_json(t).value()), t);
  // In a clip, null is no transition and no transition is written as null.
  const Obj clip(testing::video_clip_json);
  const VideoClip v = read_ok<VideoClip>(clip.set("transition_in", "null").str());
  EXPECT_FALSE(v.transition_in.has_value());
  EXPECT_NE(write_json(v).value().find(R"("transition_in":null)"), std::string::npos);
}

// Each case changes one thing in a valid transition where it can, so the message is sure to come
// from that change.
TEST(JsonTransitionTest, Refusals) {
  const Obj t(testing::transition_json);
  const std::string seven = "one of `cross_dissolve`, `fade`, `wipe`, `slide`, `push`, `zoom`, `iris`";
  // With five elements the text readers have filled four fields and meet a comma where the bracket
  // should close, hence `trailing characters`; the parsed-value reader has the length at hand.
  // With two keys missing, the one declared first is named: `duration` comes before `easing`.
  check_cases<Transition>({
      {"three elements", R"(["wipe",0.25,"right"])", "invalid length 3, expected struct Transition with 4 elements"},
      {"five elements", R"(["wipe",0.25,"right","ease_out",1])", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
      {"without easing", t.drop({"easing"}).str(), "missing field `easing`"},
      {"without duration and easing", t.drop({"easing", "duration"}).str(), "missing field `duration`"},
      {"duration twice", t.add("duration", "2.0").str(), "duplicate field `duration`", ""},
      {"custom", t.set("transition_type", R"("custom")").str(), "unknown variant `custom`, expected " + seven},
      {"capitalised", t.set("transition_type", R"("Fade")").str(), "unknown variant `Fade`, expected " + seven},
      {"hyphen", t.set("transition_type", R"("cross-dissolve")").str(),
       "unknown variant `cross-dissolve`, expected " + seven},
      {"direction", t.set("direction", R"("north")").str(),
       "unknown variant `north`, expected one of `left`, `right`, `up`, `down`"},
      {"easing", t.set("easing", R"("bezier")").str(),
       "unknown variant `bezier`, expected one of `linear`, `ease_in`, `ease_out`, `ease_in_out`"},
      {"type as number", t.set("transition_type", "1").str(), "expected value",
       "invalid type: integer `1`, expected string or map"},
      {"single entry with value", t.set("easing", R"({"linear":0})").str(), "invalid type: integer `0`, expected unit"},
      {"duration null", t.set("duration", "null").str(), "invalid type: null, expected f64"},
      {"duration text", t.set("duration", R"("1.0")").str(), "invalid type: string \"1.0\", expected f64"},
  });
  // In a clip, a transition of another JSON type names the record.
  check_cases<VideoClip>({{"transition number", Obj(testing::video_clip_json).set("transition_out", "5").str(),
                           "invalid type: integer `5`, expected struct Transition"}});
}

// ---------------------------------------------------------------- keyframes

TEST(JsonKeyframeTest, TracksAndKeyframesInBothForms) {
  // Arrays nest inside arrays: the track is name and list, and the keyframe within it time, value
  // and interpolation. The time is the integer 0 and reads as 0.0.
  EXPECT_EQ(read_ok<KeyframeTrack>(R"(["scale_x",[[0,1.0,"linear"]]])"),
            (KeyframeTrack{KeyframeProperty::ScaleX, {{0.0, 1.0, Interpolation::Linear}}}));
  EXPECT_EQ(read_ok<KeyframeTrack>(R"({"keyframes":[],"property":"rotation"})"),
            (KeyframeTrack{KeyframeProperty::Rotation, {}}));
  // `note` is unknown and passed over, and `ease_in` comes in its object form.
  EXPECT_EQ(read_ok<Keyframe>(R"({"time":2,"value":3,"interpolation":{"ease_in":null},"note":"x"})"),
            (Keyframe{2.0, 3.0, Interpolation::EaseIn}));
  // Read in the order given: nothing sorts them.
  const KeyframeTrack t =
      read_ok<KeyframeTrack>(R"({"property":"volume","keyframes":[{"time":2.0,"value":0,"interpolation":"bezier"},)"
                             R"({"time":1.0,"value":1,"interpolation":"hold"}]})");
  // An assertion and not an expectation, because the lines below index both elements and must not
  // run on a shorter list.
  ASSERT_EQ(t.keyframes.size(), 2u);
  EXPECT_EQ(t.keyframes[0].time, 2.0);
  EXPECT_EQ(t.keyframes[1].time, 1.0);
  // Non-finite numbers are written as null, which no reader takes back.
  const KeyframeTrack inf_track{KeyframeProperty::Opacity,
                                {{0, std::numeric_limits<double>::infinity(), Interpolation::Linear}}};
  // The record can be written but not read back, since `value` takes no null. Code that stores
  // keyframes has to keep their numbers finite for the file to load again.
  EXPECT_EQ(write_json(inf_track).value(),
            R"({"property":"opacity","keyframes":[{"time":0.0,"value":null,"interpolation":"linear"}]})");
  EXPECT_FALSE(read_json_str<KeyframeTrack>(write_json(inf_track).value()));

  const std::string properties =
      "one of `opacity`, `scale_x`, `scale_y`, `position_x`, `position_y`, `rotation`, `volume`, `pan`";
  const std::string interpolations = "one of `linear`, `bezier`, `hold`, `ease_in`, `ease_out`, `ease_in_out`";
  const Obj k(testing::keyframe_json);
  // Names match to the letter, so `Linear` is refused. A time given twice passes as a parsed
  // value, where the later one is left. An array of two is short, as all three parts of a keyframe
  // are required.
  check_cases<Keyframe>({
      {"Linear", k.set("interpolation", R"("Linear")").str(), "unknown variant `Linear`, expected " + interpolations},
      {"time twice", k.add("time", "9.0").str(), "duplicate field `time`", ""},
      {"without time and value", k.drop({"time", "value"}).str(), "missing field `time`"},
      {"time null", k.set("time", "null").str(), "invalid type: null, expected f64"},
      {"two elements", R"([1.0,2.0])", "invalid length 2, expected struct Keyframe with 3 elements"},
  });
  // Scale and position exist per axis, so the bare names `scale` and `position` are refused. An
  // error in a keyframe inside the list names Keyframe, not the track around it.
  check_cases<KeyframeTrack>({
      {"scale", R"({"property":"scale","keyframes":[]})", "unknown variant `scale`, expected " + properties},
      {"position", R"({"property":"position","keyframes":[]})", "unknown variant `position`, expected " + properties},
      {"property number", R"({"property":0,"keyframes":[]})", "expected value",
       "invalid type: integer `0`, expected string or map"},
      {"keyframe string", R"({"property":"pan","keyframes":["x"]})",
       "invalid type: string \"x\", expected struct Keyframe"},
      {"keyframes null", R"({"property":"pan","keyframes":null})", "invalid type: null, expected a sequence"},
  });
  check_cases<std::vector<KeyframeTrack>>(
      {{"track number", "[1]", "invalid type: integer `1`, expected struct KeyframeTrack"}});
}

// ---------------------------------------------------------------- video clips and masks

TEST(JsonVideoClipTest, AbsentKeysTakeTheirDefaults) {
  const Obj full(testing::video_clip_json);
  // Ten of the nineteen keys are taken away; the nine that remain are the ones an object must
  // have.
  const Obj nine = full.drop({"source_duration", "linked_audio_id", "transition_in", "transition_out", "keyframes",
                              "effects", "filters", "group_id", "mask", "keep_ranges"});
  const VideoClip v = read_ok<VideoClip>(nine.str());
  EXPECT_EQ(v.source_duration, 0.0);  // not the clip's duration
  // One expectation for five optionals: it fails as soon as one of them holds a value.
  EXPECT_FALSE(v.linked_audio_id || v.group_id || v.transition_in || v.transition_out || v.mask);
  EXPECT_TRUE(v.keyframes.empty() && v.effects.empty() && v.keep_ranges.empty());
  // Absent filters mean neutral ones and not all zeros; the neutral set is whatever
  // ClipFilters::neutral() returns.
  EXPECT_EQ(v.filters, ClipFilters::neutral());
  const std::string back = write_json(v).value();
  // Writing fills in what was absent, so nine keys read become nineteen written. The two searches
  // after this check the neighbours by text, which fixes their order as well.
  EXPECT_EQ(Obj(back).size(), 19u);
  EXPECT_NE(back.find(R"("source_duration":0.0,"linked_audio_id":null,)"), std::string::npos);
  EXPECT_NE(back.find(R"("group_id":null,"mask":null,"keep_ranges":[]})"), std::string::npos);
  // Eleven elements: positions 12 to 19 take the same values.
  const VideoClip eleven = read_ok<VideoClip>(full.set("linked_audio_id", "null").array(11));
  // The array form needs more than the nine keys of the object form: linked_audio_id is the
  // eleventh value and must be there, if only as null. An array of ten is refused in the next
  // test.
  EXPECT_FALSE(eleven.transition_in || eleven.mask || eleven.group_id);
  EXPECT_EQ(eleven.filters, ClipFilters::neutral());
  // null and absent alike for the optional values.
  EXPECT_EQ(read_ok<VideoClip>(full.set("mask", "null").set("group_id", "null").str()),
            read_ok<VideoClip>(full.drop({"mask", "group_id"}).str()));
}

TEST(JsonVideoClipTest, ValueRules) {
  const Obj v(testing::video_clip_json);
  // 2^64 - 1, the largest index a 64-bit field holds, must arrive without passing through a
  // double, which would round it to 2^64.
  EXPECT_EQ(read_ok<VideoClip>(v.set("track_index", "18446744073709551615").str()).track_index, 18446744073709551615u);
  // Any id text, unchecked; keep ranges as given.
  const VideoClip odd = read_ok<VideoClip>(v.set("id", R"("")").set("keep_ranges", "[[3,1],[0,2],[1,2.5]]").str());
  // Ranges may run backwards, overlap or stand out of order; whoever uses them must expect that,
  // since reading neither sorts nor merges.
  EXPECT_EQ(odd.keep_ranges, (std::vector<KeepRange>{{3, 1}, {0, 2}, {1, 2.5}}));
  // Indices are judged by how the number is written. 1.0 and 1e0 are floats, and both are shown as
  // `1.0`. -1 is an integer out of range, so its message says value and not type. 2^64 no longer
  // fits an integer and has become a float. Null is refused for lists, filters and transform,
  // because their defaults replace an absent key, not a null one.
  check_cases<VideoClip>({
      {"track_index 1.0", v.set("track_index", "1.0").str(), "invalid type: floating point `1.0`, expected usize"},
      {"track_index 1e0", v.set("track_index", "1e0").str(), "invalid type: floating point `1.0`, expected usize"},
      {"track_index -1", v.set("track_index", "-1").str(), "invalid value: integer `-1`, expected usize"},
      {"track_index 2^64", v.set("track_index", "18446744073709551616").str(),
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {"filters null", v.set("filters", "null").str(), "invalid type: null, expected struct ClipFilters"},
      {"keyframes null", v.set("keyframes", "null").str(), "invalid type: null, expected a sequence"},
      {"effects null", v.set("effects", "null").str(), "invalid type: null, expected a sequence"},
      {"keep_ranges null", v.set("keep_ranges", "null").str(), "invalid type: null, expected a sequence"},
      {"transform null", v.set("transform", "null").str(), "invalid type: null, expected struct Transform"},
      {"the same key twice, equal", v.add("speed", "1.0").str(), "duplicate field `speed`", ""},
      {"keep range of three", v.set("keep_ranges", "[[0,1,2]]").str(), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"keep range of one", v.set("keep_ranges", "[[0]]").str(), "invalid length 1, expected a tuple of size 2"},
      {"keep range object", v.set("keep_ranges", R"([{"start":0,"end":1}])").str(),
       "invalid type: map, expected a tuple of size 2"},
      {"keep range null", v.set("keep_ranges", "[null]").str(), "invalid type: null, expected a tuple of size 2"},
      {"mask number", v.set("mask", "1").str(), "invalid type: integer `1`, expected struct VideoMask"},
      {"ten elements", v.array(10), "invalid length 10, expected struct VideoClip with 19 elements"},
  });
  check_cases<std::vector<VideoClip>>(
      {{"clip string", R"(["v"])", "invalid type: string \"v\", expected struct VideoClip"}});
}

// A mask without `selection` reads as `largest` and is written with it, so the default becomes
// part of the file. Null is no substitute for leaving the key out.
TEST(JsonVideoMaskTest, SelectionDefaultAndShapes) {
  const Obj m(testing::video_mask_json);
  const VideoMask no_selection = read_ok<VideoMask>(m.drop({"selection"}).str());
  EXPECT_EQ(no_selection.selection, "largest");
  EXPECT_NE(write_json(no_selection).value().find(R"("selection":"largest")"), std::string::npos);
  EXPECT_EQ(read_ok<VideoMask>(R"({"object_class":"car","keyframes":[]})").keyframes.size(), 0u);
  // The three keyframes differ in depth: no polygon at all, one polygon without points, and one
  // polygon with a single point. These are different values and must not collapse into one
  // another. The times 1, 0.5, 2 also stay in the order given.
  EXPECT_EQ(read_ok<VideoMask>(R"(["car","all",[[1,[]],[0.5,[[]]],[2,[[[1,2]]]]]])"),
            (VideoMask{"car", "all", {{1.0, {}}, {0.5, {{}}}, {2.0, {{{1.0f, 2.0f}}}}}}));
  // The cases go one level deeper each time, from keyframe to polygon to point. Keyframes and
  // points are arrays of two and have no object form, so `{"x":1,"y":2}` is refused as a map.
  check_cases<VideoMask>({
      {"without object_class and keyframes", R"({"selection":"all"})", "missing field `object_class`"},
      {"keyframe of three", m.set("keyframes", "[[0,[],1]]").str(), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"keyframe object", m.set("keyframes", R"([{"time":0,"polygons":[]}])").str(),
       "invalid type: map, expected a tuple of size 2"},
      {"point object", m.set("keyframes", R"([[0,[[{"x":1,"y":2}]]]])").str(),
       "invalid type: map, expected a tuple of size 2"},
      {"point number", m.set("keyframes", "[[0,[[1]]]]").str(),
       "invalid type: integer `1`, expected a tuple of size 2"},
      {"polygon number", m.set("keyframes", "[[0,[1]]]").str(), "invalid type: integer `1`, expected a sequence"},
      {"selection null", m.set("selection", "null").str(), "invalid type: null, expected a string"},
  });
}

// ---------------------------------------------------------------- audio clips

TEST(JsonAudioClipTest, RequiredKeysAndDefaults) {
  const Obj full(testing::audio_clip_json);
  // Five keys are taken away, which leaves the fourteen an audio clip requires. The waveform is
  // among them: it may be empty but not absent.
  const AudioClip a = read_ok<AudioClip>(
      full.drop({"linked_video_id", "keyframes", "effects", "group_id", "keep_ranges"}).set("waveform", "[]").str());
  EXPECT_FALSE(a.linked_video_id || a.group_id);
  EXPECT_TRUE(a.keyframes.empty() && a.effects.empty() && a.keep_ranges.empty() && a.waveform.empty());
  // The f32 nearest to 0.8 is expected here, and the text check below wants it written as 0.8, not
  // with the longer digits its value has as a double.
  EXPECT_EQ(a.volume, 0.8f);
  EXPECT_EQ(a.pan, -0.25f);
  const std::string back = write_json(a).value();
  EXPECT_NE(back.find(R"("volume":0.8,"pan":-0.25,"is_muted":false,"linked_video_id":null,"waveform":[],)"),
            std::string::npos);
  // Fifteen elements read, also with a null eleventh.
  const AudioClip fifteen = read_ok<AudioClip>(full.set("linked_video_id", "null").array(15));
  // The fifteenth value is fade_out, the last required one. The eleventh, linked_video_id, is
  // optional but holds a place in the array, so null has to stand in for it. Fourteen values are
  // too few, as the last case below shows.
  EXPECT_FALSE(fifteen.group_id || fifteen.linked_video_id);
  // Of two missing keys the one declared first is reported, here `source_duration` before
  // `fade_in`. Booleans take neither 0 nor 1. A key counts as repeated by its presence and not by
  // its value, so `group_id` given as null and then again is a duplicate.
  check_cases<AudioClip>({
      {"without waveform", full.drop({"waveform"}).str(), "missing field `waveform`"},
      {"without fade_in and source_duration", full.drop({"fade_in", "source_duration"}).str(),
       "missing field `source_duration`"},
      {"waveform null", full.set("waveform", "null").str(), "invalid type: null, expected a sequence"},
      {"null in waveform", full.set("waveform", "[0.5,null]").str(), "invalid type: null, expected f32"},
      {"is_muted 0", full.set("is_muted", "0").str(), "invalid type: integer `0`, expected a boolean"},
      {"is_muted 1", full.set("is_muted", "1").str(), "invalid type: integer `1`, expected a boolean"},
      {"track_index -1", full.set("track_index", "-1").str(), "invalid value: integer `-1`, expected usize"},
      {"group twice, first null", full.set("group_id", "null").add("group_id", R"("g")").str(),
       "duplicate field `group_id`", ""},
      {"fourteen elements", full.array(14), "invalid length 14, expected struct AudioClip with 19 elements"},
  });
  // The list belongs to the sequence's required keys, and null does not stand for an empty list.
  check_cases<Sequence>({{"audio_clips null", Obj(testing::sequence_json).set("audio_clips", "null").str(),
                          "invalid type: null, expected a sequence"}});
}

// Positions count from 0, so the nineteen keys run from 0 to 18 and `waveform`, the twelfth, is
// 11. Matching is exact: another case, an extra letter or an empty key gives field_ignored, which
// is how unknown keys come to be skipped.
TEST(JsonAudioClipTest, FieldFromStrMapsKeysToTheirPosition) {
  // static_assert makes the lookup run at compile time, so it has to stay constexpr.
  static_assert(AudioClip::field_from_str("id") == 0);
  static_assert(AudioClip::field_from_str("keep_ranges") == 18);
  EXPECT_EQ(AudioClip::field_from_str("waveform"), 11u);
  EXPECT_EQ(AudioClip::field_from_str("Waveform"), AudioClip::field_ignored);
  EXPECT_EQ(AudioClip::field_from_str("waveforms"), AudioClip::field_ignored);
  EXPECT_EQ(AudioClip::field_from_str(""), AudioClip::field_ignored);
}

// ---------------------------------------------------------------- text clips and masks

TEST(JsonTextClipTest, OptionalValuesAlignmentsAndNumbers) {
  // Three of the twenty keys may be absent or null with the same result. The writer does not leave
  // them out but puts null for each.
  const Obj full(testing::text_clip_json);
  const TextClip bare = read_ok<TextClip>(full.drop({"background_color", "stroke_color", "mask"}).str());
  EXPECT_FALSE(bare.background_color || bare.stroke_color || bare.mask);
  // Comparing whole clips also shows that null disturbs none of the other fields.
  EXPECT_EQ(bare, read_ok<TextClip>(
                      full.set("background_color", "null").set("stroke_color", "null").set("mask", "null").str()));
  const std::string back = write_json(bare).value();
  EXPECT_NE(back.find(R"("background_color":null,)"), std::string::npos);
  EXPECT_NE(back.find(R"("stroke_color":null,)"), std::string::npos);
  EXPECT_NE(back.find(R"("mask":null})"), std::string::npos);

  // Integers fill f32 fields and come back out as 48.0 and 0.0. The colour `red` is kept as
  // written: the reader takes any text there and checks no format.
  const TextClip nums = read_ok<TextClip>(
      full.set("font_size", "48").set("position_x", "0").set("color", R"("red")").set("id", R"("x")").str());
  EXPECT_EQ(nums.font_size, 48.0f);
  const std::string nums_text = write_json(nums).value();
  EXPECT_NE(nums_text.find(R"("font_size":48.0,"color":"red")"), std::string::npos);
  EXPECT_NE(nums_text.find(R"("position_x":0.0,)"), std::string::npos);
  EXPECT_EQ(read_ok<TextClip>(full.set("align", R"({"right":null})").str()).align, TextAlign::Right);
  // Nineteen elements: no mask; a null ninth: no background.
  EXPECT_FALSE(read_ok<TextClip>(full.set("background_color", "null").array(19)).background_color);

  // The two alignments have different middle names, `center` across and `middle` down, and neither
  // accepts the other's. The array form needs nineteen values, since `shadow` is the last required
  // one and just the mask after it may be missing.
  check_cases<TextClip>({
      {"align Center", full.set("align", R"("Center")").str(),
       "unknown variant `Center`, expected one of `left`, `center`, `right`"},
      {"vertical center", full.set("vertical_align", R"("center")").str(),
       "unknown variant `center`, expected one of `top`, `middle`, `bottom`"},
      {"align null", full.set("align", "null").str(), "expected value", "invalid type: null, expected string or map"},
      {"align two entries", full.set("align", R"({"left":null,"right":null})").str(), "expected value",
       "invalid value: map, expected map with a single key"},
      {"opacity null", full.set("opacity", "null").str(), "invalid type: null, expected f32"},
      {"bold null", full.set("bold", "null").str(), "invalid type: null, expected a boolean"},
      {"track_index 1e0", full.set("track_index", "1e0").str(), "invalid type: floating point `1.0`, expected usize"},
      {"mask twice, first null", full.set("mask", "null").add("mask", testing::text_mask_json).str(),
       "duplicate field `mask`", ""},
      {"eighteen elements", full.array(18), "invalid length 18, expected struct TextClip with 20 elements"},
      {"mask number", full.set("mask", "2").str(), "invalid type: integer `2`, expected struct TextMask"},
  });
  check_cases<std::vector<TextClip>>(
      {{"clip boolean", "[false]", "invalid type: boolean `false`, expected struct TextClip"}});
}

// Polygons are the one required part. The other four take false, 0, an empty text and false when
// absent, while null in their place is refused.
TEST(JsonTextMaskTest, DefaultsOnlyForAbsentKeys) {
  const TextMask only = read_ok<TextMask>(R"({"polygons":[]})");
  // The sixth member has no key in the stored form, which is why the text below ends after
  // `auto_track`.
  EXPECT_EQ(only, (TextMask{{}, false, 0.0f, "", false, {}}));
  EXPECT_EQ(write_json(only).value(),
            R"({"polygons":[],"inverted":false,"feather":0.0,"object_class":"","auto_track":false})");
  // The outer brackets are the mask and the inner ones its empty polygon list. Without the inner
  // pair the mask has length 0 and is refused, as a case below shows.
  EXPECT_EQ(read_ok<TextMask>("[[]]"), only);
  EXPECT_EQ(read_ok<TextMask>(R"([[[[1,2],[3,4]]],true,0.5])"),
            (TextMask{{{{1, 2}, {3, 4}}}, true, 0.5f, "", false, {}}));
  // The text readers see a sixth value as `trailing characters` after the five they know. In the
  // parsed form the same input is refused by its length.
  check_cases<TextMask>({
      {"empty object", "{}", "missing field `polygons`"},
      {"empty array", "[]", "invalid length 0, expected struct TextMask with 5 elements"},
      {"inverted null", R"({"polygons":[],"inverted":null})", "invalid type: null, expected a boolean"},
      {"feather null", R"({"polygons":[],"feather":null})", "invalid type: null, expected f32"},
      {"polygons null", R"({"polygons":null})", "invalid type: null, expected a sequence"},
      {"point object", R"({"polygons":[[{"x":1,"y":2}]]})", "invalid type: map, expected a tuple of size 2"},
      {"point of one", R"({"polygons":[[[1]]]})", "invalid length 1, expected a tuple of size 2"},
      {"point of three", R"({"polygons":[[[1,2,3]]]})", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"six elements", R"([[],false,0,"",false,1])", "trailing characters",
       "invalid length 6, expected fewer elements in array"},
  });
  // A point that is not finite can be written but gives null, which the reader refuses for an f32.
  // The first 26 characters end with the closing bracket of the polygon list.
  TextMask inf_point{{{{std::numeric_limits<float>::infinity(), 1.0f}}}, false, 0, "", false, {}};
  EXPECT_EQ(write_json(inf_point).value().substr(0, 26), R"({"polygons":[[[null,1.0]]])");
}

// ---------------------------------------------------------------- tracks, markers, groups

TEST(JsonTrackMarkerGroupTest, TracksAndTheirKind) {
  const Obj t(testing::track_json);
  // The reversed object must give an equal track, so no field depends on one before it.
  EXPECT_EQ(read_ok<Track>(t.reversed().str()), read_ok<Track>(t.str()));
  // The kind also has the object form. Its names are capitalised, unlike those of the other
  // enumerations here.
  EXPECT_EQ(read_ok<Track>(t.set("kind", R"({"Audio":null})").str()).kind, TrackKind::Audio);
  EXPECT_EQ(read_ok<Track>(t.set("height", "50").str()).height, 50.0f);
  // The kind is not checked against the list that holds the track.
  const Sequence s = read_ok<Sequence>(
      Obj(testing::sequence_json).set("video_tracks", "[" + t.set("kind", R"("Audio")").str() + "]").str());
  EXPECT_EQ(s.video_tracks[0].kind, TrackKind::Audio);
  // With kind and height both missing, `kind` is reported as the earlier one. An array of five
  // lacks the height, which has no default.
  check_cases<Track>({
      {"lower case", t.set("kind", R"("video")").str(), "unknown variant `video`, expected `Video` or `Audio`"},
      {"capitals", t.set("kind", R"("VIDEO")").str(), "unknown variant `VIDEO`, expected `Video` or `Audio`"},
      {"without kind and height", t.drop({"kind", "height"}).str(), "missing field `kind`"},
      {"height text", t.set("height", R"("50")").str(), "invalid type: string \"50\", expected f32"},
      {"five values", t.array(5), "invalid length 5, expected struct Track with 6 elements"},
      {"is_locked 1", t.set("is_locked", "1").str(), "invalid type: integer `1`, expected a boolean"},
  });
}

TEST(JsonTrackMarkerGroupTest, MarkersAndGroups) {
  const Obj m(testing::marker_json);
  // For the optional comment, an absent key and null give the same marker, and the writer puts
  // null.
  const Marker no_comment = read_ok<Marker>(m.drop({"comment"}).str());
  EXPECT_FALSE(no_comment.comment);
  EXPECT_EQ(read_ok<Marker>(m.set("comment", "null").str()), no_comment);
  EXPECT_NE(write_json(no_comment).value().find(R"("comment":null})"), std::string::npos);
  // Times are not checked for sign, and an integer is accepted, so -3 reads as -3.0.
  EXPECT_EQ(read_ok<Marker>(m.set("color", R"({"white":null})").set("time", "-3").str()).time, -3.0);

  const Obj g(testing::group_json);
  const ClipGroup odd = read_ok<ClipGroup>(g.set("video_clip_ids", R"(["v1","v1","nowhere"])").str());
  // A repeated id and one that names no clip both stay, in order. Code that resolves a group must
  // cope with ids that lead nowhere.
  EXPECT_EQ(odd.video_clip_ids, (std::vector<Id>{Id("v1"), Id("v1"), Id("nowhere")}));
  const ClipGroup empty = read_ok<ClipGroup>(R"({"id":"g","name":"","video_clip_ids":[],"audio_clip_ids":[],)"
                                             R"("text_clip_ids":[]})");
  EXPECT_EQ(read_ok<ClipGroup>(write_json(empty).value()), empty);

  const std::string colours = "one of `blue`, `red`, `orange`, `yellow`, `green`, `cyan`, `purple`, `pink`, `white`";
  // The comment may be absent as a key, yet an array of four is refused: that form needs all five
  // positions, with null for no comment.
  check_cases<Marker>({
      {"Blue", m.set("color", R"("Blue")").str(), "unknown variant `Blue`, expected " + colours},
      {"color null", m.set("color", "null").str(), "expected value", "invalid type: null, expected string or map"},
      {"without color", m.drop({"color"}).str(), "missing field `color`"},
      {"four values", m.array(4), "invalid length 4, expected struct Marker with 5 elements"},
      {"comment twice, first null", m.set("comment", "null").add("comment", R"("x")").str(),
       "duplicate field `comment`", ""},
      {"comment number", m.set("comment", "1").str(), "invalid type: integer `1`, expected a string"},
  });
  // Unlike the lists of a sequence that default to empty, all three id lists of a group are
  // required.
  check_cases<ClipGroup>({
      {"without text_clip_ids", g.drop({"text_clip_ids"}).str(), "missing field `text_clip_ids`"},
      {"id number in list", g.set("audio_clip_ids", "[1]").str(), "invalid type: integer `1`, expected a string"},
  });
  check_cases<std::vector<Marker>>({{"marker number", "[3]", "invalid type: integer `3`, expected struct Marker"}});
}

// ---------------------------------------------------------------- media items

TEST(JsonMediaItemTest, OptionalValuesAndArrayForms) {
  const Obj full(testing::media_item_json);
  // Without its four optional keys an item has six left, the ones it requires; the array of six
  // below must give the same item.
  const MediaItem bare = read_ok<MediaItem>(
      full.drop({"content_description", "cached_content_hash", "cached_file_size", "cached_file_mtime_ns"}).str());
  EXPECT_FALSE(bare.content_description || bare.cached_content_hash || bare.cached_file_size ||
               bare.cached_file_mtime_ns);
  EXPECT_NE(write_json(bare).value().find(R"("content_description":null,"cached_content_hash":null,)"
                                          R"("cached_file_size":null,"cached_file_mtime_ns":null})"),
            std::string::npos);
  // The nulls just written must read back as empty optionals, so writing and reading agree on what
  // absence looks like.
  EXPECT_EQ(read_ok<MediaItem>(write_json(bare).value()), bare);
  EXPECT_EQ(read_ok<MediaItem>(full.array(6)), bare);
  // Without a count array() gives all ten values. Null in the seventh place leaves the later ones
  // where they are, so the file size still reads as 1000.
  const MediaItem ten = read_ok<MediaItem>(full.set("content_description", "null").array());
  EXPECT_FALSE(ten.content_description);
  EXPECT_EQ(ten.cached_file_size, 1000u);
  EXPECT_EQ(read_ok<VideoStreamInfo>(R"([0,1920,1080,25,"h264"])"), (VideoStreamInfo{0, 1920, 1080, 25.0, "h264"}));
  const MediaItem item = read_ok<MediaItem>(full.set("duration", "12").set("video_streams", "[]").str());
  EXPECT_EQ(item.duration, 12.0);
  EXPECT_NE(write_json(item).value().find(R"("duration":12.0,"video_streams":[],)"), std::string::npos);
  // The path has its own wording, `path string`, in place of `a string`. A negative size is an
  // integer out of range and so an invalid value, while 1.5 is not an integer at all and so an
  // invalid type.
  check_cases<MediaItem>({
      {"five elements", full.array(5), "invalid length 5, expected struct MediaItem with 10 elements"},
      {"without audio_streams", full.drop({"audio_streams"}).str(), "missing field `audio_streams`"},
      {"without path and duration", full.drop({"path", "duration"}).str(), "missing field `path`"},
      {"duration null", full.set("duration", "null").str(), "invalid type: null, expected f64"},
      {"path number", full.set("path", "1").str(), "invalid type: integer `1`, expected path string"},
      {"video_streams object", full.set("video_streams", "{}").str(), "invalid type: map, expected a sequence"},
      {"video_streams null", full.set("video_streams", "null").str(), "invalid type: null, expected a sequence"},
      {"size twice, first null", full.set("cached_file_size", "null").add("cached_file_size", "5").str(),
       "duplicate field `cached_file_size`", ""},
      {"size -1", full.set("cached_file_size", "-1").str(), "invalid value: integer `-1`, expected u64"},
      {"size 1.5", full.set("cached_file_size", "1.5").str(), "invalid type: floating point `1.5`, expected u64"},
      {"hash number", full.set("cached_content_hash", "5").str(), "invalid type: integer `5`, expected a string"},
  });
}

// Each limit is tried at its largest value and one past it: 2^32 - 1 and 2^32 for the width, 65535
// and 65536 for the channels. Values past the limit are refused, not cut down to the low bits,
// which would turn both into 0.
TEST(JsonMediaItemTest, StreamIntegerRanges) {
  const Obj v(testing::video_stream_json);
  const Obj a(testing::audio_stream_json);
  EXPECT_EQ(read_ok<VideoStreamInfo>(v.set("width", "4294967295").str()).width, 4294967295u);
  EXPECT_EQ(read_ok<AudioStreamInfo>(a.set("channels", "65535").str()).channels, 65535);
  check_cases<VideoStreamInfo>({
      {"width 2^32", v.set("width", "4294967296").str(), "invalid value: integer `4294967296`, expected u32"},
      {"height -1", v.set("height", "-1").str(), "invalid value: integer `-1`, expected u32"},
      {"index -1", v.set("index", "-1").str(), "invalid value: integer `-1`, expected usize"},
      {"frame_rate null", v.set("frame_rate", "null").str(), "invalid type: null, expected f64"},
      {"codec null", v.set("codec", "null").str(), "invalid type: null, expected a string"},
      {"without codec", v.array(4), "invalid length 4, expected struct VideoStreamInfo with 5 elements"},
  });
  // 2.0 is refused although it is a whole number, since a float is not converted to an integer
  // field.
  check_cases<AudioStreamInfo>({
      {"channels 65536", a.set("channels", "65536").str(), "invalid value: integer `65536`, expected u16"},
      {"channels 2.0", a.set("channels", "2.0").str(), "invalid type: floating point `2.0`, expected u16"},
      {"sample_rate 2^32", a.set("sample_rate", "4294967296").str(),
       "invalid value: integer `4294967296`, expected u32"},
      {"three values", a.array(3), "invalid length 3, expected struct AudioStreamInfo with 4 elements"},
  });
}

TEST(JsonMediaItemTest, ModificationTimeIsSigned128Bit) {
  const Obj full(testing::media_item_json);
  // Puts the digits into the record as they are. They must not pass through a C++ number, because
  // several of them fit no 64-bit type.
  const auto mtime = [&](std::string_view raw) { return full.set("cached_file_mtime_ns", raw).str(); };
  // All 128 bits set, shifted right by one, gives 2^127 - 1. The shift is done unsigned so that a
  // zero and not the sign bit moves in at the top.
  const __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  EXPECT_EQ(read_ok<MediaItem>(mtime("-5")).cached_file_mtime_ns, -5);
  EXPECT_EQ(read_ok<MediaItem>(mtime("18446744073709551615")).cached_file_mtime_ns,
            static_cast<__int128>(18446744073709551615u));
  EXPECT_EQ(read_ok<MediaItem>(mtime("-9223372036854775808")).cached_file_mtime_ns,
            static_cast<__int128>(std::numeric_limits<std::int64_t>::min()));
  // Beyond 64 bits only the text readers take it; a parsed value already
  // holds such a number as a float.
  const struct {
    // The text is held beside the value because a literal of this size has no integer type to live
    // in; the values are put together from shifts and `max`. The smallest is -max - 1, as 2^127
    // itself would overflow.
    std::string raw;
    __int128 value;
  } wide[] = {{"1180591620717411303424", static_cast<__int128>(1) << 70},
              {"170141183460469231731687303715884105727", max},
              {"-170141183460469231731687303715884105728", -max - 1}};
  for (const auto& c : wide) {
    const auto r = read_three<MediaItem>(mtime(c.raw));
    // This goes to the text reader's result alone, since the next line expects the parsed-value
    // reader to fail on the same input.
    EXPECT_EQ(r.text.result.value().cached_file_mtime_ns, c.value);
    EXPECT_FALSE(r.value->ok());
    // The whole record is compared, so the number must be written digit for digit and the rest of
    // the record must already be in the writer's form.
    EXPECT_EQ(write_json(*r.text.result).value(), mtime(c.raw));
  }
  // The text readers collect digits for this field themselves. For `1.5` they take 1 and then find
  // a point where a comma or brace should be, and `1e3` stops at the e in the same way. 2^127 is
  // one too large and runs out of range. `05` is not valid JSON for nlohmann, so no parsed value
  // exists.
  check_cases<MediaItem>({
      {"2^70", mtime("1180591620717411303424"), "",
       "invalid type: floating point `1.1805916207174113e21`, expected i128"},
      {"2^127", mtime("170141183460469231731687303715884105728"), "number out of range",
       "invalid type: floating point `1.7014118346046923e38`, expected i128"},
      {"string", mtime(R"("5")"), "invalid number", "invalid type: string \"5\", expected i128"},
      {"true", mtime("true"), "invalid number", "invalid type: boolean `true`, expected i128"},
      {"fraction", mtime("1.5"), "expected `,` or `}`", "invalid type: floating point `1.5`, expected i128"},
      {"exponent", mtime("1e3"), "expected `,` or `}`", "invalid type: floating point `1000.0`, expected i128"},
      {"leading zero", mtime("05"), "invalid number", std::string(testing::unparsed)},
  });
}

// ---------------------------------------------------------------- projects and sequences

TEST(JsonProjectSequenceTest, SequenceDefaultsAndResolution) {
  const Obj s(testing::sequence_json);
  // Three of the eleven keys may be absent and give empty lists; the array of the first eight
  // values must read as the same sequence.
  const Sequence bare = read_ok<Sequence>(s.drop({"text_clips", "markers", "groups"}).str());
  EXPECT_TRUE(bare.text_clips.empty() && bare.markers.empty() && bare.groups.empty());
  EXPECT_EQ(read_ok<Sequence>(s.array(8)), bare);
  const Sequence thirty = read_ok<Sequence>(s.set("frame_rate", "30").str());
  EXPECT_EQ(thirty.frame_rate, 30.0);
  EXPECT_NE(write_json(thirty).value().find(R"("frame_rate":30.0,"resolution":[1920,1080],)"), std::string::npos);
  // from_json is a further entry point, used for undo snapshots, and must agree with the general
  // readers.
  EXPECT_EQ(Sequence::from_json(s.str()).value(), read_ok<Sequence>(s.str()));
  // The resolution is exactly two unsigned integers: one or three are refused, and so is 1920.0.
  // The empty list stands in for an absent `text_clips`, but not for null.
  check_cases<Sequence>({
      {"without audio_clips", s.drop({"audio_clips"}).str(), "missing field `audio_clips`"},
      {"resolution of one", s.set("resolution", "[1920]").str(), "invalid length 1, expected a tuple of size 2"},
      {"resolution of three", s.set("resolution", "[1920,1080,1]").str(), "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {"resolution float", s.set("resolution", "[1920.0,1080]").str(),
       "invalid type: floating point `1920.0`, expected u32"},
      {"resolution object", s.set("resolution", R"({"w":1})").str(), "invalid type: map, expected a tuple of size 2"},
      {"text_clips null", s.set("text_clips", "null").str(), "invalid type: null, expected a sequence"},
      {"seven elements", s.array(7), "invalid length 7, expected struct Sequence with 11 elements"},
  });
}

TEST(JsonProjectSequenceTest, ProjectPathPoolAndIndex) {
  const Obj p(testing::project_json);
  // The path is optional, so a project without it and one with null are equal.
  const Project no_path = read_ok<Project>(p.drop({"path"}).str());
  EXPECT_FALSE(no_path.path);
  EXPECT_EQ(read_ok<Project>(p.set("path", "null").str()), no_path);
  EXPECT_EQ(read_ok<Project>(p.str()).path, std::filesystem::path("/home/u/p"));
  // A pool key is kept as written, not compared with the item's id; of a
  // key given twice the later item stays (all three readers).
  const std::string item = testing::media_item_json;
  // Three entries under two keys: `other` holds an item whose id is m1, and `dup` comes twice with
  // different names. Repeated keys of a record are refused, but here the keys are data, so the
  // second `dup` replaces the first and two entries remain.
  const Project keyed =
      read_ok<Project>(p.set("media_pool", R"({"other":)" + item + R"(,"dup":)" + item + R"(,"dup":)" +
                                               Obj(item).set("name", R"("second")").str() + "}")
                           .str());
  ASSERT_EQ(keyed.media_pool.size(), 2u);
  EXPECT_EQ(keyed.media_pool.at("other").id, Id("m1"));
  EXPECT_EQ(keyed.media_pool.at("dup").name, "second");
  EXPECT_EQ(read_ok<Project>(p.set("active_sequence_index", "7").str()).active_sequence_index, 7u);
  // The fault deep inside is a marker with nothing but an id, three records down. Its message
  // comes up unchanged and does not say which sequence or marker it was.
  check_cases<Project>({
      {"without media_pool", p.drop({"media_pool"}).str(), "missing field `media_pool`"},
      {"pool array", p.set("media_pool", "[]").str(), "invalid type: sequence, expected a map"},
      {"pool null", p.set("media_pool", "null").str(), "invalid type: null, expected a map"},
      {"five elements", p.array(5), "invalid length 5, expected struct Project with 6 elements"},
      {"index -1", p.set("active_sequence_index", "-1").str(), "invalid value: integer `-1`, expected usize"},
      {"index 1.5", p.set("active_sequence_index", "1.5").str(), "invalid type: floating point `1.5`, expected usize"},
      {"path number", p.set("path", "3").str(), "invalid type: integer `3`, expected path string"},
      {"an error deep inside",
       p.set("sequences", "[" + Obj(testing::sequence_json).set("markers", R"([{"id":"k"}])").str() + "]").str(),
       "missing field `time`"},
  });
}

TEST(JsonProjectSequenceTest, EntryPointsAgreeAndReportPlaces) {
  const std::string text = testing::project_json;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const Project a = Project::from_json_str(text).value();
  EXPECT_EQ(Project::from_json_slice(bytes).value(), a);
  EXPECT_EQ(Project::from_json_value(nlohmann::json::parse(text)).value(), a);
  // A newline after the document is accepted; below, an `x` on the next line is not.
  EXPECT_EQ(Project::from_json_str(text + "\n").value(), a);

  const auto trailing = Project::from_json_str(text + "\nx");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().to_string(), "trailing characters at line 2 column 1");
  // Of the keys left out, `path` comes first but is optional, so `media_pool` is named. The
  // message ends without a place, because a parsed value no longer knows its lines and columns.
  const auto missing = Project::from_json_value(nlohmann::json::object({{"id", "p"}, {"name", "n"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `media_pool`");
  const auto dup =
      Project::from_json_slice(std::span(reinterpret_cast<const std::uint8_t*>(R"({"id":"a","id":"a"})"), 19));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(), "duplicate field `id` at line 1 column 14");
}

// A value built in code holds what nlohmann gives it: integers as signed,
// objects sorted, and nothing the text form lacks gets through.
TEST(JsonProjectSequenceTest, ParsedValuesBuiltInCode) {
  nlohmann::json seq = nlohmann::json::parse(testing::sequence_json);
  // nlohmann stores a number set from int64_t as signed, while its parser stores the same digits
  // as unsigned. Both must fill an unsigned field.
  seq["resolution"] = nlohmann::json::array({std::int64_t{1280}, std::int64_t{720}});
  seq["video_clips"][0]["track_index"] = std::int64_t{2};
  const Sequence s = read_json_value<Sequence>(seq).value();
  EXPECT_EQ(s.resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_EQ(s.video_clips[0].track_index, 2u);
  // With a signed source the sign has to be checked; converted blindly, -2 would become a huge
  // index.
  seq["video_clips"][0]["track_index"] = std::int64_t{-2};
  EXPECT_EQ(read_json_value<Sequence>(seq).error().message(), "invalid value: integer `-2`, expected usize");
  // A binary value has no JSON text, so it can come from code but not from a file. It is refused,
  // and the message calls it a sequence.
  seq["video_clips"][0]["track_index"] = nlohmann::json::binary({1, 2});
  EXPECT_EQ(read_json_value<Sequence>(seq).error().message(), "invalid type: sequence, expected usize");

  // Deep values convert without recursion.
  nlohmann::json deep = nullptr;
  // Each pass wraps the value in one more array. Moving it in both directions keeps a pass cheap;
  // copies would walk the whole depth each time.
  for (int i = 0; i < 100000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // This has to run before the last line, which moves `deep` away.
  const ve::json::Value v = to_json_value(deep);
  EXPECT_TRUE(v.is_array());
  // The outer array is taken as the array form of a project. Its first element should be the id
  // but is another array, so the error is about a string and arises at the second level, without a
  // descent into the rest.
  EXPECT_EQ(read_json_value<Project>(std::move(deep)).error().message(), "invalid type: sequence, expected a string");
}

}  // namespace
}  // namespace ve::core
