#pragma once
// The tools the chat model is offered, in the function-calling form:
//   {"type":"function","function":{"name":…,"description":…,
//    "parameters":{"type":"object","properties":{…},"required":[…]}}}
// Objects are held with their keys in ascending order; a "required" array
// lists its names in the order the parameters are declared.
#include <span>
#include <string_view>
#include <vector>

#include "ve/json/value.hpp"

namespace ve::assistant::orchestrator {

json::Value tool_definition(std::string_view name, std::string_view description, json::Value properties,
                            std::span<const std::string_view> required);
json::Value tool_definition_without_parameters(std::string_view name, std::string_view description);
json::Value string_property(std::string_view description);
json::Value number_property(std::string_view description);
json::Value boolean_property(std::string_view description);
json::Value enum_property(std::string_view description, std::span<const std::string_view> choices);
json::Value string_array_property(std::string_view description);

// All 138 definitions, in the order the model receives them.
std::vector<json::Value> build_tool_definitions();

// The 84 tool names offered at launch, in definition order.
std::span<const std::string_view> launch_tool_names();

// Keeps, in order, the definitions that are objects whose "function" object
// has a "name" text in the launch set.
void apply_launch_filter(std::vector<json::Value>& definitions);

}  // namespace ve::assistant::orchestrator
