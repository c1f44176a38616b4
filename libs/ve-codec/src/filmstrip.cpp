/*
 * Decodes a strip of small pictures from a media file and sends it on one channel, after a
 * thumbnail scaled from its first real frame on another. If the file cannot be opened, neither
 * channel gets a message.
 */
#include "ve/codec/filmstrip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ve/codec/decoder.hpp"

namespace ve::codec {

std::size_t filmstrip_length(double duration) {
  const double raw = std::ceil(duration / 30.0);
  std::size_t n = 0;
  // 1500 s gives 50 frames; zero, negative and NaN durations end at 20. Capping before the cast
  // keeps an infinite duration from overflowing it.
  if (raw > 0.0) n = raw >= 100.0 ? 100 : static_cast<std::size_t>(raw);
  return std::clamp<std::size_t>(n, 20, 100);
}

void extract_filmstrip(ve::base::Sender<FilmstripMessage> filmstrip_tx,
                       ve::base::Sender<MediaThumbnailMessage> thumbnail_tx, const std::filesystem::path& path,
                       const ve::core::MediaItem& media, const std::string& key, double duration) {
  auto decoder = MediaDecoder::open(path, media);
  if (!decoder) {
    std::fputs(fmt::format("Thumb decoder open failed for {}: {}\n", key, decoder.error().message).c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  const std::size_t n = filmstrip_length(duration);
  auto decoded = decoder->extract_thumbnails(n, kFilmstripFrameWidth, kFilmstripFrameHeight);

  std::vector<VideoFrame> frames;
  frames.reserve(decoded.size());
  for (auto& f : decoded)
    if (!f.is_placeholder) frames.push_back(std::move(f).to_video_frame());

  if (!frames.empty()) {
    const auto& first = frames.front();
    thumbnail_tx.send(MediaThumbnailMessage{key, downscale_thumbnail(first.data, first.width, first.height),
                                            kMediaThumbnailWidth, kMediaThumbnailHeight});
  }
  // Sent even when no real frame was decoded; the thumbnail above must be made before this move.
  filmstrip_tx.send(FilmstripMessage{key, std::move(frames)});
}

}  // namespace ve::codec
