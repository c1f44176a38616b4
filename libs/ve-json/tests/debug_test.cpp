// The debug text of records, variants and values, and its use from log lines.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "sample_records.hpp"

namespace {

using namespace sample;
using ve::json::debug_string;

TEST(JsonDebugTest, RecordsVariantsAndContainers) {
  ToolResponse failed{false, std::nullopt, std::string("Video clip not found")};
  // debug() makes an argument for fmt::format, the way a log line uses it, while debug_string()
  // returns the text at once; both share one notation, in which an empty optional is None and a
  // filled one is Some(...).
  EXPECT_EQ(fmt::format("result={}, error={}", ve::json::debug(failed.result), ve::json::debug(failed.error)),
            "result=None, error=Some(\"Video clip not found\")");

  std::optional<ToolResult> ok = Ok{};
  EXPECT_EQ(debug_string(ok), "Some(Ok)");

  // This alternative holds a record with a name of its own, so both names appear,
  // TimelineInfo(TimelineInfoResult { ... }). Split further down has its fields directly under the
  // variant's name.
  ToolResult info = TimelineInfoResult{2.0, false, {1920, 1080}};
  EXPECT_EQ(debug_string(info),
            "TimelineInfo(TimelineInfoResult { duration: 2.0, is_playing: false, resolution: (1920, 1080) })");

  ToolResponse split{true, ToolResult{Split{"a", "b"}}, std::nullopt};
  EXPECT_EQ(
      debug_string(split),
      "ToolResponse { success: true, result: Some(Split { left_clip_id: \"a\", right_clip_id: \"b\" }), error: None }");

  EXPECT_EQ(debug_string(SelectClipsParams{}), "SelectClipsParams { clip_ids: [] }");
  EXPECT_EQ(debug_string(EffectType{Custom{"glow"}}), "Custom(\"glow\")");
  EXPECT_EQ(debug_string(EffectType{Sharpen{}}), "Sharpen");
  EXPECT_EQ(debug_string(std::map<std::string, EffectParamValue>{{"a", Integer{3}}, {"b", Boolean{true}}}),
            "{\"a\": Integer(3), \"b\": Boolean(true)}");
  EXPECT_EQ(debug_string(std::vector<std::optional<std::uint64_t>>{1, std::nullopt}), "[Some(1), None]");
  EXPECT_EQ(debug_string(std::tuple<int, std::string, bool>{-1, "x", false}), "(-1, \"x\", false)");
  EXPECT_EQ(debug_string(std::filesystem::path("/a/b c")), "\"/a/b c\"");
}

TEST(JsonDebugTest, DoublesKeepADecimalAndSwitchToExponents) {
  // Positional notation covers 1e-4 up to just below 1e16: 1e15 is written out with its zeros,
  // 1e16 turns into an exponent. The exponent has no plus sign and non-finite values have names,
  // unlike the JSON text, which has 1e+16 and null.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1e20, "1e20"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {2.5e-5, "2.5e-5"},
      {-1.5e300, "-1.5e300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(debug_string(v), text);
  // A float is shortened at its own width; widened to double first, 0.1f would show as
  // 0.10000000149011612.
  EXPECT_EQ(debug_string(0.1f), "0.1");
  EXPECT_EQ(debug_string(1e16f), "1e16");
  EXPECT_EQ(debug_string(std::optional<float>(1.0f)), "Some(1.0)");
}

TEST(JsonDebugTest, TextIsQuotedWithEscapes) {
  EXPECT_EQ(debug_string(std::string("say \"hi\"\nback\\slash\ttab\r")), R"("say \"hi\"\nback\\slash\ttab\r")");
  EXPECT_EQ(debug_string(std::string("\x01\x1f\x7f", 3)), R"("\u{1}\u{1f}\u{7f}")");
  // C3 A9 is a printable letter and stays as it is, while C2 85 decodes to the control character
  // U+0085 and is escaped by its code point.
  EXPECT_EQ(debug_string(std::string("\xC3\xA9\xC2\x85", 4)), "\"\xC3\xA9\\u{85}\"");
  // FF cannot occur in UTF-8, so there is no code point to show and the raw byte is given as
  // \x{ff}.
  EXPECT_EQ(debug_string(std::string("\xFF")), R"("\x{ff}")");
}

// The counter is reached through a pointer so that debug() can raise it on a const object.
struct Counted {
  int* formatted;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and reopened after.
template <>
struct ve::json::Codec<Counted> {
  using value_type = Counted;
  static Status read(Reader&, Counted&) { return {}; }
  static Status read(const Value&, Counted&, ValueFlavor) { return {}; }
  static void write(Writer& w, const Counted&) { w.null(); }
  static void debug(std::string& out, const Counted& c) {
    ++*c.formatted;
    out += "Counted";
  }
};

namespace {

TEST(JsonDebugTest, TextIsBuiltOnlyWhenTheLineIsFormatted) {
  int formatted = 0;
  Counted c{&formatted};
  const auto arg = ve::json::debug(c);
  EXPECT_EQ(formatted, 0);
  // Seven letters padded to nine give two leading spaces. The count of 1 afterwards shows that
  // padding does not build the text a second time.
  EXPECT_EQ(fmt::format("value={:>9}", arg), "value=  Counted");
  EXPECT_EQ(formatted, 1);
}

}  // namespace
