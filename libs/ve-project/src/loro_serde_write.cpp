// The full writer: a fresh document from a project, every key written once,
// in the order of the record layouts.

#include <fmt/format.h>

#include "loro_serde_internal.hpp"
#include "loro_serde_layout.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde {

using detail::fail;

// ---------------------------------------------------------------- primitives

DocResult<void> insert_string(crdt::Map& map, std::string_view key, std::string_view value) {
  // The view is turned into an owning std::string, which is the kind read_string looks for under
  // the key.
  if (auto r = map.insert(key, std::string(value)); !r) return fail("insert string {}: {}", key, r.error().message);
  return {};
}

// The parameter type fixes the stored kind: a caller passing the integer 3 stores 3.0. That
// matters because read_double refuses an integer.
DocResult<void> insert_f64(crdt::Map& map, std::string_view key, double value) {
  if (auto r = map.insert(key, value); !r) return fail("insert f64 {}: {}", key, r.error().message);
  return {};
}

// Keys written here must be read with read_integer or read_opt_i64, as the double reader does not
// accept them.
DocResult<void> insert_i64(crdt::Map& map, std::string_view key, std::int64_t value) {
  if (auto r = map.insert(key, value); !r) return fail("insert i64 {}: {}", key, r.error().message);
  return {};
}

// A bool is stored as its own kind and not as 0 or 1, since read_bool accepts nothing else.
DocResult<void> insert_bool(crdt::Map& map, std::string_view key, bool value) {
  if (auto r = map.insert(key, value); !r) return fail("insert bool {}: {}", key, r.error().message);
  return {};
}

// The new map is created under its key first and filled by the caller through the returned handle,
// so nested records are written from the outside in.
DocResult<crdt::Map> insert_sub_map(crdt::Map& map, std::string_view key) {
  auto r = map.insert_map(key);
  if (!r) return fail("insert sub-map {}: {}", key, r.error().message);
  return std::move(*r);
}

// Makes a plain list; a key read through read_sub_list has to be created here and not with
// insert_sub_movable_list.
DocResult<crdt::List> insert_sub_list(crdt::Map& map, std::string_view key) {
  auto r = map.insert_list(key);
  if (!r) return fail("insert sub-list {}: {}", key, r.error().message);
  return std::move(*r);
}

DocResult<crdt::MovableList> insert_sub_movable_list(crdt::Map& map, std::string_view key) {
  auto r = map.insert_movable_list(key);
  if (!r) return fail("insert sub-movable-list {}: {}", key, r.error().message);
  return std::move(*r);
}

// The list is created even for no ids, because read_id_list treats a missing key as a fault. A
// failure partway returns at once and leaves the ids inserted so far in the list, so the caller
// has to give up the whole write.
DocResult<void> insert_id_list(crdt::Map& map, std::string_view key, std::span<const core::Id> ids) {
  auto list = insert_sub_list(map, key);
  if (!list) return std::unexpected(list.error());
  // The index equals the current length at each step, so each insert appends and the order of
  // `ids` is kept.
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto r = list->insert(i, ids[i].value); !r) return fail("{}[{}]: {}", key, i, r.error().message);
  return {};
}

// Unlike insert_id_list, this leaves the key out when there is nothing to store; read_keep_ranges
// takes a missing list as no ranges.
DocResult<void> insert_keep_ranges(crdt::Map& map, std::span<const core::KeepRange> ranges) {
  if (ranges.empty()) return {};
  auto list = insert_sub_list(map, "keep_ranges");
  if (!list) return std::unexpected(list.error());
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    // Range k takes the places 2k and 2k + 1, so (0.0, 1.5) and (3.0, 4.0) fill the indexes 0 to
    // 3. The start has to go in first: until it is there, 2k + 1 lies past the end of the list.
    if (auto r = list->insert(2 * k, ranges[k].first); !r) return fail("keep_ranges[{}]: {}", 2 * k, r.error().message);
    if (auto r = list->insert(2 * k + 1, ranges[k].second); !r)
      return fail("keep_ranges[{}]: {}", 2 * k + 1, r.error().message);
  }
  return {};
}

// ---------------------------------------------------------------- records

DocResult<void> write_to_loro(const core::Project& v, crdt::Map& map) { return detail::write_record(v, map); }
// These overloads differ only in the record type and forward to write_record. The record types are
// the same as those instantiated for read_from_loro, and the two sets have to grow together for a
// type to be both written and read.
DocResult<void> write_to_loro(const core::Sequence& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::Track& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::VideoClip& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::AudioClip& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::TextClip& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::TextMask& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::ClipGroup& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::Effect& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::Marker& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::Keyframe& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::KeyframeTrack& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::Transition& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::Transform& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::ClipFilters& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::MediaItem& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::VideoStreamInfo& v, crdt::Map& map) { return detail::write_record(v, map); }
DocResult<void> write_to_loro(const core::AudioStreamInfo& v, crdt::Map& map) { return detail::write_record(v, map); }

// ---------------------------------------------------------------- documents

DocResult<crdt::Document> project_to_doc(const core::Project& project) {
  crdt::Document doc;
  crdt::Map root = doc.get_map(kRootMap);
  // On failure the function returns here, and the partly filled document is destroyed with it.
  VE_LORO_TRY(write_to_loro(project, root));
  // Closes the pending writes before the document is handed on. LoroVcs::init takes the version
  // vector of this document and LoroVcs::commit later compares against it, which it does only when
  // no changes are pending.
  doc.commit();
  return doc;
}

// ---------------------------------------------------------------- text forms

std::string i128_to_string(__int128 value) {
  // Zero needs its own case: the loop below runs only while the magnitude is not zero and would
  // give an empty string.
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so that the smallest value has one too.
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  // Digits come out lowest first: -120 collects "021", then the sign, and reading "021-" backwards
  // gives "-120".
  while (magnitude != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

// Accepts one optional sign followed by decimal digits and nothing else, so spaces, an empty text
// and a lone "-" give nullopt. "+5" and "005" both give 5, so a text may differ from what
// i128_to_string would write for the same number.
std::optional<__int128> parse_i128(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The largest magnitude: 2^127 for negative values, 2^127 - 1 otherwise.
  const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 127) - (negative ? 0 : 1);
  unsigned __int128 magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, since magnitude * 10 + digit could pass the limit.
    // With a limit of 127 and a magnitude of 12, the digit 7 gives (127 - 7) / 10 = 12 and is
    // accepted, while 8 gives 119 / 10 = 11 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The negation is done while still unsigned, where it wraps by definition. For 2^127 it yields
  // 2^127 again, which the cast turns into the smallest value; negating after the cast would
  // overflow.
  if (negative) return static_cast<__int128>(-magnitude);
  return static_cast<__int128>(magnitude);
}

}  // namespace ve::project::loro_serde
