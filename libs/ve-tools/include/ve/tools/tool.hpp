/*
 * A tool call is held as a variant whose active alternative decides everything else: its index
 * picks the name from a table, tells whether parameters exist and selects the reader for them.
 * Reading goes from the name to an index and from there to the record of that alternative; writing
 * goes the other way, from the index to the name and the record. The type list and the name table
 * are tied together by position alone, so compile-time checks compare them entry by entry. A codec
 * then lets the generic record code treat a tool as an ordinary member, which is how an id and its
 * tool are read and written together.
 */
#pragma once
// An editor tool call: `Tool`, one of 81 named operations with its parameter
// record, and `ToolCall`, the language model's call id with the tool.
//
// JSON form of a Tool: {"name": "<Variant>", "params": {…record…}}; a tool
// without parameters is {"name": "<Variant>"} with no "params" at all. A
// variant's position in `Tool::names` is its index, which the readers of
// stored calls dispatch on; it never changes.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/error.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/tool_json.hpp"
#include "ve/tools/tool_params.hpp"

namespace ve::tools {

// The tools that take no parameters.
namespace unit {
// The types in this namespace are empty tags: holding one in the variant is the whole message.
// Each must stay without a JSON descriptor, because that absence is what makes UnitTool accept it
// and what keeps "params" out of its JSON.
struct Play {
  // Must equal the entry of Tool::names at this type's position in ToolVariant, here entry 26. The
  // static_assert after Tool compares the two, so changing one spelling alone stops the build.
  static constexpr std::string_view name = "Play";
  // With no members to compare, two values are equal at once. The operator still has to exist,
  // since comparing two variants needs == on every alternative.
  friend bool operator==(const Play&, const Play&) = default;
};
struct Pause {
  static constexpr std::string_view name = "Pause";
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct TogglePlayback {
  static constexpr std::string_view name = "TogglePlayback";
  friend bool operator==(const TogglePlayback&, const TogglePlayback&) = default;
};
struct GoToStart {
  static constexpr std::string_view name = "GoToStart";
  friend bool operator==(const GoToStart&, const GoToStart&) = default;
};
// The handler, playback_ops::go_to_end, takes only the context, as there is no record to pass on.
// It answers with a Value holding the time, like the other playhead tools there.
struct GoToEnd {
  static constexpr std::string_view name = "GoToEnd";
  friend bool operator==(const GoToEnd&, const GoToEnd&) = default;
};
// Carried out by marker_ops::list_markers, which needs nothing but the context and answers with a
// Count of the markers. Its index, 60, lies between GoToMarker and RenameMarker, away from the
// playback tags.
struct ListMarkers {
  static constexpr std::string_view name = "ListMarkers";
  friend bool operator==(const ListMarkers&, const ListMarkers&) = default;
};
struct ListEffects {
  static constexpr std::string_view name = "ListEffects";
  friend bool operator==(const ListEffects&, const ListEffects&) = default;
};
// Alternative 78, the last of the tags, with parameter records on both sides of it:
// GetHistoryParams at 77 and GetClipInfoParams at 79.
struct GetTimelineInfo {
  static constexpr std::string_view name = "GetTimelineInfo";
  friend bool operator==(const GetTimelineInfo&, const GetTimelineInfo&) = default;
};
}  // namespace unit

// Both halves are needed. Naming A::name also compiles for a record that merely has a data member
// called `name`, so the test for a descriptor is what keeps such a record from counting as a tool
// without parameters.
template <class A>
concept UnitTool = requires {
  A::name;
}
&&!json::Described<A>;

// Alternative i is variant i of Tool::names.
using ToolVariant = std::variant<AddClipParams,                // 0
                                 DeleteClipParams,             // 1
                                 SelectClipsParams,            // 2
                                 DuplicateClipParams,          // 3
                                 TrimClipParams,               // 4
                                 RippleTrimParams,             // 5
                                 SplitClipParams,              // 6
                                 RazorAllParams,               // 7
                                 RippleDeleteParams,           // 8
                                 ApplyKeepSpansParams,         // 9
                                 MoveClipParams,               // 10
                                 NudgeClipParams,              // 11
                                 CreateGapParams,              // 12
                                 InsertClipParams,             // 13
                                 CopyClipsParams,              // 14
                                 CutClipsParams,               // 15
                                 PasteClipsParams,             // 16
                                 SlipEditParams,               // 17
                                 SlideEditParams,              // 18
                                 RollEditParams,               // 19
                                 ExtendEditParams,             // 20
                                 AddTrackParams,               // 21
                                 RemoveTrackParams,            // 22
                                 RenameTrackParams,            // 23
                                 SetTrackStateParams,          // 24
                                 ReorderTracksParams,          // 25
                                 unit::Play,                   // 26
                                 unit::Pause,                  // 27
                                 unit::TogglePlayback,         // 28
                                 SeekParams,                   // 29
                                 SeekRelativeParams,           // 30
                                 StepFrameParams,              // 31
                                 unit::GoToStart,              // 32
                                 unit::GoToEnd,                // 33
                                 SetVolumeParams,              // 34
                                 SetPanParams,                 // 35
                                 SetClipMuteParams,            // 36
                                 SetSpeedParams,               // 37
                                 ReverseClipParams,            // 38
                                 SetScaleParams,               // 39
                                 SetPositionParams,            // 40
                                 SetRotationParams,            // 41
                                 SetOpacityParams,             // 42
                                 CropClipParams,               // 43
                                 AddTransitionParams,          // 44
                                 RemoveTransitionParams,       // 45
                                 SetTransitionDurationParams,  // 46
                                 AddTextParams,                // 47
                                 EditTextParams,               // 48
                                 DeleteTextParams,             // 49
                                 StyleTextParams,              // 50
                                 AudioFadeInParams,            // 51
                                 AudioFadeOutParams,           // 52
                                 AudioCrossfadeParams,         // 53
                                 NormalizeAudioParams,         // 54
                                 DetachAudioParams,            // 55
                                 LinkClipsParams,              // 56
                                 AddMarkerParams,              // 57
                                 DeleteMarkerParams,           // 58
                                 GoToMarkerParams,             // 59
                                 unit::ListMarkers,            // 60
                                 RenameMarkerParams,           // 61
                                 AddKeyframeParams,            // 62
                                 DeleteKeyframeParams,         // 63
                                 SetKeyframeValueParams,       // 64
                                 ListKeyframesParams,          // 65
                                 AddEffectParams,              // 66
                                 RemoveEffectParams,           // 67
                                 SetEffectParamParams,         // 68
                                 unit::ListEffects,            // 69
                                 GroupClipsParams,             // 70
                                 UngroupClipsParams,           // 71
                                 ExportVideoParams,            // 72
                                 ExportAudioParams,            // 73
                                 ExportFrameParams,            // 74
                                 UndoParams,                   // 75
                                 RedoParams,                   // 76
                                 GetHistoryParams,             // 77
                                 unit::GetTimelineInfo,        // 78
                                 GetClipInfoParams,            // 79
                                 ListClipsParams               // 80
                                 >;

// Deriving from the variant, rather than holding one, gives the call its own members while
// std::visit and std::get still work on it. The inherited constructors and assignments let a
// record be used directly, as in `Tool t = unit::Play{}`. The assignment has to be named with
// `using` because the class's own operator= would hide it; an assignment from a record returns a
// ToolVariant&, not a Tool&. Default construction picks alternative 0 as std::variant defines it,
// so a fresh Tool already stands for AddClip and not for "no tool".
struct Tool : ToolVariant {
  using ToolVariant::ToolVariant;
  using ToolVariant::operator=;

  // Sizes the name table and each index sequence below. A new tool goes at the end of both
  // ToolVariant and `names`, since inserting it earlier would shift the index of every later tool;
  // this number then becomes 82. If the new tool has no parameters, the count of 8 in the last
  // static_assert goes up as well.
  static constexpr std::size_t variant_count = 81;
  // Entry i is the spelling used in JSON for alternative i, for example entry 29 "Seek" for
  // SeekParams. Changing a spelling changes which stored calls can be read, even when the order
  // stays the same. An entry left out would not stop the array itself from compiling, as the tail
  // would be filled with empty names; the name check below catches that.
  static constexpr std::array<std::string_view, variant_count> names = {"AddClip",
                                                                        "DeleteClip",
                                                                        "SelectClips",
                                                                        "DuplicateClip",
                                                                        "TrimClip",
                                                                        "RippleTrim",
                                                                        "SplitClip",
                                                                        "RazorAll",
                                                                        "RippleDelete",
                                                                        "ApplyKeepSpans",
                                                                        "MoveClip",
                                                                        "NudgeClip",
                                                                        "CreateGap",
                                                                        "InsertClip",
                                                                        "CopyClips",
                                                                        "CutClips",
                                                                        "PasteClips",
                                                                        "SlipEdit",
                                                                        "SlideEdit",
                                                                        "RollEdit",
                                                                        "ExtendEdit",
                                                                        "AddTrack",
                                                                        "RemoveTrack",
                                                                        "RenameTrack",
                                                                        "SetTrackState",
                                                                        "ReorderTracks",
                                                                        "Play",
                                                                        "Pause",
                                                                        "TogglePlayback",
                                                                        "Seek",
                                                                        "SeekRelative",
                                                                        "StepFrame",
                                                                        "GoToStart",
                                                                        "GoToEnd",
                                                                        "SetVolume",
                                                                        "SetPan",
                                                                        "SetClipMute",
                                                                        "SetSpeed",
                                                                        "ReverseClip",
                                                                        "SetScale",
                                                                        "SetPosition",
                                                                        "SetRotation",
                                                                        "SetOpacity",
                                                                        "CropClip",
                                                                        "AddTransition",
                                                                        "RemoveTransition",
                                                                        "SetTransitionDuration",
                                                                        "AddText",
                                                                        "EditText",
                                                                        "DeleteText",
                                                                        "StyleText",
                                                                        "AudioFadeIn",
                                                                        "AudioFadeOut",
                                                                        "AudioCrossfade",
                                                                        "NormalizeAudio",
                                                                        "DetachAudio",
                                                                        "LinkClips",
                                                                        "AddMarker",
                                                                        "DeleteMarker",
                                                                        "GoToMarker",
                                                                        "ListMarkers",
                                                                        "RenameMarker",
                                                                        "AddKeyframe",
                                                                        "DeleteKeyframe",
                                                                        "SetKeyframeValue",
                                                                        "ListKeyframes",
                                                                        "AddEffect",
                                                                        "RemoveEffect",
                                                                        "SetEffectParam",
                                                                        "ListEffects",
                                                                        "GroupClips",
                                                                        "UngroupClips",
                                                                        "ExportVideo",
                                                                        "ExportAudio",
                                                                        "ExportFrame",
                                                                        "Undo",
                                                                        "Redo",
                                                                        "GetHistory",
                                                                        "GetTimelineInfo",
                                                                        "GetClipInfo",
                                                                        "ListClips"};

  // What readers expect when the value is neither an object nor an array.
  static constexpr std::string_view expecting_text = "adjacently tagged enum Tool";

  // The index of alternative type A.
  template <class A>
  static constexpr std::size_t index_of = []<std::size_t... I>(std::index_sequence<I...>) {
    // Starts at 81, one past the last valid index, so a type that is no alternative yields 81 and
    // must not be used to index `names`.
    std::size_t found = variant_count;
    ((std::is_same_v<A, std::variant_alternative_t<I, ToolVariant>> ? (found = I, 0) : 0), ...);
    return found;
  }
  (std::make_index_sequence<variant_count>{});

  // Whether variant i carries no parameter record.
  static constexpr bool is_unit_index(std::size_t i) noexcept {
    // The index is known only at run time, but the type test needs a constant. The lambda
    // therefore receives the index as the ordinary argument k and compares it with each
    // compile-time I. A simple range test would not do, because the unit variants are scattered:
    // 26 to 28, 32, 33, 60, 69 and 78.
    return []<std::size_t... I>(std::size_t k, std::index_sequence<I...>) {
      return ((k == I && UnitTool<std::variant_alternative_t<I, ToolVariant>>) || ...);
    }
    (i, std::make_index_sequence<variant_count>{});
  }

  // Gives the plain base type, for code that has to name or deduce a std::variant and would not
  // accept the derived class. The reference is to this same object, so it lives no longer than the
  // Tool does.
  const ToolVariant& as_variant() const noexcept { return *this; }
  // Changes made through this reference change the Tool itself; assigning another record switches
  // its index, and with it name() and is_unit().
  ToolVariant& as_variant() noexcept { return *this; }
  // Taken from the table and not from the alternative, so records and tags are handled alike: a
  // Tool holding unit::Play has index 26 and gives "Play". The variant must hold a value, since a
  // valueless one reports std::variant_npos, which is no position in the table. The view points to
  // static text and stays valid after the Tool is gone.
  std::string_view name() const noexcept { return names[index()]; }
  bool is_unit() const noexcept { return is_unit_index(index()); }

  // Appends {"name": …, "params": …} (no "params" for a unit variant) at
  // the writer's place, in the writer's layout.
  void serialize_json(json::Writer& w) const;

  // The index of the variant named exactly `name` (case counts).
  static std::optional<std::size_t> index_of_name(std::string_view name) noexcept;
  // Reads one JSON string and looks it up: "invalid type: …, expected
  // variant identifier" for anything but a string, the unknown-variant
  // error listing all 81 names for an unknown one.
  static std::expected<std::size_t, json::Error> variant_from_str(json::Reader& r);
  // "unknown variant `{name}`, expected one of `AddClip`, …, `ListClips`"
  static json::Error unknown_variant(std::string_view name);
  // "unit variant Tool::Play" for the unit variant at `index`.
  static std::string unit_variant_text(std::size_t index);

  // The debug text: "SplitClip(SplitClipParams { … })", or "Play".
  void debug(std::string& out) const;

  // Reads one stored call at the reader's place: {"name": …, "params": …}
  // with the keys in either order (params before name are buffered first),
  // ["Name", params], or "name" given as {"Name": null}. Unknown keys are
  // skipped; a unit variant takes no params or null.
  static std::expected<Tool, json::Error> deserialize_from_json(json::Reader& r);
  // The same from a buffered value; errors carry no place.
  static std::expected<Tool, json::Error> deserialize_from_content(const json::Value& v);
  // The params value of variant `index` read straight from the text, or
  // from a buffered value (unit variants take only null).
  static json::Status deserialize_params_from_json(std::size_t index, json::Reader& r, Tool& out);
  // Serves the case where "params" stood before "name": the record type is unknown until the name
  // is read, so the value waits in a buffer and is read here once the index is known. For
  // {"params": {…}, "name": "Seek"} that index is 29. With the name first, the text reader above
  // can do the work without a buffer.
  static json::Status deserialize_params_from_content(std::size_t index, const json::Value& v, Tool& out);

  // Compares the variant base, since Tool adds no data of its own: first the index, then the two
  // records. Calls to different tools are therefore unequal even if their records have the same
  // fields and values.
  friend bool operator==(const Tool&, const Tool&) = default;
};

namespace detail {
// Every alternative is named after its variant: unit types by `name`, the
// records "<Variant>Params".
template <std::size_t I>
constexpr bool tool_alternative_named() {
  using A = std::variant_alternative_t<I, ToolVariant>;
  // Usable as a constant because Tool is complete at this point, which is why this helper stands
  // after the class and not inside it.
  constexpr std::string_view variant = Tool::names[I];
  // The branch has to be chosen at compile time: a tag has no descriptor to ask for, and a record
  // need not have a static `name`, so neither branch compiles for both kinds.
  if constexpr (UnitTool<A>) {
    // A full comparison; the tag's name carries no suffix.
    return A::name == variant;
  } else {
    // The name comes from the record's JSON descriptor, so what is checked is the text given there
    // and not the C++ type name itself.
    constexpr std::string_view record = json::descriptor<A>.name;
    // Together the three tests mean "variant name followed by Params", without building a string;
    // 6 is the length of "Params". The length test matters: for variant "Seek", the record
    // "SeekRelativeParams" passes both the start and the end test, but it has 18 characters and
    // not 10.
    return record.size() == variant.size() + 6 && record.starts_with(variant) && record.ends_with("Params");
  }
}
}  // namespace detail

// Keeps index() within `names`: an alternative added to the list without raising variant_count
// would otherwise have an index past the end of the table.
static_assert(std::variant_size_v<ToolVariant> == Tool::variant_count);
static_assert(
    []<std::size_t... I>(std::index_sequence<I...>) {
      // One mismatch is enough to fail. Swapping two alternatives without swapping their names
      // makes both positions false, so an accidental reorder is caught before any stored call is
      // read with the wrong record.
      return (detail::tool_alternative_named<I>() && ...);
    }(std::make_index_sequence<Tool::variant_count>{}),
    "a Tool alternative out of place");
// Guards the classification, which the name check follows but does not question. A type that gains
// or loses its descriptor could change sides, and its JSON would then gain or lose "params".
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  // Adds 1 for each tag and 0 for each record over all 81 positions.
  return ((Tool::is_unit_index(I) ? 1 : 0) + ...);
}(std::make_index_sequence<Tool::variant_count>{}) == 8);

}  // namespace ve::tools

// Tool as a member of other records (ToolCall): written by
// Tool::serialize_json, shown by Tool::debug.
template <>
struct ve::json::Codec<ve::tools::Tool> {
  using value_type = ve::tools::Tool;
  // The generic record code reads a member through this interface: the value goes into `out` and a
  // failure comes back as the Status. Tool::deserialize_from_json differs in returning the value
  // or the error in one object.
  static Status read(Reader& r, ve::tools::Tool& out);
  // The counterpart for a value that is already buffered, so a record holding a Tool can be read
  // from either source.
  static Status read(const Value& v, ve::tools::Tool& out, ValueFlavor flavor);
  // Forwards to the member, so a tool inside a call has the same JSON form as one written on its
  // own, including the missing "params" of a unit variant.
  static void write(Writer& w, const ve::tools::Tool& v) { v.serialize_json(w); }
  // Forwards likewise, so the debug text of a record shows its tool exactly as Tool::debug does.
  static void debug(std::string& out, const ve::tools::Tool& v) { v.debug(out); }
};

namespace ve::tools {

// One call as the model made it. A call built without an id carries "" and is
// written so.
struct ToolCall {
  std::string id;
  // Held by value: copying a ToolCall copies the parameter record with it, and two calls share no
  // state.
  Tool tool;

  // Describes the members once for the generic JSON code, which serialize_json below uses through
  // json::write. The Codec<Tool> specialisation has to stay above this struct, because a
  // specialisation must be declared before the first use that would instantiate the general
  // template.
  static constexpr auto json_describe() {
    // The strings are the JSON keys, and the order of the fields is also that of the [id, tool]
    // array form. Renaming a key or swapping the two fields would therefore change which stored
    // calls can be read.
    return json::record<ToolCall>("ToolCall", json::field("id", &ToolCall::id), json::field("tool", &ToolCall::tool));
  }
  VE_TOOLS_RECORD(ToolCall);
  // {"id": …, "tool": {…}}
  void serialize_json(json::Writer& w) const { json::write(w, *this); }

  // A chat message's "tool_calls" value: null gives no list, otherwise an
  // array of calls (objects or [id, tool] arrays).
  static std::expected<std::optional<std::vector<ToolCall>>, json::Error> deserialize_from_json(json::Reader& r);
};

}  // namespace ve::tools
