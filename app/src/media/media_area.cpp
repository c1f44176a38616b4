// The media area's own bookkeeping: the senders the workers report through
// the media-pool pictures made from their results and the freeing of them.
#include "media/media_area.hpp"

#include <fmt/format.h>

#include <iterator>

#include "event_pump.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

namespace {

auto& log() {
  static auto l = base::logger("ve_app");
  return l;
}

}  // namespace

codec::MediaResultSenders MediaArea::media_result_senders(std::shared_ptr<RepaintScheduler> repaint) const {
  return codec::MediaResultSenders{thumb_result_tx, media_thumb_tx, fingerprint_tx, waveform_tx,
                                   [repaint = std::move(repaint)] {
                                     if (repaint) repaint->request_repaint();
                                   }};
}

void MediaArea::release_texture_list(TextureFactory* textures, const std::string& key) {
  auto it = timeline_thumbnails.find(key);
  if (it == timeline_thumbnails.end()) return;
  if (textures)
    for (const auto& [time, texture] : it->second) textures->release(texture);
  timeline_thumbnails.erase(it);
}

void MediaArea::release_media_pictures(TextureFactory* textures) {
  for (auto it = timeline_thumbnails.begin(); it != timeline_thumbnails.end();) {
    const auto next = std::next(it);
    release_texture_list(textures, it->first);
    it = next;
  }
  if (textures)
    for (const auto& [key, texture] : media_thumbnails) textures->release(texture);
  media_thumbnails.clear();
  waveform_cache.clear();
  requested_thumbnails.clear();
  thumbnail_retries.clear();
}

void MediaArea::drain_media_thumbnails(TextureFactory* textures) {
  drain(media_thumb_rx, [&](codec::MediaThumbnailMessage message) {
    if (!rgba_bytes_match(message.width, message.height, message.data.size())) {
      log()->warn("skipping malformed media thumb: {}x{} {} bytes", message.width, message.height, message.data.size());
      return;
    }
    if (!textures) return;
    auto texture = textures->create(fmt::format("media_thumb_{}", message.media_id),
                                    image_from(std::move(message.data), message.width, message.height));
    if (!texture) return;
    auto [it, inserted] = media_thumbnails.try_emplace(message.media_id, *texture);
    if (!inserted) {
      textures->release(it->second);
      it->second = *texture;
    }
  });
}

}  // namespace ve::app
