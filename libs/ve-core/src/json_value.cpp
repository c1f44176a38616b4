// nlohmann::json values as ve::json values, for the parsed-value readers.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ve/core/json.hpp"

namespace ve::core {

namespace {

namespace vj = ve::json;
using Kind = nlohmann::json::value_t;

bool is_container(const nlohmann::json& v) noexcept { return v.type() == Kind::array || v.type() == Kind::object; }

// J is nlohmann::json (strings are moved out) or const nlohmann::json.
template <class J>
vj::Value scalar(J& v) {
  switch (v.type()) {
    case Kind::boolean: return vj::Value::make_bool(v.template get<bool>());
    case Kind::number_unsigned: return vj::Value::make_u64(v.template get<std::uint64_t>());
    case Kind::number_integer: {
      // A value built in code may hold a non-negative integer as signed;
      // parsed text never does. Keep the text's classes.
      const auto i = v.template get<std::int64_t>();
      return i >= 0 ? vj::Value::make_u64(static_cast<std::uint64_t>(i)) : vj::Value::make_i64(i);
    }
    case Kind::number_float: return vj::Value::make_f64(v.template get<double>());
    case Kind::string:
      if constexpr (std::is_const_v<J>)
        return vj::Value::make_string(v.template get_ref<const std::string&>());
      else
        return vj::Value::make_string(std::move(v.template get_ref<std::string&>()));
    case Kind::binary: {
      // No JSON text has bytes; what the value holds is a list of them.
      vj::Value::Array bytes;
      for (const std::uint8_t b : v.get_binary()) bytes.push_back(vj::Value::make_u64(b));
      return vj::Value(std::move(bytes));
    }
    default: return vj::Value();  // null, and a value left over from a discarded parse
  }
}

template <class J>
vj::Value convert(J& root) {
  if (!is_container(root)) return scalar(root);
  using Iter = decltype(root.begin());
  struct Frame {
    explicit Frame(J& v) : object(v.type() == Kind::object), it(v.begin()), end(v.end()) {
      if (object)
        members.reserve(v.size());
      else
        items.reserve(v.size());
    }
    bool object;
    Iter it;
    Iter end;
    vj::Value::Array items;
    vj::Value::Object members;
    std::string pending_key;  // of the container child being converted
  };
  auto attach = [](Frame& f, std::string key, vj::Value v) {
    if (f.object)
      f.members.push_back(vj::Value::Member{std::move(key), std::move(v)});
    else
      f.items.push_back(std::move(v));
  };

  std::vector<Frame> stack;
  stack.emplace_back(root);
  for (;;) {
    Frame& top = stack.back();
    if (top.it == top.end) {
      vj::Value done = top.object ? vj::Value(std::move(top.members)) : vj::Value(std::move(top.items));
      stack.pop_back();
      if (stack.empty()) return done;
      Frame& parent = stack.back();
      attach(parent, std::move(parent.pending_key), std::move(done));
      continue;
    }
    std::string key = top.object ? top.it.key() : std::string();
    auto& child = top.it.value();
    ++top.it;
    if (is_container(child)) {
      top.pending_key = std::move(key);
      stack.emplace_back(child);  // `top` is not used past this point
      continue;
    }
    attach(top, std::move(key), scalar(child));
  }
}

}  // namespace

vj::Value to_json_value(const nlohmann::json& v) { return convert(v); }

vj::Value to_json_value(nlohmann::json&& v) {
  vj::Value out = convert(v);
  v = nullptr;
  return out;
}

}  // namespace ve::core
