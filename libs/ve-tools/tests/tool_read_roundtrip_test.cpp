// Every parameter record written by its writer and read back in the three
// forms of a stored call, with every field set and with only the required
// ones.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tool_read_samples.hpp"
#include "tool_test_support.hpp"
#include "ve/json/codec.hpp"
#include "ve/tools/tool.hpp"

namespace ve::tools {
namespace {

// The record's object as an array of its member values, in order.
std::string as_array(const std::string& object_text) {
  auto v = json::parse(object_text);
  EXPECT_TRUE(v) << object_text;
  // Keys are dropped and position alone carries the meaning, so
  // {"clip_id":"c","clip_type":"video"} becomes ["c","video"]. The member order must therefore be
  // the order in which the record's reader takes array elements.
  return testing::compact([&](json::Writer& w) {
    w.begin_array();
    for (const auto& m : v->as_object()) w.value(m.value);
    w.end_array();
  });
}

// Tool::names and ToolVariant must share one order, since the same index picks both the type and
// the stored name.
template <std::size_t I>
void round_trip_variant(bool full) {
  using A = std::variant_alternative_t<I, ToolVariant>;
  const std::string_view name = Tool::names[I];
  Tool tool;
  std::string params;
  if constexpr (UnitTool<A>) {
    tool.as_variant().template emplace<I>();
    // A unit tool has no record to write, so null takes the place of params in the hand-built
    // texts.
    params = "null";
  } else {
    tool.as_variant().template emplace<I>(testing::sample<A>(full));
    params = *json::to_string(std::get<I>(tool.as_variant()));
  }
  const std::string written = *json::to_string(tool);
  // The writer's own output, then params first, then the array form, then a spaced document with
  // an unknown key and the name given as a single-key map holding null. as_array needs an object,
  // so a unit's null is passed as it is.
  const std::string texts[] = {
      written,
      fmt::format(R"({{"params":{},"name":"{}"}})", params, name),
      fmt::format(R"(["{}",{}])", name, UnitTool<A> ? params : as_array(params)),
      fmt::format(R"( {{ "x" : [1,{{}}] , "name" : {{ "{}" : null }} , "params" : {} }} )", name, params),
  };
  for (const auto& text : texts) {
    auto back = json::from_str<Tool>(text);
    // A failed ASSERT returns from this function alone, so the fold in the test still goes on to
    // the next variant.
    ASSERT_TRUE(back) << name << " " << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, tool) << name << " " << text;
    // The same document once buffered whole.
    auto value = json::parse(text);
    ASSERT_TRUE(value);
    auto from_value = Tool::deserialize_from_content(*value);
    ASSERT_TRUE(from_value) << name << " " << text << ": " << from_value.error().to_string();
    EXPECT_EQ(*from_value, tool) << name << " " << text;
  }
}

TEST(ToolReadRoundTrip, EveryVariantInEveryForm) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "every field set" : "required fields only");
    [&]<std::size_t... I>(std::index_sequence<I...>) { (round_trip_variant<I>(full), ...); }
    (std::make_index_sequence<Tool::variant_count>{});
  }
}

TEST(ToolReadRoundTrip, ToolCallListsKeepTheirOrder) {
  std::vector<ToolCall> calls;
  calls.push_back({"call-1", Tool(testing::sample<SplitClipParams>(true))});
  calls.push_back({"", Tool(unit::Play{})});
  calls.push_back({"call-3", Tool(testing::sample<ExportVideoParams>(false))});
  const std::string text = *json::to_string(calls);
  json::Reader r(text);
  // The outer result tells an error from success and the inner one tells null from a list, hence
  // two checks before the double dereference.
  auto back = ToolCall::deserialize_from_json(r);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, calls);

  json::Reader null_reader(" null");
  auto none = ToolCall::deserialize_from_json(null_reader);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace ve::tools
