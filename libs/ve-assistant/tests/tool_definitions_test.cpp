/*
 * Pins the list of tool definitions from several sides: against a golden JSON file, by size and
 * position, by its written text, and after the launch filter has cut it down. The helpers write
 * definitions through the JSON writer or reach into the nested "function" object by key. Those
 * lookups dereference the found key without a check, so they suit only well-formed definitions.
 * The tests share no state, and each that needs the list builds its own.
 */
#include "ve/assistant/orchestrator/tool_definitions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "ve/json/codec.hpp"
#include "ve/json/writer.hpp"

using namespace ve::assistant::orchestrator;
using ve::json::Value;

namespace {

// The list is a plain vector and not one JSON value, so the array brackets are written around its
// elements here; an empty vector still gives an array.
std::string compact(const std::vector<Value>& list) {
  std::string out;
  ve::json::Writer w(out);
  w.begin_array();
  for (const auto& v : list) w.value(v);
  w.end_array();
  w.finish();
  return out;
}

// VE_TEST_DATA, when set, replaces the directory compiled into the test. A file that cannot be
// opened yields an empty text, not an error here, so a wrong path first shows up at the caller's
// parse.
std::string read_golden() {
  const char* dir = std::getenv("VE_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : VE_ASSISTANT_TEST_DATA) + "/tool_definitions.golden.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const Value& function_of(const Value& d) { return *d.find("function"); }
std::string name_of(const Value& d) { return function_of(d).find("name")->as_string(); }
const Value& parameters_of(const Value& d) { return *function_of(d).find("parameters"); }
// The result refers into `defs`, so the list must outlive it. An unknown name throws and ends the
// calling test, because there is no element to refer to.
const Value& named(const std::vector<Value>& defs, std::string_view name) {
  for (const auto& d : defs)
    if (name_of(d) == name) return d;
  throw std::runtime_error("no tool " + std::string(name));
}

}  // namespace

TEST(ToolDefinitions, EqualTheHandWrittenList) {
  auto golden = ve::json::parse(read_golden());
  ASSERT_TRUE(golden) << golden.error().to_string();
  // Sorting lets the golden file write the keys of an object in whatever order reads best. The
  // order of the tools still counts, since both checks below compare by position.
  golden->sort_keys();
  std::string expected;
  {
    ve::json::Writer w(expected);
    w.value(*golden);
  }
  const auto defs = build_tool_definitions();
  EXPECT_EQ(compact(defs), expected);
  // Element by element too, so a mismatch names its tool.
  ASSERT_EQ(defs.size(), golden->as_array().size());
  for (std::size_t i = 0; i < defs.size(); ++i)
    EXPECT_EQ(defs[i], golden->as_array()[i]) << i + 1 << " " << name_of(defs[i]);
  // A second build must equal the first, so building may not depend on earlier calls.
  EXPECT_EQ(build_tool_definitions(), defs);
}

TEST(ToolDefinitions, ShapeOfTheList) {
  const auto defs = build_tool_definitions();
  // Stops the test on a wrong size, because the fixed positions below reach up to 137.
  ASSERT_EQ(defs.size(), 138u);
  EXPECT_EQ(name_of(defs[0]), "set_plan");
  EXPECT_EQ(name_of(defs[1]), "clean_up");
  EXPECT_EQ(name_of(defs[88]), "get_history");
  EXPECT_EQ(name_of(defs[89]), "import_generated_media");
  EXPECT_EQ(name_of(defs[137]), "cf_generate_music");

  std::set<std::string> without, empty_required;
  std::set<std::string> names;
  for (const auto& d : defs) {
    names.insert(name_of(d));
    const Value& p = parameters_of(d);
    EXPECT_EQ(p.find("type")->as_string(), "object");
    // Two shapes mean that no argument is mandatory. Without a "required" key the tool must have
    // no properties at all; an empty array is collected apart, so moving a tool from one shape to
    // the other fails the test.
    if (!p.find("required")) {
      without.insert(name_of(d));
      EXPECT_TRUE(p.find("properties")->as_object().empty());
    } else if (p.find("required")->as_array().empty()) {
      empty_required.insert(name_of(d));
    }
  }
  // The set drops repeats, so 138 names from 138 definitions proves each name unique.
  EXPECT_EQ(names.size(), 138u);
  EXPECT_EQ(without,
            (std::set<std::string>{"clean_up", "list_markers", "list_effects", "play", "pause", "toggle_playback",
                                   "go_to_start", "go_to_end", "get_timeline_info", "list_media"}));
  EXPECT_EQ(empty_required, (std::set<std::string>{"generate_subtitles", "mask_object", "apply_masks_to_all_text_clips",
                                                   "list_clips", "undo", "redo", "get_history", "segment_image"}));
}

TEST(ToolDefinitions, WrittenCompactWithSortedKeysAndRawText) {
  const auto defs = build_tool_definitions();
  std::string text = compact({defs[0]});
  EXPECT_TRUE(text.starts_with(R"([{"function":{"description":"Publish or update)")) << text.substr(0, 80);
  EXPECT_NE(text.find("atomically — always"), std::string::npos);  // raw UTF-8, no \u escapes
  EXPECT_NE(text.find(R"("required":["content","status"],"type":"object")"), std::string::npos);
  std::string music = compact({named(defs, "generate_music")});
  // In this raw string \n is a backslash and an n: the line break must appear escaped in the JSON.
  EXPECT_NE(music.find(R"(Heuristics:\n  - 'music)"), std::string::npos);
  EXPECT_NE(music.find("→ match"), std::string::npos);
  // A "required" array keeps the order in which parameters are declared, not name order.
  std::string marker = compact({named(defs, "add_marker")});
  EXPECT_NE(marker.find(R"("required":["time","name"])"), std::string::npos) << marker;
  EXPECT_EQ(text.find("\\/"), std::string::npos);
}

TEST(ToolDefinitions, SchemaFunctions) {
  const std::string_view choices[] = {"b", "a"};
  // Declared against alphabetical order on purpose: in the last check "properties" comes out as y,
  // z while "required" stays z, y. The enum choices b, a keep their order in the same way.
  const std::string_view req[] = {"z", "y"};
  auto w = [](const Value& v) {
    std::string out;
    ve::json::Writer wr(out);
    wr.value(v);
    wr.finish();
    return out;
  };
  EXPECT_EQ(w(string_property("D")), R"({"description":"D","type":"string"})");
  EXPECT_EQ(w(number_property("D")), R"({"description":"D","type":"number"})");
  EXPECT_EQ(w(boolean_property("D")), R"({"description":"D","type":"boolean"})");
  EXPECT_EQ(w(enum_property("D", choices)), R"({"description":"D","enum":["b","a"],"type":"string"})");
  EXPECT_EQ(w(string_array_property("D")), R"({"description":"D","items":{"type":"string"},"type":"array"})");
  EXPECT_EQ(
      w(tool_definition_without_parameters("t", "d")),
      R"({"function":{"description":"d","name":"t","parameters":{"properties":{},"type":"object"}},"type":"function"})");
  Value props = Value::make_object({{"z", string_property("Z")}, {"y", number_property("Y")}});
  EXPECT_EQ(
      w(tool_definition("t", "d", props, req)),
      R"({"function":{"description":"d","name":"t","parameters":{"properties":{"y":{"description":"Y","type":"number"},)"
      R"("z":{"description":"Z","type":"string"}},"required":["z","y"],"type":"object"}},"type":"function"})");
}

TEST(ToolDefinitions, LaunchFilterKeepsTheLaunchSetInOrder) {
  auto defs = build_tool_definitions();
  // The filter edits the vector in place, here from 138 entries to 84. Comparing with names[i]
  // also requires the launch names to be listed in definition order.
  apply_launch_filter(defs);
  ASSERT_EQ(defs.size(), 84u);
  const auto names = launch_tool_names();
  for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(name_of(defs[i]), names[i]);
  EXPECT_EQ(name_of(defs.front()), "set_plan");
  EXPECT_EQ(name_of(defs.back()), "understand_video");

  auto fn = [](Value function) {
    return Value::make_object({{"type", Value::make_string("function")}, {"function", std::move(function)}});
  };
  // Entries the filter must drop without failing, followed by two it must keep. Being well-formed
  // is not enough, and neither is a known name in the wrong place, such as a bare "play" text.
  std::vector<Value> odd = {
      Value::make_string("set_plan"),
      Value::make_object({{"name", Value::make_string("play")}}),                // no "function"
      fn(Value::make_string("play")),                                            // "function" not an object
      fn(Value::make_object({{"description", Value::make_string("x")}})),        // no name
      fn(Value::make_object({{"name", Value::make_u64(1)}})),                    // name not a text
      fn(Value::make_object({{"name", Value::make_string("Play")}})),            // case differs
      fn(Value::make_object({{"name", Value::make_string("generate_video")}})),  // defined, not launched
      fn(Value::make_object({{"name", Value::make_string("seek")}})),
      fn(Value::make_object({{"name", Value::make_string("play")}})),
  };
  apply_launch_filter(odd);
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(name_of(odd[0]), "seek");
  EXPECT_EQ(name_of(odd[1]), "play");
}
