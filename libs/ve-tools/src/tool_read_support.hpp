#pragma once
// Reading of the protocol's records where the generic record reader of
// ve-json falls short: records that take a field under a second key, and
// dispatch tables from a variant index to the reader of its alternative.

#include <array>
#include <cstddef>
#include <utility>

#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/error.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/value.hpp"
#include "ve/tools/tool_json.hpp"

namespace ve::tools::reading {

template <class T>
concept Aliased = requires {
  T::key_aliases;
};

// The object form with key aliases: an alias names its field, so the field
// and its alias together are a duplicate, reported under the field's key.
template <class T>
json::Status read_members_aliased(json::Reader& r, T& out) {
  using Ops = json::detail::RecordOps<T>;
  std::array<bool, Ops::N> seen{};
  bool first = true;
  for (;;) {
    auto more = r.next_key(first);
    if (!more) return json::fail(std::move(more).error());
    if (!*more) break;
    auto k = r.key();
    if (!k) return json::fail(std::move(k).error());
    const std::size_t i = field_from_str<T>(*k);
    if (i == Ops::N) {
      if (auto st = r.colon(); !st) return st;
      if (auto st = r.skip(); !st) return st;
      continue;
    }
    if (seen[i]) return json::fail(json::Error::duplicate_field(Ops::keys[i]));
    if (auto st = r.colon(); !st) return st;
    if (auto st = Ops::read_field(i, r, out); !st) return st;
    seen[i] = true;
  }
  return Ops::settle(seen, out);
}

// A parameter or result record from the text.
template <json::Described T>
json::Status read_record(json::Reader& r, T& out) {
  using Ops = json::detail::RecordOps<T>;
  if constexpr (!Aliased<T>) {
    return json::Codec<T>::read(r, out);
  } else {
    if (r.peek_ws() != '{') return Ops::read(r, out, Ops::expecting());
    if (auto e = r.enter(); !e) return e;
    r.eat();
    json::Status st = read_members_aliased(r, out);
    r.leave();
    json::Status end = r.end_map();
    if (st && !end) st = std::move(end);
    if (!st) return json::fail(r.fix_position(std::move(st).error()));
    return {};
  }
}

// The same from a buffered value.
template <json::Described T>
json::Status read_record(const json::Value& v, T& out, json::ValueFlavor flavor) {
  using Ops = json::detail::RecordOps<T>;
  if constexpr (!Aliased<T>) {
    return json::Codec<T>::read(v, out, flavor);
  } else {
    if (!v.is_object()) return Ops::read(v, out, flavor, Ops::expecting());
    std::array<bool, Ops::N> seen{};
    for (const auto& m : v.as_object()) {
      const std::size_t i = field_from_str<T>(m.key);
      if (i == Ops::N) continue;
      if (seen[i]) return json::fail(json::Error::duplicate_field(Ops::keys[i]));
      if (auto st = Ops::read_field(i, m.value, out, flavor); !st) return st;
      seen[i] = true;
    }
    return Ops::settle(seen, out);
  }
}

// One function per alternative, indexed by the variant's position.
template <class Fn, std::size_t N, template <std::size_t> class Make>
constexpr std::array<Fn, N> table() {
  return []<std::size_t... I>(std::index_sequence<I...>) { return std::array<Fn, N>{Make<I>::fn...}; }
  (std::make_index_sequence<N>{});
}

}  // namespace ve::tools::reading
