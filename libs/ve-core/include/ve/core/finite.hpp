#pragma once
// Finding floats that have no number form in the stored formats.

#include <optional>
#include <string>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"

namespace ve::core {

// A float field holding NaN or an infinity, with the path that leads to it,
// e.g. "sequences[0].video_clips[3].transform.scale_x" or
// "media_pool[\"id\"].duration".
struct NonFiniteValue {
  std::string path;
  double value{};
  friend bool operator==(const NonFiniteValue&, const NonFiniteValue&) = default;
};

// The first non-finite float in field order (everything a stored project
// holds, effect parameters included), or none. Stored forms write such a
// value as null and cannot read it back, so callers refuse to persist it.
std::optional<NonFiniteValue> find_non_finite(const Project& project);
// The same for one sequence; paths start at the sequence's fields.
std::optional<NonFiniteValue> find_non_finite(const Sequence& sequence);

}  // namespace ve::core
