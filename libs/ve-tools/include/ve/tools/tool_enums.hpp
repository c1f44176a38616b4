#pragma once
// The closed choices that tool parameters and results carry. In JSON each
// value is its lower-case string; the position of a value in its table is its
// variant number and the order in which reading errors list the strings.
//
// These are the tool's own enumerations, not the project model's: the model's
// marker colours, transition types and keyframe properties have other orders
// and members (see ve/core/timeline.hpp), and the model writes its track kind
// "Video"/"Audio".

#include <expected>
#include <string>
#include <string_view>

#include "ve/core/fields.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/export_params.hpp"
#include "ve/tools/tool_json.hpp"

namespace ve::tools {

// Which list of clips a clip id belongs to.
enum class ClipType { Video, Audio };
// Which list of tracks a track index or track filter refers to.
enum class ToolTrackKind { Video, Audio };
using TrackType = ToolTrackKind;
enum class TransitionEdge { Start, End };
enum class StepDirection { Forward, Backward };
enum class ToolTransitionType { CrossDissolve, Fade, Wipe, Slide, Push, Zoom, Iris, Custom };
enum class ToolKeyframeProperty { Opacity, Scale, ScaleX, ScaleY, PositionX, PositionY, Rotation, Volume, Pan };
enum class ToolInterpolation { Linear, Bezier, Hold, EaseIn, EaseOut, EaseInOut };
enum class ToolMarkerColor { Red, Orange, Yellow, Green, Cyan, Blue, Purple, Pink, White };
// VideoCodec, AudioCodec and FrameImageFormat: ve/tools/export_params.hpp.

}  // namespace ve::tools

namespace ve::core {
VE_CORE_DESCRIBE_ENUM(ve::tools::ClipType, "ClipType", {ve::tools::ClipType::Video, "video", "Video"},
                      {ve::tools::ClipType::Audio, "audio", "Audio"});
VE_CORE_DESCRIBE_ENUM(ve::tools::ToolTrackKind, "ToolTrackKind", {ve::tools::ToolTrackKind::Video, "video", "Video"},
                      {ve::tools::ToolTrackKind::Audio, "audio", "Audio"});
VE_CORE_DESCRIBE_ENUM(ve::tools::TransitionEdge, "TransitionEdge", {ve::tools::TransitionEdge::Start, "start", "Start"},
                      {ve::tools::TransitionEdge::End, "end", "End"});
VE_CORE_DESCRIBE_ENUM(ve::tools::StepDirection, "StepDirection",
                      {ve::tools::StepDirection::Forward, "forward", "Forward"},
                      {ve::tools::StepDirection::Backward, "backward", "Backward"});
VE_CORE_DESCRIBE_ENUM(ve::tools::ToolTransitionType, "ToolTransitionType",
                      {ve::tools::ToolTransitionType::CrossDissolve, "cross_dissolve", "CrossDissolve"},
                      {ve::tools::ToolTransitionType::Fade, "fade", "Fade"},
                      {ve::tools::ToolTransitionType::Wipe, "wipe", "Wipe"},
                      {ve::tools::ToolTransitionType::Slide, "slide", "Slide"},
                      {ve::tools::ToolTransitionType::Push, "push", "Push"},
                      {ve::tools::ToolTransitionType::Zoom, "zoom", "Zoom"},
                      {ve::tools::ToolTransitionType::Iris, "iris", "Iris"},
                      {ve::tools::ToolTransitionType::Custom, "custom", "Custom"});
VE_CORE_DESCRIBE_ENUM(ve::tools::ToolKeyframeProperty, "ToolKeyframeProperty",
                      {ve::tools::ToolKeyframeProperty::Opacity, "opacity", "Opacity"},
                      {ve::tools::ToolKeyframeProperty::Scale, "scale", "Scale"},
                      {ve::tools::ToolKeyframeProperty::ScaleX, "scale_x", "ScaleX"},
                      {ve::tools::ToolKeyframeProperty::ScaleY, "scale_y", "ScaleY"},
                      {ve::tools::ToolKeyframeProperty::PositionX, "position_x", "PositionX"},
                      {ve::tools::ToolKeyframeProperty::PositionY, "position_y", "PositionY"},
                      {ve::tools::ToolKeyframeProperty::Rotation, "rotation", "Rotation"},
                      {ve::tools::ToolKeyframeProperty::Volume, "volume", "Volume"},
                      {ve::tools::ToolKeyframeProperty::Pan, "pan", "Pan"});
VE_CORE_DESCRIBE_ENUM(ve::tools::ToolInterpolation, "ToolInterpolation",
                      {ve::tools::ToolInterpolation::Linear, "linear", "Linear"},
                      {ve::tools::ToolInterpolation::Bezier, "bezier", "Bezier"},
                      {ve::tools::ToolInterpolation::Hold, "hold", "Hold"},
                      {ve::tools::ToolInterpolation::EaseIn, "ease_in", "EaseIn"},
                      {ve::tools::ToolInterpolation::EaseOut, "ease_out", "EaseOut"},
                      {ve::tools::ToolInterpolation::EaseInOut, "ease_in_out", "EaseInOut"});
VE_CORE_DESCRIBE_ENUM(
    ve::tools::ToolMarkerColor, "ToolMarkerColor", {ve::tools::ToolMarkerColor::Red, "red", "Red"},
    {ve::tools::ToolMarkerColor::Orange, "orange", "Orange"}, {ve::tools::ToolMarkerColor::Yellow, "yellow", "Yellow"},
    {ve::tools::ToolMarkerColor::Green, "green", "Green"}, {ve::tools::ToolMarkerColor::Cyan, "cyan", "Cyan"},
    {ve::tools::ToolMarkerColor::Blue, "blue", "Blue"}, {ve::tools::ToolMarkerColor::Purple, "purple", "Purple"},
    {ve::tools::ToolMarkerColor::Pink, "pink", "Pink"}, {ve::tools::ToolMarkerColor::White, "white", "White"});
}  // namespace ve::core

namespace ve::tools {

// The JSON codecs of the enumerations come from the tables above (found by
// argument-dependent lookup on ve::json::Tag<E>).
constexpr auto json_describe(json::Tag<ClipType>) { return json_enum_from_core<ClipType>(); }
constexpr auto json_describe(json::Tag<ToolTrackKind>) { return json_enum_from_core<ToolTrackKind>(); }
constexpr auto json_describe(json::Tag<TransitionEdge>) { return json_enum_from_core<TransitionEdge>(); }
constexpr auto json_describe(json::Tag<StepDirection>) { return json_enum_from_core<StepDirection>(); }
constexpr auto json_describe(json::Tag<ToolTransitionType>) { return json_enum_from_core<ToolTransitionType>(); }
constexpr auto json_describe(json::Tag<ToolKeyframeProperty>) { return json_enum_from_core<ToolKeyframeProperty>(); }
constexpr auto json_describe(json::Tag<ToolInterpolation>) { return json_enum_from_core<ToolInterpolation>(); }
constexpr auto json_describe(json::Tag<ToolMarkerColor>) { return json_enum_from_core<ToolMarkerColor>(); }
constexpr auto json_describe(json::Tag<VideoCodec>) { return json_enum_from_core<VideoCodec>(); }
constexpr auto json_describe(json::Tag<AudioCodec>) { return json_enum_from_core<AudioCodec>(); }
constexpr auto json_describe(json::Tag<FrameImageFormat>) { return json_enum_from_core<FrameImageFormat>(); }

// Writes the value's string (for ClipType this is ClipType::serialize_json).
template <class E>
requires core::DescribedEnum<E> && json::Described<E>
void serialize_json(json::Writer& w, E value) { w.string(core::json_name(value)); }

// The value whose string is exactly `text`, or the unknown-variant error
// listing the strings in order ("`video` or `audio`", "one of `h264`, …").
template <class E>
requires core::DescribedEnum<E> && json::Described<E> std::expected<E, json::Error> enum_from_str(
    std::string_view text) {
  if (auto v = core::enum_from_json_name<E>(text)) return *v;
  return json::fail(json::Error::unknown_variant(text, json::descriptor<E>.json));
}

// The list part of that error: "`video` or `audio`", "one of `a`, `b`, `c`".
template <class E>
requires json::Described<E> std::string expected_values() { return json::one_of(json::descriptor<E>.json); }

}  // namespace ve::tools
