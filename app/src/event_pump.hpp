#pragma once
// The small rules the event pump decides by, apart from the App so they can
// be checked on their own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "texture.hpp"
#include "ve/base/channel.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

// Receives until the channel is empty or gone, handing each message on.
template <class T, class F>
void drain(const base::Receiver<T>& rx, F&& handle) {
  for (;;) {
    auto r = rx.try_recv();
    auto* message = std::get_if<T>(&r);
    if (!message) return;
    handle(std::move(*message));
  }
}

// The message owns its pixels: they move into the image, uncopied.
inline RgbaImage image_from(std::vector<std::uint8_t>&& rgba, std::uint32_t width, std::uint32_t height) {
  return RgbaImage{static_cast<int>(width), static_cast<int>(height), std::move(rgba)};
}

// width × height × 4 for an RGBA image; nullopt for an empty size or a
// product that does not fit, so a frame of that size never counts as whole.
std::optional<std::uint64_t> rgba_byte_count(std::uint32_t width, std::uint32_t height);
bool rgba_bytes_match(std::uint32_t width, std::uint32_t height, std::size_t bytes);

// How a failed import names its file: the last component when it is a plain
// name, else the whole path (a path ending in ".." or "/").
std::string import_display_name(const std::filesystem::path& path);

// The spans cut to [source_in, source_out]; spans left empty are dropped.
std::vector<core::KeepRange> clip_spans(std::span<const core::KeepRange> spans, double source_in, double source_out);

// "Transcribing… 50%"
std::string cleanup_progress_text(std::string_view stage, float fraction);

}  // namespace ve::app
