#pragma once
// Small pure helpers that several parts of the editor share: 32-byte keys as
// hexadecimal, colour texts, clip look-up by id, and the names given to
// generated media files and items.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visuals.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

// Exactly 64 hexadecimal digits (either case) → 32 bytes; anything else → none.
std::optional<std::array<std::uint8_t, 32>> hex_decode_32(std::string_view text);
// 64 lower-case hexadecimal digits.
std::string hex_encode_32(const std::array<std::uint8_t, 32>& bytes);

// "#RRGGBB" or "#RRGGBBAA" (any number of leading "#"), straight alpha, the
// form the toolkit blends with. Fewer than six digits: opaque white; a bad
// colour pair: 255 for that channel; a bad alpha pair: opaque; alpha 0: the
// fully transparent colour.
Color32 parse_hex_color(std::string_view text);

struct ClipPlacement {
  std::uint64_t track_index = 0;
  double timeline_start = 0.0;
  double timeline_duration = 0.0;
  bool operator==(const ClipPlacement&) const = default;
};

// Sequences in order; in each, the video, then the audio, then the text clips.
std::optional<ClipPlacement> find_clip_by_id(const std::vector<core::Sequence>& sequences, std::string_view clip_id);

// A file-name stem for generated media: the first non-blank of `preferred` and
// `fallback` (else `default_word`) as a lower-case ASCII slug of at most 50
// characters, then "-" and six random hexadecimal digits.
std::string slugify_project_name(const std::optional<std::string>& preferred, std::string_view fallback,
                                 std::string_view default_word);

// A display name of at most 60 characters: longer texts keep 57 and end in "…".
std::string short_display_name(const std::optional<std::string>& preferred, std::string_view fallback,
                               std::string_view default_label);

}  // namespace ve::app
