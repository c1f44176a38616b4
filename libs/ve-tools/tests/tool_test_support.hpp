#pragma once
// Helpers shared by the tool-protocol suites.

#include <string>
#include <string_view>

#include "ve/json/writer.hpp"
#include "ve/tools/tool_json.hpp"

namespace ve::tools::testing {

// What `write` puts into a pretty writer with a two-space unit.
template <class F>
std::string pretty(F&& write) {
  std::string out;
  {
    json::Writer w(out, "  ");
    write(w);
  }
  return out;
}

template <class F>
std::string compact(F&& write) {
  std::string out;
  {
    json::Writer w(out);
    write(w);
  }
  return out;
}

// A record's "params" member alone, as the compact text of a one-member object.
template <class T>
std::string params_text(const T& record) {
  return compact([&](json::Writer& w) {
    w.begin_object();
    serialize_params(w, record);
    w.end_object();
  });
}

}  // namespace ve::tools::testing
