/*
 * Small helpers that turn text into values and names: hex into bytes and colors, a clip id into
 * its place on the timeline, and a project name into a folder-style slug or a short label. They
 * keep no state between calls. Both name helpers first pick their text through chosen_text, then
 * shorten it in their own way, the slug by ASCII bytes and the label by code points.
 */
#include "shell_utils.hpp"

#include <algorithm>

#include "ve/base/encoding.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/types.hpp"

namespace ve::app {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The caller makes sure that at + 1 is inside s. "4f" gives 4 << 4 | 15 = 79.
std::optional<std::uint8_t> hex_pair(std::string_view s, std::size_t at) {
  auto hi = hex_digit(s[at]);
  auto lo = hex_digit(s[at + 1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<std::uint8_t>(*hi << 4 | *lo);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims Unicode white space that matters in practice for names (ASCII and
// the no-break and ideographic spaces).
std::string_view trim(std::string_view s) {
  auto is_ws_at_front = [&](std::size_t& len) {
    if (s.empty()) return false;
    if (is_space(s.front())) return (len = 1), true;
    if (s.starts_with("\u00A0")) return (len = 2), true;
    if (s.starts_with("\u3000")) return (len = 3), true;
    return false;
  };
  // Compares whole UTF-8 sequences, two bytes for U+00A0 and three for U+3000. Testing the last
  // byte alone would cut into letters such as "à", which also ends in 0xA0.
  auto is_ws_at_back = [&](std::size_t& len) {
    if (s.empty()) return false;
    if (is_space(s.back())) return (len = 1), true;
    if (s.ends_with("\u00A0")) return (len = 2), true;
    if (s.ends_with("\u3000")) return (len = 3), true;
    return false;
  };
  std::size_t n = 0;
  while (is_ws_at_front(n)) s.remove_prefix(n);
  while (is_ws_at_back(n)) s.remove_suffix(n);
  return s;
}

// Text that is empty after trimming counts as missing. The default is returned as it stands,
// untrimmed.
std::string chosen_text(const std::optional<std::string>& preferred, std::string_view fallback,
                        std::string_view default_text) {
  if (preferred) {
    if (auto t = trim(*preferred); !t.empty()) return std::string(t);
  }
  if (auto t = trim(fallback); !t.empty()) return std::string(t);
  return std::string(default_text);
}

}  // namespace

// Takes exactly 64 digits of either case; one bad digit rejects the whole text, so no partly
// filled array gets out.
std::optional<std::array<std::uint8_t, 32>> hex_decode_32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto b = hex_pair(text, 2 * i);
    if (!b) return std::nullopt;
    out[i] = *b;
  }
  return out;
}

std::string hex_encode_32(const std::array<std::uint8_t, 32>& bytes) { return base::hex_encode(bytes); }

// Never fails: fewer than six characters give white, and an unreadable pair counts as 255.
// "#ff8000" becomes 255, 128, 0; a seventh character alone is ignored, and so is what follows the
// eighth.
Color32 parse_hex_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() < 6) return Color32::rgb(255, 255, 255);
  const std::uint8_t r = hex_pair(text, 0).value_or(255);
  const std::uint8_t g = hex_pair(text, 2).value_or(255);
  const std::uint8_t b = hex_pair(text, 4).value_or(255);
  if (text.size() < 8) return Color32::rgb(r, g, b);
  const auto a = hex_pair(text, 6);
  // An unreadable alpha counts as opaque.
  if (!a || *a == 255) return Color32::rgb(r, g, b);
  if (*a == 0) return Color32::transparent();
  return Color32::unmultiplied(r, g, b, *a);
}

// Goes sequence by sequence, in each through video, audio, then text clips, and returns the first
// match.
std::optional<ClipPlacement> find_clip_by_id(const std::vector<core::Sequence>& sequences, std::string_view clip_id) {
  auto in = [&](const auto& clips) -> std::optional<ClipPlacement> {
    for (const auto& c : clips) {
      if (c.id.str() == clip_id) return ClipPlacement{c.track_index, c.timeline_start, c.timeline_duration};
    }
    return std::nullopt;
  };
  for (const auto& seq : sequences) {
    if (auto p = in(seq.video_clips)) return p;
    if (auto p = in(seq.audio_clips)) return p;
    if (auto p = in(seq.text_clips)) return p;
  }
  return std::nullopt;
}

// "Café Noir!" becomes "caf-noir" plus a dash and six id characters: "é" gives the dash, the space
// adds no second one, and the trailing dash is stripped. The id is new on each call, so keep the
// result instead of working it out again.
std::string slugify_project_name(const std::optional<std::string>& preferred, std::string_view fallback,
                                 std::string_view default_word) {
  const std::string base = chosen_text(preferred, fallback, default_word);
  std::string slug;
  bool last_was_alnum = false;
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (alnum) {
      slug.push_back(static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u));
      last_was_alnum = true;
    } else if ((u & 0xC0) != 0x80) {  // one "-" per character, not per byte
      if (last_was_alnum) slug.push_back('-');
      last_was_alnum = false;
    }
  }
  auto strip_dashes = [&] {
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  };
  strip_dashes();
  if (slug.size() > 50) {
    // The slug is pure ASCII here, so the cut splits no character, but it can end on a dash.
    slug.resize(50);
    strip_dashes();
  }
  // A name without ASCII letters or digits leaves nothing.
  if (slug.empty()) slug = std::string(default_word);

  std::string uuid = core::Id::create().str();
  std::erase(uuid, '-');
  return slug + "-" + uuid.substr(0, 6);
}

std::string short_display_name(const std::optional<std::string>& preferred, std::string_view fallback,
                               std::string_view default_label) {
  const std::string name = chosen_text(preferred, fallback, default_label);
  std::u32string chars = base::utf8::to_u32(base::utf8::from_lossy(name));
  // Up to 60 code points stay whole; 61 are cut to 57 plus the ellipsis, 58 in all.
  if (chars.size() <= 60) return name;
  chars.resize(57);
  auto is_ws = [](char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u00A0' || c == U'\u3000'; };
  while (!chars.empty() && is_ws(chars.back())) chars.pop_back();
  return base::utf8::from_u32(chars) + "\u2026";
}

}  // namespace ve::app
