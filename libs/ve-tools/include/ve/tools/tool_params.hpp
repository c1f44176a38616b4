/*
 * Maps the arguments of editor tools between JSON and plain structs without any parsing code per
 * record. A struct's json_describe() ties each key to a member pointer, and the generic code in
 * tool_json.hpp walks that table to read, write and match keys. The macro closing each struct adds
 * the key matchers, serialize_json and a comparison; the comparison goes through the members
 * themselves, so a member without a table row would be compared yet neither read nor written. Rows
 * that input may omit stand after the required ones, because a record given as an array can only
 * be cut short at its end.
 */
#pragma once
// The parameter records of the editor tools: one per tool that takes
// arguments, named after the tool with the suffix "Params". Their fields in
// declaration order are the JSON keys and their order; each record's
// json_describe() is its one field table.
//
// Writing (serialize_json) puts the member "params" with the record's object
// into the caller's tool-call object: every field, in order, an absent
// optional value as null. Text fields that name model objects hold core::Id.
//
// The three export records live with the export code (export_params.hpp);
// their JSON description is built from their field tables below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/core/types.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/value.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/export_params.hpp"
#include "ve/tools/tool_enums.hpp"
#include "ve/tools/tool_json.hpp"

namespace ve::tools {

// A start and an end in seconds, written as a two-number array.
using TimePair = std::pair<double, double>;

// --- clip edits and groups -----------------------------------------------

struct AddClipParams {
  // IdText writes this as a bare JSON string, not as an object around the id. The record holds
  // just the text and so says nothing about whether such media exists.
  core::Id media_id;
  std::uint64_t track_index{};
  double timeline_start{};
  // Value-initialised to the first enumerator, so a record built by hand without a clip type says
  // Video.
  ClipType clip_type{};
  // None and 0.0 are different requests: none is written as null and 0.0 as a number, and the two
  // compare unequal. Test has_value() rather than comparing with zero.
  std::optional<double> source_in;
  std::optional<double> source_out;

  // The row order fixes both the order of the written keys and the field numbers: media_id is 0,
  // clip_type is 3, source_out is 5. Moving a row therefore changes the output and the meaning of
  // positional input. defaulted() lets input omit a field; the four rows without it are required.
  static constexpr auto json_describe() {
    return json::record<AddClipParams>("AddClipParams", id_field("media_id", &AddClipParams::media_id),
                                       json::field("track_index", &AddClipParams::track_index),
                                       json::field("timeline_start", &AddClipParams::timeline_start),
                                       json::field("clip_type", &AddClipParams::clip_type),
                                       json::field("source_in", &AddClipParams::source_in).defaulted(),
                                       json::field("source_out", &AddClipParams::source_out).defaulted());
  }
  // The argument must be the enclosing struct, because the friend operator== in the macro can only
  // be defaulted for its own class. The macro adds no constructor or data, so the struct stays an
  // aggregate and brace initialisation follows the member order.
  VE_TOOLS_PARAMS(AddClipParams);
};

// Member order matches the table order here as in the other records; keep the two in step so that
// brace initialisation and positional JSON agree.
struct DeleteClipParams {
  core::Id clip_id;
  ClipType clip_type{};
  // A plain bool with a defaulted row: input may omit the key, and a fresh record holds false.
  // Output still carries the key, since writers leave no field out.
  bool delete_linked{};

  // With three rows, field_from_str("clip_type") gives 1 and an unlisted key such as "clip" gives
  // 3, the slot for ignored keys. Matching is byte for byte, so "Clip_Type" also gives 3.
  static constexpr auto json_describe() {
    return json::record<DeleteClipParams>("DeleteClipParams", id_field("clip_id", &DeleteClipParams::clip_id),
                                          json::field("clip_type", &DeleteClipParams::clip_type),
                                          json::field("delete_linked", &DeleteClipParams::delete_linked).defaulted());
  }
  VE_TOOLS_PARAMS(DeleteClipParams);
};

struct SelectClipsParams {
  // id_field applies the id codec to each element, so ids "a" and "b" are written as
  // "clip_ids":["a","b"]. An empty vector becomes [], which is not the same as leaving the key
  // out: the row is not defaulted, so the key is required. Order and duplicates are kept as given.
  std::vector<core::Id> clip_ids;

  static constexpr auto json_describe() {
    return json::record<SelectClipsParams>("SelectClipsParams", id_field("clip_ids", &SelectClipsParams::clip_ids));
  }
  VE_TOOLS_PARAMS(SelectClipsParams);
};

struct DuplicateClipParams {
  core::Id clip_id;
  ClipType clip_type{};
  // Independent of target_time: either may be none while the other is set. A duplicate at 12.5
  // with no track named is written with "target_track":null,"target_time":12.5. Track 0 is a real
  // index and must not be used to mean "not given".
  std::optional<std::uint64_t> target_track;
  std::optional<double> target_time;

  static constexpr auto json_describe() {
    return json::record<DuplicateClipParams>(
        "DuplicateClipParams", id_field("clip_id", &DuplicateClipParams::clip_id),
        json::field("clip_type", &DuplicateClipParams::clip_type),
        json::field("target_track", &DuplicateClipParams::target_track).defaulted(),
        json::field("target_time", &DuplicateClipParams::target_time).defaulted());
  }
  VE_TOOLS_PARAMS(DuplicateClipParams);
};

struct TrimClipParams {
  core::Id clip_id;
  ClipType clip_type{};
  // The two bounds are separate, so input that names only source_in leaves source_out as none.
  // Code acting on the record can thus tell a bound that was not mentioned from one set to 0.0.
  std::optional<double> source_in;
  std::optional<double> source_out;

  static constexpr auto json_describe() {
    return json::record<TrimClipParams>("TrimClipParams", id_field("clip_id", &TrimClipParams::clip_id),
                                        json::field("clip_type", &TrimClipParams::clip_type),
                                        json::field("source_in", &TrimClipParams::source_in).defaulted(),
                                        json::field("source_out", &TrimClipParams::source_out).defaulted());
  }
  VE_TOOLS_PARAMS(TrimClipParams);
};

struct RippleTrimParams {
  core::Id clip_id;
  ClipType clip_type{};
  // Read from "start" or "end". Another string is an unknown-variant error whose text lists
  // "`start` or `end`", so a misspelt edge is not quietly taken as Start.
  TransitionEdge edge{};
  // A signed change, not a position: the type admits both 0.5 and -0.5. ExtendEditParams takes an
  // absolute target_time for its edge instead.
  double delta{};

  static constexpr auto json_describe() {
    return json::record<RippleTrimParams>("RippleTrimParams", id_field("clip_id", &RippleTrimParams::clip_id),
                                          json::field("clip_type", &RippleTrimParams::clip_type),
                                          json::field("edge", &RippleTrimParams::edge),
                                          json::field("delta", &RippleTrimParams::delta));
  }
  VE_TOOLS_PARAMS(RippleTrimParams);
};

struct SplitClipParams {
  core::Id clip_id;
  ClipType clip_type{};
  double split_time{};

  // No row is defaulted, so input must give all three fields. The zero initialisers only serve
  // records built in C++.
  static constexpr auto json_describe() {
    return json::record<SplitClipParams>("SplitClipParams", id_field("clip_id", &SplitClipParams::clip_id),
                                         json::field("clip_type", &SplitClipParams::clip_type),
                                         json::field("split_time", &SplitClipParams::split_time));
  }
  VE_TOOLS_PARAMS(SplitClipParams);
};

struct RazorAllParams {
  double time{};

  // With a single row, length_text() yields "struct RazorAllParams with 1 element"; records with
  // more rows get the plural form.
  static constexpr auto json_describe() {
    return json::record<RazorAllParams>("RazorAllParams", json::field("time", &RazorAllParams::time));
  }
  VE_TOOLS_PARAMS(RazorAllParams);
};

struct RippleDeleteParams {
  // The span is given by its two ends, whereas CreateGapParams gives a start and a length:
  // start_time 4 and end_time 6 here cover the same stretch as time 4 and duration 2 there. The
  // record does not check or swap the ends.
  double start_time{};
  double end_time{};
  // Three states need telling apart: none is written as null, an empty list as [], and a filled
  // list as, for example, [0,2]. Comparison also keeps none and the empty list distinct.
  std::optional<std::vector<std::uint64_t>> track_indices;
  // A second filter, independent of track_indices; both, either or neither may be set. The record
  // gives neither of them precedence.
  std::optional<ToolTrackKind> track_kind;

  static constexpr auto json_describe() {
    return json::record<RippleDeleteParams>(
        "RippleDeleteParams", json::field("start_time", &RippleDeleteParams::start_time),
        json::field("end_time", &RippleDeleteParams::end_time),
        json::field("track_indices", &RippleDeleteParams::track_indices).defaulted(),
        json::field("track_kind", &RippleDeleteParams::track_kind).defaulted());
  }
  VE_TOOLS_PARAMS(RippleDeleteParams);
};

struct ApplyKeepSpansParams {
  // Each element becomes a two-number array, so spans 0.5 to 2.25 and 3.5 to 4.75 are written as
  // [[0.5,2.25],[3.5,4.75]]. The vector's order is preserved; nothing in the record sorts, merges
  // or checks the spans. An empty list is written as [] and still satisfies the required key.
  std::vector<TimePair> keep;

  static constexpr auto json_describe() {
    return json::record<ApplyKeepSpansParams>("ApplyKeepSpansParams", json::field("keep", &ApplyKeepSpansParams::keep));
  }
  VE_TOOLS_PARAMS(ApplyKeepSpansParams);
};

struct MoveClipParams {
  core::Id clip_id;
  ClipType clip_type{};
  // None stands for a start that the caller did not mention, while 0.0 is a position. The same
  // split applies to new_track_index, where index 0 is a valid value.
  std::optional<double> new_timeline_start;
  std::optional<std::uint64_t> new_track_index;
  bool move_linked{};

  // Two required rows are followed by three defaulted ones, so an array form may end after two,
  // three or four elements. A required row added at the end would take that freedom away; place it
  // before new_timeline_start.
  static constexpr auto json_describe() {
    return json::record<MoveClipParams>(
        "MoveClipParams", id_field("clip_id", &MoveClipParams::clip_id),
        json::field("clip_type", &MoveClipParams::clip_type),
        json::field("new_timeline_start", &MoveClipParams::new_timeline_start).defaulted(),
        json::field("new_track_index", &MoveClipParams::new_track_index).defaulted(),
        json::field("move_linked", &MoveClipParams::move_linked).defaulted());
  }
  VE_TOOLS_PARAMS(MoveClipParams);
};

struct NudgeClipParams {
  core::Id clip_id;
  ClipType clip_type{};
  double delta{};
  // Travels beside delta without changing it: delta 3 with in_frames true is stored and written
  // exactly so. Code that uses delta must look at this flag first, since the number alone does not
  // tell its unit.
  bool in_frames{};

  static constexpr auto json_describe() {
    return json::record<NudgeClipParams>("NudgeClipParams", id_field("clip_id", &NudgeClipParams::clip_id),
                                         json::field("clip_type", &NudgeClipParams::clip_type),
                                         json::field("delta", &NudgeClipParams::delta),
                                         json::field("in_frames", &NudgeClipParams::in_frames).defaulted());
  }
  VE_TOOLS_PARAMS(NudgeClipParams);
};

struct CreateGapParams {
  double time{};
  double duration{};
  // Same three states as in RippleDeleteParams: null, [] and a filled list are written differently
  // and compare unequal.
  std::optional<std::vector<std::uint64_t>> track_indices;
  std::optional<ToolTrackKind> track_kind;

  static constexpr auto json_describe() {
    return json::record<CreateGapParams>("CreateGapParams", json::field("time", &CreateGapParams::time),
                                         json::field("duration", &CreateGapParams::duration),
                                         json::field("track_indices", &CreateGapParams::track_indices).defaulted(),
                                         json::field("track_kind", &CreateGapParams::track_kind).defaulted());
  }
  VE_TOOLS_PARAMS(CreateGapParams);
};

struct InsertClipParams {
  core::Id media_id;
  std::uint64_t track_index{};
  double timeline_start{};
  ClipType clip_type{};
  std::optional<double> source_in;
  std::optional<double> source_out;
  // Starts as true, unlike the other optional switches on clips here, which start as false. A
  // record built in C++ must set it to false explicitly, and a new bool copied from a neighbouring
  // record should not lose the initialiser by accident.
  bool ripple_all_tracks = true;

  // ripple_all_tracks is a plain bool rather than an optional, so after reading it can no longer
  // be seen whether the key was present. The two source bounds keep that difference.
  static constexpr auto json_describe() {
    return json::record<InsertClipParams>(
        "InsertClipParams", id_field("media_id", &InsertClipParams::media_id),
        json::field("track_index", &InsertClipParams::track_index),
        json::field("timeline_start", &InsertClipParams::timeline_start),
        json::field("clip_type", &InsertClipParams::clip_type),
        json::field("source_in", &InsertClipParams::source_in).defaulted(),
        json::field("source_out", &InsertClipParams::source_out).defaulted(),
        json::field("ripple_all_tracks", &InsertClipParams::ripple_all_tracks).defaulted());
  }
  VE_TOOLS_PARAMS(InsertClipParams);
};

struct CopyClipsParams {
  // Ids and types travel as two arrays, for example "clip_ids":["a","b"] with
  // "clip_types":["video","audio"]. The vectors are independent members, so the record itself does
  // not tie their lengths together; compare the sizes before indexing one by the other.
  std::vector<core::Id> clip_ids;
  std::vector<ClipType> clip_types;

  static constexpr auto json_describe() {
    return json::record<CopyClipsParams>("CopyClipsParams", id_field("clip_ids", &CopyClipsParams::clip_ids),
                                         json::field("clip_types", &CopyClipsParams::clip_types));
  }
  VE_TOOLS_PARAMS(CopyClipsParams);
};

// Same fields as CopyClipsParams but a distinct type: the C++ compiler keeps the two tools apart,
// and reader errors carry the right name, as in "struct CutClipsParams with 2 elements".
struct CutClipsParams {
  std::vector<core::Id> clip_ids;
  std::vector<ClipType> clip_types;

  static constexpr auto json_describe() {
    return json::record<CutClipsParams>("CutClipsParams", id_field("clip_ids", &CutClipsParams::clip_ids),
                                        json::field("clip_types", &CutClipsParams::clip_types));
  }
  VE_TOOLS_PARAMS(CutClipsParams);
};

struct PasteClipsParams {
  std::uint64_t track_index{};
  double timeline_start{};
  // ToolTrackKind and ClipType share the strings "video" and "audio" but are separate scoped
  // enums, so passing one where the other is expected needs an explicit conversion. Their type
  // names differ too.
  ToolTrackKind track_kind{};

  static constexpr auto json_describe() {
    return json::record<PasteClipsParams>("PasteClipsParams",
                                          json::field("track_index", &PasteClipsParams::track_index),
                                          json::field("timeline_start", &PasteClipsParams::timeline_start),
                                          json::field("track_kind", &PasteClipsParams::track_kind));
  }
  VE_TOOLS_PARAMS(PasteClipsParams);
};

// Has the same shape as SlideEditParams, and the JSON objects of the two have identical keys. The
// parameter object alone therefore cannot tell which edit is meant; that has to come from
// elsewhere in the tool call.
struct SlipEditParams {
  core::Id clip_id;
  ClipType clip_type{};
  double delta{};

  static constexpr auto json_describe() {
    return json::record<SlipEditParams>("SlipEditParams", id_field("clip_id", &SlipEditParams::clip_id),
                                        json::field("clip_type", &SlipEditParams::clip_type),
                                        json::field("delta", &SlipEditParams::delta));
  }
  VE_TOOLS_PARAMS(SlipEditParams);
};

struct SlideEditParams {
  core::Id clip_id;
  ClipType clip_type{};
  double delta{};

  // Key and member pointer are paired by hand in every row. The key string is what callers see, so
  // renaming the C++ member leaves the JSON unchanged as long as the string stays.
  static constexpr auto json_describe() {
    return json::record<SlideEditParams>("SlideEditParams", id_field("clip_id", &SlideEditParams::clip_id),
                                         json::field("clip_type", &SlideEditParams::clip_type),
                                         json::field("delta", &SlideEditParams::delta));
  }
  VE_TOOLS_PARAMS(SlideEditParams);
};

struct RollEditParams {
  // The two ids have fixed roles: records with left and right swapped are not equal, and they are
  // written under different keys. A single clip_type covers both clips, unlike LinkClipsParams,
  // which has one for each.
  core::Id left_clip_id;
  core::Id right_clip_id;
  ClipType clip_type{};
  double delta{};

  static constexpr auto json_describe() {
    return json::record<RollEditParams>("RollEditParams", id_field("left_clip_id", &RollEditParams::left_clip_id),
                                        id_field("right_clip_id", &RollEditParams::right_clip_id),
                                        json::field("clip_type", &RollEditParams::clip_type),
                                        json::field("delta", &RollEditParams::delta));
  }
  VE_TOOLS_PARAMS(RollEditParams);
};

struct ExtendEditParams {
  core::Id clip_id;
  ClipType clip_type{};
  TransitionEdge edge{};
  // An absolute time for the chosen edge, not an offset; compare delta in RippleTrimParams.
  double target_time{};

  static constexpr auto json_describe() {
    return json::record<ExtendEditParams>("ExtendEditParams", id_field("clip_id", &ExtendEditParams::clip_id),
                                          json::field("clip_type", &ExtendEditParams::clip_type),
                                          json::field("edge", &ExtendEditParams::edge),
                                          json::field("target_time", &ExtendEditParams::target_time));
  }
  VE_TOOLS_PARAMS(ExtendEditParams);
};

// --- tracks, playback, clip properties, transitions and text -------------

struct AddTrackParams {
  ToolTrackKind kind{};
  // None means that no position was given and is written as null; 0 is an actual position. The
  // value is unsigned, so there is no negative number to use as a marker.
  std::optional<std::uint64_t> position;
  // None and an empty string are distinct here: the first is written as null, the second as "".
  std::optional<std::string> name;

  static constexpr auto json_describe() {
    return json::record<AddTrackParams>("AddTrackParams", json::field("kind", &AddTrackParams::kind),
                                        json::field("position", &AddTrackParams::position).defaulted(),
                                        json::field("name", &AddTrackParams::name).defaulted());
  }
  VE_TOOLS_PARAMS(AddTrackParams);
};

struct RemoveTrackParams {
  ToolTrackKind kind{};
  std::uint64_t index{};
  // Starts as true, so a record made with only kind and index asks for the clips to be deleted as
  // well. Set it to false explicitly to ask for the opposite. Its row is defaulted, so input may
  // omit the key.
  bool delete_clips = true;

  static constexpr auto json_describe() {
    return json::record<RemoveTrackParams>("RemoveTrackParams", json::field("kind", &RemoveTrackParams::kind),
                                           json::field("index", &RemoveTrackParams::index),
                                           json::field("delete_clips", &RemoveTrackParams::delete_clips).defaulted());
  }
  VE_TOOLS_PARAMS(RemoveTrackParams);
};

struct RenameTrackParams {
  ToolTrackKind kind{};
  std::uint64_t index{};
  // A required plain string, unlike the optional name in AddTrackParams: the key must be present,
  // though its text may be empty.
  std::string name;

  static constexpr auto json_describe() {
    return json::record<RenameTrackParams>("RenameTrackParams", json::field("kind", &RenameTrackParams::kind),
                                           json::field("index", &RenameTrackParams::index),
                                           json::field("name", &RenameTrackParams::name));
  }
  VE_TOOLS_PARAMS(RenameTrackParams);
};

struct SetTrackStateParams {
  ToolTrackKind kind{};
  std::uint64_t index{};
  // Three states: true, false or none for a flag that was not mentioned. A request that only locks
  // a track has muted none and locked true, written as "muted":null,"locked":true. Testing the
  // optional itself tells whether it is set, not whether the track is to be muted.
  std::optional<bool> muted;
  std::optional<bool> locked;

  static constexpr auto json_describe() {
    return json::record<SetTrackStateParams>("SetTrackStateParams", json::field("kind", &SetTrackStateParams::kind),
                                             json::field("index", &SetTrackStateParams::index),
                                             json::field("muted", &SetTrackStateParams::muted).defaulted(),
                                             json::field("locked", &SetTrackStateParams::locked).defaulted());
  }
  VE_TOOLS_PARAMS(SetTrackStateParams);
};

struct ReorderTracksParams {
  // One kind serves both indices, so a request cannot name a source in one track list and a
  // destination in the other.
  ToolTrackKind kind{};
  std::uint64_t from_index{};
  std::uint64_t to_index{};

  static constexpr auto json_describe() {
    return json::record<ReorderTracksParams>("ReorderTracksParams", json::field("kind", &ReorderTracksParams::kind),
                                             json::field("from_index", &ReorderTracksParams::from_index),
                                             json::field("to_index", &ReorderTracksParams::to_index));
  }
  VE_TOOLS_PARAMS(ReorderTracksParams);
};

// Takes a position, while SeekRelativeParams takes an offset, and the keys differ accordingly.
// "delta" looked up in this record gives 1, its ignore slot, and does not fill time.
struct SeekParams {
  double time{};

  static constexpr auto json_describe() {
    return json::record<SeekParams>("SeekParams", json::field("time", &SeekParams::time));
  }
  VE_TOOLS_PARAMS(SeekParams);
};

struct SeekRelativeParams {
  // Signed, so a negative value can express a move backwards; StepFrameParams uses a separate
  // direction for that.
  double delta{};

  static constexpr auto json_describe() {
    return json::record<SeekRelativeParams>("SeekRelativeParams", json::field("delta", &SeekRelativeParams::delta));
  }
  VE_TOOLS_PARAMS(SeekRelativeParams);
};

struct StepFrameParams {
  StepDirection direction{};
  // Unsigned and starting at 1, so a request with only a direction built in C++ means a single
  // step. The sense of the step comes from direction, as the count cannot be negative. An explicit
  // 0 is kept as 0.
  std::uint64_t frames = 1;

  static constexpr auto json_describe() {
    return json::record<StepFrameParams>("StepFrameParams", json::field("direction", &StepFrameParams::direction),
                                         json::field("frames", &StepFrameParams::frames).defaulted());
  }
  VE_TOOLS_PARAMS(StepFrameParams);
};

struct SetVolumeParams {
  core::Id clip_id;
  // Single precision, unlike the double fields of the neighbouring records. A value such as 0.1 is
  // rounded to the nearest float, so widening it and comparing it with the double 0.1 gives false.
  // No range is enforced here.
  float volume{};

  static constexpr auto json_describe() {
    return json::record<SetVolumeParams>("SetVolumeParams", id_field("clip_id", &SetVolumeParams::clip_id),
                                         json::field("volume", &SetVolumeParams::volume));
  }
  VE_TOOLS_PARAMS(SetVolumeParams);
};

struct SetPanParams {
  core::Id clip_id;
  // Also a float, with the same rounding as volume. The record does not clamp it.
  float pan{};

  static constexpr auto json_describe() {
    return json::record<SetPanParams>("SetPanParams", id_field("clip_id", &SetPanParams::clip_id),
                                      json::field("pan", &SetPanParams::pan));
  }
  VE_TOOLS_PARAMS(SetPanParams);
};

struct SetClipMuteParams {
  core::Id clip_id;
  // A required bool, not an optional one: unlike SetTrackStateParams, this request has to say
  // which state is wanted.
  bool muted{};

  static constexpr auto json_describe() {
    return json::record<SetClipMuteParams>("SetClipMuteParams", id_field("clip_id", &SetClipMuteParams::clip_id),
                                           json::field("muted", &SetClipMuteParams::muted));
  }
  VE_TOOLS_PARAMS(SetClipMuteParams);
};

struct SetSpeedParams {
  core::Id clip_id;
  double speed{};
  // Starts as false and may be omitted on input; speed may not.
  bool ripple{};

  static constexpr auto json_describe() {
    return json::record<SetSpeedParams>("SetSpeedParams", id_field("clip_id", &SetSpeedParams::clip_id),
                                        json::field("speed", &SetSpeedParams::speed),
                                        json::field("ripple", &SetSpeedParams::ripple).defaulted());
  }
  VE_TOOLS_PARAMS(SetSpeedParams);
};

struct ReverseClipParams {
  core::Id clip_id;

  static constexpr auto json_describe() {
    return json::record<ReverseClipParams>("ReverseClipParams", id_field("clip_id", &ReverseClipParams::clip_id));
  }
  VE_TOOLS_PARAMS(ReverseClipParams);
};

struct SetScaleParams {
  core::Id clip_id;
  // Required even when both scale_x and scale_y are given. Input with only the two axis values is
  // incomplete, because this row is not defaulted.
  double scale{};
  // An axis value may be set alone: scale 1.5 with scale_x 2.5 and no scale_y is written with
  // "scale_y":null. The record holds all three side by side and does not combine them.
  std::optional<double> scale_x;
  std::optional<double> scale_y;

  static constexpr auto json_describe() {
    return json::record<SetScaleParams>("SetScaleParams", id_field("clip_id", &SetScaleParams::clip_id),
                                        json::field("scale", &SetScaleParams::scale),
                                        json::field("scale_x", &SetScaleParams::scale_x).defaulted(),
                                        json::field("scale_y", &SetScaleParams::scale_y).defaulted());
  }
  VE_TOOLS_PARAMS(SetScaleParams);
};

struct SetPositionParams {
  core::Id clip_id;
  double x{};
  double y{};

  // The keys here are plain "x" and "y", numbers 1 and 2, and there are no aliases. "position_x"
  // is not a key of this record and gives 3, the ignore slot, although AddTextParams uses that
  // very name.
  static constexpr auto json_describe() {
    return json::record<SetPositionParams>("SetPositionParams", id_field("clip_id", &SetPositionParams::clip_id),
                                           json::field("x", &SetPositionParams::x),
                                           json::field("y", &SetPositionParams::y));
  }
  VE_TOOLS_PARAMS(SetPositionParams);
};

struct SetRotationParams {
  core::Id clip_id;
  double rotation{};

  static constexpr auto json_describe() {
    return json::record<SetRotationParams>("SetRotationParams", id_field("clip_id", &SetRotationParams::clip_id),
                                           json::field("rotation", &SetRotationParams::rotation));
  }
  VE_TOOLS_PARAMS(SetRotationParams);
};

struct SetOpacityParams {
  core::Id clip_id;
  double opacity{};

  static constexpr auto json_describe() {
    return json::record<SetOpacityParams>("SetOpacityParams", id_field("clip_id", &SetOpacityParams::clip_id),
                                          json::field("opacity", &SetOpacityParams::opacity));
  }
  VE_TOOLS_PARAMS(SetOpacityParams);
};

struct CropClipParams {
  core::Id clip_id;
  double left{};
  double right{};
  double top{};
  double bottom{};

  // The four edges share one type, so swapping two member pointers would still compile and would
  // silently exchange the values. Array input follows this order too: clip_id, left, right, top,
  // bottom.
  static constexpr auto json_describe() {
    return json::record<CropClipParams>(
        "CropClipParams", id_field("clip_id", &CropClipParams::clip_id), json::field("left", &CropClipParams::left),
        json::field("right", &CropClipParams::right), json::field("top", &CropClipParams::top),
        json::field("bottom", &CropClipParams::bottom));
  }
  VE_TOOLS_PARAMS(CropClipParams);
};

struct AddTransitionParams {
  core::Id clip_id;
  ClipType clip_type{};
  TransitionEdge edge{};
  // A tool enumeration whose order and members differ from the model's transition type. Translate
  // it value by value; casting the number across would pick the wrong transition. In JSON,
  // CrossDissolve is "cross_dissolve".
  ToolTransitionType transition_type{};
  double duration{};

  static constexpr auto json_describe() {
    return json::record<AddTransitionParams>("AddTransitionParams", id_field("clip_id", &AddTransitionParams::clip_id),
                                             json::field("clip_type", &AddTransitionParams::clip_type),
                                             json::field("edge", &AddTransitionParams::edge),
                                             json::field("transition_type", &AddTransitionParams::transition_type),
                                             json::field("duration", &AddTransitionParams::duration));
  }
  VE_TOOLS_PARAMS(AddTransitionParams);
};

// The transition is addressed by clip, clip type and edge, as in the add and duration records; it
// has no id of its own here.
struct RemoveTransitionParams {
  core::Id clip_id;
  ClipType clip_type{};
  TransitionEdge edge{};

  static constexpr auto json_describe() {
    return json::record<RemoveTransitionParams>("RemoveTransitionParams",
                                                id_field("clip_id", &RemoveTransitionParams::clip_id),
                                                json::field("clip_type", &RemoveTransitionParams::clip_type),
                                                json::field("edge", &RemoveTransitionParams::edge));
  }
  VE_TOOLS_PARAMS(RemoveTransitionParams);
};

struct SetTransitionDurationParams {
  core::Id clip_id;
  ClipType clip_type{};
  TransitionEdge edge{};
  // The new length itself, not a change to the old one.
  double duration{};

  static constexpr auto json_describe() {
    return json::record<SetTransitionDurationParams>("SetTransitionDurationParams",
                                                     id_field("clip_id", &SetTransitionDurationParams::clip_id),
                                                     json::field("clip_type", &SetTransitionDurationParams::clip_type),
                                                     json::field("edge", &SetTransitionDurationParams::edge),
                                                     json::field("duration", &SetTransitionDurationParams::duration));
  }
  VE_TOOLS_PARAMS(SetTransitionDurationParams);
};

struct AddTextParams {
  // Unlike most clip records this one has no clip_type or id: the text and its place on a track
  // are all that is given.
  std::uint64_t track_index{};
  double timeline_start{};
  double duration{};
  std::string text;
  // From here on every field is optional, so a style value that was not given stays none instead
  // of turning into an empty string or zero. Colours are free text here and are not checked by the
  // reader's types.
  std::optional<std::string> font;
  std::optional<double> font_size;
  std::optional<std::string> color;
  std::optional<std::string> background_color;
  std::optional<double> position_x;
  std::optional<double> position_y;
  std::optional<std::string> align;
  std::optional<std::string> vertical_align;
  std::optional<bool> bold;

  // Readers also take "x" and "y" for the two position fields; writers never use them.
  static constexpr std::array<KeyAlias, 2> key_aliases{{{"x", "position_x"}, {"y", "position_y"}}};

  // Names must agree with key_aliases, which refers to rows by key. position_x is row 8 and
  // position_y row 9, so field_from_str("x") gives 8, the same as "position_x", while an unknown
  // key gives 13. Renaming either row without updating the alias stops the build at the
  // static_assert in field_from_str.
  static constexpr auto json_describe() {
    return json::record<AddTextParams>("AddTextParams", json::field("track_index", &AddTextParams::track_index),
                                       json::field("timeline_start", &AddTextParams::timeline_start),
                                       json::field("duration", &AddTextParams::duration),
                                       json::field("text", &AddTextParams::text),
                                       json::field("font", &AddTextParams::font).defaulted(),
                                       json::field("font_size", &AddTextParams::font_size).defaulted(),
                                       json::field("color", &AddTextParams::color).defaulted(),
                                       json::field("background_color", &AddTextParams::background_color).defaulted(),
                                       json::field("position_x", &AddTextParams::position_x).defaulted(),
                                       json::field("position_y", &AddTextParams::position_y).defaulted(),
                                       json::field("align", &AddTextParams::align).defaulted(),
                                       json::field("vertical_align", &AddTextParams::vertical_align).defaulted(),
                                       json::field("bold", &AddTextParams::bold).defaulted());
  }
  VE_TOOLS_PARAMS(AddTextParams);
};

struct EditTextParams {
  core::Id clip_id;
  // Required, so an edit must state the text; an empty string counts as a value.
  std::string text;

  static constexpr auto json_describe() {
    return json::record<EditTextParams>("EditTextParams", id_field("clip_id", &EditTextParams::clip_id),
                                        json::field("text", &EditTextParams::text));
  }
  VE_TOOLS_PARAMS(EditTextParams);
};

struct DeleteTextParams {
  core::Id clip_id;

  static constexpr auto json_describe() {
    return json::record<DeleteTextParams>("DeleteTextParams", id_field("clip_id", &DeleteTextParams::clip_id));
  }
  VE_TOOLS_PARAMS(DeleteTextParams);
};

// Optional members carry the changes: none marks an attribute that was not mentioned, so false,
// 0.0 and "" remain usable as real settings.
struct StyleTextParams {
  core::Id clip_id;
  std::optional<std::string> font;
  std::optional<double> font_size;
  std::optional<std::string> color;
  std::optional<std::string> background_color;
  std::optional<bool> bold;
  std::optional<bool> italic;
  // The key is "alignment" here but "align" in AddTextParams, and neither record has an alias for
  // the other spelling. "align" gives 12 in this record, its ignore slot.
  std::optional<std::string> alignment;
  std::optional<std::string> stroke_color;
  std::optional<double> stroke_width;
  std::optional<bool> shadow;
  std::optional<double> opacity;

  // Only clip_id is required, so input holding just the id is accepted and leaves all eleven style
  // fields as none. Writing such a record still produces twelve keys, eleven of them null.
  static constexpr auto json_describe() {
    return json::record<StyleTextParams>(
        "StyleTextParams", id_field("clip_id", &StyleTextParams::clip_id),
        json::field("font", &StyleTextParams::font).defaulted(),
        json::field("font_size", &StyleTextParams::font_size).defaulted(),
        json::field("color", &StyleTextParams::color).defaulted(),
        json::field("background_color", &StyleTextParams::background_color).defaulted(),
        json::field("bold", &StyleTextParams::bold).defaulted(),
        json::field("italic", &StyleTextParams::italic).defaulted(),
        json::field("alignment", &StyleTextParams::alignment).defaulted(),
        json::field("stroke_color", &StyleTextParams::stroke_color).defaulted(),
        json::field("stroke_width", &StyleTextParams::stroke_width).defaulted(),
        json::field("shadow", &StyleTextParams::shadow).defaulted(),
        json::field("opacity", &StyleTextParams::opacity).defaulted());
  }
  VE_TOOLS_PARAMS(StyleTextParams);
};

// --- audio, markers, keyframes, effects, export and history --------------

struct AudioFadeInParams {
  core::Id clip_id;
  double duration{};
  // A free string rather than an enumeration, so the reader accepts any text and an unknown curve
  // name is not caught at this stage. ToolInterpolation, used for keyframes, does reject unknown
  // strings.
  std::optional<std::string> curve;

  static constexpr auto json_describe() {
    return json::record<AudioFadeInParams>("AudioFadeInParams", id_field("clip_id", &AudioFadeInParams::clip_id),
                                           json::field("duration", &AudioFadeInParams::duration),
                                           json::field("curve", &AudioFadeInParams::curve).defaulted());
  }
  VE_TOOLS_PARAMS(AudioFadeInParams);
};

// Field for field the same as AudioFadeInParams, so the two parameter objects look alike in JSON;
// the type and the error texts differ.
struct AudioFadeOutParams {
  core::Id clip_id;
  double duration{};
  std::optional<std::string> curve;

  static constexpr auto json_describe() {
    return json::record<AudioFadeOutParams>("AudioFadeOutParams", id_field("clip_id", &AudioFadeOutParams::clip_id),
                                            json::field("duration", &AudioFadeOutParams::duration),
                                            json::field("curve", &AudioFadeOutParams::curve).defaulted());
  }
  VE_TOOLS_PARAMS(AudioFadeOutParams);
};

struct AudioCrossfadeParams {
  // The digit is part of the JSON key. Both ids have the same type, so a swapped pair compiles and
  // gives a record that is not equal to the original.
  core::Id clip_id_1;
  core::Id clip_id_2;
  double duration{};

  static constexpr auto json_describe() {
    return json::record<AudioCrossfadeParams>("AudioCrossfadeParams",
                                              id_field("clip_id_1", &AudioCrossfadeParams::clip_id_1),
                                              id_field("clip_id_2", &AudioCrossfadeParams::clip_id_2),
                                              json::field("duration", &AudioCrossfadeParams::duration));
  }
  VE_TOOLS_PARAMS(AudioCrossfadeParams);
};

struct NormalizeAudioParams {
  core::Id clip_id;
  // None leaves the target unspecified. Since 0.0 is an ordinary number here, it must not be read
  // as "not given".
  std::optional<double> target_db;

  static constexpr auto json_describe() {
    return json::record<NormalizeAudioParams>("NormalizeAudioParams",
                                              id_field("clip_id", &NormalizeAudioParams::clip_id),
                                              json::field("target_db", &NormalizeAudioParams::target_db).defaulted());
  }
  VE_TOOLS_PARAMS(NormalizeAudioParams);
};

struct DetachAudioParams {
  core::Id clip_id;
  // None is written as null; 0 names the first index.
  std::optional<std::uint64_t> target_track;

  static constexpr auto json_describe() {
    return json::record<DetachAudioParams>("DetachAudioParams", id_field("clip_id", &DetachAudioParams::clip_id),
                                           json::field("target_track", &DetachAudioParams::target_track).defaulted());
  }
  VE_TOOLS_PARAMS(DetachAudioParams);
};

struct LinkClipsParams {
  core::Id clip_id_1;
  ClipType clip_type_1{};
  core::Id clip_id_2;
  ClipType clip_type_2{};

  // Ids and types alternate, so array input reads id, type, id, type. Grouping the two ids
  // together, as AudioCrossfadeParams does, would break positional input.
  static constexpr auto json_describe() {
    return json::record<LinkClipsParams>("LinkClipsParams", id_field("clip_id_1", &LinkClipsParams::clip_id_1),
                                         json::field("clip_type_1", &LinkClipsParams::clip_type_1),
                                         id_field("clip_id_2", &LinkClipsParams::clip_id_2),
                                         json::field("clip_type_2", &LinkClipsParams::clip_type_2));
  }
  VE_TOOLS_PARAMS(LinkClipsParams);
};

struct AddMarkerParams {
  double time{};
  std::string name;
  // Read as one of nine lower-case colour names; an unknown name is an error, not none. The
  // model's marker colours have another order, so convert by value and not by number.
  std::optional<ToolMarkerColor> color;
  std::optional<std::string> comment;

  static constexpr auto json_describe() {
    return json::record<AddMarkerParams>("AddMarkerParams", json::field("time", &AddMarkerParams::time),
                                         json::field("name", &AddMarkerParams::name),
                                         json::field("color", &AddMarkerParams::color).defaulted(),
                                         json::field("comment", &AddMarkerParams::comment).defaulted());
  }
  VE_TOOLS_PARAMS(AddMarkerParams);
};

struct DeleteMarkerParams {
  core::Id marker_id;

  static constexpr auto json_describe() {
    return json::record<DeleteMarkerParams>("DeleteMarkerParams",
                                            id_field("marker_id", &DeleteMarkerParams::marker_id));
  }
  VE_TOOLS_PARAMS(DeleteMarkerParams);
};

// Same single field as DeleteMarkerParams. Keeping separate types stops a record meant for one
// tool from being passed to the other in C++.
struct GoToMarkerParams {
  core::Id marker_id;

  static constexpr auto json_describe() {
    return json::record<GoToMarkerParams>("GoToMarkerParams", id_field("marker_id", &GoToMarkerParams::marker_id));
  }
  VE_TOOLS_PARAMS(GoToMarkerParams);
};

struct RenameMarkerParams {
  core::Id marker_id;
  std::string name;

  static constexpr auto json_describe() {
    return json::record<RenameMarkerParams>("RenameMarkerParams", id_field("marker_id", &RenameMarkerParams::marker_id),
                                            json::field("name", &RenameMarkerParams::name));
  }
  VE_TOOLS_PARAMS(RenameMarkerParams);
};

struct AddKeyframeParams {
  core::Id clip_id;
  ClipType clip_type{};
  // Starts as Opacity, the first enumerator, so a hand-built record that forgets it targets
  // opacity. The model's keyframe properties are ordered differently, which rules out a plain
  // cast.
  ToolKeyframeProperty property{};
  double time{};
  double value{};
  // None differs from Linear: the former is written as null and leaves the choice open, the latter
  // is an explicit "linear".
  std::optional<ToolInterpolation> interpolation;

  static constexpr auto json_describe() {
    return json::record<AddKeyframeParams>(
        "AddKeyframeParams", id_field("clip_id", &AddKeyframeParams::clip_id),
        json::field("clip_type", &AddKeyframeParams::clip_type), json::field("property", &AddKeyframeParams::property),
        json::field("time", &AddKeyframeParams::time), json::field("value", &AddKeyframeParams::value),
        json::field("interpolation", &AddKeyframeParams::interpolation).defaulted());
  }
  VE_TOOLS_PARAMS(AddKeyframeParams);
};

// There is no keyframe id; clip, property and time together say which keyframe is meant. Times are
// doubles, so take the value from an existing keyframe rather than recomputing it, as 0.1 + 0.2 is
// not equal to 0.3.
struct DeleteKeyframeParams {
  core::Id clip_id;
  ClipType clip_type{};
  ToolKeyframeProperty property{};
  double time{};

  static constexpr auto json_describe() {
    return json::record<DeleteKeyframeParams>(
        "DeleteKeyframeParams", id_field("clip_id", &DeleteKeyframeParams::clip_id),
        json::field("clip_type", &DeleteKeyframeParams::clip_type),
        json::field("property", &DeleteKeyframeParams::property), json::field("time", &DeleteKeyframeParams::time));
  }
  VE_TOOLS_PARAMS(DeleteKeyframeParams);
};

struct SetKeyframeValueParams {
  core::Id clip_id;
  ClipType clip_type{};
  ToolKeyframeProperty property{};
  double time{};
  double value{};
  // Optional, so a request to change the value can leave the interpolation unmentioned.
  std::optional<ToolInterpolation> interpolation;

  static constexpr auto json_describe() {
    return json::record<SetKeyframeValueParams>(
        "SetKeyframeValueParams", id_field("clip_id", &SetKeyframeValueParams::clip_id),
        json::field("clip_type", &SetKeyframeValueParams::clip_type),
        json::field("property", &SetKeyframeValueParams::property), json::field("time", &SetKeyframeValueParams::time),
        json::field("value", &SetKeyframeValueParams::value),
        json::field("interpolation", &SetKeyframeValueParams::interpolation).defaulted());
  }
  VE_TOOLS_PARAMS(SetKeyframeValueParams);
};

struct ListKeyframesParams {
  core::Id clip_id;
  ClipType clip_type{};
  // Optional here, while the other keyframe records require it: none means that no property was
  // singled out. This avoids the Opacity start value being taken for a filter.
  std::optional<ToolKeyframeProperty> property;

  static constexpr auto json_describe() {
    return json::record<ListKeyframesParams>("ListKeyframesParams", id_field("clip_id", &ListKeyframesParams::clip_id),
                                             json::field("clip_type", &ListKeyframesParams::clip_type),
                                             json::field("property", &ListKeyframesParams::property).defaulted());
  }
  VE_TOOLS_PARAMS(ListKeyframesParams);
};

struct AddEffectParams {
  core::Id clip_id;
  ClipType clip_type{};
  std::string effect_name;
  // Free-form JSON whose nested objects come out with sorted keys: {"b":1,"a":2} is written as
  // {"a":2,"b":1}. None and a held JSON null are both written as null, so the text cannot tell
  // them apart even though the optionals differ.
  std::optional<json::Value> params;

  // The codec is set before defaulted(), which then marks the finished row as omissible. The row's
  // own key is "params", so the written form has one "params" inside another: the outer comes from
  // serialize_json, the inner is this field.
  static constexpr auto json_describe() {
    return json::record<AddEffectParams>("AddEffectParams", id_field("clip_id", &AddEffectParams::clip_id),
                                         json::field("clip_type", &AddEffectParams::clip_type),
                                         json::field("effect_name", &AddEffectParams::effect_name),
                                         free_form_field("params", &AddEffectParams::params).defaulted());
  }
  VE_TOOLS_PARAMS(AddEffectParams);
};

struct RemoveEffectParams {
  core::Id clip_id;
  ClipType clip_type{};
  std::string effect_name;

  static constexpr auto json_describe() {
    return json::record<RemoveEffectParams>("RemoveEffectParams", id_field("clip_id", &RemoveEffectParams::clip_id),
                                            json::field("clip_type", &RemoveEffectParams::clip_type),
                                            json::field("effect_name", &RemoveEffectParams::effect_name));
  }
  VE_TOOLS_PARAMS(RemoveEffectParams);
};

struct SetEffectParamParams {
  core::Id clip_id;
  ClipType clip_type{};
  std::string effect_name;
  std::string param_name;
  // Takes any JSON value, since effect parameters can differ in type: a number, string, bool,
  // array or object all fit. Integers stay integers, so 3 is not turned into 3.0.
  json::Value value;

  // The value row has no defaulted(), unlike params in AddEffectParams, so a request has to state
  // the new value.
  static constexpr auto json_describe() {
    return json::record<SetEffectParamParams>("SetEffectParamParams",
                                              id_field("clip_id", &SetEffectParamParams::clip_id),
                                              json::field("clip_type", &SetEffectParamParams::clip_type),
                                              json::field("effect_name", &SetEffectParamParams::effect_name),
                                              json::field("param_name", &SetEffectParamParams::param_name),
                                              free_form_field("value", &SetEffectParamParams::value));
  }
  VE_TOOLS_PARAMS(SetEffectParamParams);
};

struct GroupClipsParams {
  std::vector<core::Id> clip_ids;
  std::vector<ClipType> clip_types;
  // None for a group without a given name, written as null; an empty string is a name of length
  // zero and is written as "".
  std::optional<std::string> name;

  static constexpr auto json_describe() {
    return json::record<GroupClipsParams>("GroupClipsParams", id_field("clip_ids", &GroupClipsParams::clip_ids),
                                          json::field("clip_types", &GroupClipsParams::clip_types),
                                          json::field("name", &GroupClipsParams::name).defaulted());
  }
  VE_TOOLS_PARAMS(GroupClipsParams);
};

struct UngroupClipsParams {
  core::Id group_id;

  static constexpr auto json_describe() {
    return json::record<UngroupClipsParams>("UngroupClipsParams", id_field("group_id", &UngroupClipsParams::group_id));
  }
  VE_TOOLS_PARAMS(UngroupClipsParams);
};

struct UndoParams {
  // Starts at 1, so a record created without a count asks for one step. The key may be omitted on
  // input, and an explicit 0 is kept.
  std::uint64_t steps = 1;

  static constexpr auto json_describe() {
    return json::record<UndoParams>("UndoParams", json::field("steps", &UndoParams::steps).defaulted());
  }
  VE_TOOLS_PARAMS(UndoParams);
};

struct RedoParams {
  // Same start value as UndoParams; change both together if the two tools are to keep matching.
  std::uint64_t steps = 1;

  static constexpr auto json_describe() {
    return json::record<RedoParams>("RedoParams", json::field("steps", &RedoParams::steps).defaulted());
  }
  VE_TOOLS_PARAMS(RedoParams);
};

struct GetHistoryParams {
  // None is distinct from 0: no limit stated versus a limit of zero entries. That is why this is
  // an optional and not a plain count with an initialiser.
  std::optional<std::uint64_t> limit;

  static constexpr auto json_describe() {
    return json::record<GetHistoryParams>("GetHistoryParams",
                                          json::field("limit", &GetHistoryParams::limit).defaulted());
  }
  VE_TOOLS_PARAMS(GetHistoryParams);
};

struct GetClipInfoParams {
  core::Id clip_id;
  ClipType clip_type{};

  static constexpr auto json_describe() {
    return json::record<GetClipInfoParams>("GetClipInfoParams", id_field("clip_id", &GetClipInfoParams::clip_id),
                                           json::field("clip_type", &GetClipInfoParams::clip_type));
  }
  VE_TOOLS_PARAMS(GetClipInfoParams);
};

struct ListClipsParams {
  // An optional filter, so a default record does not narrow the listing to video, as a plain
  // ClipType starting at Video would.
  std::optional<ClipType> clip_type;
  std::optional<std::uint64_t> track_index;
  // Both ends come together or not at all: a set range is written as, for example, [1.5,4.25], and
  // none as null. An open-ended range cannot be expressed.
  std::optional<TimePair> time_range;

  // All three rows are defaulted, so an empty object is complete input and leaves each filter as
  // none. Writing that record gives three keys with null.
  static constexpr auto json_describe() {
    return json::record<ListClipsParams>("ListClipsParams",
                                         json::field("clip_type", &ListClipsParams::clip_type).defaulted(),
                                         json::field("track_index", &ListClipsParams::track_index).defaulted(),
                                         json::field("time_range", &ListClipsParams::time_range).defaulted());
  }
  VE_TOOLS_PARAMS(ListClipsParams);
};
// --- export records (declared in export_params.hpp) --------------------------

constexpr auto json_describe(json::Tag<ExportVideoParams>) { return json_record_from_core<ExportVideoParams>(); }
// The description is attached from outside through the tag, since the struct lives in another
// header. Only std::optional members become omissible this way; a plain bool or number stays
// required even if it has an initialiser, unlike delete_clips in RemoveTrackParams.
constexpr auto json_describe(json::Tag<ExportAudioParams>) { return json_record_from_core<ExportAudioParams>(); }
// Must stay in this namespace, where argument-dependent lookup on the tag finds it. Keys and their
// order come from the record's own fields() table, so a field added there reaches the JSON without
// a change here.
constexpr auto json_describe(json::Tag<ExportFrameParams>) { return json_record_from_core<ExportFrameParams>(); }

}  // namespace ve::tools
