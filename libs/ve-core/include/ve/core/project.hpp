#pragma once
// The project document: its media pool and its sequences.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ve/core/fields.hpp"
#include "ve/core/timeline.hpp"
#include "ve/core/types.hpp"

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
