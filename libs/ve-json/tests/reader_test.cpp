// The syntax of the text path: what is refused, with which message and where;
// number classes; nesting.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sample_records.hpp"

namespace {

using ve::json::Value;

// Folds success and failure into one string, so a table row can pin the message and the position
// together.
std::string parse_outcome(std::string_view text) {
  auto v = ve::json::parse(text);
  return v ? "ok" : v.error().to_string();
}

TEST(JsonReaderTest, RefusedSyntaxWithMessageAndPlace) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // Columns count bytes from 1, and column 0 means nothing has been read on that line yet, as
  // after a newline. At the end of input the place is the last byte read. Malformed UTF-8 is
  // reported at the closing quote: ED A0 80 takes columns 2 to 4 and the error names 5. Numbers
  // too large are refused, but 1e-400 sinks to zero and 0e999999999999 is zero whatever its
  // exponent, so both pass.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"// note\n1", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n  1,\n]", "trailing comma at line 3 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]\n\r\t ", "ok"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"1e-400", "ok"},
      {"0e999999999999", "ok"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u00)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud83d\ude00")", "ok"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.text), c.outcome) << c.text;
}

TEST(JsonReaderTest, SkippedValuesFollowTheSameSyntax) {
  // An unknown key's value is scanned without being built; it must still be
  // well-formed and is reported in the scanner's words.
  struct Case {
    std::string value;
    std::string outcome;
  };
  // The value starts after the seven bytes of {"zz": and a space, so a fault at its fourth byte is
  // reported at column 11. The words differ from parse() in places: "[1,]" is "expected value"
  // here and "trailing comma" there. Range is not checked, so 1e999 passes.
  const std::vector<Case> cases = {
      {R"({"deep": [1, {"a": [true, false, null, -0.5e+3, "\u00e9"]}]})", "ok"},
      {"[1,]", "expected value at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 11"},
      {R"({"a" 1})", "expected `:` at line 1 column 13"},
      {"{1:1}", "key must be a string at line 1 column 9"},
      {"1.", "invalid number at line 1 column 10"},
      {"01", "invalid number at line 1 column 9"},
      {"1e999", "ok"},
      {R"("\q")", "invalid escape at line 1 column 10"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 14"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 10"},
      {"[[", "expected value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // Text follows the value, so "1." meets a comma instead of the end of input. The required keys
    // come last, and an "ok" therefore also shows that reading went on at the right place after
    // the skip.
    const std::string text = R"({"zz": )" + c.value + R"(, "clip_id": "c1", "clip_type": "video"})";
    auto r = ve::json::from_str<sample::DeleteClipParams>(text);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.outcome) << text;
  }
}

TEST(JsonReaderTest, NumbersAreClassifiedByTheirText) {
  struct Case {
    std::string text;
    Value::Kind kind;
    double as_double;
  };
  // Whole numbers without a minus are u64 up to 2^64 - 1, negative ones are i64 down to -2^63, and
  // anything beyond falls back to f64. A fraction or an exponent makes it f64 even when the value
  // is whole, and so does "-0", since an integer has no negative zero.
  const std::vector<Case> cases = {
      {"0", Value::Kind::u64, 0},
      {"18446744073709551615", Value::Kind::u64, 18446744073709551615.0},
      {"18446744073709551616", Value::Kind::f64, 18446744073709551616.0},
      {"-1", Value::Kind::i64, -1},
      {"-9223372036854775808", Value::Kind::i64, -9223372036854775808.0},
      {"-9223372036854775809", Value::Kind::f64, -9223372036854775809.0},
      {"-0", Value::Kind::f64, -0.0},
      {"1.0", Value::Kind::f64, 1},
      {"1e2", Value::Kind::f64, 100},
      {"1E+2", Value::Kind::f64, 100},
      {"25e-1", Value::Kind::f64, 2.5},
      {"1e-400", Value::Kind::f64, 0},
      {"-1e-400", Value::Kind::f64, -0.0},
      {"4.9406564584124654e-324", Value::Kind::f64, 4.9406564584124654e-324},
      {"1.7976931348623157e308", Value::Kind::f64, 1.7976931348623157e308},
      {"123456789012345678901234567890", Value::Kind::f64, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ve::json::parse(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(v->to_f64(), c.as_double);
    // == holds between 0.0 and -0.0, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(v->to_f64()), std::signbit(c.as_double));
  }
  // As doubles, 2^64 - 1 and 2^64 are the same number, so the table cannot show that the last
  // digit was kept; the integers are compared directly here.
  EXPECT_EQ(ve::json::parse("18446744073709551615")->as_u64(), 18446744073709551615ull);
  EXPECT_EQ(ve::json::parse("-9223372036854775808")->as_i64(), INT64_MIN);
}

// Puts `inner` between `depth` opening and `depth` closing brackets; left empty, it gives `depth`
// arrays with the innermost one empty.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonReaderTest, BuiltValuesNestAtMost127Levels) {
  EXPECT_EQ(parse_outcome(nested(127)), "ok");
  // The 128th bracket is the one refused, so the column equals the level.
  EXPECT_EQ(parse_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
  // The object is one level and the arrays are 126 more, which makes exactly 127.
  EXPECT_EQ(parse_outcome("{\"a\":" + nested(126) + "}"), "ok");
  // Levels are given back when a container closes.
  EXPECT_EQ(parse_outcome("[" + nested(126) + "," + nested(126) + "]"), "ok");
  // Typed reads count the same way: the record is the first level.
  struct Holder {
    Value v;
    static constexpr auto json_describe() {
      return ve::json::record<Holder>("Holder", ve::json::field("v", &Holder::v));
    }
  };
  EXPECT_TRUE(ve::json::from_str<Holder>("{\"v\":" + nested(126) + "}"));
  // The record takes level 1, so the 127th bracket would be level 128. It stands after the five
  // bytes of {"v": and that gives column 5 + 127 = 132.
  auto deep = ve::json::from_str<Holder>("{\"v\":" + nested(127) + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 132");
}

TEST(JsonReaderTest, HugeDepthFailsWithoutCrashing) {
  // The error comes at the same place as with 128 brackets, so the rest of the input adds no depth
  // to the call stack. Typed reads must fail as cleanly, whatever they expected at the top.
  EXPECT_EQ(parse_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(ve::json::from_str<sample::SelectClipsParams>(std::string(100000, '[')));
  EXPECT_FALSE(ve::json::from_str<sample::TextMask>(std::string(100000, '[')));
}

// The depth limit applies to values that are built, not to ones that are skipped. At a million
// levels, a scanner that called itself for each level would run out of stack.
TEST(JsonReaderTest, UnknownKeyOfAnyDepthIsSkipped) {
  const std::string text =
      R"({"zz": )" + nested(1000000, "{\"a\":[{}]}") + R"(, "clip_id": "c1", "clip_type": "video"})";
  auto r = ve::json::from_str<sample::DeleteClipParams>(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->clip_id, "c1");
  // Unclosed, it ends where the input does.
  const std::string open = R"({"zz": )" + std::string(1000000, '[');
  auto e = ve::json::from_str<sample::DeleteClipParams>(open);
  ASSERT_FALSE(e);
  // Seven bytes come before the brackets, so the last byte read is at 7 + 1000000. The message
  // names a list because the innermost open container is one.
  EXPECT_EQ(e.error().to_string(), "EOF while parsing a list at line 1 column 1000007");
}

// Shows the order of calls for reading an object by hand: enter and eat at the opening brace, then
// next_key, key, colon and one read or skip per member, and eat and leave at the closing brace.
TEST(JsonReaderTest, PullInterfaceTakesOneValueAtATime) {
  ve::json::Reader r(" {\"a\" : [1, \"x\"], \"b\": {}} ");
  // Peeking passes the leading space but does not take the brace; eat() does that.
  ASSERT_EQ(r.peek_ws(), '{');
  ASSERT_TRUE(r.enter());
  r.eat();
  bool first = true;
  auto more = r.next_key(first);
  // Two answers in one: the outer tells whether the syntax held, the inner whether there is
  // another key. After the last member the outer is still true and the inner false.
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(r.key().value(), "a");
  ASSERT_TRUE(r.colon());
  auto a = ve::json::read<std::pair<int, std::string>>(r);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->second, "x");
  // The last byte read is the bracket that closes the pair, at column 16 with the leading space
  // counted.
  EXPECT_EQ(r.position(), (ve::json::Position{1, 16}));
  more = r.next_key(first);
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(r.key().value(), "b");
  ASSERT_TRUE(r.colon());
  // A member's value has to be consumed before the next key is asked for, even when it is not
  // wanted.
  ASSERT_TRUE(r.skip());
  more = r.next_key(first);
  ASSERT_TRUE(more && !*more);
  r.eat();
  r.leave();
  // A trailing space is left in the text and does not count as further input.
  EXPECT_TRUE(r.end());
}

TEST(JsonReaderTest, BytesInputReadsLikeText) {
  // The array has no terminating zero, so the reader has to go by its length. C3 A9 is one letter
  // in two bytes and comes out unchanged.
  const std::uint8_t bytes[] = {'[', '"', 0xC3, 0xA9, '"', ']'};
  auto v = ve::json::from_bytes<std::vector<std::string>>(bytes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at(0), "\xC3\xA9");
}

}  // namespace
