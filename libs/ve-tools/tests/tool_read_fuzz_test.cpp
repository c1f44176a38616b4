// Stored tool calls and results from untrusted chat-history files: deep
// nesting and mutated documents must end in a value or an error, never in a
// crash, on both reading paths.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tool_read_samples.hpp"
#include "ve/json/codec.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ToolReadFuzz, DeeplyNestedUnknownValueInParams) {
  const std::string deep = nested_arrays(100000);
  const std::string unclosed(100000, '[');
  const std::string params = R"({"clip_id":"c","extra":)" + deep + R"(,"clip_type":"video"})";
  // Either key order: the unknown value counts toward the nesting limit,
  // whether it is skipped (name first) or buffered (params first).
  for (const std::string& doc :
       {R"({"name":"DeleteClip","params":)" + params + "}", R"({"params":)" + params + R"(,"name":"DeleteClip"})"}) {
    auto read = json::from_str<Tool>(doc);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().to_string().starts_with("recursion limit exceeded at line 1 column "))
        << read.error().to_string();
  }
  auto shallow = json::from_str<Tool>(R"({"name":"DeleteClip","params":{"clip_id":"c","extra":)" + nested_arrays(100) +
                                      R"(,"clip_type":"video"}})");
  ASSERT_TRUE(shallow) << shallow.error().to_string();
  EXPECT_EQ(std::get<DeleteClipParams>(*shallow).clip_id.value, "c");
  EXPECT_FALSE(json::from_str<ToolResult>(R"({"type":"Count","data":{"x":)" + deep + R"(}})"));
  // Never closed: an error in either order.
  EXPECT_FALSE(json::from_str<Tool>(R"({"name":"DeleteClip","params":{"x":)" + unclosed));
  EXPECT_FALSE(json::from_str<Tool>(R"({"params":{"x":)" + unclosed));
  EXPECT_FALSE(json::from_str<ToolResult>(R"({"type":"Count","data":{"x":)" + unclosed));
  EXPECT_FALSE(json::from_str<ToolResult>(R"({"data":{"x":)" + deep + R"(},"type":"Count"})"));
  // Deep nesting where a record is expected.
  EXPECT_FALSE(json::from_str<Tool>(R"({"name":"SelectClips","params":)" + deep + "}"));
  EXPECT_FALSE(json::from_str<Tool>(R"({"name":"AddEffect","params":["c","video","blur",)" + deep + "]}"));
}

// Documents of every variant, written by the writers.
std::vector<std::string> seeds() {
  std::vector<std::string> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using A = std::variant_alternative_t<I, ToolVariant>;
          Tool t;
          if constexpr (UnitTool<A>)
            t.as_variant().template emplace<I>();
          else
            t.as_variant().template emplace<I>(testing::sample<A>(true));
          out.push_back(*json::to_string(t));
          if constexpr (!UnitTool<A>) {
            const std::string params = *json::to_string(std::get<I>(t.as_variant()));
            out.push_back(fmt::format(R"({{"params":{},"name":"{}"}})", params, Tool::names[I]));
          }
        }(),
        ...);
  }
  (std::make_index_sequence<Tool::variant_count>{});
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (out.push_back(*json::to_string(
         ToolResult(std::in_place_index<I>, testing::sample<std::variant_alternative_t<I, ToolResultVariant>>(true)))),
     ...);
  }
  (std::make_index_sequence<ToolResult::variant_count>{});
  return out;
}

std::string mutate(std::string s, std::mt19937_64& rng) {
  static constexpr char alphabet[] = "{}[]\",:0123456789-.eE nultrfasx\\";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
      case 1: s.erase(at, 1 + rng() % 8); break;
      case 2: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      case 3: s.resize(at); break;
      default: {  // repeat a slice, which duplicates keys and elements
        const std::size_t len = 1 + rng() % 24;
        s.insert(at, s.substr(at, len));
      }
    }
  }
  return s;
}

// A document that reads is read the same way after writing it again, and its
// buffered form agrees with the text form whenever both read.
template <class T>
void check(const std::string& text) {
  auto from_text = json::from_str<T>(text);
  auto value = json::parse(text);
  if (value) {
    auto from_value = [&] {
      if constexpr (std::is_same_v<T, Tool>)
        return Tool::deserialize_from_content(*value);
      else
        return ToolResult::deserialize_from_content(*value);
    }();
    if (from_text && from_value) EXPECT_EQ(*from_text, *from_value) << text;
  }
  if (!from_text) {
    EXPECT_FALSE(from_text.error().to_string().empty());
    return;
  }
  auto again = json::from_str<T>(*json::to_string(*from_text));
  ASSERT_TRUE(again) << text;
  EXPECT_EQ(*again, *from_text) << text;
}

TEST(ToolReadFuzz, MutatedCallsAndResults) {
  const auto docs = seeds();
  SCOPED_TRACE(ve::testing::fuzz::describe(12));
  std::mt19937_64 rng(ve::testing::fuzz::seed(12));
  for (ve::testing::fuzz::Rounds round_rounds(40); round_rounds.next();) {
    [[maybe_unused]] const int round = static_cast<int>(round_rounds.done() - 1);
    for (const auto& doc : docs) {
      const std::string text = mutate(doc, rng);
      if (doc.starts_with(R"({"type")"))
        check<ToolResult>(text);
      else
        check<Tool>(text);
    }
  }
}

}  // namespace
}  // namespace ve::tools
