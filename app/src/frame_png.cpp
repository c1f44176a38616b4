/*
 * Turns RGBA pixels into PNG bytes in memory and can store them as a file. Both public encoders
 * check the sizes, then pass encode_rows a function that finds a row counted from the top, so row
 * order is settled there and the filtering, packing and chunk code is shared. An empty vector
 * means failure, and the file writer stops on it before it touches the disk.
 */
#include "frame_png.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <system_error>

namespace ve::app {

namespace {

// PNG stores its numbers high byte first: 1280 (0x500) becomes 00 00 05 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length counts the data alone, while the checksum covers type and data, so `start` is taken
// after the length is written. The type's closing zero is left out.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// `row_at(y)` is the file's row y, counted from the top.
template <class RowAt>
std::vector<std::uint8_t> encode_rows(int width, int height, RowAt row_at) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // Every row with the "up" filter (the difference to the row above): a
  // window is mostly runs of flat colour, which the filter turns into zeros
  // that the fastest deflate level packs well, and in a video frame the
  // difference to the row above is small where the picture is smooth.
  std::vector<std::uint8_t> filtered((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = row_at(y);
    // A filtered row is one byte longer than its pixels, for the filter number: at width 2, row y
    // starts at 9 * y.
    std::uint8_t* dst = filtered.data() + (row + 1) * static_cast<std::size_t>(y);
    // The top row has nothing above it, so it is stored plain under filter 0.
    if (y == 0) {
      dst[0] = 0;
      std::memcpy(dst + 1, src, row);
      continue;
    }
    const std::uint8_t* above = row_at(y - 1);
    dst[0] = 2;
    // The difference wraps at 256: 3 below 5 is stored as 254, and a reader gets 254 + 5 = 259,
    // which wraps to 3.
    for (std::size_t i = 0; i < row; ++i) dst[1 + i] = static_cast<std::uint8_t>(src[i] - above[i]);
  }
  // Room for the worst case; compress2 then sets packed_size to the length really used.
  uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, filtered.data(), static_cast<uLong>(filtered.size()), Z_BEST_SPEED) !=
      Z_OK)
    return {};
  packed.resize(packed_size);

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

// The signs are checked first, so no negative number reaches the casts.
bool sizes_match(std::span<const std::uint8_t> rgba, int width, int height) {
  return width > 0 && height > 0 &&
         rgba.size() == static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
}

}  // namespace

std::vector<std::uint8_t> encode_frame_png(std::span<const std::uint8_t> rgba_bottom_up, int width, int height) {
  if (!sizes_match(rgba_bottom_up, width, height)) return {};
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  return encode_rows(width, height, [&](int y) {
    // At height 3, file row 0 is read from stored row 2.
    return rgba_bottom_up.data() + row * static_cast<std::size_t>(height - 1 - y);
  });
}

std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba_top_down, int width, int height) {
  if (!sizes_match(rgba_top_down, width, height)) return {};
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  return encode_rows(width, height, [&](int y) { return rgba_top_down.data() + row * static_cast<std::size_t>(y); });
}

bool write_frame_png_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba_bottom_up, int width,
                          int height) {
  const std::vector<std::uint8_t> png = encode_frame_png(rgba_bottom_up, width, height);
  if (png.empty()) return false;
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose comes first in the test so that the file is closed after a short write too; it can also
  // report buffered bytes that failed to reach the disk.
  if (std::fclose(f) != 0 || !written) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace ve::app
