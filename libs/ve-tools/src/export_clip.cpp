// One clip's part of the export: preparation of the clip lists, the video
// chain of a clip, its effects and its keyframe expressions.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "export_internal.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/keeplist.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

using core::AudioClip;
using core::Effect;
using core::EffectParamValue;
using core::Keyframe;
using core::VideoClip;

namespace {

// The whole number nearest to x, halves away from zero; 0 for what is not a number.
std::int64_t nearest(double x) {
  // Infinities are caught here too and give 0, not the limits.
  if (!std::isfinite(x)) return 0;
  const double r = std::round(x);
  // The bound lies just below the largest 64-bit integer, about 9.223e18. Converting a double
  // outside the integer range is undefined, so such values are replaced by the limit first.
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// x with its fraction dropped, saturating; 0 for what is not a number.
std::int64_t truncated(double x) {
  if (!std::isfinite(x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Null when the parameter is absent. The pointer leads into the effect's own map, so it is good
// only while that entry exists.
const EffectParamValue* param(const Effect& e, std::string_view name) {
  const auto it = e.params.find(std::string(name));
  return it == e.params.end() ? nullptr : &it->second;
}

// A string or boolean under this name counts as missing and gives the fallback.
double number_or_integer(const Effect& e, std::string_view name, double fallback) {
  if (const auto* v = param(e, name)) {
    if (const auto* d = std::get_if<double>(v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
  }
  return fallback;
}

// Unlike number_or_integer, a parameter stored as an integer gives the fallback here.
double number_only(const Effect& e, std::string_view name, double fallback) {
  if (const auto* v = param(e, name))
    if (const auto* d = std::get_if<double>(v)) return *d;
  return fallback;
}

// An integer as it is, a number with its fraction dropped.
std::int64_t integer_or_truncated(const Effect& e, std::string_view name, std::int64_t fallback) {
  if (const auto* v = param(e, name)) {
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (const auto* d = std::get_if<double>(v)) return truncated(*d);
  }
  return fallback;
}

std::size_t effect_index(const Effect& e) { return e.effect_type.index(); }

// Video effect kinds by position in EffectType.
enum : std::size_t {
  // The order must follow the alternatives of EffectType, because effect_index returns the variant
  // position. The name table in effect_ops.cpp uses the same numbers, from 0 for blur to 17 for
  // delay, so a kind inserted in the middle shifts all three.
  kBlur = 0,
  kSharpen,
  kColorCorrect,
  kBrightness,
  kContrast,
  kSaturation,
  kHueShift,
  kVignette,
  kChromaticAberration,
  kNoise,
  kGrain,
  kGlow,
  kLut,
  kEqualizer,
  kCompressor,
  kNoiseReduction,
  kReverb,
  kDelay,
  kCustom
};

// Accepts an optional sign, digits and at most one point, so "-1.5", ".5" and "5." pass. Exponents
// and expressions such as "1e3" or "2*3" do not, nor does a sign or point without a digit.
bool is_number_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == s.size();
}

bool is_option_key(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Single-input, single-output filters that keep the frame size and take only
// numeric options.
constexpr std::array<std::string_view, 18> kAllowedCustomFilters = {
    "boxblur", "chromashift", "colorbalance",   "deband", "edgedetect", "eq",        "gblur",   "gradfun", "hflip",
    "hqdn3d",  "hue",         "lenscorrection", "negate", "noise",      "rgbashift", "unsharp", "vflip",   "vignette"};

// Gives the first track for the property, or null; a second track for the same property would go
// unused.
const core::KeyframeTrack* keyframe_track(const VideoClip& clip, core::KeyframeProperty property) {
  for (const auto& track : clip.keyframes)
    if (track.property == property) return &track;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- preparation

std::vector<VideoClip> prepare_video_clips_for_export(const core::Sequence& sequence) {
  // Works on copies, so the sequence stays as it is. Transitions widen a clip first and keep
  // ranges split it afterwards, so the pieces are cut from the widened source range.
  std::vector<VideoClip> prepared;
  for (const VideoClip& original : sequence.video_clips) {
    // A clip whose track index lies beyond the track list counts as not muted and is exported.
    if (original.track_index < sequence.video_tracks.size() && sequence.video_tracks[original.track_index].is_muted)
      continue;
    VideoClip clip = original;
    if (clip.transition_in) {
      const double d = clip.transition_in->duration;
      // The clip is started earlier to cover the transition: start 10 with a duration of 1 becomes
      // start 9, one second longer. If that would begin before zero, the clip is left as it was.
      // The source start moves back only when enough material lies before it.
      if (d <= clip.timeline_start) {
        clip.timeline_start -= d;
        clip.timeline_duration += d;
        if (d <= clip.source_in) clip.source_in -= d;
      }
    }
    if (clip.transition_out) {
      const double d = clip.transition_out->duration;
      clip.timeline_duration += d;
      // The extra time is taken from the source at the clip's speed, up to the end of the media.
      // With source_out 8, speed 2, a transition of 1 and 9 seconds of media, the result is
      // min(10, 9) = 9. The inner maximum keeps a source_duration below source_out, such as 0,
      // from shortening the clip.
      clip.source_out =
          std::min(clip.source_out + d * std::max(clip.speed, 0.01), std::max(clip.source_duration, clip.source_out));
    }
    if (clip.keep_ranges.empty()) {
      prepared.push_back(std::move(clip));
      continue;
    }
    // Used as a divisor below, so zero and negative speeds are replaced by 1.
    const double s = clip.speed > 0 ? clip.speed : 1.0;
    // Source seconds already placed. For segments 0 to 2 and 5 to 9 at speed 2 on a clip starting
    // at 10, the pieces start at 10 and 11 and last 1 and 2 seconds, so the gap between them
    // closes.
    double earlier = 0;
    for (const auto& [a, b] : core::keeplist::played_segments(clip.keep_ranges, clip.source_in, clip.source_out)) {
      const double length = std::max(b - a, 0.0);
      VideoClip piece = clip;
      piece.source_in = a;
      piece.source_out = b;
      piece.timeline_start = clip.timeline_start + earlier / s;
      piece.timeline_duration = length / s;
      // The piece is already cut to one segment, so the ranges must not be applied to it again.
      piece.keep_ranges.clear();
      prepared.push_back(std::move(piece));
      earlier += length;
    }
  }
  return prepared;
}

std::vector<AudioClip> prepare_audio_clips_for_export(const core::Sequence& sequence) {
  std::vector<AudioClip> prepared;
  for (const AudioClip& clip : sequence.audio_clips) {
    if (clip.is_muted) continue;
    if (clip.track_index < sequence.audio_tracks.size() && sequence.audio_tracks[clip.track_index].is_muted) continue;
    // Sound linked to a video clip is not listed here, in line with the audio-only export, which
    // takes it from the video's own stream.
    if (clip.linked_video_id) continue;
    if (clip.keep_ranges.empty()) {
      prepared.push_back(clip);
      continue;
    }
    // As for video clips, but without dividing by a speed: a sound piece lasts as long as its
    // source segment.
    double earlier = 0;
    for (const auto& [a, b] : core::keeplist::played_segments(clip.keep_ranges, clip.source_in, clip.source_out)) {
      const double length = std::max(b - a, 0.0);
      AudioClip piece = clip;
      piece.source_in = a;
      piece.source_out = b;
      piece.timeline_start = clip.timeline_start + earlier;
      piece.timeline_duration = length;
      piece.keep_ranges.clear();
      prepared.push_back(std::move(piece));
      earlier += length;
    }
  }
  return prepared;
}

// A path already present gives its old position, so clips cut from one file share an input. The
// invariant is that each path's entry in the index is its place in paths.
std::size_t InputTable::add(std::string path) {
  if (const auto found = find(path)) return *found;
  const std::size_t i = paths.size();
  // The key has to be stored before the next line moves the path away.
  index.emplace(path, i);
  paths.push_back(std::move(path));
  return i;
}

std::optional<std::size_t> InputTable::find(std::string_view path) const {
  const auto it = index.find(path);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// Empty only when the project does not know the id; whether the file exists is not looked at.
std::optional<std::string> media_path_text(const core::Project& project, const core::Id& media_id) {
  const core::MediaItem* item = project.get_media(media_id);
  if (!item) return std::nullopt;
  return base::utf8::from_lossy(item->path.native());
}

// ---------------------------------------------------------------- keyframes

std::string keyframe_expression_in(std::string_view var, std::span<const Keyframe> k, double clip_start,
                                   double default_value) {
  // Builds nested conditions for ffmpeg, one for each stretch between neighbouring keys, which
  // must be in time order. Linear keys of value 0 at 0 s and 1 at 2 s give, in short,
  // if(lt(t,0),0,if(lt(t,2),lerp(0,1,(t-0)/2),1)). No keys give the default, and a single key
  // gives its constant value.
  if (k.empty()) return number_text(default_value);
  if (k.size() == 1) return number_text(k[0].value);
  const auto n = [](double v) { return number_text(v); };
  std::string expr = fmt::format("if(lt({},{}),{},", var, n(clip_start + k[0].time), n(k[0].value));
  for (std::size_t i = 0; i + 1 < k.size(); ++i) {
    const double t0 = clip_start + k[i].time;
    const double t1 = clip_start + k[i + 1].time;
    const std::string a = n(k[i].value);
    const std::string b = n(k[i + 1].value);
    // Two keys at the same time make this zero, but the division is not reached: that branch needs
    // a time at or after the first key and before the second.
    const std::string len = n(t1 - t0);
    const std::string progress = fmt::format("(({}-{})/{})", var, n(t0), len);
    std::string segment;
    switch (k[i].interpolation) {
      case core::Interpolation::Linear: segment = fmt::format("lerp({},{},({}-{})/{})", a, b, var, n(t0), len); break;
      case core::Interpolation::Hold: segment = a; break;
      // Progress runs from 0 to 1 within the stretch. Halfway through, EaseIn has covered 0.25 of
      // the change, EaseOut 0.75 and EaseInOut 0.5.
      case core::Interpolation::EaseIn: segment = fmt::format("lerp({},{},pow({},2))", a, b, progress); break;
      case core::Interpolation::EaseOut: segment = fmt::format("lerp({},{},1-pow(1-{},2))", a, b, progress); break;
      // Bezier keys are exported with the same smooth curve as EaseInOut.
      case core::Interpolation::Bezier:
      case core::Interpolation::EaseInOut:
        segment = fmt::format("lerp({},{},{}*{}*(3-2*{}))", a, b, progress, progress, progress);
        break;
    }
    // The last stretch closes with the value of the last key, which then holds to the end of the
    // clip.
    if (i + 2 < k.size())
      expr += fmt::format("if(lt({},{}),{},", var, n(t1), segment);
    else
      expr += fmt::format("if(lt({},{}),{},{}", var, n(t1), segment, n(k.back().value));
  }
  // One bracket for the opening condition and one for each of the n-1 stretches make n.
  expr.append(k.size(), ')');
  return expr;
}

// Most filters name the time "t", but geq calls it "T", which is why the variable can be chosen in
// the function above.
std::string keyframe_expression(std::span<const Keyframe> keyframes, double clip_start, double default_value) {
  return keyframe_expression_in("t", keyframes, clip_start, default_value);
}

// ---------------------------------------------------------------- effects

std::optional<std::string> allowed_custom_filter(std::string_view name) {
  // The text enters the filter graph as written, so it must be a listed filter name with nothing
  // but numeric options. "hflip", "boxblur=5:1" and "gblur=sigma=2" pass; "gblur=" and
  // "gblur=sigma=2,negate" are refused, so no second filter can be joined on.
  const std::size_t eq = name.find('=');
  const std::string_view filter = name.substr(0, eq);
  if (std::find(kAllowedCustomFilters.begin(), kAllowedCustomFilters.end(), filter) == kAllowedCustomFilters.end())
    return std::nullopt;
  if (eq != std::string_view::npos) {
    std::string_view options = name.substr(eq + 1);
    if (options.empty()) return std::nullopt;
    for (;;) {
      const std::size_t colon = options.find(':');
      const std::string_view option = options.substr(0, colon);
      const std::size_t oeq = option.find('=');
      const bool ok = oeq == std::string_view::npos
                          ? is_number_text(option)
                          : is_option_key(option.substr(0, oeq)) && is_number_text(option.substr(oeq + 1));
      if (!ok) return std::nullopt;
      if (colon == std::string_view::npos) break;
      // After a trailing colon the rest is empty, which fails the number test in the next round,
      // so "boxblur=5:" is refused.
      options.remove_prefix(colon + 1);
    }
  }
  return std::string(name);
}

// Gives the filter text without a leading comma, or nothing when the kind has no picture filter or
// its parameters cannot be used. The caller then leaves the effect out and the export goes on.
std::optional<std::string> video_effect_filter(const Effect& e, std::string_view prefix) {
  switch (effect_index(e)) {
    case kBlur: {
      const double r = number_or_integer(e, "radius", 5);
      // The comparison is false for NaN as well, so both NaN and negative radii give 0.
      return fmt::format("boxblur={}", r > 0 ? truncated(r) : 0);
    }
    case kSharpen: return fmt::format("unsharp=5:5:{:.2f}", number_or_integer(e, "amount", 1.5));
    case kColorCorrect:
      return fmt::format("colorbalance=rs={:.2f}:gs={:.2f}:bs={:.2f}", number_only(e, "red_shift", 0),
                         number_only(e, "green_shift", 0), number_only(e, "blue_shift", 0));
    case kBrightness: return fmt::format("eq=brightness={:.2f}", number_or_integer(e, "value", 0));
    case kContrast: return fmt::format("eq=contrast={:.2f}", number_or_integer(e, "value", 1));
    case kSaturation: return fmt::format("eq=saturation={:.2f}", number_or_integer(e, "value", 1));
    case kHueShift: return fmt::format("hue=h={:.1f}", number_or_integer(e, "degrees", 0));
    case kVignette: return fmt::format("vignette=angle={:.2f}*PI", number_only(e, "angle", 0.5));
    case kChromaticAberration: {
      // Red one way, blue the other: a negative shift swaps the sides
      // (a doubled minus sign would not parse).
      const std::int64_t shift = integer_or_truncated(e, "shift", 2);
      // The lowest 64-bit integer has no positive counterpart and negating it would overflow, so
      // the largest is used. A shift of 2 gives rh=2 and bh=-2.
      const std::int64_t blue =
          shift == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -shift;
      return fmt::format("rgbashift=rh={}:bh={}", shift, blue);
    }
    case kNoise: return fmt::format("noise=alls={}:allf=t", integer_or_truncated(e, "amount", 10));
    case kGrain: return fmt::format("noise=alls={}:allf=t+u", integer_or_truncated(e, "amount", 5));
    case kGlow: {
      // Glow splits the picture and joins it again, which needs named pads. Names must be unique
      // in the whole graph, so they start with the prefix, which clip_chain makes from the clip
      // label and the effect's position, such as "v0e1".
      const std::string p(prefix);
      return fmt::format(
          "split[{0}a][{0}b];[{0}a]boxblur=5[{0}blurred];[{0}b][{0}blurred]blend=all_mode=screen:all_opacity={1:.2f}",
          p, number_only(e, "intensity", 0.5));
    }
    case kLut: {
      const auto* v = param(e, "path");
      // A path that is missing or not a string leaves the effect out.
      const auto* text = v ? std::get_if<std::string>(v) : nullptr;
      if (!text) return std::nullopt;
      return fmt::format("lut3d={}", quoted_option_value(*text));
    }
    case kCustom: return allowed_custom_filter(std::get<core::effect::Custom>(e.effect_type).name);
    default: return std::nullopt;
  }
}

// The counterpart for sound: picture effects and Custom give nothing.
std::optional<std::string> audio_effect_filter(const Effect& e) {
  switch (effect_index(e)) {
    case kEqualizer: {
      const double bass = number_or_integer(e, "bass", 0);
      const double treble = number_or_integer(e, "treble", 0);
      std::string parts;
      // Gains within 0.01 of zero are left out. Bass 3 with treble 0 gives "bass=g=3.0"; with both
      // at zero there is no filter at all.
      if (std::abs(bass) > 0.01) parts = fmt::format("bass=g={:.1f}", bass);
      if (std::abs(treble) > 0.01) {
        if (!parts.empty()) parts.push_back(',');
        parts += fmt::format("treble=g={:.1f}", treble);
      }
      if (parts.empty()) return std::nullopt;
      return parts;
    }
    case kCompressor:
      return fmt::format("acompressor=threshold={:.2f}:ratio={:.1f}", number_only(e, "threshold", 0.5),
                         number_only(e, "ratio", 4));
    case kNoiseReduction: return fmt::format("afftdn=nr={:.0f}", number_only(e, "amount", 12));
    case kReverb: return fmt::format("aecho=0.8:0.88:60:{}", number_text(number_only(e, "decay", 0.5)));
    case kDelay: {
      // Every channel is delayed, whatever the layout.
      return fmt::format("adelay=delays={}:all=1", integer_or_truncated(e, "ms", 100));
    }
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- the chain

namespace detail {

// Builds the chain in a fixed order: cut, speed, crop, colour, effects, scaling, opacity, rotation
// and placement. With on_canvas the result is a picture of full canvas size at offset 0,0;
// otherwise it keeps its own size and the offsets tell the caller where to overlay it.
ClipChain clip_chain(std::size_t input_index, const VideoClip& clip, std::uint32_t width, std::uint32_t height,
                     std::string_view label, double frame_rate, bool on_canvas) {
  const auto n = [](auto v) { return number_text(v); };
  const core::Transform& t = clip.transform;
  const core::ClipFilters& f = clip.filters;

  std::string chain =
      fmt::format("[{}:v]trim=start={}:end={},setpts=PTS-STARTPTS", input_index, n(clip.source_in), n(clip.source_out));

  // Speed: a negative speed plays the cut backwards at its magnitude.
  const double speed = std::abs(clip.speed);
  if (clip.speed < 0) chain += ",reverse";
  // Dividing timestamps by the speed works because they were reset to start at zero; otherwise the
  // start would move too. Speed 2 halves them.
  if (std::isfinite(speed) && speed > 0 && std::abs(speed - 1) > 0.01) chain += fmt::format(",setpts=PTS/{}", n(speed));

  // Crop. Each side between 0 and 1; a pair that would leave nothing is
  // scaled back so that a sliver of the picture stays.
  const auto side = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  float cl = side(t.crop_left), cr = side(t.crop_right), ct = side(t.crop_top), cb = side(t.crop_bottom);
  constexpr float kMaxCropPair = 0.98f;
  const auto limit = [](float& a, float& b) {
    const float sum = a + b;
    // Left and right of 0.6 each add up to 1.2 and become 0.49 each, which leaves 2 percent of the
    // width.
    if (sum > kMaxCropPair) {
      a = a / sum * kMaxCropPair;
      b = b / sum * kMaxCropPair;
    }
  };
  limit(cl, cr);
  limit(ct, cb);
  if (cl > 0 || cr > 0 || ct > 0 || cb > 0)
    chain += fmt::format(",crop=iw*(1-{}-{}):ih*(1-{}-{}):iw*{}:ih*{}", n(cl), n(cr), n(ct), n(cb), n(cl), n(ct));

  // Colour.
  if (f.brightness != 0 || f.contrast != 1 || f.saturation != 1 || f.hue != 0 || f.grayscale != 0 || f.blur != 0) {
    // Grayscale is reached by lowering saturation: grayscale 0.25 with saturation 1 gives 0.75.
    std::string parts =
        fmt::format("eq=brightness={:.4f}:contrast={:.4f}:saturation={:.4f}", std::clamp(f.brightness, -1.0f, 1.0f),
                    std::clamp(f.contrast, 0.0f, 2.0f), std::clamp((1 - f.grayscale) * f.saturation, 0.0f, 2.0f));
    // The range -1 to 1 stands for -180 to 180 degrees, so 0.5 becomes 90.
    const float hue = std::clamp(f.hue, -1.0f, 1.0f);
    if (std::abs(hue) > 0.001f) parts += fmt::format(",hue=h={:.4f}", hue * 180);
    if (f.blur > 0.01f) parts += fmt::format(",boxblur={:.2f}", std::min(f.blur, 20.0f));
    chain += "," + parts;
  }

  // Effects come before scaling, so sizes in pixels, such as a blur radius, count pixels of the
  // source picture.
  for (std::size_t k = 0; k < clip.effects.size(); ++k) {
    const Effect& e = clip.effects[k];
    if (!e.enabled) continue;
    if (auto filter = video_effect_filter(e, fmt::format("{}e{}", label, k))) chain += "," + *filter;
  }

  // Scaled size, kept even: 4:2:0 pictures cannot be padded to an odd size.
  const auto scaled = [](float factor, std::uint32_t canvas) -> std::int64_t {
    // A factor of 0.5 on 1081 pixels gives 540.5, rounded to 541 and raised to 542. Zero and
    // negative factors end at 2, since a picture needs some size.
    const std::int64_t v = nearest(static_cast<double>(std::max(factor, 0.0f)) * canvas);
    if (v <= 2) return 2;
    return v % 2 == 0 ? v : v + 1;
  };
  const std::int64_t sw = scaled(t.scale_x, width);
  const std::int64_t sh = scaled(t.scale_y, height);
  // The picture is fitted inside the box and padded to exactly that size, so the placement below
  // can count on sw and sh whatever the source's aspect ratio.
  chain += fmt::format(
      ",scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1", sw,
      sh);

  bool has_alpha = false;
  // Adds the conversion at most once, and not at all if an earlier step has already given the
  // picture an alpha channel.
  const auto need_alpha = [&] {
    if (!has_alpha) chain += ",format=yuva420p";
    has_alpha = true;
  };

  // Changing opacity. Until here the picture is opaque, so its alpha can be
  // replaced outright: the level is worked out once per frame on a 2x2
  // copy (an expression per pixel of the full frame would be far slower)
  // and scaled back to the clip's size. Rotation comes after, so the
  // corners it uncovers stay transparent.
  const core::KeyframeTrack* opacity_keys = keyframe_track(clip, core::KeyframeProperty::Opacity);
  const bool opacity_keyed = opacity_keys && opacity_keys->keyframes.size() >= 2;
  if (opacity_keyed) {
    // The key times count from 0 because the timestamps were reset after the cut. Speed has been
    // applied by then, so they are in played time. The opacity is clipped to 0 to 1 and written as
    // grey from 0 to 255, which alphamerge takes as the alpha.
    chain += fmt::format(
        ",format=yuva420p,split[{0}k0][{0}k1];[{0}k1]scale=2:2,format=gray,geq=lum='255*clip({1},0,1)',"
        "scale={2}:{3}[{0}ka];[{0}k0][{0}ka]alphamerge",
        label, keyframe_expression_in("T", opacity_keys->keyframes, 0, t.opacity), sw, sh);
    has_alpha = true;
  }

  // Rotation; the corners it uncovers are transparent.
  const core::KeyframeTrack* rotation_keys = keyframe_track(clip, core::KeyframeProperty::Rotation);
  const bool rotation_keyed = rotation_keys && rotation_keys->keyframes.size() >= 2;
  const bool rotated = rotation_keyed || std::abs(t.rotation) > 0.1f;
  if (rotated) {
    need_alpha();
    // The output size of rotate stays the same for the whole clip, so a square with the picture's
    // diagonal as its side is used: 300 by 400 needs 500.
    if (rotation_keyed) {
      // The angle changes over time; the frame is made large enough for any angle.
      chain += fmt::format(",rotate='({})*(PI/180)':c=none:ow='hypot(iw,ih)':oh=ow",
                           keyframe_expression(rotation_keys->keyframes, 0, t.rotation));
    } else {
      // rotate expects radians. With a fixed angle, rotw and roth give the smallest frame that
      // holds the turned picture.
      const float angle = t.rotation * 3.1415927f / 180.0f;
      const std::string a = n(angle);
      chain += fmt::format(",rotate={0}:c=none:ow=rotw({0}):oh=roth({0})", a);
    }
  }

  // Constant opacity.
  if (!opacity_keyed) {
    // Keys take precedence over the transform: a single key gives its value, and an empty track
    // falls back to the transform.
    const double opacity =
        opacity_keys ? (opacity_keys->keyframes.empty() ? t.opacity : opacity_keys->keyframes[0].value) : t.opacity;
    if (opacity < 0.999) {
      chain += fmt::format(",format=rgba,colorchannelmixer=aa='{}'", n(opacity));
      has_alpha = true;
    }
  }

  // Placement: centred, moved by the position (half the canvas per unit).
  const std::int64_t dx = nearest(static_cast<double>(t.position_x) * width * 0.5);
  const std::int64_t dy = nearest(static_cast<double>(t.position_y) * height * 0.5);
  const std::int64_t W = width, H = height;
  // Rotation changes the clip's size in ways only ffmpeg knows exactly, so
  // a rotated clip is centred by expression.
  const std::string x_expr = fmt::format("'trunc((W-w)/2)+{}'", dx);
  const std::string y_expr = fmt::format("'trunc((H-h)/2)+{}'", dy);
  const std::int64_t x = (W - sw) / 2 + dx;  // halving truncates toward zero
  const std::int64_t y = (H - sh) / 2 + dy;

  if (!on_canvas) {
    // Laid straight onto the picture below by the caller's overlay, which
    // takes signed offsets and clips whatever lies outside.
    chain += fmt::format("[{}]", label);
    // The numeric offsets are worked out from the size before rotation, so they hold only for a
    // clip that is not turned.
    if (rotated) return {std::move(chain), x_expr, y_expr};
    return {std::move(chain), fmt::format("{}", x), fmt::format("{}", y)};
  }
  // pad can only enlarge a picture and takes no negative offset, so the clip must lie wholly
  // inside the canvas. A clip that fills it exactly uncovers nothing and needs no alpha.
  if (!rotated && x >= 0 && y >= 0 && x + sw <= W && y + sh <= H) {
    if (sw != W || sh != H) need_alpha();
    chain += fmt::format(",pad={}:{}:{}:{}:color=black@0,setsar=1[{}]", W, H, x, y, label);
    return {std::move(chain), "0", "0"};
  }
  // Larger than the canvas, partly outside it, or rotated: laid onto a
  // transparent canvas at a signed offset.
  need_alpha();
  // The colour source has no end of its own; shortest=1 stops the overlay when the clip ends.
  chain += fmt::format(
      "[{0}c];color=c=black@0:s={1}x{2}:r={3},format=yuva420p[{0}bg];"
      "[{0}bg][{0}c]overlay=x={4}:y={5}:shortest=1,setsar=1[{0}]",
      label, W, H, n(frame_rate), x_expr, y_expr);
  return {std::move(chain), "0", "0"};
}

}  // namespace detail

std::string clip_video_filter(std::size_t input_index, const VideoClip& clip, std::uint32_t width, std::uint32_t height,
                              std::string_view label, double frame_rate) {
  // The offsets can be dropped because a chain laid on the canvas returns 0,0.
  return detail::clip_chain(input_index, clip, width, height, label, frame_rate, true).chain;
}

}  // namespace ve::tools::export_ops
