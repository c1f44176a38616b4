#pragma once
// The records of a sequence: tracks, clips, the values that hang from clips,
// markers, clip groups, and the media items that clips refer to.
//
// Every record is a plain value with public fields in declaration order, a
// `type_name` and a `fields()` table (see fields.hpp), and deep equality.
// Declaration order, and the order of every enumeration, is a wire format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ve/core/fields.hpp"
#include "ve/core/types.hpp"
#include "ve/json/error.hpp"

namespace ve::core {

// ---------------------------------------------------------------- shapes

// A mask outline point (x, y).
using Point = std::pair<float, float>;
using Polygon = std::vector<Point>;
using PolygonList = std::vector<Polygon>;

// A range of a clip's source in seconds, (start, end).
using KeepRange = std::pair<double, double>;

// A video mask outline at one time: (time in seconds, polygons).
using MaskKeyframe = std::pair<double, PolygonList>;

namespace timeline {
// The `selection` of a video mask that names none: "largest".
std::string default_selection();
}  // namespace timeline

// ---------------------------------------------------------------- enumerations

enum class TrackKind { Video, Audio };
VE_CORE_DESCRIBE_ENUM(TrackKind, "TrackKind", {TrackKind::Video, "Video", "Video"},
                      {TrackKind::Audio, "Audio", "Audio"});

enum class TextAlign { Left, Center, Right };
VE_CORE_DESCRIBE_ENUM(TextAlign, "TextAlign", {TextAlign::Left, "left", "Left"},
                      {TextAlign::Center, "center", "Center"}, {TextAlign::Right, "right", "Right"});

enum class VerticalAlign { Top, Middle, Bottom };
VE_CORE_DESCRIBE_ENUM(VerticalAlign, "VerticalAlign", {VerticalAlign::Top, "top", "Top"},
                      {VerticalAlign::Middle, "middle", "Middle"}, {VerticalAlign::Bottom, "bottom", "Bottom"});

enum class MarkerColor { Blue, Red, Orange, Yellow, Green, Cyan, Purple, Pink, White };
VE_CORE_DESCRIBE_ENUM(MarkerColor, "MarkerColor", {MarkerColor::Blue, "blue", "Blue"}, {MarkerColor::Red, "red", "Red"},
                      {MarkerColor::Orange, "orange", "Orange"}, {MarkerColor::Yellow, "yellow", "Yellow"},
                      {MarkerColor::Green, "green", "Green"}, {MarkerColor::Cyan, "cyan", "Cyan"},
                      {MarkerColor::Purple, "purple", "Purple"}, {MarkerColor::Pink, "pink", "Pink"},
                      {MarkerColor::White, "white", "White"});

enum class TransitionType { CrossDissolve, Fade, Wipe, Slide, Push, Zoom, Iris };
VE_CORE_DESCRIBE_ENUM(TransitionType, "TransitionType",
                      {TransitionType::CrossDissolve, "cross_dissolve", "CrossDissolve"},
                      {TransitionType::Fade, "fade", "Fade"}, {TransitionType::Wipe, "wipe", "Wipe"},
                      {TransitionType::Slide, "slide", "Slide"}, {TransitionType::Push, "push", "Push"},
                      {TransitionType::Zoom, "zoom", "Zoom"}, {TransitionType::Iris, "iris", "Iris"});

enum class TransitionDirection { Left, Right, Up, Down };
VE_CORE_DESCRIBE_ENUM(TransitionDirection, "TransitionDirection", {TransitionDirection::Left, "left", "Left"},
                      {TransitionDirection::Right, "right", "Right"}, {TransitionDirection::Up, "up", "Up"},
                      {TransitionDirection::Down, "down", "Down"});

enum class Easing { Linear, EaseIn, EaseOut, EaseInOut };
VE_CORE_DESCRIBE_ENUM(Easing, "Easing", {Easing::Linear, "linear", "Linear"}, {Easing::EaseIn, "ease_in", "EaseIn"},
                      {Easing::EaseOut, "ease_out", "EaseOut"}, {Easing::EaseInOut, "ease_in_out", "EaseInOut"});

enum class KeyframeProperty { Opacity, ScaleX, ScaleY, PositionX, PositionY, Rotation, Volume, Pan };
VE_CORE_DESCRIBE_ENUM(KeyframeProperty, "KeyframeProperty", {KeyframeProperty::Opacity, "opacity", "Opacity"},
                      {KeyframeProperty::ScaleX, "scale_x", "ScaleX"}, {KeyframeProperty::ScaleY, "scale_y", "ScaleY"},
                      {KeyframeProperty::PositionX, "position_x", "PositionX"},
                      {KeyframeProperty::PositionY, "position_y", "PositionY"},
                      {KeyframeProperty::Rotation, "rotation", "Rotation"},
                      {KeyframeProperty::Volume, "volume", "Volume"}, {KeyframeProperty::Pan, "pan", "Pan"});

// Unlike Easing, "bezier" and "hold" stand between "linear" and "ease_in".
enum class Interpolation { Linear, Bezier, Hold, EaseIn, EaseOut, EaseInOut };
VE_CORE_DESCRIBE_ENUM(Interpolation, "Interpolation", {Interpolation::Linear, "linear", "Linear"},
                      {Interpolation::Bezier, "bezier", "Bezier"}, {Interpolation::Hold, "hold", "Hold"},
                      {Interpolation::EaseIn, "ease_in", "EaseIn"}, {Interpolation::EaseOut, "ease_out", "EaseOut"},
                      {Interpolation::EaseInOut, "ease_in_out", "EaseInOut"});

// ---------------------------------------------------------------- effects

namespace effect {
// The eighteen kinds without data; the template index is the kind's position.
template <std::size_t I>
struct Plain {
  static constexpr std::size_t index = I;
  friend constexpr bool operator==(Plain, Plain) noexcept = default;
};
using Blur = Plain<0>;
using Sharpen = Plain<1>;
using ColorCorrect = Plain<2>;
using Brightness = Plain<3>;
using Contrast = Plain<4>;
using Saturation = Plain<5>;
using HueShift = Plain<6>;
using Vignette = Plain<7>;
using ChromaticAberration = Plain<8>;
using Noise = Plain<9>;
using Grain = Plain<10>;
using Glow = Plain<11>;
using Lut = Plain<12>;
using Equalizer = Plain<13>;
using Compressor = Plain<14>;
using NoiseReduction = Plain<15>;
using Reverb = Plain<16>;
using Delay = Plain<17>;

// A named effect of the user's own.
struct Custom {
  std::string name;
  friend bool operator==(const Custom&, const Custom&) = default;
};
}  // namespace effect

// Which effect; the alternative's index is its binary code.
using EffectType =
    std::variant<effect::Blur, effect::Sharpen, effect::ColorCorrect, effect::Brightness, effect::Contrast,
                 effect::Saturation, effect::HueShift, effect::Vignette, effect::ChromaticAberration, effect::Noise,
                 effect::Grain, effect::Glow, effect::Lut, effect::Equalizer, effect::Compressor,
                 effect::NoiseReduction, effect::Reverb, effect::Delay, effect::Custom>;

inline constexpr std::size_t effect_type_count = std::variant_size_v<EffectType>;
inline constexpr std::size_t custom_effect_index = effect_type_count - 1;

inline constexpr std::array<std::string_view, effect_type_count> effect_type_json_names = {
    "blur",      "sharpen",   "color_correct",        "brightness",      "contrast", "saturation",
    "hue_shift", "vignette",  "chromatic_aberration", "noise",           "grain",    "glow",
    "lut",       "equalizer", "compressor",           "noise_reduction", "reverb",   "delay",
    "custom"};

inline constexpr std::array<std::string_view, effect_type_count> effect_type_names = {
    "Blur",     "Sharpen",   "ColorCorrect",        "Brightness",     "Contrast", "Saturation",
    "HueShift", "Vignette",  "ChromaticAberration", "Noise",          "Grain",    "Glow",
    "Lut",      "Equalizer", "Compressor",          "NoiseReduction", "Reverb",   "Delay",
    "Custom"};

// JSON name of the kind ("hue_shift"; "custom" for a custom effect, whose
// JSON form also carries the name).
std::string_view json_name(const EffectType& type) noexcept;

// Display form: "HueShift", or Custom("name") with the name escaped as debug text.
std::string display_name(const EffectType& type);

// The kind without data at `index` (0 to 17), or none for any other index.
std::optional<EffectType> plain_effect_type(std::size_t index);
// The kind without data of that exact JSON name; none for "custom" and any unknown name.
std::optional<EffectType> plain_effect_type(std::string_view json_name);

// One parameter value, alternatives in declaration order:
// Number (double), Integer (int64), Boolean (bool), Text (string).
using EffectParamValue = std::variant<double, std::int64_t, bool, std::string>;

struct Effect {
  Id id;
  EffectType effect_type;
  bool enabled{};
  std::map<std::string, EffectParamValue> params;

  // Enabled, with a new id and no parameters.
  static Effect create(EffectType effect_type);

  static constexpr std::string_view type_name = "Effect";
  static constexpr auto fields() {
    return std::tuple{field("id", &Effect::id), field("effect_type", &Effect::effect_type),
                      field("enabled", &Effect::enabled), field("params", &Effect::params)};
  }
  friend bool operator==(const Effect&, const Effect&) = default;
};

// ---------------------------------------------------------------- clip values

// Placement of a video clip's picture; a default Transform is the identity.
struct Transform {
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float position_x = 0.0f;
  float position_y = 0.0f;
  float rotation = 0.0f;
  float opacity = 1.0f;
  float crop_left = 0.0f;
  float crop_right = 0.0f;
  float crop_top = 0.0f;
  float crop_bottom = 0.0f;

  static constexpr Transform identity() noexcept { return {}; }

  static constexpr std::string_view type_name = "Transform";
  static constexpr auto fields() {
    return std::tuple{field("scale_x", &Transform::scale_x),       field("scale_y", &Transform::scale_y),
                      field("position_x", &Transform::position_x), field("position_y", &Transform::position_y),
                      field("rotation", &Transform::rotation),     field("opacity", &Transform::opacity),
                      field("crop_left", &Transform::crop_left),   field("crop_right", &Transform::crop_right),
                      field("crop_top", &Transform::crop_top),     field("crop_bottom", &Transform::crop_bottom)};
  }
  friend bool operator==(const Transform&, const Transform&) = default;
};

// Colour adjustments of a video clip; default ClipFilters are neutral.
struct ClipFilters {
  float brightness = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float hue = 0.0f;
  float grayscale = 0.0f;
  float blur = 0.0f;

  static constexpr ClipFilters neutral() noexcept { return {}; }

  static constexpr std::string_view type_name = "ClipFilters";
  static constexpr auto fields() {
    return std::tuple{field("brightness", &ClipFilters::brightness), field("contrast", &ClipFilters::contrast),
                      field("saturation", &ClipFilters::saturation), field("hue", &ClipFilters::hue),
                      field("grayscale", &ClipFilters::grayscale),   field("blur", &ClipFilters::blur)};
  }
  friend bool operator==(const ClipFilters&, const ClipFilters&) = default;
};

struct Transition {
  TransitionType transition_type{};
  double duration{};
  TransitionDirection direction{};
  Easing easing{};

  // Name of the xfade filter's transition for this type and direction.
  std::string ffmpeg_xfade_params() const;

  // Appends the compact JSON object (ve/core/json.hpp).
  ve::json::Status serialize(std::string& out) const;

  static constexpr std::string_view type_name = "Transition";
  static constexpr auto fields() {
    return std::tuple{field("transition_type", &Transition::transition_type), field("duration", &Transition::duration),
                      field("direction", &Transition::direction), field("easing", &Transition::easing)};
  }
  friend bool operator==(const Transition&, const Transition&) = default;
};

struct Keyframe {
  double time{};
  double value{};
  Interpolation interpolation{};

  static constexpr std::string_view type_name = "Keyframe";
  static constexpr auto fields() {
    return std::tuple{field("time", &Keyframe::time), field("value", &Keyframe::value),
                      field("interpolation", &Keyframe::interpolation)};
  }
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct KeyframeTrack {
  KeyframeProperty property{};
  std::vector<Keyframe> keyframes;  // ascending time

  // Puts `keyframe` in time order, replacing every keyframe within 0.001 s of
  // it. A keyframe whose time is not finite is refused: the track is left
  // unchanged and the result is false.
  bool add_keyframe(Keyframe keyframe);

  static constexpr std::string_view type_name = "KeyframeTrack";
  static constexpr auto fields() {
    return std::tuple{field("property", &KeyframeTrack::property), field("keyframes", &KeyframeTrack::keyframes)};
  }
  friend bool operator==(const KeyframeTrack&, const KeyframeTrack&) = default;
};

// Polygons a renderer may keep beside a text mask, by a key of its choosing.
// Never stored or sent, starts empty on every read, and takes no part in a
// mask's equality: it is derived data, and a difference in it is no edit.
struct PolygonCache {
  std::unordered_map<std::uint64_t, PolygonList> entries;
  friend bool operator==(const PolygonCache&, const PolygonCache&) noexcept { return true; }
};

struct TextMask {
  PolygonList polygons;
  bool inverted{};
  float feather{};
  std::string object_class;
  bool auto_track{};
  PolygonCache polygon_cache;  // not in fields(): no stored form

  static constexpr std::string_view type_name = "TextMask";
  static constexpr auto fields() {
    return std::tuple{field("polygons", &TextMask::polygons), field("inverted", &TextMask::inverted),
                      field("feather", &TextMask::feather), field("object_class", &TextMask::object_class),
                      field("auto_track", &TextMask::auto_track)};
  }
  friend bool operator==(const TextMask&, const TextMask&) = default;
};

struct VideoMask {
  std::string object_class;
  std::string selection = timeline::default_selection();  // "largest", "center" or "all"
  std::vector<MaskKeyframe> keyframes;

  static constexpr std::string_view type_name = "VideoMask";
  static constexpr auto fields() {
    return std::tuple{field("object_class", &VideoMask::object_class), field("selection", &VideoMask::selection),
                      field("keyframes", &VideoMask::keyframes)};
  }
  friend bool operator==(const VideoMask&, const VideoMask&) = default;
};

// ---------------------------------------------------------------- clips

struct VideoClip {
  Id id;
  Id media_id;
  std::uint64_t track_index{};  // into the sequence's video_tracks
  double timeline_start{};
  double timeline_duration{};
  double source_in{};
  double source_out{};
  double speed{};
  double source_duration{};
  std::optional<Id> linked_audio_id;
  Transform transform;
  std::optional<Transition> transition_in;
  std::optional<Transition> transition_out;
  std::vector<KeyframeTrack> keyframes;
  std::vector<Effect> effects;
  ClipFilters filters;
  std::optional<Id> group_id;
  std::optional<VideoMask> mask;
  std::vector<KeepRange> keep_ranges;  // empty: the whole clip plays

  // Plays source 0 to `timeline_duration` at speed 1 with the identity
  // transform and neutral filters. No argument is checked.
  static VideoClip create(Id media_id, std::uint64_t track_index, double timeline_start, double timeline_duration);

  static constexpr std::string_view type_name = "VideoClip";
  static constexpr auto fields() {
    return std::tuple{field("id", &VideoClip::id),
                      field("media_id", &VideoClip::media_id),
                      field("track_index", &VideoClip::track_index),
                      field("timeline_start", &VideoClip::timeline_start),
                      field("timeline_duration", &VideoClip::timeline_duration),
                      field("source_in", &VideoClip::source_in),
                      field("source_out", &VideoClip::source_out),
                      field("speed", &VideoClip::speed),
                      field("source_duration", &VideoClip::source_duration),
                      field("linked_audio_id", &VideoClip::linked_audio_id),
                      field("transform", &VideoClip::transform),
                      field("transition_in", &VideoClip::transition_in),
                      field("transition_out", &VideoClip::transition_out),
                      field("keyframes", &VideoClip::keyframes),
                      field("effects", &VideoClip::effects),
                      field("filters", &VideoClip::filters),
                      field("group_id", &VideoClip::group_id),
                      field("mask", &VideoClip::mask),
                      field("keep_ranges", &VideoClip::keep_ranges)};
  }
  friend bool operator==(const VideoClip&, const VideoClip&) = default;
};

struct AudioClip {
  Id id;
  Id media_id;
  std::uint64_t track_index{};  // into the sequence's audio_tracks
  double timeline_start{};
  double timeline_duration{};
  double source_in{};
  double source_out{};
  float volume{};
  float pan{};  // -1 full left, 0 centre, 1 full right
  bool is_muted{};
  std::optional<Id> linked_video_id;
  std::vector<float> waveform;
  double source_duration{};
  double fade_in{};
  double fade_out{};
  std::vector<KeyframeTrack> keyframes;
  std::vector<Effect> effects;
  std::optional<Id> group_id;
  std::vector<KeepRange> keep_ranges;

  // Plays source 0 to `timeline_duration` at volume 1, centred, without fades.
  static AudioClip create(Id media_id, std::uint64_t track_index, double timeline_start, double timeline_duration);

  // The position of a JSON key in fields() (0 for "id" … 18 for
  // "keep_ranges"), exact bytes and case; field_ignored for any other key.
  static constexpr std::size_t field_ignored = 19;
  static constexpr std::size_t field_from_str(std::string_view key) noexcept;

  static constexpr std::string_view type_name = "AudioClip";
  static constexpr auto fields() {
    return std::tuple{field("id", &AudioClip::id),
                      field("media_id", &AudioClip::media_id),
                      field("track_index", &AudioClip::track_index),
                      field("timeline_start", &AudioClip::timeline_start),
                      field("timeline_duration", &AudioClip::timeline_duration),
                      field("source_in", &AudioClip::source_in),
                      field("source_out", &AudioClip::source_out),
                      field("volume", &AudioClip::volume),
                      field("pan", &AudioClip::pan),
                      field("is_muted", &AudioClip::is_muted),
                      field("linked_video_id", &AudioClip::linked_video_id),
                      field("waveform", &AudioClip::waveform),
                      field("source_duration", &AudioClip::source_duration),
                      field("fade_in", &AudioClip::fade_in),
                      field("fade_out", &AudioClip::fade_out),
                      field("keyframes", &AudioClip::keyframes),
                      field("effects", &AudioClip::effects),
                      field("group_id", &AudioClip::group_id),
                      field("keep_ranges", &AudioClip::keep_ranges)};
  }
  friend bool operator==(const AudioClip&, const AudioClip&) = default;
};

constexpr std::size_t AudioClip::field_from_str(std::string_view key) noexcept {
  std::size_t found = field_ignored;
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((found == field_ignored && f.name == key ? (found = i) : 0, ++i), ...); },
             fields());
  return found;
}
static_assert(std::tuple_size_v<decltype(AudioClip::fields())> == AudioClip::field_ignored);

struct TextClip {
  Id id;
  std::uint64_t track_index{};  // tied to neither track list
  double timeline_start{};
  double timeline_duration{};
  std::string text;
  std::string font;
  float font_size{};
  std::string color;  // "#" and hexadecimal digits
  std::optional<std::string> background_color;
  TextAlign align{};
  VerticalAlign vertical_align{};
  float position_x{};
  float position_y{};
  float opacity{};
  bool bold{};
  bool italic{};
  std::optional<std::string> stroke_color;
  float stroke_width{};
  bool shadow{};
  std::optional<TextMask> mask;

  // "Arial" at 48 in "#FFFFFF", centred, opaque, without box, outline or shadow.
  static TextClip create(std::uint64_t track_index, std::string text, double timeline_start, double timeline_duration);

  static constexpr std::string_view type_name = "TextClip";
  static constexpr auto fields() {
    return std::tuple{field("id", &TextClip::id),
                      field("track_index", &TextClip::track_index),
                      field("timeline_start", &TextClip::timeline_start),
                      field("timeline_duration", &TextClip::timeline_duration),
                      field("text", &TextClip::text),
                      field("font", &TextClip::font),
                      field("font_size", &TextClip::font_size),
                      field("color", &TextClip::color),
                      field("background_color", &TextClip::background_color),
                      field("align", &TextClip::align),
                      field("vertical_align", &TextClip::vertical_align),
                      field("position_x", &TextClip::position_x),
                      field("position_y", &TextClip::position_y),
                      field("opacity", &TextClip::opacity),
                      field("bold", &TextClip::bold),
                      field("italic", &TextClip::italic),
                      field("stroke_color", &TextClip::stroke_color),
                      field("stroke_width", &TextClip::stroke_width),
                      field("shadow", &TextClip::shadow),
                      field("mask", &TextClip::mask)};
  }
  friend bool operator==(const TextClip&, const TextClip&) = default;
};

struct ClipGroup {
  Id id;
  std::string name;
  std::vector<Id> video_clip_ids;
  std::vector<Id> audio_clip_ids;
  std::vector<Id> text_clip_ids;

  static ClipGroup create(std::string name);

  static constexpr std::string_view type_name = "ClipGroup";
  static constexpr auto fields() {
    return std::tuple{field("id", &ClipGroup::id), field("name", &ClipGroup::name),
                      field("video_clip_ids", &ClipGroup::video_clip_ids),
                      field("audio_clip_ids", &ClipGroup::audio_clip_ids),
                      field("text_clip_ids", &ClipGroup::text_clip_ids)};
  }
  friend bool operator==(const ClipGroup&, const ClipGroup&) = default;
};

struct Marker {
  Id id;
  double time{};
  std::string name;
  MarkerColor color{};
  std::optional<std::string> comment;

  // A blue marker without comment.
  static Marker create(std::string name, double time);

  static constexpr std::string_view type_name = "Marker";
  static constexpr auto fields() {
    return std::tuple{field("id", &Marker::id), field("time", &Marker::time), field("name", &Marker::name),
                      field("color", &Marker::color), field("comment", &Marker::comment)};
  }
  friend bool operator==(const Marker&, const Marker&) = default;
};

// ---------------------------------------------------------------- media

struct VideoStreamInfo {
  std::uint64_t index{};
  std::uint32_t width{};
  std::uint32_t height{};
  double frame_rate{};
  std::string codec;

  static constexpr std::string_view type_name = "VideoStreamInfo";
  static constexpr auto fields() {
    return std::tuple{field("index", &VideoStreamInfo::index), field("width", &VideoStreamInfo::width),
                      field("height", &VideoStreamInfo::height), field("frame_rate", &VideoStreamInfo::frame_rate),
                      field("codec", &VideoStreamInfo::codec)};
  }
  friend bool operator==(const VideoStreamInfo&, const VideoStreamInfo&) = default;
};

struct AudioStreamInfo {
  std::uint64_t index{};
  std::uint16_t channels{};
  std::uint32_t sample_rate{};
  std::string codec;

  static constexpr std::string_view type_name = "AudioStreamInfo";
  static constexpr auto fields() {
    return std::tuple{field("index", &AudioStreamInfo::index), field("channels", &AudioStreamInfo::channels),
                      field("sample_rate", &AudioStreamInfo::sample_rate), field("codec", &AudioStreamInfo::codec)};
  }
  friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;
};

struct MediaItem {
  Id id;
  std::filesystem::path path;
  std::string name;
  double duration{};
  std::vector<VideoStreamInfo> video_streams;
  std::vector<AudioStreamInfo> audio_streams;
  std::optional<std::string> content_description;
  std::optional<std::string> cached_content_hash;
  std::optional<std::uint64_t> cached_file_size;
  std::optional<__int128> cached_file_mtime_ns;

  // A new item for `path`, named after the path's last component
  // (media_name_from_path).
  static MediaItem create(std::filesystem::path path);

  static constexpr std::string_view type_name = "MediaItem";
  static constexpr auto fields() {
    return std::tuple{field("id", &MediaItem::id),
                      field("path", &MediaItem::path),
                      field("name", &MediaItem::name),
                      field("duration", &MediaItem::duration),
                      field("video_streams", &MediaItem::video_streams),
                      field("audio_streams", &MediaItem::audio_streams),
                      field("content_description", &MediaItem::content_description),
                      field("cached_content_hash", &MediaItem::cached_content_hash),
                      field("cached_file_size", &MediaItem::cached_file_size),
                      field("cached_file_mtime_ns", &MediaItem::cached_file_mtime_ns)};
  }
  friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

// The name shown for a media file: the path's last component as UTF-8 (each
// invalid sequence becomes U+FFFD). Repeated and trailing separators, and "."
// components after the first, are ignored; an empty path, the root alone, "."
// and a path ending in ".." give the empty text. Works on the path's bytes.
std::string media_name_from_path(const std::filesystem::path& path);

// ---------------------------------------------------------------- tracks and sequences

struct Track {
  Id id;
  TrackKind kind{};
  std::string name;
  bool is_muted{};
  bool is_locked{};
  float height{};  // row height in the timeline view

  // "V{index + 1}", height 80. The index only numbers the name.
  static Track video(std::uint64_t index);
  // "A{index + 1}", height 50.
  static Track audio(std::uint64_t index);

  static constexpr std::string_view type_name = "Track";
  static constexpr auto fields() {
    return std::tuple{field("id", &Track::id),
                      field("kind", &Track::kind),
                      field("name", &Track::name),
                      field("is_muted", &Track::is_muted),
                      field("is_locked", &Track::is_locked),
                      field("height", &Track::height)};
  }
  friend bool operator==(const Track&, const Track&) = default;
};

// The track number people see for a track index: index + 1, in decimal,
// without wrapping ("18446744073709551616" for the largest index).
std::string track_number(std::uint64_t track_index);

struct Sequence {
  Id id;
  std::string name;
  double frame_rate{};
  std::pair<std::uint32_t, std::uint32_t> resolution{};  // (width, height)
  std::vector<Track> video_tracks;
  std::vector<Track> audio_tracks;
  std::vector<VideoClip> video_clips;
  std::vector<AudioClip> audio_clips;
  std::vector<TextClip> text_clips;
  std::vector<Marker> markers;
  std::vector<ClipGroup> groups;

  // 24 fps at 1920x1080 with tracks "V1" and "A1" and nothing on them.
  static Sequence create(std::string name);

  // Releases the clips the first group with `group_id` lists (the first clip
  // of each listed id), then removes every group with that id.
  void remove_group(const Id& group_id);
  // Each removes every element with that id; links to it are left as they are.
  void remove_marker(const Id& marker_id);
  void remove_text_clip(const Id& clip_id);
  void remove_audio_clip(const Id& clip_id);
  void remove_video_clip(const Id& clip_id);

  // Moves every clip of the kind one track down (the index saturates at its
  // largest value), puts a new track on top and renames all tracks of the
  // kind "V1", "V2", … (or "A1", …) from the top.
  void insert_video_track_at_top();
  void insert_audio_track_at_top();

  // The latest clip end over video, audio and text clips; 0 when there is
  // none. Ends that are not a number are passed over.
  double duration() const;

  // The video clips seen at `time`: those with start <= time < end, not on a
  // muted video track, ordered by track index (stable). Valid until the
  // sequence changes.
  std::vector<const VideoClip*> video_clips_at(double time) const;

  // The first clip of the kind with that id, on whichever track it lies, or
  // null. Valid until the sequence's clips change.
  const VideoClip* find_video_clip(std::string_view clip_id) const;
  VideoClip* find_video_clip(std::string_view clip_id);
  const AudioClip* find_audio_clip(std::string_view clip_id) const;
  AudioClip* find_audio_clip(std::string_view clip_id);
  const TextClip* find_text_clip(std::string_view clip_id) const;
  TextClip* find_text_clip(std::string_view clip_id);

  // JSON form (ve/core/json.hpp): appends the compact object to `out`; a
  // sequence holds no path, so this cannot fail.
  ve::json::Status serialize(std::string& out) const;
  // Reads a sequence from JSON text.
  static std::expected<Sequence, ve::json::Error> from_json(std::string_view text);

  static constexpr std::string_view type_name = "Sequence";
  static constexpr auto fields() {
    return std::tuple{field("id", &Sequence::id),
                      field("name", &Sequence::name),
                      field("frame_rate", &Sequence::frame_rate),
                      field("resolution", &Sequence::resolution),
                      field("video_tracks", &Sequence::video_tracks),
                      field("audio_tracks", &Sequence::audio_tracks),
                      field("video_clips", &Sequence::video_clips),
                      field("audio_clips", &Sequence::audio_clips),
                      field("text_clips", &Sequence::text_clips),
                      field("markers", &Sequence::markers),
                      field("groups", &Sequence::groups)};
  }
  friend bool operator==(const Sequence&, const Sequence&) = default;
};

}  // namespace ve::core
