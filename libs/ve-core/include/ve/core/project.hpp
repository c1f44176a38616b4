#pragma once
// The project document: its media pool and its sequences.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ve/core/fields.hpp"
#include "ve/core/timeline.hpp"
#include "ve/core/types.hpp"
#include "ve/json/error.hpp"

namespace ve::core {

struct Project {
  Id id;
  std::string name;
  std::optional<std::filesystem::path> path;
  // Keyed by the item's id text. Sorted, so that anything written from a
  // project (texts, digests, hashes) is the same for equal projects.
  std::map<std::string, MediaItem> media_pool;
  std::vector<Sequence> sequences;
  std::uint64_t active_sequence_index{};  // not checked against sequences

  // No path, no media, one sequence "Sequence 1". Ids are drawn in the
  // order project, sequence, its video track, its audio track.
  static Project create(std::string name);

  // Puts `item` into the pool under its id text, replacing an item already
  // stored there, and returns a copy of its id.
  Id add_media(MediaItem item);

  // The item stored under `id`'s text, or null. Valid until the pool changes.
  const MediaItem* get_media(const Id& id) const;
  MediaItem* get_media(const Id& id);

  // The sequence `active_sequence_index` names, or null when it names none.
  // Valid until the sequences change.
  const Sequence* active_sequence() const;
  Sequence* active_sequence();

  // JSON form (ve/core/json.hpp). The compact text, or the error "path
  // contains invalid UTF-8 characters" (and no text) when the project's or
  // a media item's path is not UTF-8.
  std::expected<std::string, ve::json::Error> to_json() const;
  // Readers of that form from text, from bytes and from a parsed value.
  static std::expected<Project, ve::json::Error> from_json_str(std::string_view text);
  static std::expected<Project, ve::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<Project, ve::json::Error> from_json_value(nlohmann::json value);

  static constexpr std::string_view type_name = "Project";
  static constexpr auto fields() {
    return std::tuple{field("id", &Project::id),
                      field("name", &Project::name),
                      field("path", &Project::path),
                      field("media_pool", &Project::media_pool),
                      field("sequences", &Project::sequences),
                      field("active_sequence_index", &Project::active_sequence_index)};
  }
  friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace ve::core
