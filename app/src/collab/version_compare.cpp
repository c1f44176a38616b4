/*
 * Compares two stored project states on two levels. The raw bytes are parsed as JSON and walked
 * recursively into a flat list of value changes with paths; separately they are decoded as
 * projects, and if both decode, their clip changes are listed and linked audio duplicates removed.
 * compare_versions runs both, so a state that is valid JSON but no project still gets its value
 * changes. The functions share no state and pass results by value or through the output vector.
 */
#include "collab/version_compare.hpp"

#include <fmt/format.h>

#include <unordered_set>
#include <variant>

#include "ve/base/utf8.hpp"
#include "ve/json/codec.hpp"

namespace ve::app {

namespace {

constexpr std::size_t kMaxValueText = 120;
// Three bytes below the limit, leaving room for the "..." that value_text appends.
constexpr std::size_t kKeptValueText = 117;

std::string child_key_path(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : fmt::format("{}.{}", parent, key);
}

// Appends the differences between a and b to `out`, descending only while both sides are arrays or
// both are objects.
void diff_into(std::vector<ValueChange>& out, const std::string& path, const json::Value& a, const json::Value& b) {
  if (a == b) return;
  if (a.is_array() && b.is_array()) {
    const auto& xa = a.as_array();
    const auto& ya = b.as_array();
    const std::size_t n = std::max(xa.size(), ya.size());
    // Elements are paired by index, not by content. For [1,2] against [0,1,2] this gives [0]
    // changed from 1 to 0, [1] changed from 2 to 1, and [2] added with 2.
    for (std::size_t i = 0; i < n; ++i) {
      std::string child = fmt::format("{}[{}]", path, i);
      if (i < xa.size() && i < ya.size()) {
        diff_into(out, child, xa[i], ya[i]);
      } else if (i < xa.size()) {
        out.push_back({std::move(child), value_text(xa[i]), "", ValueChangeKind::Removed});
      } else {
        out.push_back({std::move(child), "", value_text(ya[i]), ValueChangeKind::Added});
      }
    }
    return;
  }
  if (a.is_object() && b.is_object()) {
    // Parsed objects keep document order; walk copies in byte order of the keys.
    json::Value xs = a;
    json::Value ys = b;
    xs.sort_keys();
    ys.sort_keys();
    // For {"x":1,"y":2} against {"y":3,"z":4}, this loop reports x removed and y changed from 2 to
    // 3; the next one reports z added.
    for (const auto& m : xs.as_object()) {
      std::string child = child_key_path(path, m.key);
      if (const json::Value* other = ys.find(m.key)) {
        diff_into(out, child, m.value, *other);
      } else {
        out.push_back({std::move(child), value_text(m.value), "", ValueChangeKind::Removed});
      }
    }
    for (const auto& m : ys.as_object()) {
      if (xs.find(m.key)) continue;
      out.push_back({child_key_path(path, m.key), "", value_text(m.value), ValueChangeKind::Added});
    }
    return;
  }
  // Scalars and values of different kinds end here. An array that became an object is one change,
  // with no entries for its children.
  out.push_back({path, value_text(a), value_text(b), ValueChangeKind::Changed});
}

json::Value parse_or_null(base::ByteView bytes) {
  auto parsed = json::parse(base::as_text(bytes));
  if (!parsed) return json::Value();
  return std::move(*parsed);
}

}  // namespace

std::string value_text(const json::Value& value) {
  auto written = json::to_string(value);
  std::string text = written ? std::move(*written) : std::string("null");
  if (text.size() <= kMaxValueText) return text;
  // Steps back so that no character is split: if a three-byte character fills bytes 115 to 117,
  // the cut moves from 117 to 115 and the result has 118 bytes.
  std::size_t cut = kKeptValueText;
  while (cut > 0 && !base::utf8::is_char_boundary(text, cut)) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

std::vector<ValueChange> diff_json_values(const std::string& path, const json::Value& old_value,
                                          const json::Value& new_value) {
  std::vector<ValueChange> out;
  diff_into(out, path, old_value, new_value);
  return out;
}

// Works in two passes: it collects the ids of moved and trimmed clips, then drops an audio clip's
// entry if its linked video clip has an entry of the same kind. An audio clip that changed alone
// stays listed.
std::vector<core::diff::Change> collapse_linked_clip_changes(std::vector<core::diff::Change> changes,
                                                             const std::vector<core::Sequence>& sequences) {
  using namespace core::diff;
  std::unordered_set<std::string> moved, trimmed;
  for (const Change& c : changes) {
    if (const auto* m = std::get_if<ClipMoved>(&c)) moved.insert(m->clip_id.str());
    if (const auto* t = std::get_if<ClipTrimmed>(&c)) trimmed.insert(t->clip_id.str());
  }
  std::unordered_set<std::string> drop_moved, drop_trimmed;
  for (const auto& seq : sequences) {
    for (const auto& audio : seq.audio_clips) {
      if (!audio.linked_video_id) continue;
      const std::string id = audio.id.str();
      const std::string video = audio.linked_video_id->str();
      if (!moved.empty() && moved.contains(id) && moved.contains(video)) drop_moved.insert(id);
      if (!trimmed.empty() && trimmed.contains(id) && trimmed.contains(video)) drop_trimmed.insert(id);
    }
  }
  if (drop_moved.empty() && drop_trimmed.empty()) return changes;
  std::vector<Change> kept;
  kept.reserve(changes.size());
  for (auto& c : changes) {
    if (const auto* m = std::get_if<ClipMoved>(&c); m && drop_moved.contains(m->clip_id.str())) continue;
    // Moves and trims are judged apart, so a clip can lose its move entry and still keep its trim
    // entry.
    if (const auto* t = std::get_if<ClipTrimmed>(&c); t && drop_trimmed.contains(t->clip_id.str())) continue;
    kept.push_back(std::move(c));
  }
  return kept;
}

VersionComparison compare_versions(base::ByteView old_state, base::ByteView new_state, std::string old_label,
                                   std::string new_label) {
  VersionComparison out;
  out.old_label = std::move(old_label);
  out.new_label = std::move(new_label);
  out.value_changes = diff_json_values("", parse_or_null(old_state), parse_or_null(new_state));
  if (auto p = core::Project::from_json_slice(old_state)) out.old_project = std::move(*p);
  if (auto p = core::Project::from_json_slice(new_state)) out.new_project = std::move(*p);
  if (out.old_project && out.new_project) {
    // The audio links are read from the new project, so a link that exists only in the old version
    // does not hide an entry.
    out.clip_changes =
        collapse_linked_clip_changes(core::diff::diff(*out.old_project, *out.new_project), out.new_project->sequences);
  }
  return out;
}

}  // namespace ve::app
