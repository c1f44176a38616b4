/*
 * Builds a new project with one active sequence, and looks up media by id and the active sequence
 * by index. Lookups return null when nothing matches, and otherwise pointers into the project's
 * own containers, so changing those containers can invalidate them.
 */
#include "ve/core/project.hpp"

namespace ve::core {

Project Project::create(std::string name) {
  Project p;
  p.id = Id::create();
  p.name = std::move(name);
  p.sequences.push_back(Sequence::create("Sequence 1"));
  p.active_sequence_index = 0;
  return p;
}

Id Project::add_media(MediaItem item) {
  // Copied before the move empties `item`. An item with the same id is replaced.
  Id id = item.id;
  media_pool.insert_or_assign(id.value, std::move(item));
  return id;
}

const MediaItem* Project::get_media(const Id& id) const {
  const auto it = media_pool.find(id.value);
  return it == media_pool.end() ? nullptr : &it->second;
}

MediaItem* Project::get_media(const Id& id) {
  const auto it = media_pool.find(id.value);
  return it == media_pool.end() ? nullptr : &it->second;
}

const Sequence* Project::active_sequence() const {
  return active_sequence_index < sequences.size() ? &sequences[static_cast<std::size_t>(active_sequence_index)]
                                                  : nullptr;
}

Sequence* Project::active_sequence() {
  return active_sequence_index < sequences.size() ? &sequences[static_cast<std::size_t>(active_sequence_index)]
                                                  : nullptr;
}

}  // namespace ve::core
