#pragma once
// Comparing two stored versions of a project: value-level differences between
// their JSON documents and clip-level changes between the decoded projects.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/versions_view.hpp"
#include "ve/base/encoding.hpp"
#include "ve/core/diff.hpp"
#include "ve/core/project.hpp"
#include "ve/json/value.hpp"

namespace ve::app {

// Compact JSON; past 120 bytes cut to at most 117 on a character boundary plus "...".
std::string value_text(const json::Value& value);

// Old keys in byte order (removed ones among them), then the added keys.
std::vector<ValueChange> diff_json_values(const std::string& path, const json::Value& old_value,
                                          const json::Value& new_value);

// A video clip moved or trimmed with its linked audio clip is reported once,
// by the video clip.
std::vector<core::diff::Change> collapse_linked_clip_changes(std::vector<core::diff::Change> changes,
                                                             const std::vector<core::Sequence>& sequences);

// Never fails: a state that is not JSON compares as null, one that is not a
// project gives no clip changes.
VersionComparison compare_versions(base::ByteView old_state, base::ByteView new_state, std::string old_label,
                                   std::string new_label);

}  // namespace ve::app
