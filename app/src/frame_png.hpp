#pragma once
// The window's frame as a PNG, quickly: the first frame's file is what a
// test or a bug report waits for, and a general-purpose encoder spends a
// tenth of a second on a full window.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace ve::app {

// PNG bytes of a `width` x `height` RGBA image whose rows are given bottom
// row first (as OpenGL reads them back); the file shows the top row first.
// Empty when the sizes do not match the pixels.
std::vector<std::uint8_t> encode_frame_png(std::span<const std::uint8_t> rgba_bottom_up, int width, int height);

// The same for an image whose rows are given top row first, as a decoder
// hands out a video frame.
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba_top_down, int width, int height);

// Writes the PNG beside `path` and renames it into place, so that a reader
// never sees half a file. False when it could not be written.
bool write_frame_png_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba_bottom_up, int width,
                          int height);

}  // namespace ve::app
