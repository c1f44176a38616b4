// The document's containers of one shape each: how the full writer writes
// them, how the update brings them up to date, how the reader takes them back.

#include <fmt/format.h>

#include <algorithm>

#include "loro_serde_internal.hpp"
#include "loro_serde_layout.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde::detail {

namespace {

// Polygon coordinates are floats, keep ranges doubles; both are stored as doubles.
inline double widen_pair(float v) noexcept { return widen(v); }
// Without this overload a double would convert implicitly to float for the one above and lose
// digits.
inline double widen_pair(double v) noexcept { return v; }

// Elements 2k and 2k + 1 set to each pair, after trimming to twice the pairs.
template <class Pairs>
DocResult<void> sync_pairs(crdt::List& list, const Pairs& pairs, std::string_view trim_text) {
  // Trimming comes before the length is read below, so the loop only has to compare or append:
  // with six stored numbers and two pairs, elements 5 and 4 go first and 0 to 3 are then compared.
  VE_LORO_TRY(trim_to(list, 2 * pairs.size(), trim_text));
  std::size_t len = list.len();
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    // The first of a pair has to go in before the second: while the list is still growing, element
    // 2k + 1 has no place until element 2k exists.
    VE_LORO_TRY(write_number(list, 2 * k, widen_pair(pairs[k].first), kNumberList, len));
    VE_LORO_TRY(write_number(list, 2 * k + 1, widen_pair(pairs[k].second), kNumberList, len));
  }
  return {};
}

}  // namespace

// Compares before writing, so a number that already stands at i costs no operation. A different
// number is replaced in place, and an index past the end becomes an append. The caller passes the
// list's real length in `len` and writes in ascending order.
DocResult<void> write_number(crdt::List& list, std::size_t i, double value, const NumberTexts& texts,
                             std::size_t& len) {
  if (i < len) {
    if (auto entry = list.get(i)) {
      if (const auto* stored = std::get_if<crdt::Value>(&*entry)) {
        if (const auto* d = std::get_if<double>(stored)) {
          // A stored NaN is unequal to itself and is written again on each update, while -0.0 over
          // a stored 0.0 counts as equal and is left.
          if (*d == value) return {};
          // A replacement is a removal and an insertion at the same index, so `len` stays as it
          // is. Should the insertion fail, the list is one element short of `len`; sync_pairs and
          // sync_peaks return on the error and do not use the count again.
          if (auto r = list.remove(i, 1); !r) return fail("{}: {}", texts.del, r.error().message);
          if (auto r = list.insert(i, value); !r) return fail("{}: {}", texts.ins, r.error().message);
          return {};
        }
      }
    }
  }
  // Clamping puts the number directly behind the last element: i = 5 in a list of 3 is inserted at
  // 3.
  if (auto r = list.insert(std::min(i, len), value); !r) return fail("{}: {}", texts.append, r.error().message);
  ++len;
  return {};
}

// ---------------------------------------------------------------- peaks

DocResult<void> write_peaks(crdt::Map& map, std::string_view key, const std::vector<float>& peaks) {
  // The list is made before the peaks are looked at, so an empty waveform still leaves an empty
  // list for read_peaks to find.
  auto list = insert_sub_list(map, key);
  if (!list) return std::unexpected(list.error());
  for (std::size_t k = 0; k < peaks.size(); ++k)
    if (auto r = list->insert(k, widen(peaks[k])); !r) return fail("waveform[{}]: {}", k, r.error().message);
  return {};
}

// Only differing peaks are written: with 0.5, 0.25 stored and 0.5, 0.75, 1.0 wanted, element 0 is
// left, element 1 is replaced and element 2 is appended.
DocResult<void> sync_peaks(crdt::Map& map, std::string_view key, const std::vector<float>& peaks) {
  auto list = sub_list_or_create(map, key);
  if (!list) return std::unexpected(list.error());
  VE_LORO_TRY(trim_to(*list, peaks.size(), "trim waveform"));
  constexpr NumberTexts texts{"waveform replace del", "waveform replace ins", "waveform append"};
  // Must be read after the trim; an earlier count would make write_number look for elements that
  // are gone.
  std::size_t len = list->len();
  for (std::size_t k = 0; k < peaks.size(); ++k) VE_LORO_TRY(write_number(*list, k, widen(peaks[k]), texts, len));
  return {};
}

// All or nothing: the first element that is not a double ends the read with its index, and no
// partial waveform is returned.
DocResult<std::vector<float>> read_peaks(const crdt::Map& map, std::string_view key) {
  auto list = read_sub_list(map, key);
  if (!list) return std::unexpected(list.error());
  std::vector<float> out;
  const std::size_t n = list->len();
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    auto entry = list->get(k);
    if (!entry) return fail("waveform[{}] missing", k);
    const auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) return fail("waveform[{}] not value", k);
    // Integers are not converted: an element holding a 64-bit integer fails here, even if its
    // value would fit.
    const auto* d = std::get_if<double>(value);
    if (!d) return fail("waveform[{}] not double", k);
    out.push_back(narrow(*d));
  }
  return out;
}

// ---------------------------------------------------------------- polygons

DocResult<void> write_polygons(crdt::Map& map, const core::PolygonList& polygons) {
  auto list = insert_sub_list(map, "polygons");
  if (!list) return std::unexpected(list.error());
  for (std::size_t j = 0; j < polygons.size(); ++j) {
    // An empty polygon still gets its own empty list, so list j keeps matching polygon j.
    auto poly = list->insert_list(j);
    if (!poly) return fail("poly {}: {}", j, poly.error().message);
    const auto& points = polygons[j];
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Point i takes elements 2i and 2i + 1, so point 3 is stored at 6 and 7. The x goes in
      // first, because the list is exactly 2i long at this moment.
      if (auto r = poly->insert(2 * i, widen(points[i].first)); !r)
        return fail("poly[{}].x[{}]: {}", j, i, r.error().message);
      if (auto r = poly->insert(2 * i + 1, widen(points[i].second)); !r)
        return fail("poly[{}].y[{}]: {}", j, i, r.error().message);
    }
  }
  return {};
}

// Polygons are matched by position, not by content. When A, B, C becomes B, C, the third list is
// dropped, the first is rewritten to B and the second to C.
DocResult<void> sync_polygons(crdt::Map& map, const core::PolygonList& polygons) {
  auto list = sub_list_or_create(map, "polygons");
  if (!list) return std::unexpected(list.error());
  VE_LORO_TRY(trim_to(*list, polygons.size(), "trim polys"));
  for (std::size_t j = 0; j < polygons.size(); ++j) {
    std::optional<crdt::List> poly;
    if (j < list->len()) {
      auto entry = list->get(j);
      if (!entry) return fail("missing poly {}", j);
      const auto* container = std::get_if<crdt::Container>(&*entry);
      // An element of another kind is not replaced but ends the update with an error; the polygons
      // before j have already been brought up to date by then.
      if (!container) return fail("poly not container");
      const auto* l = std::get_if<crdt::List>(container);
      if (!l) return fail("poly not list");
      // The handle is copied out because `l` points into `entry`, which ends with this branch.
      poly = *l;
    } else {
      // Earlier passes have filled the positions before j, so j is the end of the list here.
      auto made = list->insert_list(j);
      if (!made) return fail("new poly {}: {}", j, made.error().message);
      poly = std::move(*made);
    }
    VE_LORO_TRY(sync_pairs(*poly, polygons[j], "trim poly pts"));
  }
  return {};
}

DocResult<core::PolygonList> read_polygons(const crdt::Map& map) {
  auto list = read_sub_list(map, "polygons");
  if (!list) return std::unexpected(list.error());
  core::PolygonList out;
  const std::size_t n = list->len();
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto entry = list->get(j);
    if (!entry) return fail("poly {} missing", j);
    const auto* container = std::get_if<crdt::Container>(&*entry);
    if (!container) return fail("poly {} not container", j);
    const auto* coords = std::get_if<crdt::List>(container);
    if (!coords) return fail("poly {} not list", j);
    const std::size_t len = coords->len();
    core::Polygon polygon;
    polygon.reserve(len / 2);
    // Writing the test as i + 1 < len keeps an empty list from wrapping below zero. It also leaves
    // out an unpaired last number: five elements give the points (0, 1) and (2, 3), and element 4
    // is ignored.
    for (std::size_t i = 0; i + 1 < len; i += 2) {
      // Both entries stay in named locals because the pointers taken below point into them.
      auto x = coords->get(i);
      if (!x) return fail("poly x");
      auto y = coords->get(i + 1);
      if (!y) return fail("poly y");
      const auto* xv = std::get_if<crdt::Value>(&*x);
      if (!xv) return fail("poly x not value");
      const auto* xd = std::get_if<double>(xv);
      if (!xd) return fail("poly x not double");
      const auto* yv = std::get_if<crdt::Value>(&*y);
      if (!yv) return fail("poly y not value");
      const auto* yd = std::get_if<double>(yv);
      if (!yd) return fail("poly y not double");
      polygon.emplace_back(narrow(*xd), narrow(*yd));
    }
    out.push_back(std::move(polygon));
  }
  return out;
}

// ---------------------------------------------------------------- keep ranges

DocResult<void> sync_keep_ranges(crdt::Map& map, const std::vector<core::KeepRange>& ranges) {
  if (ranges.empty()) {
    // Without this check, an update of a clip that has no ranges would issue a removal for a key
    // that is not there.
    if (!map.contains("keep_ranges")) return {};
    if (auto r = map.remove("keep_ranges"); !r) return fail("delete {}: {}", "keep_ranges", r.error().message);
    return {};
  }
  auto list = sub_list_or_create(map, "keep_ranges");
  if (!list) return std::unexpected(list.error());
  // The ranges (1.5, 4.0) and (6.0, 9.0) are stored as 1.5, 4.0, 6.0, 9.0.
  return sync_pairs(*list, ranges, "trim list");
}

// ---------------------------------------------------------------- text container

DocResult<void> write_text_container(crdt::Map& map, std::string_view key, std::string_view text) {
  auto container = map.insert_text(key);
  if (!container) return fail("insert text container: {}", container.error().message);
  if (auto r = container->insert(0, text); !r) return fail("write text: {}", r.error().message);
  return {};
}

// A missing key gets a new container, while a key holding anything other than a text container is
// an error and is left as it stands.
DocResult<void> sync_text_container(crdt::Map& map, std::string_view key, std::string_view text) {
  std::optional<crdt::Text> container;
  if (auto entry = map.get(key)) {
    const auto* c = std::get_if<crdt::Container>(&*entry);
    if (!c) return fail("text not container");
    const auto* t = std::get_if<crdt::Text>(c);
    if (!t) return fail("text not text-container");
    container = *t;
  } else {
    auto made = map.insert_text(key);
    if (!made) return fail("create text: {}", made.error().message);
    container = std::move(*made);
  }
  // Unchanged text returns before the clear and rewrite below. A container just created for an
  // empty text also ends here.
  if (container->to_string() == text) return {};
  // The length is asked of the container rather than taken from a string, so that the removal
  // covers its content in the container's own measure.
  if (const std::size_t old = container->len(); old > 0)
    if (auto r = container->remove(0, old); !r) return fail("clear text: {}", r.error().message);
  if (auto r = container->insert(0, text); !r) return fail("write text: {}", r.error().message);
  return {};
}

DocResult<std::string> read_text_container(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  if (!entry) return fail("missing text");
  const auto* container = std::get_if<crdt::Container>(&*entry);
  if (!container) return fail("text not container");
  const auto* text = std::get_if<crdt::Text>(container);
  if (!text) return fail("text not text-container");
  return text->to_string();
}

// ---------------------------------------------------------------- effect type

DocResult<void> write_effect_type(crdt::Map& map, std::string_view key, const core::EffectType& type) {
  auto m = insert_sub_map(map, key);
  if (!m) return std::unexpected(m.error());
  VE_LORO_TRY(insert_string(*m, "kind", core::json_name(type)));
  if (const auto* custom = std::get_if<core::effect::Custom>(&type)) return insert_string(*m, "filter", custom->name);
  return {};
}

DocResult<void> sync_effect_type(crdt::Map& map, std::string_view key, const core::EffectType& type) {
  auto m = sub_map_or_create(map, key);
  if (!m) return std::unexpected(m.error());
  VE_LORO_TRY(write_string_if_changed(*m, "kind", core::json_name(type)));
  // Stays empty for every type but the custom one, and is passed on even then: skipping the call
  // would leave an earlier custom filter's name beside the new kind after a change to a plain
  // type.
  std::optional<std::string_view> filter;
  if (const auto* custom = std::get_if<core::effect::Custom>(&type)) filter = custom->name;
  return write_opt_string(*m, "filter", filter);
}

DocResult<core::EffectType> read_effect_type(const crdt::Map& map, std::string_view key) {
  auto m = read_sub_map(map, key);
  if (!m) return std::unexpected(m.error());
  auto kind = read_string(*m, "kind");
  if (!kind) return std::unexpected(kind.error());
  // Handled before the plain kinds because it carries a name. A missing "filter" gives a custom
  // effect with an empty name, not an error.
  if (*kind == "custom") return core::effect::Custom{read_opt_string(*m, "filter").value_or("")};
  if (auto plain = core::plain_effect_type(std::string_view(*kind))) return *plain;
  return fail("unknown effect kind {}", *kind);
}

// ---------------------------------------------------------------- effect parameters

namespace {

// Turns whichever alternative the parameter holds into a document value. write_params and
// sync_params both go through it, so the update compares against the same form the full writer
// stores.
crdt::Value stored_param(const core::EffectParamValue& param) {
  return std::visit([](const auto& x) { return crdt::Value(x); }, param);
}

}  // namespace

DocResult<void> write_params(crdt::Map& map, std::string_view key, const Params& params) {
  auto m = insert_sub_map(map, key);
  if (!m) return std::unexpected(m.error());
  for (const auto& [name, value] : params)
    if (auto r = m->insert(name, stored_param(value)); !r) return fail("param {}: {}", name, r.error().message);
  return {};
}

// Removes first, then writes what differs: with a and b stored and b and c wanted, a is deleted, b
// is compared and c is inserted.
DocResult<void> sync_params(crdt::Map& map, std::string_view key, const Params& params) {
  auto m = sub_map_or_create(map, key);
  if (!m) return std::unexpected(m.error());
  for (const auto& name : map_keys(*m)) {
    if (params.contains(name)) continue;
    if (auto r = m->remove(name); !r) return fail("delete param {}: {}", name, r.error().message);
  }
  for (const auto& [name, param] : params) {
    crdt::Value value = stored_param(param);
    if (holds_same(*m, name, value)) continue;
    if (auto r = m->insert(name, std::move(value)); !r) return fail("param {}: {}", name, r.error().message);
  }
  return {};
}

DocResult<Params> read_params(const crdt::Map& map, std::string_view key) {
  auto m = read_sub_map(map, key);
  if (!m) return std::unexpected(m.error());
  Params out;
  for (auto& name : map_keys(*m)) {
    auto entry = m->get(name);
    if (!entry) return fail("missing param {}", name);
    const auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) return fail("param {} not value", name);
    core::EffectParamValue param;
    // The stored kind decides the parameter's kind, with no conversion between numbers: an integer
    // 2 comes back as an integer, not as 2.0. A value outside these four kinds fails the whole
    // read.
    if (const auto* b = std::get_if<bool>(value))
      param = *b;
    else if (const auto* i = std::get_if<std::int64_t>(value))
      param = *i;
    else if (const auto* d = std::get_if<double>(value))
      param = *d;
    else if (const auto* s = std::get_if<std::string>(value))
      param = *s;
    else
      return fail("param {} unhandled value type", name);
    // The name is moved only here, since the error messages above still need it.
    out.insert_or_assign(std::move(name), std::move(param));
  }
  return out;
}

}  // namespace ve::project::loro_serde::detail
