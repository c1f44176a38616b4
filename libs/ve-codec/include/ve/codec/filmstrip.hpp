#pragma once
// The two thumbnail products of a media file: the timeline filmstrip (160 × 90
// frames, one per 30 s, 20 … 100 of them) and the 120 × 90 media-item picture.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/codec/video_frame.hpp"
#include "ve/core/timeline.hpp"

namespace ve::codec {

struct FilmstripMessage {
  std::string media_id;
  std::vector<VideoFrame> frames;  // decoded frames only, in time order; may be empty
};

struct MediaThumbnailMessage {
  std::string media_id;
  std::vector<std::uint8_t> data;  // RGBA
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kFilmstripFrameWidth = 160;
inline constexpr std::uint32_t kFilmstripFrameHeight = 90;

// ⌈duration ÷ 30⌉ within 20 … 100 (a negative or NaN duration counts as 0).
std::size_t filmstrip_length(double duration);

// Decodes the filmstrip of `path` and sends it, then (when a frame decoded) the
// media picture made from the first decoded frame. Messages are filed under
// `key`. When the decoder cannot open, a line is printed and nothing is sent.
// Blocks for the whole extraction; failed sends are ignored.
void extract_filmstrip(ve::base::Sender<FilmstripMessage> filmstrip_tx,
                       ve::base::Sender<MediaThumbnailMessage> thumbnail_tx, const std::filesystem::path& path,
                       const ve::core::MediaItem& media, const std::string& key, double duration);

}  // namespace ve::codec
