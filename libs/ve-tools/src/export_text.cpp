// Text clips burnt into the exported picture with drawtext.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

using core::TextAlign;
using core::TextClip;
using core::VerticalAlign;

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hexadecimal digits of an accepted colour ("#" and 6 or 8 of them).
std::optional<std::string_view> color_digits(std::string_view color) {
  // The size test comes first so that color[0] is not read from an empty view.
  if (color.size() < 2 || color[0] != '#') return std::nullopt;
  const std::string_view digits = color.substr(1);
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
  // The result is a view into the caller's string and is valid no longer than that string.
  return digits;
}

// Float to integer conversions that drop the fraction, saturate at the ends and take NaN as 0.
std::int64_t to_i64(float x) {
  if (std::isnan(x)) return 0;
  // The limits sit just inside the 64-bit range, because casting a float outside the target range
  // is undefined behaviour.
  if (x >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}
std::uint64_t to_u64(float x) {
  // Negative values become 0, since an unsigned target cannot hold them.
  if (std::isnan(x) || x <= 0) return 0;
  if (x >= 1.8e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}
// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, whereas to_i64 alone would drop
// the fraction.
std::int64_t nearest(float x) { return to_i64(std::round(x)); }

// Takes an opacity already scaled to 255. The fraction is dropped, so 127.5 becomes 127, and
// values above 255 stay at 255.
std::uint8_t alpha_of(float scaled) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(to_u64(scaled), 255)); }

// Even-odd test: a ray runs from the point towards larger x, and each edge it crosses flips the
// result. In the unit square the point (0.5, 0.5) crosses just the edge at x = 1, so it is inside.
bool inside_polygon(double px, double py, const core::Polygon& polygon) {
  bool inside = false;
  const std::size_t n = polygon.size();
  // j trails i by one and starts at the last point, which closes the polygon. With no points n - 1
  // wraps around, but the loop body does not run.
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = polygon[i].first, yi = polygon[i].second;
    const double xj = polygon[j].first, yj = polygon[j].second;
    // The first condition holds only if the edge's ends lie on different sides of py, so yj - yi
    // cannot be zero in the division.
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// A mask counts only if it has a polygon of three or more points; otherwise the clip is drawn as
// one piece of unmasked text.
bool masked(const TextClip& clip) {
  if (!clip.mask) return false;
  return std::any_of(clip.mask->polygons.begin(), clip.mask->polygons.end(),
                     [](const core::Polygon& p) { return p.size() >= 3; });
}

// The drawtext filters of one clip: the whole text, or one per character.
std::vector<std::string> clip_text_filters(const TextClip& clip, std::uint32_t width, std::uint32_t height) {
  std::vector<std::string> out;
  // drawtext refuses to run without any text.
  if (clip.text.empty()) return out;
  if (!masked(clip)) {
    out.push_back(drawtext_filter(clip, width, height, clip.text, std::nullopt));
    return out;
  }

  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  // Invalid bytes are replaced before decoding, and the loop below then emits one filter per code
  // point.
  const std::u32string chars = base::utf8::to_u32(base::utf8::from_lossy(clip.text));
  // Character positions are estimated with a fixed advance of 0.55 of the font size, as real glyph
  // widths are not known here. Five characters at size 40 give a cell of 22 and a run of 110.
  const float cw = clip.font_size * 0.55f;
  const float run = cw * static_cast<float>(chars.size());
  float left = 0;
  // Positions run from -1 to 1 across the frame. Centred at position 0 in a width of 1920, a run
  // of 110 starts at (1920 - 110) / 2 = 905.
  switch (clip.align) {
    case TextAlign::Left: left = std::max(0.0f, (clip.position_x + 1) * 0.5f * W); break;
    case TextAlign::Center: left = clip.position_x * W * 0.5f + (W - run) * 0.5f; break;
    case TextAlign::Right: left = (W - run) - std::max(0.0f, (1 - clip.position_x) * 0.5f * W); break;
  }
  std::int64_t y = 0;
  switch (clip.vertical_align) {
    case VerticalAlign::Top: y = std::max<std::int64_t>(0, nearest((clip.position_y + 1) * 0.5f * H)); break;
    case VerticalAlign::Middle: y = static_cast<std::int64_t>(height / 2) + nearest(clip.position_y * H * 0.5f); break;
    case VerticalAlign::Bottom:
      y = static_cast<std::int64_t>(height) - std::max<std::int64_t>(0, nearest((1 - clip.position_y) * 0.5f * H));
      break;
  }
  const std::uint8_t full = alpha_of(clip.opacity * 255.0f);
  // The weaker alpha is about 60 of 255 at full opacity, so masked characters fade instead of
  // vanishing.
  const std::uint8_t faint = alpha_of(clip.opacity * 0.23529412f * 255.0f);
  for (char32_t c : chars) {
    // The mask is tested at the middle of the character cell, in coordinates divided by the frame
    // size, so polygon points are fractions of the frame.
    const float centre = left + cw * 0.5f;
    const double px = static_cast<double>(centre) / W;
    const double py = static_cast<double>(y) / H;
    bool in = false;
    for (const auto& polygon : clip.mask->polygons)
      if (polygon.size() >= 3 && inside_polygon(px, py, polygon)) {
        in = true;
        break;
      }
    // With a normal mask, characters inside a polygon are faint and those outside are full;
    // inverted swaps the two.
    const std::uint8_t alpha = in == clip.mask->inverted ? full : faint;
    std::string one;
    base::utf8::append_code_point(one, c);
    // The centre is passed on, and drawtext_filter moves it back by half a cell to get the left
    // edge.
    out.push_back(drawtext_filter(clip, width, height, one, CharOverride{nearest(centre), y, alpha}));
    left += cw;
  }
  return out;
}

}  // namespace

// Appends an opaque alpha to six digits, so "#112233" becomes "0x112233FF"; eight digits keep
// their own. A colour that color_digits rejects turns into opaque white.
std::string ffmpeg_color(std::string_view color) {
  const auto digits = color_digits(color);
  if (!digits) return "0xFFFFFFFF";
  if (digits->size() == 8) return fmt::format("0x{}", *digits);
  return fmt::format("0x{}FF", *digits);
}

// Builds one drawtext filter as a list of options joined by colons. Without an override the
// position comes from the clip's alignment and the alpha from its opacity; with one, both come
// from the override.
std::string drawtext_filter(const TextClip& clip, std::uint32_t width, std::uint32_t height, std::string_view text,
                            std::optional<CharOverride> over) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  std::vector<std::string> parts;
  // The text is escaped for drawtext's own expansion first and quoted as an option value second,
  // because FFmpeg undoes the option quoting before it expands the text.
  parts.push_back("text=" + quoted_option_value(escape_drawtext_expansion(base::utf8::from_lossy(text))));
  parts.push_back("font=" + quoted_option_value(clip.font));
  parts.push_back(fmt::format("fontsize={}", to_u64(clip.font_size)));
  parts.push_back("fontcolor=" + ffmpeg_color(clip.color));
  // Remembered so that the colour can be replaced further down once the alpha is known.
  const std::size_t color_part = parts.size() - 1;

  std::string x, y;
  if (over) {
    // 0.275 is half of the 0.55 cell width used for masked text: at size 40 a centre of 500 gives
    // a left edge of 489.
    x = fmt::format("{}", nearest(static_cast<float>(over->x) - clip.font_size * 0.275f));
    y = fmt::format("{}", over->y);
  } else {
    switch (clip.align) {
      case TextAlign::Left:
        x = fmt::format("{}", std::max<std::int64_t>(0, to_i64((clip.position_x + 1) * 0.5f * W)));
        break;
      // text_w is left for drawtext to evaluate, as the rendered width is known there. A position
      // of -0.5 in a width of 1920 yields "(w-text_w)/2+-480".
      case TextAlign::Center: x = fmt::format("(w-text_w)/2+{}", to_i64(clip.position_x * W * 0.5f)); break;
      case TextAlign::Right:
        // For right alignment the number is a margin from the right edge: position 0.5 in a width
        // of 1920 gives 480. Positions beyond the edge are held at 0.
        x = fmt::format("w-text_w-{}", std::max<std::int64_t>(0, to_i64((1 - clip.position_x) * 0.5f * W)));
        break;
    }
    switch (clip.vertical_align) {
      case VerticalAlign::Top:
        y = fmt::format("{}", std::max<std::int64_t>(0, to_i64((clip.position_y + 1) * 0.5f * H)));
        break;
      case VerticalAlign::Middle: y = fmt::format("(h-text_h)/2+{}", to_i64(clip.position_y * H * 0.5f)); break;
      case VerticalAlign::Bottom:
        y = fmt::format("h-text_h-{}", std::max<std::int64_t>(0, to_i64((1 - clip.position_y) * 0.5f * H)));
        break;
    }
  }
  parts.push_back("x=" + x);
  parts.push_back("y=" + y);

  if (clip.stroke_color && clip.stroke_width > 0) {
    parts.push_back(fmt::format("borderw={}", to_u64(clip.stroke_width)));
    parts.push_back("bordercolor=" + ffmpeg_color(*clip.stroke_color));
  }
  if (clip.shadow) {
    parts.push_back("shadowcolor=0x00000080");
    parts.push_back("shadowx=2");
    parts.push_back("shadowy=2");
  }

  // An override's alpha is taken as it is, since clip_text_filters has already multiplied the
  // opacity into it.
  const std::uint8_t alpha = over ? over->alpha : (clip.opacity < 1 ? alpha_of(clip.opacity * 255.0f) : 255);
  if (alpha != 255) {
    if (const auto digits = color_digits(clip.color)) {
      // This replaces any alpha in the colour itself: "#FF000080" at alpha 127 becomes 0xFF00007F.
      // Erasing shifts the later parts, so color_part must not be used after this.
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(color_part));
      parts.push_back(fmt::format("fontcolor=0x{}{:02X}", digits->substr(0, 6), alpha));
    }
  }
  if (clip.background_color) {
    parts.push_back("box=1");
    parts.push_back("boxcolor=" + ffmpeg_color(*clip.background_color));
    parts.push_back("boxborderw=5");
  }
  // The quotes keep the commas inside the expression from ending the filter. between() includes
  // both ends, so the text also shows at the exact end time.
  parts.push_back(fmt::format("enable='between(t,{},{})'", number_text(clip.timeline_start),
                              number_text(clip.timeline_start + clip.timeline_duration)));

  std::string out = "drawtext=";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(':');
    out += parts[i];
  }
  return out;
}

// Chains the text filters of all clips so that each reads the previous one's output label. Labels
// are joined to the filters as given, so they must already carry their brackets. On return
// input_label equals final_label, ready for the next stage.
void append_text_clip_filters(std::vector<std::string>& filters, std::string& input_label,
                              std::span<const TextClip> clips, std::uint32_t width, std::uint32_t height,
                              std::string_view final_label) {
  struct Pending {
    std::size_t clip;
    std::size_t index;
    std::string filter;
  };
  // The filters are collected first because the last one must write to final_label, and an empty
  // or masked clip makes their number hard to foresee.
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    auto texts = clip_text_filters(clips[i], width, height);
    for (std::size_t j = 0; j < texts.size(); ++j) pending.push_back({i, j, std::move(texts[j])});
  }
  if (pending.empty()) {
    // With no text to draw, a null filter passes the picture through, so final_label exists for
    // whatever reads it.
    filters.push_back(fmt::format("{}null{}", input_label, final_label));
    input_label = std::string(final_label);
    return;
  }
  for (std::size_t k = 0; k < pending.size(); ++k) {
    // Clip and character indexes keep the middle labels unique. For two unmasked clips the first
    // filter writes [vt0_0], and the second reads it and writes final_label.
    const std::string out = k + 1 == pending.size() ? std::string(final_label)
                                                    : fmt::format("[vt{}_{}]", pending[k].clip, pending[k].index);
    filters.push_back(input_label + pending[k].filter + out);
    input_label = out;
  }
}

}  // namespace ve::tools::export_ops
