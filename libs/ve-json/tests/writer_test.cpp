// The compact and pretty writers: layout, escapes, every field written, the one
// failure.

#include <gtest/gtest.h>

#include "sample_records.hpp"

namespace {

using namespace sample;

TEST(JsonWriterTest, CompactWritesEveryFieldInDeclarationOrder) {
  // `comment` is an empty optional and is still written, as null; leaving absent members out has
  // to be asked for, as the SkipIfNone test below shows.
  Marker m{"m1", 2.5, "intro", MarkerColor::cyan, std::nullopt};
  EXPECT_EQ(ve::json::to_string(m).value(), R"({"id":"m1","time":2.5,"name":"intro","color":"cyan","comment":null})");
  // Defaults are written too, nothing is dropped for being empty. `feather` keeps its fraction,
  // 0.0, so it still reads as a floating-point number.
  TextMask t;
  EXPECT_EQ(ve::json::to_string(t).value(),
            R"({"polygons":[],"inverted":false,"feather":0.0,"object_class":"","auto_track":false})");
  // A variant case with a payload becomes an object with one member, while Blur in the next test
  // has none and becomes a bare string. Number and Text parameters are written as their plain
  // values.
  Effect e{"e1", Custom{"glitch"}, true, {{"amount", Number{0.5}}, {"label", Text{"x"}}}};
  EXPECT_EQ(ve::json::to_string(e).value(),
            R"({"id":"e1","effect_type":{"custom":"glitch"},"enabled":true,"params":{"amount":0.5,"label":"x"}})");
}

TEST(JsonWriterTest, PrettyPutsEachMemberOnItsOwnLine) {
  Effect e{"e1", Blur{}, false, {}};
  EXPECT_EQ(ve::json::to_string_pretty(e, "  ").value(),
            "{\n"
            "  \"id\": \"e1\",\n"
            "  \"effect_type\": \"blur\",\n"
            "  \"enabled\": false,\n"
            "  \"params\": {}\n"
            "}");
  // A pair is laid out like an array, one element per line. The integer 0 is stored as a double
  // and comes out as 0.0, and 0.8f is written with the shortest digits for a float, not as
  // 0.800000011920929.
  FrameParams f{1920, 0.8f, {{0, 1.5}}};
  EXPECT_EQ(ve::json::to_string_pretty(f, "    ").value(),
            "{\n"
            "    \"width\": 1920,\n"
            "    \"volume\": 0.8,\n"
            "    \"keep\": [\n"
            "        [\n"
            "            0.0,\n"
            "            1.5\n"
            "        ]\n"
            "    ]\n"
            "}");
  // Empty containers stay closed on one line, and a bare scalar gets no line breaks at all.
  SelectClipsParams empty;
  EXPECT_EQ(ve::json::to_string_pretty(empty, "\t").value(), "{\n\t\"clip_ids\": []\n}");
  EXPECT_EQ(ve::json::to_string_pretty(std::vector<int>{}, "  ").value(), "[]");
  EXPECT_EQ(ve::json::to_string_pretty(7, "  ").value(), "7");
}

TEST(JsonWriterTest, PrettyPairInsideAnEnclosingWriter) {
  std::string out;
  ve::json::Writer w(out, "  ");
  w.begin_object();
  w.key("resolution");
  // The pair has to pick up the depth of the open object: its elements sit at four spaces, its
  // closing bracket at two, and the comma before "name" follows the bracket.
  ve::json::write(w, std::pair<std::uint32_t, std::uint32_t>{1920, 1080});
  w.key("name");
  w.string("x");
  w.end_object();
  w.finish();
  EXPECT_EQ(out, "{\n  \"resolution\": [\n    1920,\n    1080\n  ],\n  \"name\": \"x\"\n}");
}

TEST(JsonWriterTest, StringEscapes) {
  // The inputs with control characters give their length, since a C string would end at the
  // embedded zero byte: "nul\0x" is five bytes. The slash, 0x7f and multi-byte characters pass
  // through unescaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"line\nfeed\ttab\"quote\\back", R"("line\nfeed\ttab\"quote\\back")"},
      {std::string("\x01\x1f\b\f\r", 5), R"("\u0001\u001f\b\f\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"a/b \x7f \xC3\xA9 \xF0\x9F\x98\x80", "\"a/b \x7f \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ve::json::to_string(in).value(), out);
    EXPECT_EQ(ve::json::from_str<std::string>(out).value(), in);
  }
}

TEST(JsonWriterTest, NonFiniteNumbersAreNull) {
  // JSON has no text for NaN or infinity, so both become null; the finite 1 beside them is still
  // written as 1.0.
  FrameParams f{1, std::numeric_limits<float>::quiet_NaN(), {{std::numeric_limits<double>::infinity(), 1}}};
  EXPECT_EQ(ve::json::to_string(f).value(), R"({"width":1,"volume":null,"keep":[[null,1.0]]})");
}

TEST(JsonWriterTest, PathThatIsNotUtf8FailsTheWholeWrite) {
  MediaItem m;
  m.path = std::filesystem::path(std::string("/media/\xFF.mov"));
  auto r = ve::json::to_string(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "path contains invalid UTF-8 characters");
  // The same item with a good path is written, so the failure came from the path alone.
  m.path = "/media/ok.mov";
  EXPECT_TRUE(ve::json::to_string(m));
}

TEST(JsonWriterTest, TextThatIsNotUtf8FailsTheWholeWrite) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const std::string long_prefix(5000, 'a');  // the bad byte lies past the first chunk
  // The emoji after 4095 letters takes bytes 4095 to 4098 and so straddles offset 4096; a check
  // that forgot its state between chunks would reject it.
  const Case cases[] = {
      {"plain", "tïtle 😀 \"quoted\"", true},
      {"a sequence across a chunk boundary", std::string(4095, 'a') + "😀", true},
      {"a lone continuation byte", "bad\x80name", false},
      {"a cut-off sequence at the end", "caf\xC3", false},
      {"an overlong slash", "a\xC0\xAFb", false},
      {"a surrogate", "x\xED\xA0\x80", false},
      {"Latin-1 from a file name", "Caf\xE9.mov", false},
      {"deep in a long text", long_prefix + "\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Marker m{"m1", 1.0, c.text, MarkerColor::cyan, std::nullopt};
    auto compact = ve::json::to_string(m);
    auto pretty = ve::json::to_string_pretty(m);
    ASSERT_EQ(compact.has_value(), c.valid);
    ASSERT_EQ(pretty.has_value(), c.valid);
    if (c.valid) {
      // What is written reads back.
      auto back = ve::json::from_str<Marker>(*compact);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(back->name, c.text);
      continue;
    }
    EXPECT_TRUE(compact.error().to_string().starts_with("text is not valid UTF-8: \"")) << compact.error().to_string();
  }
  Marker latin{"m1", 1.0, "Caf\xE9.mov", MarkerColor::cyan, std::nullopt};
  // The message shows the offending byte as \x{e9} instead of copying it, so the error text is
  // itself valid.
  EXPECT_EQ(ve::json::to_string(latin).error().to_string(), "text is not valid UTF-8: \"Caf\\x{e9}.mov\"");
  // Keys are texts too.
  std::string out;
  ve::json::Writer w(out);
  w.begin_object();
  w.key("k\xFF");
  w.null();
  w.end_object();
  EXPECT_TRUE(w.failed());
}

TEST(JsonWriterTest, SkipIfNoneLeavesAbsentMembersOut) {
  ToolResponse r{true, std::nullopt, std::nullopt};
  EXPECT_EQ(ve::json::to_string(r).value(), R"({"success":true})");
  r.result = Split{"a", "b"};
  r.error = "boom";
  const std::string text = ve::json::to_string(r).value();
  EXPECT_EQ(text, R"({"success":true,"result":{"Split":{"left_clip_id":"a","right_clip_id":"b"}},"error":"boom"})");
  EXPECT_EQ(ve::json::from_str<ToolResponse>(text).value(), r);
  // Members that are absent read back as empty optionals, which closes the round trip.
  EXPECT_EQ(ve::json::from_str<ToolResponse>(R"({"success":false})").value(), (ToolResponse{false, {}, {}}));
}

TEST(JsonWriterTest, ValuesWriteBackTheirOwnText) {
  // The text has to survive unchanged: the repeated key "b", the members' order, and the extremes
  // of the unsigned and signed 64-bit ranges, which a double could not hold exactly.
  const std::string text =
      R"({"b":[1,-2,2.5,1e+16,true,false,null,"x\n"],"a":{},"b":[[]],"n":18446744073709551615,"m":-9223372036854775808})";
  auto v = ve::json::parse(text).value();
  EXPECT_EQ(ve::json::to_string(v).value(), text);
  EXPECT_EQ(ve::json::parse(ve::json::to_string_pretty(v, " ").value()).value(), v);
}

}  // namespace
