#pragma once
// The document form of every record, described once.
//
// `Layout<R>::fields` lists a record's fields in the order the full writer
// writes them: the key in the document, the member, and the kind of the
// field, which says how the value maps to a CRDT value or container. Each
// kind carries the three ways across the boundary side by side:
//   write(record, map)           the full writer, into a fresh map;
//   apply(map, record, applied)  the incremental update, writing what differs;
//   read(map, record)            the strict reader.
// The writer, the update and the reader of a record are the walks of its
// fields below, so a new field takes one line and the three cannot drift
// apart. Where the update or the reader keeps another order of keys (which
// decides the order of the operations, or which fault a damaged document
// reports first), the layout names the fields that move: `read_first` are
// read before the others, `apply_last` updated after them.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "loro_serde_internal.hpp"
#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde::detail {

template <class R>
struct Layout;

template <class R>
DocResult<void> write_record(const R& record, crdt::Map& map);
template <class R>
DocResult<void> apply_record(crdt::Map& map, const R& record, const R* applied);
template <class R>
DocResult<R> read_record(const crdt::Map& map);
template <class R>
DocResult<void> follow_record(crdt::Map& map, const R& record, R& applied);

// Containers of one shape each, written, updated and read in
// loro_serde_fields.cpp.

// Audio peaks: a list of doubles, always present.
DocResult<void> write_peaks(crdt::Map& map, std::string_view key, const std::vector<float>& peaks);
DocResult<void> sync_peaks(crdt::Map& map, std::string_view key, const std::vector<float>& peaks);
DocResult<std::vector<float>> read_peaks(const crdt::Map& map, std::string_view key);
// Polygons: "polygons", a list of flat lists of doubles x0, y0, x1, y1, …
DocResult<void> write_polygons(crdt::Map& map, const core::PolygonList& polygons);
DocResult<void> sync_polygons(crdt::Map& map, const core::PolygonList& polygons);
DocResult<core::PolygonList> read_polygons(const crdt::Map& map);
// A text container; the update replaces its whole text when it differs.
DocResult<void> write_text_container(crdt::Map& map, std::string_view key, std::string_view text);
DocResult<void> sync_text_container(crdt::Map& map, std::string_view key, std::string_view text);
DocResult<std::string> read_text_container(const crdt::Map& map, std::string_view key);
// An effect's type: a map with "kind" and, for the custom kind, "filter".
DocResult<void> write_effect_type(crdt::Map& map, std::string_view key, const core::EffectType& type);
DocResult<void> sync_effect_type(crdt::Map& map, std::string_view key, const core::EffectType& type);
DocResult<core::EffectType> read_effect_type(const crdt::Map& map, std::string_view key);
// Effect parameters: a map of values, one per parameter, of its variant's kind.
using Params = std::map<std::string, core::EffectParamValue>;
DocResult<void> write_params(crdt::Map& map, std::string_view key, const Params& params);
DocResult<void> sync_params(crdt::Map& map, std::string_view key, const Params& params);
DocResult<Params> read_params(const crdt::Map& map, std::string_view key);
// Keep ranges, as the full writer leaves them: the key left out when there are none.
DocResult<void> sync_keep_ranges(crdt::Map& map, const std::vector<core::KeepRange>& ranges);

// A message whose one "{}" (if any) takes an index.
inline std::unexpected<DocError> fail_at(std::string_view text, std::size_t index) {
  return std::unexpected(DocError{fmt::format(fmt::runtime(text), index)});
}

// ---------------------------------------------------------------- reading again after changes

// Each field also reads itself again after changes (`reread`), given the record as it
// was read when the changes began: a value is read again, a container the changes did
// not reach keeps its part of the record. That holds because a key or element that
// comes to hold another container always holds a new one, which the changes reach.
template <class R>
DocResult<void> reread_record(const crdt::Map& map, R& record, const crdt::ChangeSet& changes);

// The container under `key`, when it is one.
inline std::optional<crdt::Container> container_at(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  if (!entry) return std::nullopt;
  auto* c = std::get_if<crdt::Container>(&*entry);
  if (!c) return std::nullopt;
  return std::move(*c);
}

inline bool reached(const crdt::Container& c, const crdt::ChangeSet& changes) {
  return std::visit([&](const auto& h) { return changes.reaches(h); }, c);
}

// True when `key` holds a container the changes did not reach.
inline bool unchanged_at(const crdt::Map& map, std::string_view key, const crdt::ChangeSet& changes) {
  auto c = container_at(map, key);
  return c && !reached(*c, changes);
}

// ---------------------------------------------------------------- stored value kinds

// The document's scalar kinds and the primitives that write, update and read
// one of them under a key.
template <class S>
struct Stored;

template <auto Insert, auto Update, auto Read, auto ReadOpt = nullptr>
struct StoredOps {
  static constexpr auto insert = Insert;
  static constexpr auto update = Update;
  static constexpr auto read = Read;
  static constexpr auto read_opt = ReadOpt;
};

template <>
struct Stored<std::string> : StoredOps<&insert_string, &write_string_if_changed, &read_string, &read_opt_string> {};
template <>
struct Stored<double> : StoredOps<&insert_f64, &write_f64_if_changed, &read_double> {};
template <>
struct Stored<std::int64_t> : StoredOps<&insert_i64, &write_i64_if_changed, &read_integer, &read_opt_i64> {};
template <>
struct Stored<bool> : StoredOps<&insert_bool, &write_bool_if_changed, &read_bool> {};

// An absent optional value: the key is deleted only when it holds a value of
// the field's kind.
template <class S>
DocResult<void> delete_stored(crdt::Map& map, std::string_view key) {
  if (!Stored<S>::read_opt(map, key)) return {};
  if (auto r = map.remove(key); !r) return fail("delete {}: {}", key, r.error().message);
  return {};
}

// ---------------------------------------------------------------- value codecs

// A codec maps a member to its stored kind (`stored`, `to_doc`) and back
// (`from_doc`, failing only for unknown enumeration texts).
struct TextCodec {
  using stored = std::string;
  static std::string_view to_doc(const std::string& v) noexcept { return v; }
  static DocResult<std::string> from_doc(std::string&& s) { return std::move(s); }
};

struct IdCodec {
  using stored = std::string;
  static std::string_view to_doc(const core::Id& v) noexcept { return v.value; }
  static DocResult<core::Id> from_doc(std::string&& s) { return core::Id(std::move(s)); }
};

// Bytes that are not UTF-8 become U+FFFD on the way in.
struct PathCodec {
  using stored = std::string;
  static std::string to_doc(const std::filesystem::path& v) { return path_text(v); }
  static DocResult<std::filesystem::path> from_doc(std::string&& s) { return std::filesystem::path(std::move(s)); }
};

// A 128-bit count as decimal text; text that does not parse reads as none.
struct I128TextCodec {
  using stored = std::string;
  static std::string to_doc(__int128 v) { return i128_to_string(v); }
  static std::optional<__int128> from_doc_opt(std::string&& s) { return parse_i128(s); }
};

struct F64Codec {
  using stored = double;
  static double to_doc(double v) noexcept { return v; }
  static DocResult<double> from_doc(double d) { return d; }
};

// Widened exactly on the way in, so narrowing gives the same float back.
struct F32Codec {
  using stored = double;
  static double to_doc(float v) noexcept { return widen(v); }
  static DocResult<float> from_doc(double d) { return narrow(d); }
};

// Unsigned fields keep their bits as a signed integer; reading takes the low
// bits the field holds.
template <class T>
struct UIntCodec {
  using stored = std::int64_t;
  static std::int64_t to_doc(T v) noexcept { return as_i64(static_cast<std::uint64_t>(v)); }
  static DocResult<T> from_doc(std::int64_t i) { return static_cast<T>(i); }
};

struct BoolCodec {
  using stored = bool;
  static bool to_doc(bool v) noexcept { return v; }
  static DocResult<bool> from_doc(bool b) { return b; }
};

// An enumeration by its document name, matched exactly; any other text fails
// with "<unknown>" followed by the text.
template <core::DescribedEnum E>
struct EnumCodec {
  using stored = std::string;
  std::string_view unknown;
  static std::string_view to_doc(E v) noexcept { return doc_name(v); }
  DocResult<E> from_doc(std::string&& s) const {
    for (const auto& e : core::EnumTraits<E>::entries)
      if (doc_name(e.value) == s) return e.value;
    return fail("{}{}", unknown, s);
  }
};

// ---------------------------------------------------------------- scalar fields

// A required value under `key`.
template <class R, class M, class Codec>
struct Scalar {
  std::string_view key;
  M R::*member;
  Codec codec{};

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    return Stored<typename Codec::stored>::insert(map, key, codec.to_doc(r.*member));
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const {
    return Stored<typename Codec::stored>::update(map, key, codec.to_doc(r.*member));
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet&) const { return read(map, r); }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto s = Stored<typename Codec::stored>::read(map, key);
    if (!s) return std::unexpected(std::move(s.error()));
    auto v = codec.from_doc(std::move(*s));
    if (!v) return std::unexpected(std::move(v.error()));
    r.*member = std::move(*v);
    return {};
  }
};

// An optional value: left out when absent; a stored value of another kind
// reads as none.
template <class R, class T, class Codec>
struct OptScalar {
  std::string_view key;
  std::optional<T> R::*member;
  Codec codec{};

  using S = typename Codec::stored;
  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    const auto& v = r.*member;
    if (!v) return {};
    return Stored<S>::insert(map, key, codec.to_doc(*v));
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const {
    const auto& v = r.*member;
    if (v) return Stored<S>::update(map, key, codec.to_doc(*v));
    return delete_stored<S>(map, key);
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet&) const { return read(map, r); }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto s = Stored<S>::read_opt(map, key);
    if (!s) {
      r.*member = std::nullopt;
    } else if constexpr (requires { Codec::from_doc_opt(std::string{}); }) {
      r.*member = codec.from_doc_opt(std::move(*s));
    } else {
      // The codecs of optional fields never fail.
      r.*member = *codec.from_doc(std::move(*s));
    }
    return {};
  }
};

// A pair of unsigned integers under two keys.
template <class R, class A, class B>
struct UIntPair {
  std::string_view first_key;
  std::string_view second_key;
  std::pair<A, B> R::*member;

  constexpr std::string_view name() const noexcept { return first_key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    VE_LORO_TRY(insert_i64(map, first_key, UIntCodec<A>::to_doc((r.*member).first)));
    return insert_i64(map, second_key, UIntCodec<B>::to_doc((r.*member).second));
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const {
    VE_LORO_TRY(write_i64_if_changed(map, first_key, UIntCodec<A>::to_doc((r.*member).first)));
    return write_i64_if_changed(map, second_key, UIntCodec<B>::to_doc((r.*member).second));
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet&) const { return read(map, r); }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto a = read_integer(map, first_key);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = read_integer(map, second_key);
    if (!b) return std::unexpected(std::move(b.error()));
    r.*member = {static_cast<A>(*a), static_cast<B>(*b)};
    return {};
  }
};

template <class R, class M>
constexpr auto text(std::string_view key, M R::*member) {
  if constexpr (std::is_same_v<M, core::Id>)
    return Scalar<R, M, IdCodec>{key, member};
  else if constexpr (std::is_same_v<M, std::filesystem::path>)
    return Scalar<R, M, PathCodec>{key, member};
  else
    return Scalar<R, M, TextCodec>{key, member};
}
template <class R>
constexpr auto f64(std::string_view key, double R::*member) {
  return Scalar<R, double, F64Codec>{key, member};
}
template <class R>
constexpr auto f32(std::string_view key, float R::*member) {
  return Scalar<R, float, F32Codec>{key, member};
}
template <class R, class T>
constexpr auto uint(std::string_view key, T R::*member) {
  return Scalar<R, T, UIntCodec<T>>{key, member};
}
template <class R>
constexpr auto boolean(std::string_view key, bool R::*member) {
  return Scalar<R, bool, BoolCodec>{key, member};
}
template <class R, class E>
constexpr auto enumeration(std::string_view key, E R::*member, std::string_view unknown) {
  return Scalar<R, E, EnumCodec<E>>{key, member, EnumCodec<E>{unknown}};
}
template <class R, class T>
constexpr auto opt(std::string_view key, std::optional<T> R::*member) {
  if constexpr (std::is_same_v<T, core::Id>)
    return OptScalar<R, T, IdCodec>{key, member};
  else if constexpr (std::is_same_v<T, std::string>)
    return OptScalar<R, T, TextCodec>{key, member};
  else if constexpr (std::is_same_v<T, __int128>)
    return OptScalar<R, T, I128TextCodec>{key, member};
  else
    return OptScalar<R, T, UIntCodec<T>>{key, member};
}

// ---------------------------------------------------------------- nested records

// A record in a map under `key`, always written. With a fallback, anything
// but a map reads as the fallback value (a clip that the update added before
// the key was kept up to date has none).
template <class R, class Sub, class Fallback = std::nullptr_t>
struct Nested {
  std::string_view key;
  Sub R::*member;
  Fallback fallback{};

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    auto m = insert_sub_map(map, key);
    if (!m) return std::unexpected(m.error());
    return write_record(r.*member, *m);
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const {
    auto m = sub_map_or_create(map, key);
    if (!m) return std::unexpected(m.error());
    return apply_record<Sub>(*m, r.*member, nullptr);
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    auto m = read_opt_sub_map(map, key);
    if (!m) return read(map, r);
    if (!changes.reaches(*m)) return {};
    return reread_record<Sub>(*m, r.*member, changes);
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    std::optional<crdt::Map> m;
    if constexpr (std::is_same_v<Fallback, std::nullptr_t>) {
      auto required = read_sub_map(map, key);
      if (!required) return std::unexpected(required.error());
      m = std::move(*required);
    } else {
      m = read_opt_sub_map(map, key);
      if (!m) {
        r.*member = fallback();
        return {};
      }
    }
    auto v = read_record<Sub>(*m);
    if (!v) return std::unexpected(std::move(v.error()));
    r.*member = std::move(*v);
    return {};
  }
};

// An optional record: a map under `key` only when present; anything but a
// map reads as none.
template <class R, class Sub>
struct OptNested {
  std::string_view key;
  std::optional<Sub> R::*member;

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    const auto& v = r.*member;
    if (!v) return {};
    auto m = insert_sub_map(map, key);
    if (!m) return std::unexpected(m.error());
    return write_record(*v, *m);
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const {
    const auto& v = r.*member;
    auto m = write_opt_sub_map(map, key, v.has_value());
    if (!m) return std::unexpected(m.error());
    if (*m) return apply_record<Sub>(**m, *v, nullptr);
    return {};
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    auto m = read_opt_sub_map(map, key);
    auto& v = r.*member;
    if (!m || !v) return read(map, r);
    if (!changes.reaches(*m)) return {};
    return reread_record<Sub>(*m, *v, changes);
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto m = read_opt_sub_map(map, key);
    if (!m) {
      r.*member = std::nullopt;
      return {};
    }
    auto v = read_record<Sub>(*m);
    if (!v) return std::unexpected(std::move(v.error()));
    r.*member = std::move(*v);
    return {};
  }
};

template <class R, class Sub>
constexpr auto nested(std::string_view key, Sub R::*member) {
  return Nested<R, Sub>{key, member};
}
template <class R, class Sub, class Fallback>
constexpr auto nested(std::string_view key, Sub R::*member, Fallback fallback) {
  return Nested<R, Sub, Fallback>{key, member, fallback};
}
template <class R, class Sub>
constexpr auto opt_nested(std::string_view key, std::optional<Sub> R::*member) {
  return OptNested<R, Sub>{key, member};
}

// ---------------------------------------------------------------- lists of records

// The messages for element i of a list that must be a map: no element, a
// plain value, another container kind.
struct ElementTexts {
  std::string_view missing;
  std::string_view not_container;
  std::string_view not_map;
};
inline constexpr ElementTexts kListItems{"missing list item {}", "list[{}] not container", "list[{}] not map"};
inline constexpr ElementTexts kMovableListItems{"missing list item {}", "mlist[{}] not container", "mlist[{}] not map"};
inline constexpr ElementTexts kUpdatedMovableListItems{"missing mlist item {}", "mlist[{}] not container",
                                                       "mlist[{}] not map"};

template <class ListT>
DocResult<crdt::Map> map_at(const ListT& list, std::size_t i, const ElementTexts& texts) {
  auto entry = list.get(i);
  if (!entry) return fail_at(texts.missing, i);
  const auto* container = std::get_if<crdt::Container>(&*entry);
  if (!container) return fail_at(texts.not_container, i);
  const auto* map = std::get_if<crdt::Map>(container);
  if (!map) return fail_at(texts.not_map, i);
  return *map;
}

// The map at `i`, or a new one where the list ends before it.
template <class ListT>
DocResult<crdt::Map> map_at_or_new(ListT& list, std::size_t i, std::string_view new_item_text,
                                   const ElementTexts& texts) {
  if (i < list.len()) return map_at(list, i, texts);
  auto made = list.insert_map(i);
  if (!made) return fail("{} {}: {}", new_item_text, i, made.error().message);
  return std::move(*made);
}

template <class ListT>
DocResult<void> trim_to(ListT& list, std::size_t n, std::string_view what) {
  while (list.len() > n)
    if (auto r = list.remove(list.len() - 1, 1); !r) return fail("{}: {}", what, r.error().message);
  return {};
}

// A layout may ask that its lists pass over records equal to the applied
// ones (`skip_unchanged`): worth it where thousands of unchanged records sit
// around one edit.
template <class R>
constexpr bool skips_unchanged() {
  if constexpr (requires { Layout<R>::skip_unchanged; })
    return Layout<R>::skip_unchanged;
  else
    return false;
}

// Brings `list` to one map per record, record i written into element i before
// record i + 1 is looked at. With `applied`, the records the list was last
// brought to (nothing changed since), a record equal to the applied one at its
// position would write nothing and is passed over unread.
template <class ListT, class Sub>
DocResult<void> sync_records(ListT& list, const std::vector<Sub>& records, const std::vector<Sub>* applied,
                             std::string_view trim_text, std::string_view new_item_text, const ElementTexts& texts) {
  VE_LORO_TRY(trim_to(list, records.size(), trim_text));
  const std::size_t len = applied ? list.len() : 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Sub* before = applied && i < applied->size() && i < len ? &(*applied)[i] : nullptr;
    if (before && *before == records[i]) continue;
    auto map = map_at_or_new(list, i, new_item_text, texts);
    if (!map) return std::unexpected(map.error());
    VE_LORO_TRY(apply_record<Sub>(*map, records[i], skips_unchanged<Sub>() ? before : nullptr));
  }
  return {};
}

// The same, bringing `applied` along to the records, so that each record is
// compared once: a record that skips unchanged parts is followed field by
// field rather than compared whole first, any other that differs is written
// and copied.
template <class ListT, class Sub>
DocResult<void> follow_records(ListT& list, const std::vector<Sub>& records, std::vector<Sub>& applied,
                               std::string_view trim_text, std::string_view new_item_text, const ElementTexts& texts) {
  VE_LORO_TRY(trim_to(list, records.size(), trim_text));
  if (applied.size() > records.size())
    applied.erase(applied.begin() + static_cast<std::ptrdiff_t>(records.size()), applied.end());
  // The records that have an applied one in the list.
  const std::size_t kept = std::min(applied.size(), list.len());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if constexpr (!skips_unchanged<Sub>()) {
      // A run of records equal to their applied ones, passed over in one go.
      if (i < kept) {
        const auto from = static_cast<std::ptrdiff_t>(i);
        const auto to = static_cast<std::ptrdiff_t>(kept);
        i = static_cast<std::size_t>(
            std::mismatch(records.begin() + from, records.begin() + to, applied.begin() + from).first -
            records.begin());
        if (i == records.size()) break;
      }
    }
    Sub* before = i < kept ? &applied[i] : nullptr;
    auto map = map_at_or_new(list, i, new_item_text, texts);
    if (!map) return std::unexpected(map.error());
    if constexpr (skips_unchanged<Sub>()) {
      if (before) {
        VE_LORO_TRY(follow_record<Sub>(*map, records[i], *before));
        continue;
      }
    }
    VE_LORO_TRY(apply_record<Sub>(*map, records[i], nullptr));
    if (i < applied.size()) applied[i] = records[i];
  }
  applied.insert(applied.end(), records.begin() + static_cast<std::ptrdiff_t>(applied.size()), records.end());
  return {};
}

template <class ListT, class Sub>
DocResult<std::vector<Sub>> read_records(const ListT& list, const ElementTexts& texts) {
  std::vector<Sub> out;
  const std::size_t n = list.len();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto map = map_at(list, i, texts);
    if (!map) return std::unexpected(map.error());
    auto record = read_record<Sub>(*map);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// A list of records under `key`: a movable list for clips, which peers
// reorder, a plain list otherwise. `element` names an element in the writer's
// insert failure ("v-clip 3: …"); `read_texts` are the reader's messages.
template <class R, class Sub, bool Movable>
struct RecordList {
  std::string_view key;
  std::vector<Sub> R::*member;
  std::string_view element;
  ElementTexts read_texts = Movable ? kMovableListItems : kListItems;

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    const auto& records = r.*member;
    auto list = make(map);
    if (!list) return std::unexpected(list.error());
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto m = list->insert_map(i);
      if (!m) return fail("{} {}: {}", element, i, m.error().message);
      VE_LORO_TRY(write_record(records[i], *m));
    }
    return {};
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R* applied) const {
    const std::vector<Sub>* was = applied ? &(applied->*member) : nullptr;
    if constexpr (Movable) {
      auto list = sub_movable_list_or_create(map, key);
      if (!list) return std::unexpected(list.error());
      return sync_records(*list, r.*member, was, "trim mlist", "new mlist item", kUpdatedMovableListItems);
    } else {
      auto list = sub_list_or_create(map, key);
      if (!list) return std::unexpected(list.error());
      return sync_records(*list, r.*member, was, "trim list", "new list item", kListItems);
    }
  }
  DocResult<void> follow(crdt::Map& map, const R& r, R& applied) const {
    if constexpr (Movable) {
      auto list = sub_movable_list_or_create(map, key);
      if (!list) return std::unexpected(list.error());
      return follow_records(*list, r.*member, applied.*member, "trim mlist", "new mlist item",
                            kUpdatedMovableListItems);
    } else {
      auto list = sub_list_or_create(map, key);
      if (!list) return std::unexpected(list.error());
      return follow_records(*list, r.*member, applied.*member, "trim list", "new list item", kListItems);
    }
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    auto list = take(map);
    if (!list) return read(map, r);
    if (!changes.reaches(*list)) return {};
    auto& items = r.*member;
    const std::size_t n = list->len();
    if (!changes.wrote(*list)) {
      // The same elements in the same places: only those the changes reached are read.
      if (n != items.size()) return read(map, r);
      for (const std::size_t i : changes.reached_positions(*list)) {
        auto m = map_at(*list, i, read_texts);
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(reread_record<Sub>(*m, items[i], changes));
      }
      return {};
    }
    const auto before = changes.positions_before(*list);
    std::vector<Sub> out;
    out.reserve(n);
    std::vector<std::uint8_t> taken(items.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      auto m = map_at(*list, i, read_texts);
      if (!m) return std::unexpected(m.error());
      std::optional<std::size_t> at;
      if (i < before.size()) at = before[i];
      if (at && *at < items.size() && !taken[*at]) {
        taken[*at] = 1;
        Sub record = std::move(items[*at]);
        if (changes.reaches(*m)) VE_LORO_TRY(reread_record<Sub>(*m, record, changes));
        out.push_back(std::move(record));
      } else {
        auto record = read_record<Sub>(*m);
        if (!record) return std::unexpected(std::move(record.error()));
        out.push_back(std::move(*record));
      }
    }
    items = std::move(out);
    return {};
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto list = take(map);
    if (!list) return std::unexpected(list.error());
    auto records = read_records<ListT, Sub>(*list, read_texts);
    if (!records) return std::unexpected(std::move(records.error()));
    r.*member = std::move(*records);
    return {};
  }

 private:
  using ListT = std::conditional_t<Movable, crdt::MovableList, crdt::List>;
  DocResult<ListT> make(crdt::Map& map) const {
    if constexpr (Movable)
      return insert_sub_movable_list(map, key);
    else
      return insert_sub_list(map, key);
  }
  DocResult<ListT> take(const crdt::Map& map) const {
    if constexpr (Movable)
      return read_sub_movable_list(map, key);
    else
      return read_sub_list(map, key);
  }
};

template <class R, class Sub>
constexpr auto records(std::string_view key, std::vector<Sub> R::*member, std::string_view element) {
  return RecordList<R, Sub, false>{key, member, element};
}
template <class R, class Sub>
constexpr auto records(std::string_view key, std::vector<Sub> R::*member, std::string_view element,
                       ElementTexts read_texts) {
  return RecordList<R, Sub, false>{key, member, element, read_texts};
}
template <class R, class Sub>
constexpr auto clips(std::string_view key, std::vector<Sub> R::*member, std::string_view element) {
  return RecordList<R, Sub, true>{key, member, element};
}

// Records in a map under `key`, keyed as in the model; the update deletes the
// keys the model no longer has ("<delete_text> {}: {}").
template <class R, class Sub>
struct RecordMap {
  std::string_view key;
  std::map<std::string, Sub> R::*member;
  std::string_view delete_text;

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const {
    auto outer = insert_sub_map(map, key);
    if (!outer) return std::unexpected(outer.error());
    for (const auto& [k, item] : r.*member) {
      auto m = insert_sub_map(*outer, k);
      if (!m) return std::unexpected(m.error());
      VE_LORO_TRY(write_record(item, *m));
    }
    return {};
  }
  DocResult<void> apply(crdt::Map& map, const R& r, const R* applied) const {
    const auto& items = r.*member;
    // The document holds the applied records, keys and all: nothing to write.
    if (applied && applied->*member == items) return {};
    auto outer = sub_map_or_create(map, key);
    if (!outer) return std::unexpected(outer.error());
    for (const auto& k : map_keys(*outer)) {
      if (items.contains(k)) continue;
      if (auto d = outer->remove(k); !d) return fail("{} {}: {}", delete_text, k, d.error().message);
    }
    for (const auto& [k, item] : items) {
      if (applied) {
        const auto& was = applied->*member;
        const auto before = was.find(k);
        if (before != was.end() && before->second == item) continue;
      }
      auto m = sub_map_or_create(*outer, k);
      if (!m) return std::unexpected(m.error());
      VE_LORO_TRY(apply_record<Sub>(*m, item, nullptr));
    }
    return {};
  }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    auto outer = read_sub_map(map, key);
    if (!outer) return read(map, r);
    if (!changes.reaches(*outer)) return {};
    auto& items = r.*member;
    std::map<std::string, Sub> out;
    for (auto& k : map_keys(*outer)) {
      auto m = read_sub_map(*outer, k);
      if (!m) return std::unexpected(m.error());
      auto was = items.find(k);
      if (was == items.end()) {
        auto item = read_record<Sub>(*m);
        if (!item) return std::unexpected(std::move(item.error()));
        out.insert_or_assign(std::move(k), std::move(*item));
        continue;
      }
      Sub item = std::move(was->second);
      if (changes.reaches(*m)) VE_LORO_TRY(reread_record<Sub>(*m, item, changes));
      out.insert_or_assign(std::move(k), std::move(item));
    }
    items = std::move(out);
    return {};
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto outer = read_sub_map(map, key);
    if (!outer) return std::unexpected(outer.error());
    auto& items = r.*member;
    for (auto& k : map_keys(*outer)) {
      // The entry's own key names it in the messages.
      auto m = read_sub_map(*outer, k);
      if (!m) return std::unexpected(m.error());
      auto item = read_record<Sub>(*m);
      if (!item) return std::unexpected(std::move(item.error()));
      items.insert_or_assign(std::move(k), std::move(*item));
    }
    return {};
  }
};

template <class R, class Sub>
constexpr auto record_map(std::string_view key, std::map<std::string, Sub> R::*member, std::string_view delete_text) {
  return RecordMap<R, Sub>{key, member, delete_text};
}

// ---------------------------------------------------------------- other containers

// A list of identifiers, always present.
template <class R>
struct IdList {
  std::string_view key;
  std::vector<core::Id> R::*member;

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const { return insert_id_list(map, key, r.*member); }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const { return sync_id_list(map, key, r.*member); }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    return unchanged_at(map, key, changes) ? DocResult<void>{} : read(map, r);
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto ids = read_id_list(map, key);
    if (!ids) return std::unexpected(std::move(ids.error()));
    r.*member = std::move(*ids);
    return {};
  }
};

// Keep ranges, flattened under "keep_ranges", left out when there are none.
template <class R>
struct KeepRanges {
  std::vector<core::KeepRange> R::*member;

  static constexpr std::string_view name() noexcept { return "keep_ranges"; }
  DocResult<void> write(const R& r, crdt::Map& map) const { return insert_keep_ranges(map, r.*member); }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const { return sync_keep_ranges(map, r.*member); }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    return unchanged_at(map, name(), changes) ? DocResult<void>{} : read(map, r);
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    r.*member = read_keep_ranges(map);
    return {};
  }
};

// A field whose value goes through one of the function triples above.
template <class R, class M, auto Write, auto Sync, auto Read>
struct Container {
  std::string_view key;
  M R::*member;

  constexpr std::string_view name() const noexcept { return key; }
  DocResult<void> write(const R& r, crdt::Map& map) const { return Write(map, key, r.*member); }
  DocResult<void> apply(crdt::Map& map, const R& r, const R*) const { return Sync(map, key, r.*member); }
  DocResult<void> reread(const crdt::Map& map, R& r, const crdt::ChangeSet& changes) const {
    return unchanged_at(map, key, changes) ? DocResult<void>{} : read(map, r);
  }
  DocResult<void> read(const crdt::Map& map, R& r) const {
    auto v = Read(map, key);
    if (!v) return std::unexpected(std::move(v.error()));
    r.*member = std::move(*v);
    return {};
  }
};

template <class R>
constexpr auto peaks(std::string_view key, std::vector<float> R::*member) {
  return Container<R, std::vector<float>, &write_peaks, &sync_peaks, &read_peaks>{key, member};
}
template <class R>
constexpr auto text_container(std::string_view key, std::string R::*member) {
  return Container<R, std::string, &write_text_container, &sync_text_container, &read_text_container>{key, member};
}
template <class R>
constexpr auto effect_type(std::string_view key, core::EffectType R::*member) {
  return Container<R, core::EffectType, &write_effect_type, &sync_effect_type, &read_effect_type>{key, member};
}
template <class R>
constexpr auto params(std::string_view key, Params R::*member) {
  return Container<R, Params, &write_params, &sync_params, &read_params>{key, member};
}

// "polygons" only: the messages name no key.
inline DocResult<void> write_polygons_at(crdt::Map& map, std::string_view, const core::PolygonList& p) {
  return write_polygons(map, p);
}
inline DocResult<void> sync_polygons_at(crdt::Map& map, std::string_view, const core::PolygonList& p) {
  return sync_polygons(map, p);
}
inline DocResult<core::PolygonList> read_polygons_at(const crdt::Map& map, std::string_view) {
  return read_polygons(map);
}
template <class R>
constexpr auto polygons(core::PolygonList R::*member) {
  return Container<R, core::PolygonList, &write_polygons_at, &sync_polygons_at, &read_polygons_at>{"polygons", member};
}
template <class R>
constexpr auto id_list(std::string_view key, std::vector<core::Id> R::*member) {
  return IdList<R>{key, member};
}
template <class R>
constexpr auto keep_ranges(std::vector<core::KeepRange> R::*member) {
  return KeepRanges<R>{member};
}

// Every field of a record of floats, under its field name.
template <class R>
constexpr auto float_fields() {
  return std::apply([](const auto&... f) { return std::tuple{f32(f.name, f.member)...}; }, R::fields());
}

// ---------------------------------------------------------------- the records

using namespace core;

template <>
struct Layout<Project> {
  static constexpr auto fields = std::tuple{
      text("id", &Project::id),
      text("name", &Project::name),
      uint("active_sequence_index", &Project::active_sequence_index),
      record_map("media_pool", &Project::media_pool, "delete media"),
      records("sequences", &Project::sequences, "insert seq",
              {"missing sequence at {}", "seq[{}] not container", "seq[{}] not map"}),
  };
  static constexpr bool skip_unchanged = true;
};

template <>
struct Layout<MediaItem> {
  static constexpr auto fields = std::tuple{
      text("id", &MediaItem::id),
      text("path", &MediaItem::path),
      text("name", &MediaItem::name),
      f64("duration", &MediaItem::duration),
      opt("content_description", &MediaItem::content_description),
      opt("cached_content_hash", &MediaItem::cached_content_hash),
      opt("cached_file_size", &MediaItem::cached_file_size),
      opt("cached_file_mtime_ns", &MediaItem::cached_file_mtime_ns),
      records("video_streams", &MediaItem::video_streams, "video stream",
              {"missing v-stream {}", "v-stream not container", "v-stream not map"}),
      records("audio_streams", &MediaItem::audio_streams, "audio stream",
              {"missing a-stream {}", "a-stream not container", "a-stream not map"}),
  };
};

template <>
struct Layout<VideoStreamInfo> {
  static constexpr auto fields = std::tuple{
      uint("index", &VideoStreamInfo::index),   uint("width", &VideoStreamInfo::width),
      uint("height", &VideoStreamInfo::height), f64("frame_rate", &VideoStreamInfo::frame_rate),
      text("codec", &VideoStreamInfo::codec),
  };
};

template <>
struct Layout<AudioStreamInfo> {
  static constexpr auto fields = std::tuple{
      uint("index", &AudioStreamInfo::index),
      uint("channels", &AudioStreamInfo::channels),
      uint("sample_rate", &AudioStreamInfo::sample_rate),
      text("codec", &AudioStreamInfo::codec),
  };
};

template <>
struct Layout<Sequence> {
  static constexpr auto fields = std::tuple{
      text("id", &Sequence::id),
      text("name", &Sequence::name),
      f64("frame_rate", &Sequence::frame_rate),
      UIntPair<Sequence, std::uint32_t, std::uint32_t>{"resolution_w", "resolution_h", &Sequence::resolution},
      records("video_tracks", &Sequence::video_tracks, "v-track"),
      records("audio_tracks", &Sequence::audio_tracks, "a-track"),
      clips("video_clips", &Sequence::video_clips, "v-clip"),
      clips("audio_clips", &Sequence::audio_clips, "a-clip"),
      clips("text_clips", &Sequence::text_clips, "t-clip"),
      records("markers", &Sequence::markers, "marker"),
      records("groups", &Sequence::groups, "group"),
  };
  static constexpr bool skip_unchanged = true;
};

template <>
struct Layout<Track> {
  static constexpr auto fields = std::tuple{
      text("id", &Track::id),
      enumeration("kind", &Track::kind, "unknown track kind "),
      text("name", &Track::name),
      boolean("is_muted", &Track::is_muted),
      boolean("is_locked", &Track::is_locked),
      f32("height", &Track::height),
  };
};

template <>
struct Layout<VideoClip> {
  static constexpr auto fields = std::tuple{
      text("id", &VideoClip::id),
      text("media_id", &VideoClip::media_id),
      uint("track_index", &VideoClip::track_index),
      f64("timeline_start", &VideoClip::timeline_start),
      f64("timeline_duration", &VideoClip::timeline_duration),
      f64("source_in", &VideoClip::source_in),
      f64("source_out", &VideoClip::source_out),
      f64("speed", &VideoClip::speed),
      f64("source_duration", &VideoClip::source_duration),
      opt("linked_audio_id", &VideoClip::linked_audio_id),
      opt("group_id", &VideoClip::group_id),
      nested("transform", &VideoClip::transform),
      nested("filters", &VideoClip::filters, &ClipFilters::neutral),
      opt_nested("transition_in", &VideoClip::transition_in),
      opt_nested("transition_out", &VideoClip::transition_out),
      records("keyframes", &VideoClip::keyframes, "kf-track"),
      records("effects", &VideoClip::effects, "effect"),
      keep_ranges(&VideoClip::keep_ranges),
      opt_nested("mask", &VideoClip::mask),
  };
  // The update came to carry these keys after the others.
  static constexpr std::array<std::string_view, 3> apply_last{"filters", "keep_ranges", "mask"};
};

template <>
struct Layout<AudioClip> {
  static constexpr auto fields = std::tuple{
      text("id", &AudioClip::id),
      text("media_id", &AudioClip::media_id),
      uint("track_index", &AudioClip::track_index),
      f64("timeline_start", &AudioClip::timeline_start),
      f64("timeline_duration", &AudioClip::timeline_duration),
      f64("source_in", &AudioClip::source_in),
      f64("source_out", &AudioClip::source_out),
      f32("volume", &AudioClip::volume),
      f32("pan", &AudioClip::pan),
      boolean("is_muted", &AudioClip::is_muted),
      opt("linked_video_id", &AudioClip::linked_video_id),
      f64("source_duration", &AudioClip::source_duration),
      f64("fade_in", &AudioClip::fade_in),
      f64("fade_out", &AudioClip::fade_out),
      opt("group_id", &AudioClip::group_id),
      peaks("waveform", &AudioClip::waveform),
      records("keyframes", &AudioClip::keyframes, "a-kf-track"),
      records("effects", &AudioClip::effects, "a-effect"),
      keep_ranges(&AudioClip::keep_ranges),
  };
  static constexpr std::array<std::string_view, 1> read_first{"waveform"};
};

template <>
struct Layout<TextClip> {
  static constexpr auto fields = std::tuple{
      text("id", &TextClip::id),
      uint("track_index", &TextClip::track_index),
      f64("timeline_start", &TextClip::timeline_start),
      f64("timeline_duration", &TextClip::timeline_duration),
      text_container("text", &TextClip::text),
      text("font", &TextClip::font),
      f32("font_size", &TextClip::font_size),
      text("color", &TextClip::color),
      opt("background_color", &TextClip::background_color),
      enumeration("align", &TextClip::align, "unknown text align: "),
      enumeration("vertical_align", &TextClip::vertical_align, "unknown vertical align: "),
      f32("position_x", &TextClip::position_x),
      f32("position_y", &TextClip::position_y),
      f32("opacity", &TextClip::opacity),
      boolean("bold", &TextClip::bold),
      boolean("italic", &TextClip::italic),
      opt("stroke_color", &TextClip::stroke_color),
      f32("stroke_width", &TextClip::stroke_width),
      boolean("shadow", &TextClip::shadow),
      opt_nested("mask", &TextClip::mask),
  };
  static constexpr std::array<std::string_view, 2> read_first{"text", "mask"};
};

template <>
struct Layout<TextMask> {
  static constexpr auto fields = std::tuple{
      boolean("inverted", &TextMask::inverted),
      f32("feather", &TextMask::feather),
      text("object_class", &TextMask::object_class),
      boolean("auto_track", &TextMask::auto_track),
      polygons(&TextMask::polygons),
  };
  static constexpr std::array<std::string_view, 1> read_first{"polygons"};
};

template <>
struct Layout<VideoMask> {
  static constexpr auto fields = std::tuple{
      text("object_class", &VideoMask::object_class),
      text("selection", &VideoMask::selection),
      records("keyframes", &VideoMask::keyframes, "mask kf"),
  };
};

// A mask outline at one time.
template <>
struct Layout<MaskKeyframe> {
  static constexpr auto fields = std::tuple{
      f64("time", &MaskKeyframe::first),
      polygons(&MaskKeyframe::second),
  };
};

template <>
struct Layout<ClipGroup> {
  static constexpr auto fields = std::tuple{
      text("id", &ClipGroup::id),
      text("name", &ClipGroup::name),
      id_list("video_clip_ids", &ClipGroup::video_clip_ids),
      id_list("audio_clip_ids", &ClipGroup::audio_clip_ids),
      id_list("text_clip_ids", &ClipGroup::text_clip_ids),
  };
};

template <>
struct Layout<Marker> {
  static constexpr auto fields = std::tuple{
      text("id", &Marker::id),          f64("time", &Marker::time),
      text("name", &Marker::name),      enumeration("color", &Marker::color, "unknown marker color "),
      opt("comment", &Marker::comment),
  };
};

template <>
struct Layout<Effect> {
  static constexpr auto fields = std::tuple{
      text("id", &Effect::id),
      boolean("enabled", &Effect::enabled),
      effect_type("effect_type", &Effect::effect_type),
      params("params", &Effect::params),
  };
  static constexpr std::array<std::string_view, 2> read_first{"effect_type", "params"};
};

template <>
struct Layout<KeyframeTrack> {
  static constexpr auto fields = std::tuple{
      enumeration("property", &KeyframeTrack::property, "unknown animatable property "),
      records("keyframes", &KeyframeTrack::keyframes, "kf"),
  };
};

template <>
struct Layout<Keyframe> {
  static constexpr auto fields = std::tuple{
      f64("time", &Keyframe::time),
      f64("value", &Keyframe::value),
      enumeration("interpolation", &Keyframe::interpolation, "unknown interpolation "),
  };
};

template <>
struct Layout<Transition> {
  static constexpr auto fields = std::tuple{
      enumeration("transition_type", &Transition::transition_type, "unknown transition type "),
      f64("duration", &Transition::duration),
      enumeration("direction", &Transition::direction, "unknown direction "),
      enumeration("easing", &Transition::easing, "unknown easing "),
  };
};

template <>
struct Layout<Transform> {
  static constexpr auto fields = float_fields<Transform>();
};

template <>
struct Layout<ClipFilters> {
  static constexpr auto fields = float_fields<ClipFilters>();
};

// ---------------------------------------------------------------- walking the fields

template <class R>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(Layout<R>::fields)>>;

template <class R>
constexpr std::array<std::string_view, kFieldCount<R>> field_names() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, kFieldCount<R>>{f.name()...}; },
                    Layout<R>::fields);
}

template <class R, std::size_t N>
constexpr std::array<bool, kFieldCount<R>> marked(const std::array<std::string_view, N>& names) {
  const auto all = field_names<R>();
  std::array<bool, kFieldCount<R>> out{};
  for (const auto name : names) {
    const auto at = std::find(all.begin(), all.end(), name);
    // Throwing here makes a misspelt or repeated name a compile error.
    if (at == all.end() || out[static_cast<std::size_t>(at - all.begin())]) throw "not a field of the layout";
    out[static_cast<std::size_t>(at - all.begin())] = true;
  }
  return out;
}

// The positions of the fields in the order of one path: `moved` fields first
// (in the order named) or last, the others in layout order.
template <class R, std::size_t N>
constexpr std::array<std::size_t, kFieldCount<R>> order(const std::array<std::string_view, N>& moved, bool first) {
  const auto all = field_names<R>();
  const auto is_moved = marked<R>(moved);
  std::array<std::size_t, kFieldCount<R>> out{};
  std::size_t k = 0;
  auto add_moved = [&] {
    for (const auto name : moved)
      out[k++] = static_cast<std::size_t>(std::find(all.begin(), all.end(), name) - all.begin());
  };
  if (first) add_moved();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!is_moved[i]) out[k++] = i;
  if (!first) add_moved();
  return out;
}

template <class R>
constexpr auto read_order() {
  if constexpr (requires { Layout<R>::read_first; })
    return order<R>(Layout<R>::read_first, true);
  else
    return order<R>(std::array<std::string_view, 0>{}, true);
}
template <class R>
constexpr auto apply_order() {
  if constexpr (requires { Layout<R>::apply_last; })
    return order<R>(Layout<R>::apply_last, false);
  else
    return order<R>(std::array<std::string_view, 0>{}, false);
}
template <class R>
inline constexpr auto kReadOrder = read_order<R>();
template <class R>
inline constexpr auto kApplyOrder = apply_order<R>();

// Calls `step` on the fields at the positions of `Order`, stopping at the
// first failure.
template <class R, const auto& Order, class Step>
DocResult<void> each_field(Step&& step) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    DocResult<void> out;
    (void)(static_cast<bool>(out = step(std::get<Order[I]>(Layout<R>::fields))) && ...);
    return out;
  }
  (std::make_index_sequence<kFieldCount<R>>{});
}

template <class R>
DocResult<void> write_record(const R& record, crdt::Map& map) {
  return std::apply(
      [&](const auto&... f) {
        DocResult<void> out;
        (void)(static_cast<bool>(out = f.write(record, map)) && ...);
        return out;
      },
      Layout<R>::fields);
}

template <class R>
DocResult<void> apply_record(crdt::Map& map, const R& record, const R* applied) {
  return each_field<R, kApplyOrder<R>>([&](const auto& f) { return f.apply(map, record, applied); });
}

// One field of the update that brings `applied` along (follow_record): a list
// of records follows them, any other field is written and then copied where it differs.
template <class R, class Field>
DocResult<void> follow_field(crdt::Map& map, const R& record, R& applied, const Field& f) {
  if constexpr (requires { f.follow(map, record, applied); }) {
    return f.follow(map, record, applied);
  } else {
    VE_LORO_TRY(f.apply(map, record, &applied));
    auto& to = applied.*(f.member);
    const auto& from = record.*(f.member);
    if (!(to == from)) to = from;
    return {};
  }
}

template <class R>
DocResult<void> follow_record(crdt::Map& map, const R& record, R& applied) {
  return each_field<R, kApplyOrder<R>>([&](const auto& f) { return follow_field(map, record, applied, f); });
}

template <class R>
DocResult<void> reread_record(const crdt::Map& map, R& record, const crdt::ChangeSet& changes) {
  return each_field<R, kReadOrder<R>>([&](const auto& f) { return f.reread(map, record, changes); });
}

template <class R>
DocResult<R> read_record(const crdt::Map& map) {
  R record;
  auto r = each_field<R, kReadOrder<R>>([&](const auto& f) { return f.read(map, record); });
  if (!r) return std::unexpected(std::move(r.error()));
  return record;
}

}  // namespace ve::project::loro_serde::detail
