/*
 * Turns RGBA pixels into QOI image data and QOI data back into pixels. Both directions walk the
 * image once and keep the same running state, the previous pixel and a table of 64 recently seen
 * ones, so a chunk can refer to earlier pixels instead of storing its own. That state must start
 * and change identically on both sides, or the decoded colors drift from the first difference on.
 * Sizes are checked before buffers are filled, and failures come back as serialization errors that
 * carry the name of the QoiError.
 */
#include "ve/project/qoi.hpp"

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "bulk_access.hpp"

namespace ve::project::thumbnail_cache {

namespace {

// The top two bits of a chunk's first byte select index, diff, luma or run, and the lower six
// carry its data. The RGB and RGBA tags use the full byte instead.
constexpr std::uint8_t kOpIndex = 0x00;
constexpr std::uint8_t kOpDiff = 0x40;
constexpr std::uint8_t kOpLuma = 0x80;
constexpr std::uint8_t kOpRun = 0xC0;
constexpr std::uint8_t kOpRgb = 0xFE;
constexpr std::uint8_t kOpRgba = 0xFF;
constexpr std::uint8_t kMask2 = 0xC0;
// A run stores its length minus one in six bits. Lengths 63 and 64 would produce 0xFE and 0xFF,
// which are already the RGB and RGBA tags, so 62 is the longest possible.
constexpr int kMaxRun = 62;

// The members stand in the byte order of the pixel data and fill exactly four bytes. The memcpy
// calls below depend on this; copying only three bytes drops the alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Must give the same slot when encoding and decoding. Opaque black gives 255 * 11 = 2805, and 2805
// % 64 = 53.
constexpr unsigned index_of(const Rgba& p) noexcept { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u; }

// The number depends on the machine's byte order, so it serves only for comparing pixels and is
// not written to the output.
std::uint32_t word_of(const Rgba& p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, &p, 4);
  return w;
}

void put_be32(std::uint8_t* out, std::uint32_t v) noexcept {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// Each of the upper bytes is widened before its shift; as a plain int, a first byte of 128 or more
// would be shifted into the sign bit.
std::uint32_t get_be32(const std::uint8_t* in) noexcept {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Fills `out` from the chunks after the header; false when the data ends
// first. A 3-channel image has no alpha: its index positions use 255.
template <int Channels>
bool decode_chunks(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  // Relies on decode_qoi having checked that the header is present and having sized the output to
  // a whole number of pixels.
  const std::uint8_t* p = data.data() + qoi_header_size;
  const std::uint8_t* const end = data.data() + data.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const out_end = o + out.size();
  std::array<Rgba, 64> index{};
  Rgba px{0, 0, 0, 255};
  // The size of the output ends the loop. Whatever follows the last needed chunk, the end marker
  // included, is not read.
  while (o < out_end) {
    if (p >= end) return false;
    const std::uint8_t b1 = *p++;
    // This tag and the RGBA one must be tested before the switch, since masking either with kMask2
    // gives the run tag.
    if (b1 == kOpRgb) {
      if (end - p < 3) return false;
      px.r = p[0];
      px.g = p[1];
      px.b = p[2];
      p += 3;
    } else if (b1 == kOpRgba) {
      if (end - p < 4) return false;
      px.r = p[0];
      px.g = p[1];
      px.b = p[2];
      if constexpr (Channels == 4) px.a = p[3];
      p += 4;
    } else {
      switch (b1 & kMask2) {
        case kOpIndex:
          // The top two bits are zero for this tag, so the byte itself is the slot, 0 to 63.
          px = index[b1];
          if constexpr (Channels == 3) px.a = 255;
          break;
        case kOpDiff:
          // Each two-bit field holds a change of -2 to 1 with 2 added. The cast wraps modulo 256,
          // so a red of 0 with field 0 becomes 254.
          px.r = static_cast<std::uint8_t>(px.r + ((b1 >> 4) & 3) - 2);
          px.g = static_cast<std::uint8_t>(px.g + ((b1 >> 2) & 3) - 2);
          px.b = static_cast<std::uint8_t>(px.b + (b1 & 3) - 2);
          break;
        case kOpLuma: {
          if (p >= end) return false;
          const std::uint8_t b2 = *p++;
          const int vg = (b1 & 0x3F) - 32;
          // Red and blue are stored relative to the change in green. The bytes 0xA5 0x96 give vg =
          // 37 - 32 = 5, red 5 - 8 + 9 = 6 and blue 5 - 8 + 6 = 3, so the pixel changes by (6, 5,
          // 3).
          px.r = static_cast<std::uint8_t>(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
          px.g = static_cast<std::uint8_t>(px.g + vg);
          px.b = static_cast<std::uint8_t>(px.b + vg - 8 + (b2 & 0x0F));
          break;
        }
        default: {
          // A run repeats the previous pixel and does not touch the
          // index; one that reaches past the last pixel is cut short.
          auto run = static_cast<std::size_t>((b1 & 0x3F) + 1);
          const auto left = static_cast<std::size_t>(out_end - o) / Channels;
          if (run > left) run = left;
          for (std::size_t k = 0; k < run; ++k, o += Channels) std::memcpy(o, &px, Channels);
          // Continues the outer loop, not just the switch: the run has already advanced the
          // output, and the store and copy below would add one pixel too many.
          continue;
        }
      }
    }
    index[index_of(px)] = px;
    std::memcpy(o, &px, Channels);
    o += Channels;
  }
  return true;
}

}  // namespace

std::string_view qoi_error_name(QoiError error) noexcept {
  switch (error) {
    case QoiError::NotEnoughPixelData: return "NotEnoughPixelData";
    case QoiError::NotEnoughData: return "NotEnoughData";
    case QoiError::InvalidMagic: return "InvalidMagic";
    case QoiError::InvalidChannelsValue: return "InvalidChannelsValue";
    case QoiError::InvalidColorSpaceValue: return "InvalidColorSpaceValue";
    case QoiError::ImageTooLarge: return "ImageTooLarge";
  }
  return "";
}

ProjectError qoi_encode_error(QoiError kind) {
  return ProjectError::serialization(fmt::format("QOI encode failed: {}", qoi_error_name(kind)));
}

ProjectError qoi_decode_error(QoiError kind) {
  return ProjectError::serialization(fmt::format("QOI decode failed: {}", qoi_error_name(kind)));
}

// Grows but never shrinks, so one scratch can serve many images. Growing replaces the buffer,
// which loses earlier contents and makes pointers from previous calls invalid.
std::uint8_t* QoiScratch::room(std::size_t bytes) {
  if (bytes > size_) {
    // Neither zeroed nor copied: only the pages an encoding reaches are touched.
    bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    size_ = bytes;
  }
  return bytes_.get();
}

// For a single image; callers that encode several can pass their own QoiScratch to the overload
// below and reuse its buffer.
Result<std::vector<std::uint8_t>> encode_qoi(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels) {
  QoiScratch scratch;
  return encode_qoi(width, height, pixels, scratch);
}

Result<std::vector<std::uint8_t>> encode_qoi(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels, QoiScratch& scratch) {
  // Both factors are below 2^32, so the pixel count fits in 64 bits; the
  // byte counts are only formed once the count is known to be small.
  const std::uint64_t count = std::uint64_t{width} * height;
  // Dividing the buffer size avoids multiplying a count that may still be huge. A longer buffer
  // than needed is accepted and the rest is ignored.
  if (count > pixels.size() / 4) return std::unexpected(qoi_encode_error(QoiError::NotEnoughPixelData));
  if (count > qoi_max_pixels) return std::unexpected(qoi_encode_error(QoiError::ImageTooLarge));

  // The worst case: 5 bytes for every pixel, written without growing; the
  // result is a copy of exactly its own size.
  const std::size_t worst = static_cast<std::size_t>(count) * 5 + qoi_header_size + qoi_end_marker_size;
  std::uint8_t* const begin = scratch.room(worst);
  std::uint8_t* o = begin;
  declare_read(pixels.data(), static_cast<std::size_t>(count) * 4);
  std::memcpy(o, "qoif", 4);
  put_be32(o + 4, width);
  put_be32(o + 8, height);
  // Byte 12 is the channel count and byte 13 the color space, as decode_qoi reads them back.
  o[12] = 4;
  o[13] = 1;
  o += qoi_header_size;

  // Pixels are compared as whole 32-bit words.
  std::array<std::uint32_t, 64> index{};
  Rgba prev{0, 0, 0, 255};
  std::uint32_t prev_word = word_of(prev);
  int run = 0;
  const std::uint8_t* in = pixels.data();
  for (std::uint64_t i = 0; i < count; ++i, in += 4) {
    std::uint32_t word;
    std::memcpy(&word, in, 4);
    if (word == prev_word) {
      // A run is written when it reaches the limit or the image ends, because nothing after the
      // loop would write it. Seventy equal pixels become 0xFD for 62 and 0xC7 for the remaining 8.
      if (++run == kMaxRun || i + 1 == count) {
        *o++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    // A pending run has to be written before the chunk of the pixel that ended it, or the pixels
    // would decode in the wrong order.
    if (run > 0) {
      *o++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
      run = 0;
    }
    const Rgba px{in[0], in[1], in[2], in[3]};
    const unsigned slot = index_of(px);
    // The zeroed table can match at once: a fully transparent black pixel hits slot 0 before
    // anything is stored, and the decoder's table starts out the same.
    if (index[slot] == word) {
      *o++ = static_cast<std::uint8_t>(kOpIndex | slot);
    } else {
      index[slot] = word;
      // Diff, luma and RGB chunks leave the decoder's alpha unchanged, so they are usable only
      // when alpha is the same as before.
      if (px.a == prev.a) {
        // The differences wrap to eight bits on purpose: going from 255 to 0 counts as +1, and the
        // decoder's addition wraps the same way.
        const auto vr = static_cast<std::int8_t>(px.r - prev.r);
        const auto vg = static_cast<std::int8_t>(px.g - prev.g);
        const auto vb = static_cast<std::int8_t>(px.b - prev.b);
        const int vg_r = vr - vg;
        const int vg_b = vb - vg;
        if (vr >= -2 && vr <= 1 && vg >= -2 && vg <= 1 && vb >= -2 && vb <= 1) {
          *o++ = static_cast<std::uint8_t>(kOpDiff | ((vr + 2) << 4) | ((vg + 2) << 2) | (vb + 2));
        } else if (vg_r >= -8 && vg_r <= 7 && vg >= -32 && vg <= 31 && vg_b >= -8 && vg_b <= 7) {
          *o++ = static_cast<std::uint8_t>(kOpLuma | (vg + 32));
          *o++ = static_cast<std::uint8_t>(((vg_r + 8) << 4) | (vg_b + 8));
        } else {
          o[0] = kOpRgb;
          o[1] = px.r;
          o[2] = px.g;
          o[3] = px.b;
          o += 4;
        }
      } else {
        o[0] = kOpRgba;
        std::memcpy(o + 1, in, 4);
        o += 5;
      }
    }
    prev = px;
    prev_word = word;
  }
  static constexpr std::uint8_t kEnd[qoi_end_marker_size] = {0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(o, kEnd, sizeof kEnd);
  o += sizeof kEnd;
  declare_write(begin, static_cast<std::size_t>(o - begin));
  return std::vector<std::uint8_t>(begin, o);
}

// The length is checked before any header byte is read. An image with a zero side is valid and
// comes back without pixels, even when no chunks follow the header.
Result<DecodedImage> decode_qoi(std::span<const std::uint8_t> data) {
  declare_read(data.data(), data.size());
  if (data.size() < qoi_header_size) return std::unexpected(qoi_decode_error(QoiError::NotEnoughData));
  if (std::memcmp(data.data(), "qoif", 4) != 0) return std::unexpected(qoi_decode_error(QoiError::InvalidMagic));
  const std::uint32_t width = get_be32(data.data() + 4);
  const std::uint32_t height = get_be32(data.data() + 8);
  const std::uint8_t channels = data[12];
  const std::uint8_t colorspace = data[13];
  if (colorspace > 1) return std::unexpected(qoi_decode_error(QoiError::InvalidColorSpaceValue));
  if (channels != 3 && channels != 4) return std::unexpected(qoi_decode_error(QoiError::InvalidChannelsValue));

  DecodedImage image{width, height, {}};
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count == 0) return image;
  // One chunk byte yields at most 62 pixels (a run), so an input too short
  // to hold the header's pixel count is refused before anything is
  // allocated for it.
  const std::uint64_t chunk_bytes = data.size() - qoi_header_size;
  if (count > chunk_bytes * kMaxRun) return std::unexpected(qoi_decode_error(QoiError::NotEnoughData));
  if (count > qoi_max_pixels) return std::unexpected(qoi_decode_error(QoiError::ImageTooLarge));
  // The buffer keeps the file's own channel count, three or four bytes per pixel; three-channel
  // data is not widened to RGBA.
  image.pixels.assign(static_cast<std::size_t>(count) * channels, 0);
  declare_write(image.pixels.data(), image.pixels.size());

  const bool ok = channels == 3 ? decode_chunks<3>(data, image.pixels) : decode_chunks<4>(data, image.pixels);
  if (!ok) return std::unexpected(qoi_decode_error(QoiError::NotEnoughData));
  return image;
}

}  // namespace ve::project::thumbnail_cache
