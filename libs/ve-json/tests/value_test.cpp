// The buffered value: what it keeps of the text, and that no depth of nesting
// breaks copying, comparing, writing or destroying it.

#include <gtest/gtest.h>

#include "ve/json/json.hpp"

namespace {

using ve::json::Value;

TEST(JsonValueTest, KeepsDocumentOrderAndRepeatedKeys) {
  auto v = ve::json::parse(R"({"b":1,"a":-2,"b":[2.5,"x",null,true]})").value();
  ASSERT_TRUE(v.is_object());
  const auto& o = v.as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_TRUE(o[0].value.is_u64());
  EXPECT_EQ(o[1].key, "a");
  EXPECT_TRUE(o[1].value.is_i64());
  EXPECT_EQ(o[2].key, "b");
  // Of two members with the same key, find gives the first.
  EXPECT_EQ(v.find("b"), &o[0].value);
  EXPECT_EQ(v.find("c"), nullptr);

  // Sorting also merges repeated keys and keeps the last value, so b ends as the list and its
  // earlier 1 is gone. find looks at it the other way round, so a lookup of b gives another answer
  // after this call.
  v.sort_keys();
  EXPECT_EQ(ve::json::to_string(v).value(), R"({"a":-2,"b":[2.5,"x",null,true]})");
}

TEST(JsonValueTest, SortKeysIsByBytes) {
  auto v = ve::json::parse(R"({"b":{"z":1,"Z":2,"\u00e9":3,"a":{"y":0,"x":0}},"B":0})").value();
  v.sort_keys();
  EXPECT_EQ(ve::json::to_string(v).value(), "{\"B\":0,\"b\":{\"Z\":2,\"a\":{\"x\":0,\"y\":0},\"z\":1,\"\xC3\xA9\":3}}");
}

TEST(JsonValueTest, EqualityTellsNumberClassesApart) {
  EXPECT_EQ(ve::json::parse("[1,{\"a\":null}]").value(), ve::json::parse("[ 1 , { \"a\" : null } ]").value());
  // One is an integer and the other a floating-point number; equal size does not make them equal
  // values.
  EXPECT_NE(ve::json::parse("1").value(), ve::json::parse("1.0").value());
  EXPECT_NE(ve::json::parse("[1]").value(), ve::json::parse("[1,2]").value());
  EXPECT_NE(ve::json::parse(R"({"a":1})").value(), ve::json::parse(R"({"b":1})").value());
}

// Wraps the value in a new array with a counter behind it: a depth of 2 gives [[[],0],1]. Moving
// the inner value keeps the cost per level constant, where copying would grow with the depth.
Value deep_array(std::size_t depth) {
  Value v = Value::make_array();
  for (std::size_t i = 0; i < depth; ++i) {
    Value::Array a;
    a.push_back(std::move(v));
    a.push_back(Value::make_u64(i));
    v = Value(std::move(a));
  }
  return v;
}

TEST(JsonValueTest, NoDepthExhaustsTheStack) {
  // Deep enough that one stack frame per level would be expected to overflow the stack. The
  // destructors at the end of the test are part of what is checked.
  constexpr std::size_t depth = 1000000;
  Value v = deep_array(depth);
  Value copy = v;
  EXPECT_EQ(copy, v);
  // Changes the outermost counter of the copy only; the comparison then fails if the two shared
  // storage.
  copy.as_array()[1] = Value::make_u64(7);
  EXPECT_NE(copy, v);

  std::string text = ve::json::to_string(v).value();
  // The innermost [] gives 2 bytes, and each level adds two brackets, a comma and its digits. For
  // a depth of 2 that is 4 + 2 + 2 + 2 = 10, the length of [[[],0],1].
  EXPECT_EQ(
      text.size(), depth * 2 + 2 + [] {
        std::size_t digits = 0;
        for (std::size_t i = 0; i < depth; ++i) digits += std::to_string(i).size() + 1;
        return digits;
      }());
  // Far too deep to be read back as a built value, but scanned fine.
  EXPECT_EQ(ve::json::parse(text).error().message(), "recursion limit exceeded");
  ve::json::Reader r(text);
  EXPECT_TRUE(r.skip());

  Value obj;
  for (std::size_t i = 0; i < depth; ++i) {
    Value::Object o;
    o.push_back({"k", std::move(obj)});
    obj = Value(std::move(o));
  }
  Value obj_copy = obj;
  EXPECT_EQ(obj_copy, obj);
  obj_copy.sort_keys();
}

TEST(JsonValueTest, AssigningAChildToItsParent) {
  auto v = ve::json::parse(R"([[1,[2]],3])").value();
  // The source lives inside the target, so the child has to be taken out before the old array is
  // destroyed. The copy from a child below has the same hazard.
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(ve::json::to_string(v).value(), "[1,[2]]");
  Value w = v;
  w = w.as_array()[1];
  EXPECT_EQ(ve::json::to_string(w).value(), "[2]");
}

TEST(JsonValueTest, ReadsIntoRecordsOnlyThroughItsOwnKinds) {
  auto v = ve::json::parse(R"({"a":[1,-1,1.5]})").value();
  auto m = ve::json::from_value<std::map<std::string, std::vector<double>>>(v);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("a"), (std::vector<double>{1, -1, 1.5}));
  // The same numbers all fit a double, but -1 does not fit an unsigned element, and the error
  // comes without a place.
  auto bad = ve::json::from_value<std::map<std::string, std::vector<std::uint64_t>>>(v);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid value: integer `-1`, expected usize");
}

TEST(JsonValueTest, ReaderPlaceFillsInBufferedErrors) {
  // A caller that buffered a value gives its errors the place it reached.
  ve::json::Reader r("{\"params\": [\"x\"]\n, \"name\": 1}");
  ASSERT_TRUE(r.enter());
  r.eat();
  bool first = true;
  ASSERT_TRUE(r.next_key(first).value());
  ASSERT_EQ(r.key().value(), "params");
  ASSERT_TRUE(r.colon());
  auto params = r.value().value();
  auto e = ve::json::from_value<std::vector<std::uint64_t>>(params);
  ASSERT_FALSE(e);
  // The reader stands just behind the buffered array, whose closing bracket is at column 16, so
  // that is the place given and not that of the "x" inside it.
  EXPECT_EQ(r.fix_position(e.error()).to_string(), "invalid type: string \"x\", expected usize at line 1 column 16");
}

}  // namespace
