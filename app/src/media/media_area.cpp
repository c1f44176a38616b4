// The media area's own bookkeeping: the senders the workers report through
// the media-pool pictures made from their results and the freeing of them.
#include "media/media_area.hpp"
#include "app_log.hpp"

#include <fmt/format.h>

#include <iterator>

#include "event_pump.hpp"
#include "ui/texture_cache.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

// Connects the media workers to what the editor keeps of their results. Workers get copies of the
// result senders with a repaint callback, and what they send waits in the channels until a drain
// takes it. Pictures live as textures under names held in the maps here, so releasing works from
// those names or their prefixes before the maps forget them. A null texture cache is accepted
// throughout: bookkeeping is still cleared, and waiting pictures are still taken off their
// channel.
codec::MediaResultSenders MediaArea::media_result_senders(std::shared_ptr<RepaintScheduler> repaint) const {
  return codec::MediaResultSenders{thumb_result_tx, media_thumb_tx, fingerprint_tx, waveform_tx,
                                   [repaint = std::move(repaint)] {
                                     if (repaint) repaint->request_repaint();
                                   }};
}

void MediaArea::release_texture_list(TextureCache* textures, const std::string& key) {
  auto it = timeline_thumbnails.find(key);
  if (it == timeline_thumbnails.end()) return;
  // The textures go before the entry, because the entry is what holds their names.
  if (textures)
    for (const auto& [time, name] : it->second) textures->release(name);
  timeline_thumbnails.erase(it);
}

void MediaArea::release_media_pictures(TextureCache* textures) {
  if (textures) {
    textures->release_prefix(kFilmstripTextures);
    textures->release_prefix(kMediaPictureTextures);
  }
  timeline_thumbnails.clear();
  media_thumbnails.clear();
  waveform_cache.clear();
  requested_thumbnails.clear();
  thumbnail_retries.clear();
}

void MediaArea::drain_media_thumbnails(TextureCache* textures) {
  drain(media_thumb_rx, [&](codec::MediaThumbnailMessage message) {
    if (!rgba_bytes_match(message.width, message.height, message.data.size())) {
      log()->warn("skipping malformed media thumb: {}x{} {} bytes", message.width, message.height, message.data.size());
      return;
    }
    if (!textures) return;
    // A file's new picture replaces its last one under the same name.
    std::string name = media_picture_texture(message.media_id);
    // A failed upload leaves the map as it was, so a file without a picture gains no name that has
    // no texture.
    if (!textures->upload(name, image_from(std::move(message.data), message.width, message.height))) return;
    media_thumbnails[message.media_id] = std::move(name);
  });
}

}  // namespace ve::app
