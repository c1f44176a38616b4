// Number texts, escaping and encoder names shared by every export.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

namespace {

template <class F>
std::string shortest_fixed(F value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return "0";  // also -0: a sign on zero only confuses expressions
  // Fixed notation of the largest double needs 309 digits before the point.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string number_text(double value) { return shortest_fixed(value); }
std::string number_text(float value) { return shortest_fixed(value); }

std::string escape_graph_level(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
      case '\'':
      case '[':
      case ']':
      case ',':
      case ';': out.push_back('\\'); [[fallthrough]];
      default: out.push_back(c);
    }
  }
  return out;
}

std::string quoted_option_value(std::string_view text) {
  // The option parser unescapes with backslashes and drops white space at
  // both ends of a value, so those get a backslash here.
  std::string option;
  option.reserve(text.size() + 8);
  const auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  std::size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && is_space(text[last - 1])) --last;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '\'' || c == ':' || i < first || i >= last) option.push_back('\\');
    option.push_back(c);
  }
  // The graph parser takes everything between single quotes literally; a
  // quote inside is written as close-quote, escaped quote, open-quote.
  std::string out = "'";
  for (char c : option) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string escape_drawtext_expansion(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\' || c == '%') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

EncoderPlatform current_encoder_platform() noexcept {
#if defined(__APPLE__)
  return EncoderPlatform::MacOs;
#else
  return EncoderPlatform::Other;
#endif
}

std::string_view video_encoder(std::optional<VideoCodec> codec, EncoderPlatform platform) noexcept {
  const VideoCodec c = codec.value_or(VideoCodec::H264);
  if (platform == EncoderPlatform::MacOs) {
    switch (c) {
      case VideoCodec::H264: return "h264_videotoolbox";
      case VideoCodec::H265: return "hevc_videotoolbox";
      case VideoCodec::ProRes: return "prores_videotoolbox";
      case VideoCodec::Vp9: return "libvpx-vp9";
      case VideoCodec::Av1: return "libaom-av1";
    }
  }
  switch (c) {
    case VideoCodec::H264: return "libx264";
    case VideoCodec::H265: return "libx265";
    case VideoCodec::ProRes: return "prores_ks";
    case VideoCodec::Vp9: return "libvpx-vp9";
    case VideoCodec::Av1: return "libaom-av1";
  }
  return "libx264";
}

std::string_view audio_encoder(std::optional<AudioCodec> codec) noexcept {
  switch (codec.value_or(AudioCodec::Aac)) {
    case AudioCodec::Aac: return "aac";
    case AudioCodec::Mp3: return "libmp3lame";
    case AudioCodec::Flac: return "flac";
    case AudioCodec::Wav: return "pcm_s16le";
    case AudioCodec::Opus: return "libopus";
  }
  return "aac";
}

std::string_view image_encoder(std::optional<FrameImageFormat> format, EncoderPlatform platform) noexcept {
  switch (format.value_or(FrameImageFormat::Png)) {
    case FrameImageFormat::Png: return "png";
    case FrameImageFormat::Jpeg: return "mjpeg";
    // ffmpeg builds outside macOS encode WebP only through libwebp.
    case FrameImageFormat::Webp: return platform == EncoderPlatform::MacOs ? "webp" : "libwebp";
    case FrameImageFormat::Tiff: return "tiff";
  }
  return "png";
}

}  // namespace ve::tools::export_ops
