/*
 * Keeps free-form JSON values in sorted key order. Both readers sort what they take in, and the
 * writer sorts a copy when a value built elsewhere is out of order, leaving the caller's value
 * alone.
 */
#include "ve/tools/tool_json.hpp"

#include <fmt/format.h>

namespace ve::tools {

// Walks the tree with its own stack instead of recursion, so deep nesting does not use up the call
// stack. The comparison is strict, so a repeated key counts as unsorted.
bool keys_sorted(const json::Value& root) noexcept {
  std::vector<const json::Value*> pending{&root};
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      const auto& o = v->as_object();
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i > 0 && !(o[i - 1].key < o[i].key)) return false;
        pending.push_back(&o[i].value);
      }
    } else if (v->is_array()) {
      for (const auto& item : v->as_array()) pending.push_back(&item);
    }
  }
  return true;
}

json::Status FreeFormValue::read(json::Reader& r, json::Value& out) {
  auto v = r.value();
  if (!v) return json::fail(std::move(v).error());
  out = std::move(*v);
  out.sort_keys();
  return {};
}

json::Status FreeFormValue::read(const json::Value& v, json::Value& out, json::ValueFlavor) {
  out = v;
  out.sort_keys();
  return {};
}

void FreeFormValue::write(json::Writer& w, const json::Value& v) {
  if (keys_sorted(v)) {
    w.value(v);
    return;
  }
  json::Value sorted = v;
  sorted.sort_keys();
  w.value(sorted);
}

// Appends the same sorted JSON that write() produces.
void FreeFormValue::debug(std::string& out, const json::Value& v) {
  json::Writer w(out);
  write(w, v);
}

std::string unit_variant_text(std::string_view union_name, std::string_view variant) {
  return fmt::format("unit variant {}::{}", union_name, variant);
}

}  // namespace ve::tools
