#pragma once
// The Media tab: the media pool as a grid of cards with a search field and an
// import button. It changes no project data; it edits the search text and
// leaves a request that the frame serves.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/texture_cache.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

struct MediaArea;
struct MediaPoolRequest;
class ProjectSession;

// Card width for the available width (three cards a row, 6 apart), never below 0.
float media_card_width(float available_width);
float media_thumbnail_height(float card_width);
// The name as a card of this width shows it: cut to n − 2 characters and ".."
// when longer than n = floor((W − 4) / 4.95) and n > 3.
std::string media_card_name(std::string_view name, float card_width);
// Whole seconds as "MM:SS", or "HH:MM:SS" from an hour on.
std::string media_duration_text(double seconds);
// Whether the item is shown for the search text (Unicode lower-cased match).
bool media_matches_search(std::string_view name, std::string_view search);

// The tab body; `request` is set to what the user asked for.
void media_tab_ui(std::optional<MediaPoolRequest>& request, std::string& search,
                  const std::map<std::string, core::MediaItem>& pool,
                  const std::map<std::string, std::string>& thumbnails, const TextureCache& textures);
// The tab on the open project's pool: its request goes to `media.media_pool_request`.
void media_tab_ui(MediaArea& media, const ProjectSession& session, const TextureCache& textures);

}  // namespace ve::app
