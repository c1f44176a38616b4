/*
 * Builds the JSON descriptions of the assistant's tools: an outer object of type function that
 * holds a name, a description and a schema of the parameters. The tools are rows in one table;
 * schema turns a parameter into its JSON form, and build_tool_definitions walks the rows in table
 * order. Object members are sorted by key while arrays keep the order they were given, so the same
 * table yields the same structure each time. apply_launch_filter then cuts a built list down by
 * name, which means names in the table and in launch_names must be spelled alike.
 */
#include "ve/assistant/orchestrator/tool_definitions.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace ve::assistant::orchestrator {

using json::Value;

namespace {

// Copies the characters into a string the Value owns, so the result does not depend on the storage
// behind the view. This is what lets the builders take string_view parameters throughout and still
// return values that outlive their arguments.
Value text(std::string_view s) { return Value::make_string(std::string(s)); }

// A key and value pair for the object template below. An initializer_list would hand out const
// elements and force copies of the values, whereas separate Member arguments can be moved from one
// at a time.
struct Member {
  // A view and not a string, so it must stay valid until object has copied it. The keys used here
  // are string literals, which live for the whole program.
  std::string_view key;
  // Owned by the Member until object moves it into the result. A Member is therefore good for one
  // use and is written as a temporary at the call.
  Value value;
};

// Puts one object's own members in key order; members built here are sorted already.
Value sorted(Value::Object o) {
  // Compares keys byte by byte, so "type", "description", "enum" come out as description, enum,
  // type. Nested objects are not touched: they must have been sorted when they were built. Equal
  // keys would end up in no fixed order, because std::sort is not stable, so a caller should not
  // pass the same key twice.
  std::sort(o.begin(), o.end(), [](const Value::Member& a, const Value::Member& b) { return a.key < b.key; });
  return Value(std::move(o));
}

// Builds an object from members whose values are moved in, not copied.
template <class... M>
Value object(M&&... members) {
  // The members are gathered in the order of the arguments and sorted once at the end, so callers
  // may write them in whatever order reads best, such as type before description.
  Value::Object o;
  // The number of arguments is known at compile time, so one allocation is enough and the already
  // moved values are not shifted again by a growing vector.
  o.reserve(sizeof...(M));
  (o.push_back({std::string(members.key), std::move(members.value)}), ...);
  // Sorting here, at each level as it is built, is what makes a nested result sorted throughout
  // without a later recursive pass. It holds as long as the values passed in were themselves built
  // through object or sorted.
  return sorted(std::move(o));
}

// Keeps the order of the items and does not remove duplicates, unlike object members, which are
// sorted. For a list of choices or required names that order is visible to the reader of the
// schema. An empty span gives an empty array, not a missing value.
Value texts(std::span<const std::string_view> items) {
  Value::Array a;
  a.reserve(items.size());
  // Each item is copied through text, so the array stays valid when the span behind items is
  // cleared or reused, as build_tool_definitions does with its list of names.
  for (auto s : items) a.push_back(text(s));
  return Value(std::move(a));
}

Value function_definition(std::string_view name, std::string_view description, Value parameters) {
  // The one place that fixes the outer shape, shared by tools with and without parameters. Sorting
  // puts function before type on the outer level, and description, name, parameters on the inner
  // one. parameters is moved in unchanged, so it has to arrive with its own members in key order.
  return object(Member{"type", text("function")},
                Member{"function", object(Member{"name", text(name)}, Member{"description", text(description)},
                                          Member{"parameters", std::move(parameters)})});
}

// Properties whose schemas are sorted already; only their own order is fixed here.
Value definition_with(std::string_view name, std::string_view description, Value::Object properties,
                      std::span<const std::string_view> required) {
  // required is written even when no parameter is required, as an empty array; undo, whose only
  // parameter is optional, is such a case. The names in it keep the order of the table row, while
  // properties is sorted, so the two lists may run differently. The shortcut of sorting one level
  // only is valid because the schemas come from the schema function.
  return function_definition(name, description,
                             object(Member{"type", text("object")}, Member{"properties", sorted(std::move(properties))},
                                    Member{"required", texts(required)}));
}

}  // namespace

// The entry point for callers that bring their own properties object. properties is taken by
// value, so the sorting below works on this function's own object, and a caller that passes a
// named value keeps its order. Names in required are not checked against properties; keeping them
// in step is up to the caller.
json::Value tool_definition(std::string_view name, std::string_view description, json::Value properties,
                            std::span<const std::string_view> required) {
  // A caller's own schemas may hold objects in any order.
  properties.sort_keys();
  // Same outer shape as definition_with gives, but with properties already sorted in depth. An
  // empty required span still produces a required member with an empty array.
  return function_definition(name, description,
                             object(Member{"type", text("object")}, Member{"properties", std::move(properties)},
                                    Member{"required", texts(required)}));
}

// Differs from an empty call to tool_definition: the schema has an empty properties object and no
// required member at all, where the other form would write an empty required array.
json::Value tool_definition_without_parameters(std::string_view name, std::string_view description) {
  // properties is kept although it is empty, so a reader of the definitions can look it up in the
  // same place for tools with and without parameters.
  return function_definition(name, description,
                             object(Member{"type", text("object")}, Member{"properties", Value::make_object()}));
}

// Like the builders that follow, returns a finished schema with its members in key order, here
// description before type. Whether the parameter is required is not part of it: JSON Schema keeps
// that in the required list of the enclosing object, so it has to be passed separately.
json::Value string_property(std::string_view description) {
  return object(Member{"type", text("string")}, Member{"description", text(description)});
}
// The schema says number for indexes and counts as well as for times, so it does not by itself
// rule out fractions or values out of range. Limits such as 0.0-1.0 exist only in the description
// text, and the code that handles the call has to deal with other values.
json::Value number_property(std::string_view description) {
  return object(Member{"type", text("number")}, Member{"description", text(description)});
}
// A default such as "default true" can be stated only in the description, as no default member is
// written. The handler must apply it when the argument is absent.
json::Value boolean_property(std::string_view description) {
  return object(Member{"type", text("boolean")}, Member{"description", text(description)});
}
// The type stays string and the enum array narrows it to the given choices, in the order given.
// The choices are copied, so the span need not outlive the call. An empty span would write an
// empty enum, which no value can satisfy, so at least one choice is expected.
json::Value enum_property(std::string_view description, std::span<const std::string_view> choices) {
  return object(Member{"type", text("string")}, Member{"description", text(description)},
                Member{"enum", texts(choices)});
}
// The element type sits in a nested items object, which object sorts on its own. No length limit
// is written, so an empty array also fits the schema.
json::Value string_array_property(std::string_view description) {
  return object(Member{"type", text("array")}, Member{"items", object(Member{"type", text("string")})},
                Member{"description", text(description)});
}

namespace {

// The tools as data: one row per tool, one entry per parameter in the order
// the builder adds them.
enum class Kind { text, number, boolean, choice, choice_list, text_list, object_list, object, untyped, plan_steps };

// One parameter of a tool in compact form. The helpers below fill the fields by position, so a
// change in the order of these members must be repeated in each helper; two neighbouring
// string_view fields swapped by mistake would still compile.
struct Param {
  // Becomes the key in properties and, when the parameter is required, an entry in the required
  // list. It is also the key a tool body looks up, such as "voice_id" in generate_speech, so a
  // rename has to be made in both places.
  std::string_view name;
  // Decides which branch of schema builds the JSON, and with it whether choices is read at all.
  Kind kind;
  // Copied word for word into the schema, where it is the place for units, defaults and ranges
  // that the type does not express.
  std::string_view description;
  // Read for the kinds choice and choice_list and left empty by the helpers for the other kinds.
  // The vector owns the views but not the characters, which works because the table passes string
  // literals.
  std::vector<std::string_view> choices;
  // Optional unless the row says otherwise, so leaving out the last argument of a helper makes a
  // parameter optional.
  bool required = false;
};

// One row of the table. Built through tool or none below, so that without_parameters and params
// agree with each other.
struct Tool {
  // The name that apply_launch_filter later compares with launch_names by exact match, including
  // case. A tool renamed here but not there drops out of the filtered list without an error.
  std::string_view name;
  std::string_view description;
  // Selects the form without a required member. It is a flag of its own and is not derived from an
  // empty params list, and build_tool_definitions does not read params when it is set.
  bool without_parameters = false;
  // The order here is the order of the names in required. It has no effect on properties, which is
  // sorted by key afterwards.
  std::vector<Param> params;
};

// Lets a table row end in the word required instead of a bare true, so the meaning of the last
// argument can be read without looking up the helper.
constexpr bool required = true;

// These helpers give each kind a short name for use in the table. The empty braces in the fourth
// place are choices, which must be given so that r lands in required and not in the wrong member.
Param str(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::text, d, {}, r}; }
Param num(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::number, d, {}, r}; }
Param boolean(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::boolean, d, {}, r}; }
// For free strings. Where the elements come from a fixed set, choices below is used instead:
// copy_clips takes its clip_ids through strs and its clip_types through choices.
Param strs(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::text_list, d, {}, r}; }
// The schema says only that the elements are objects, so their expected fields have to be told in
// the description, as generate_dialogue does with "[{speaker_id, text}]".
Param objects(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::object_list, d, {}, r}; }
// For a single object whose fields depend on the case, such as the params of add_effect. Its
// schema lists no properties of its own.
Param object_param(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::object, d, {}, r}; }
// For a value whose type depends on another argument, as in set_effect_param, where param_name
// decides what value may be. The schema then has no type member, so a number, a string or an
// object fits equally.
Param untyped(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::untyped, d, {}, r}; }
// A kind for one purpose, the steps of set_plan. Its nested item schema is fixed inside schema,
// and the row supplies just the name, the description and the required flag.
Param plan_steps(std::string_view n, std::string_view d, bool r = false) { return {n, Kind::plan_steps, d, {}, r}; }
// The list c is copied into the vector in Param, which is needed because the array behind an
// initializer_list ends with the call expression. The copied views still point at the literals and
// remain valid.
Param choice(std::string_view n, std::string_view d, std::initializer_list<std::string_view> c, bool r = false) {
  return {n, Kind::choice, d, c, r};
}
// A list in which each element is one of c, where choice takes exactly one value. The same choices
// therefore go into items and not onto the parameter itself.
Param choices(std::string_view n, std::string_view d, std::initializer_list<std::string_view> c, bool r = false) {
  return {n, Kind::choice_list, d, c, r};
}
// p is taken by value and moved on, so the outer vector is not copied again here. It is still
// copied once per row when the table is built, since elements of an initializer_list are const.
Tool tool(std::string_view n, std::string_view d, std::vector<Param> p) { return {n, d, false, std::move(p)}; }
// Sets the flag that keeps required out of the schema. Calling tool with an empty list would give
// a slightly different definition, with an empty required array.
Tool none(std::string_view n, std::string_view d) { return {n, d, true, {}}; }

// Gives the JSON form of one parameter with its objects sorted at every level. definition_with
// relies on that, as it sorts only the list of properties. The name and the required flag are not
// used here; build_tool_definitions places them outside the schema.
Value schema(const Param& p) {
  // There is no default branch, so a compiler that warns about unhandled enumerators can point
  // here when a Kind is added without a schema.
  switch (p.kind) {
    case Kind::text: return string_property(p.description);
    case Kind::number: return number_property(p.description);
    case Kind::boolean: return boolean_property(p.description);
    case Kind::choice: return enum_property(p.description, p.choices);
    case Kind::text_list: return string_array_property(p.description);
    // The enum belongs to items, since it limits the single elements and not the array. For
    // clip_types in copy_clips this allows any mix of "video" and "audio", with repeats, and
    // nothing ties its length to that of clip_ids.
    case Kind::choice_list:
      return object(Member{"type", text("array")},
                    Member{"items", object(Member{"type", text("string")}, Member{"enum", texts(p.choices)})},
                    Member{"description", text(p.description)});
    // items holds a type and no properties, so the shape of the elements is left open and a
    // handler has to test for the fields it needs.
    case Kind::object_list:
      return object(Member{"type", text("array")}, Member{"items", object(Member{"type", text("object")})},
                    Member{"description", text(p.description)});
    // No properties or required members are written, which leaves the fields of the object
    // unrestricted by the schema.
    case Kind::object: return object(Member{"type", text("object")}, Member{"description", text(p.description)});
    // Leaving out type is the point of this kind: in JSON Schema a missing type allows a value of
    // any type.
    case Kind::untyped: return object(Member{"description", text(p.description)});
    // The one kind whose elements have a described shape. A step looks like {"content": "Add
    // music", "status": "pending"}; active_form may be added to show live text while the step is
    // in progress.
    case Kind::plan_steps: {
      // static constexpr arrays convert directly to the span that texts takes and are not rebuilt
      // per call. The strings are what a plan step may carry in status, so code that reads plans
      // has to know the same spellings.
      static constexpr std::string_view statuses[] = {"pending", "in_progress", "completed"};
      // active_form is left out on purpose of the schema: its own description calls it optional
      // and names content as the fallback. These names must match keys in the properties built
      // next.
      static constexpr std::string_view item_required[] = {"content", "status"};
      // Built as a local value first so that it can be moved into items below. The members are
      // listed in reading order, and object puts them in key order: active_form, content, status.
      Value properties =
          object(Member{"content",
                        string_property("Static title shown when pending or completed (e.g. 'Generate intro video').")},
                 Member{"active_form",
                        string_property("Live progress text shown only while in_progress (e.g. 'Generating intro "
                                        "video — 18s'). Optional; falls back to content.")},
                 Member{"status", object(Member{"type", text("string")}, Member{"enum", texts(statuses)})});
      // This required list is about one step and is separate from the tool's own, which says
      // whether steps must be given at all. properties is empty of use after the move.
      Value items = object(Member{"type", text("object")}, Member{"properties", std::move(properties)},
                           Member{"required", texts(item_required)});
      // The row's description applies to the whole list, while the texts above apply to the fields
      // of one step. No minimum length is set, so an empty plan fits the schema too.
      return object(Member{"type", text("array")}, Member{"items", std::move(items)},
                    Member{"description", text(p.description)});
    }
  }
  // Each enumerator returns inside the switch, so this line is reached only by a Kind value
  // outside the enum. It also gives the function a return on every path.
  return Value();
}

// Returns a reference to a function-local static, so the rows are built on the first call and stay
// in place until the program ends. Since C++11 that first construction is guarded against
// concurrent calls. Callers may keep views into the rows, which build_tool_definitions does for
// the required names.
const std::vector<Tool>& tool_table() {
  // Row order is the order of the finished definitions. To add a tool, give it a row here, and add
  // its name to launch_names as well if it should pass the launch filter. A name should appear in
  // one row only, as nothing here detects a duplicate. In a row, `required` as the last argument
  // marks a parameter that must be sent, so {str("clip_id", "Clip ID", required), num("delta",
  // "Nudge amount in seconds", required)} puts both names in the required list.
  static const std::vector<Tool> table = {
      tool("set_plan",
           "Publish or update the visible task checklist for the current turn. Call this FIRST for any multi-step "
           "request (3+ steps) or any single step that involves slow generation (generate_video, generate_music, "
           "imagen, etc.). Replaces the previous list atomically — always send the FULL list, not a diff. Update "
           "statuses as you work: 'in_progress' on the current step before calling its tool, 'completed' after "
           "success. For long-running steps, call set_plan again with an updated 'active_form' to surface live "
           "progress (e.g. 'Generating intro video — frame 24/60'). Each step's 'content' must be in plain "
           "user-language about THEIR project; never mention internal model/provider names. Skip this tool entirely "
           "for trivial 1-2 step requests.",
           {
               plan_steps("steps", "Full step list, replaces previous atomically.", required),
           }),
      none("clean_up",
           "Clean up the active clip in ONE pass: remove silences / dead air AND filler words (um, uh) across the "
           "whole clip. Use this for 'clean up', 'tighten this up', 'cut the silences', 'remove the dead air', 'remove "
           "the ums/fillers'. This is the ONLY correct tool for bulk cleanup — do NOT emit many ripple_delete or split "
           "calls to do it yourself; this one tool computes and applies all the cuts. It runs off-thread (~30s to "
           "transcribe on first use, near-instant once transcribed) and the trimmed timeline appears automatically. "
           "After calling it, tell the user it is processing; do NOT claim it already finished."),
      tool("add_clip", "Add a media clip to the timeline",
           {
               str("media_id", "Media ID from the media pool", required),
               num("track_index", "Track index (0-based)", required),
               num("timeline_start", "Start position on timeline in seconds", required),
               choice("clip_type", "Clip type", {"video", "audio"}),
           }),
      tool("delete_clip", "Remove a clip from the timeline",
           {
               str("clip_id", "Clip ID to delete", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
           }),
      tool("move_clip", "Move a clip to a new position/track",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               num("new_track_index", "Target track index"),
               num("new_timeline_start", "Target timeline position in seconds"),
           }),
      tool("duplicate_clip", "Duplicate a clip",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               num("target_track", "Target track (optional)"),
               num("target_time", "Target time (optional)"),
           }),
      tool("copy_clips", "Copy clips to clipboard",
           {
               strs("clip_ids", "Clip IDs to copy", required),
               choices("clip_types", "Clip types", {"video", "audio"}, required),
           }),
      tool("cut_clips", "Cut clips to clipboard",
           {
               strs("clip_ids", "Clip IDs to cut", required),
               choices("clip_types", "Clip types", {"video", "audio"}, required),
           }),
      tool("paste_clips", "Paste clips from clipboard",
           {
               num("track_index", "Target track", required),
               num("timeline_start", "Paste position in seconds", required),
               choice("track_kind", "Track kind", {"video", "audio"}, required),
           }),
      tool("group_clips", "Group multiple clips together",
           {
               strs("clip_ids", "Clip IDs", required),
               strs("clip_types", "Clip types", required),
               str("name", "Group name (optional)"),
           }),
      tool("ungroup_clips", "Ungroup clips",
           {
               str("group_id", "Group ID", required),
           }),
      tool("link_clips", "Link audio and video clips",
           {
               str("clip_id_1", "First clip ID", required),
               choice("clip_type_1", "First clip type", {"video", "audio"}, required),
               str("clip_id_2", "Second clip ID", required),
               choice("clip_type_2", "Second clip type", {"video", "audio"}, required),
           }),
      tool("create_gap", "Create a gap by pushing clips forward",
           {
               num("time", "Position to create gap", required),
               num("duration", "Gap duration in seconds", required),
           }),
      tool("insert_clip", "Insert clip at position, pushing subsequent clips forward (ripple insert)",
           {
               str("media_id", "Media ID", required),
               num("track_index", "Track index", required),
               num("timeline_start", "Insert position in seconds", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               boolean("ripple_all_tracks", "Ripple all tracks (default true)"),
           }),
      tool("trim_clip", "Adjust in/out points of a clip",
           {
               str("clip_id", "Clip ID", required),
               num("source_in", "New source in point"),
               num("source_out", "New source out point"),
           }),
      tool("split_clip", "Split a clip at a timestamp",
           {
               str("clip_id", "Clip ID", required),
               num("time", "Timeline time in seconds to split at", required),
               choice("clip_type", "Clip type", {"video", "audio"}),
           }),
      tool("razor_all", "Split all clips at a specific time",
           {
               num("time", "Timeline time to razor", required),
           }),
      tool("ripple_trim", "Trim and shift following clips",
           {
               str("clip_id", "Clip ID", required),
               choice("edge", "Which edge", {"in", "out"}, required),
               num("delta", "Trim amount in seconds", required),
           }),
      tool("ripple_delete", "Delete a time range and close the gap",
           {
               num("start_time", "Range start", required),
               num("end_time", "Range end", required),
           }),
      tool("slip_edit", "Change source in/out without moving clip position",
           {
               str("clip_id", "Clip ID", required),
               num("delta", "Slip amount in seconds", required),
           }),
      tool("slide_edit", "Move clip while adjusting neighbors",
           {
               str("clip_id", "Clip ID", required),
               num("delta", "Slide amount in seconds", required),
           }),
      tool("roll_edit", "Move edit point between two adjacent clips",
           {
               str("left_clip_id", "Left clip ID", required),
               str("right_clip_id", "Right clip ID", required),
               num("delta", "Roll amount in seconds", required),
           }),
      tool("extend_edit", "Extend clip edge to playhead position",
           {
               str("clip_id", "Clip ID", required),
               choice("edge", "Which edge", {"in", "out"}, required),
           }),
      tool("nudge_clip", "Move clip by small amount",
           {
               str("clip_id", "Clip ID", required),
               num("delta", "Nudge amount in seconds", required),
           }),
      tool("set_scale", "Set video scale/zoom (1.0 = 100%)",
           {
               str("clip_id", "Clip ID", required),
               num("scale", "Scale factor"),
               num("scale_x", "X scale (optional)"),
               num("scale_y", "Y scale (optional)"),
           }),
      tool("set_position", "Set video position (picture-in-picture)",
           {
               str("clip_id", "Clip ID", required),
               num("x", "X position", required),
               num("y", "Y position", required),
           }),
      tool("set_rotation", "Set video rotation angle",
           {
               str("clip_id", "Clip ID", required),
               num("angle", "Rotation in degrees", required),
           }),
      tool("set_opacity", "Set video opacity (0.0-1.0)",
           {
               str("clip_id", "Clip ID", required),
               num("opacity", "Opacity value 0.0-1.0", required),
           }),
      tool("crop_clip", "Crop video edges",
           {
               str("clip_id", "Clip ID", required),
               num("left", "Left crop"),
               num("right", "Right crop"),
               num("top", "Top crop"),
               num("bottom", "Bottom crop"),
           }),
      tool("set_volume", "Set audio clip volume (0.0-2.0, 1.0=normal)",
           {
               str("clip_id", "Clip ID", required),
               num("volume", "Volume level", required),
           }),
      tool("set_pan", "Set audio pan (-1.0 left to 1.0 right)",
           {
               str("clip_id", "Clip ID", required),
               num("pan", "Pan value -1.0 to 1.0", required),
           }),
      tool("set_clip_mute", "Mute/unmute audio clip",
           {
               str("clip_id", "Clip ID", required),
               boolean("muted", "Mute state", required),
           }),
      tool("audio_fade_in", "Add fade in to audio",
           {
               str("clip_id", "Clip ID", required),
               num("duration", "Fade duration in seconds", required),
               choice("curve", "Curve type", {"linear", "exponential", "logarithmic"}),
           }),
      tool("audio_fade_out", "Add fade out to audio",
           {
               str("clip_id", "Clip ID", required),
               num("duration", "Fade duration in seconds", required),
               choice("curve", "Curve type", {"linear", "exponential", "logarithmic"}),
           }),
      tool("audio_crossfade", "Crossfade between two audio clips",
           {
               str("clip_id_1", "First clip ID", required),
               str("clip_id_2", "Second clip ID", required),
               num("duration", "Crossfade duration", required),
           }),
      tool("normalize_audio", "Normalize audio levels",
           {
               str("clip_id", "Clip ID", required),
               num("target_db", "Target dB (default -3.0)"),
           }),
      tool("detach_audio", "Detach audio from video clip",
           {
               str("clip_id", "Clip ID", required),
               num("target_track", "Target audio track (optional)"),
           }),
      tool("set_speed", "Change playback speed (0.1-10.0, 1.0=normal)",
           {
               str("clip_id", "Clip ID", required),
               num("speed", "Speed factor", required),
               boolean("ripple", "Adjust timeline (optional)"),
           }),
      tool("reverse_clip", "Reverse clip playback",
           {
               str("clip_id", "Clip ID", required),
           }),
      tool("add_transition",
           "Add transition effect to clip edge. For transition BETWEEN clips A→B: add to A edge=end AND B edge=start.",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               choice("edge", "Which edge", {"start", "end"}, required),
               choice("transition_type", "Transition type",
                      {"cross_dissolve", "fade", "wipe", "slide", "push", "zoom", "iris", "custom"}, required),
               num("duration", "Transition duration in seconds", required),
           }),
      tool("remove_transition", "Remove transition from clip",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               choice("edge", "Which edge", {"start", "end"}, required),
           }),
      tool("set_transition_duration", "Change transition duration",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               choice("edge", "Which edge", {"start", "end"}, required),
               num("duration", "New duration", required),
           }),
      tool("add_text", "Add text overlay to timeline",
           {
               num("track_index", "Track index", required),
               num("timeline_start", "Start position", required),
               num("duration", "Duration in seconds", required),
               str("text", "Text content", required),
               str("font", "Font name (optional)"),
               num("font_size", "Font size (optional)"),
               str("color", "Hex color (optional)"),
           }),
      tool("edit_text", "Edit text content of a text clip",
           {
               str("clip_id", "Clip ID", required),
               str("text", "New text content", required),
           }),
      tool("delete_text", "Remove a text clip",
           {
               str("clip_id", "Clip ID", required),
           }),
      tool("style_text", "Style text (font, color, size)",
           {
               str("clip_id", "Clip ID", required),
               str("font", "Font name"),
               num("font_size", "Font size"),
               str("color", "Hex color"),
               str("background_color", "Background hex color"),
           }),
      tool("generate_subtitles", "Auto-transcribe video audio and create subtitle text clips",
           {
               str("color", "Hex color (default #00FF00)"),
               num("font_size", "Font size (default 48)"),
               num("track_index", "Track index (default 0)"),
               str("font", "Font name"),
               boolean("bold", "Bold text"),
               str("background_color", "Background color or null for transparent"),
           }),
      tool("mask_object",
           "Segment and mask a character/object in the video preview using AI (SAM). object_class must be simple: "
           "person, car, dog, etc.",
           {
               str("object_class", "Simple class name: person, car, dog, etc. (default: person)"),
               choice("selection", "Which object to mask", {"largest", "smallest", "left", "right", "center", "all"}),
               num("time", "Seek to this time before masking (seconds)"),
           }),
      tool("add_text_behind_object", "Add text that appears BEHIND a person/object using AI segmentation",
           {
               str("text", "Text to display", required),
               str("object_class", "Object class (default: person)"),
               num("track_index", "Track index"),
               num("timeline_start", "Start position"),
               num("duration", "Duration"),
               num("font_size", "Font size"),
               str("color", "Hex color"),
               num("feather", "Soft edge feather 0.0-1.0"),
           }),
      tool("set_text_mask", "Apply segmentation mask to text clip for text-behind effect",
           {
               str("clip_id", "Text clip ID", required),
               str("object_class", "Object class"),
               num("feather", "Feather 0.0-1.0"),
           }),
      tool("clear_text_mask", "Remove mask from a text clip",
           {
               str("clip_id", "Text clip ID", required),
           }),
      tool("apply_masks_to_all_text_clips", "Apply text-behind-object masks to ALL text clips/subtitles",
           {
               str("object_class", "Object class (default: person)"),
               num("feather", "Feather 0.0-1.0"),
           }),
      tool(
          "add_marker", "Add marker at time",
          {
              num("time", "Timeline time", required),
              str("name", "Marker name", required),
              choice("color", "Color", {"red", "orange", "yellow", "green", "cyan", "blue", "purple", "pink", "white"}),
              str("comment", "Comment (optional)"),
          }),
      tool("delete_marker", "Remove marker",
           {
               str("marker_id", "Marker ID", required),
           }),
      tool("go_to_marker", "Navigate to marker",
           {
               str("marker_id", "Marker ID", required),
           }),
      none("list_markers", "List all markers"),
      tool("rename_marker", "Rename marker",
           {
               str("marker_id", "Marker ID", required),
               str("name", "New name", required),
           }),
      tool("add_keyframe", "Add animation keyframe",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               choice(
                   "property", "Property",
                   {"opacity", "scale", "scale_x", "scale_y", "position_x", "position_y", "rotation", "volume", "pan"},
                   required),
               num("time", "Timeline time", required),
               num("value", "Value", required),
               choice("interpolation", "Interpolation",
                      {"linear", "bezier", "hold", "ease_in", "ease_out", "ease_in_out"}),
           }),
      tool("delete_keyframe", "Remove keyframe",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("property", "Property name", required),
               num("time", "Time", required),
           }),
      tool("set_keyframe_value", "Update keyframe value",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("property", "Property name", required),
               num("time", "Time", required),
               num("value", "New value", required),
               str("interpolation", "Interpolation type (optional)"),
           }),
      tool("list_keyframes", "List keyframes for a property",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("property", "Property name (optional, lists all if omitted)"),
           }),
      tool("add_effect", "Add effect to clip (blur, sharpen, color_correct, etc.)",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("effect_name", "Effect name", required),
               object_param("params", "Effect parameters"),
           }),
      tool("remove_effect", "Remove effect from clip",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("effect_name", "Effect name", required),
           }),
      tool("set_effect_param", "Set effect parameter",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("effect_name", "Effect name", required),
               str("param_name", "Parameter name", required),
               untyped("value", "Parameter value", required),
           }),
      none("list_effects", "List available effects"),
      tool("add_track", "Add new track",
           {
               choice("kind", "Track kind", {"video", "audio"}, required),
               num("position", "Position (optional)"),
               str("name", "Track name (optional)"),
           }),
      tool("remove_track", "Remove a track",
           {
               choice("kind", "Track kind", {"video", "audio"}, required),
               num("index", "Track index", required),
               boolean("delete_clips", "Delete clips on track (default true)"),
           }),
      tool("rename_track", "Rename a track",
           {
               choice("kind", "Track kind", {"video", "audio"}, required),
               num("index", "Track index", required),
               str("name", "New name", required),
           }),
      tool("set_track_state", "Set track mute/lock state",
           {
               choice("kind", "Track kind", {"video", "audio"}, required),
               num("index", "Track index", required),
               boolean("muted", "Mute state"),
               boolean("locked", "Lock state"),
           }),
      tool("reorder_tracks", "Reorder tracks",
           {
               choice("kind", "Track kind", {"video", "audio"}, required),
               num("from_index", "Source index", required),
               num("to_index", "Target index", required),
           }),
      none("play", "Start playback"),
      none("pause", "Pause playback"),
      none("toggle_playback", "Toggle play/pause"),
      tool("seek", "Seek to specific time",
           {
               num("time", "Time in seconds", required),
           }),
      tool("seek_relative", "Seek relative to current position",
           {
               num("delta", "Offset in seconds (positive=forward, negative=back)", required),
           }),
      tool("step_frame", "Step forward/backward by frames",
           {
               choice("direction", "Direction", {"forward", "backward"}, required),
               num("count", "Number of frames (default 1)"),
           }),
      none("go_to_start", "Go to timeline start"),
      none("go_to_end", "Go to timeline end"),
      tool("export_video", "Export project as video file",
           {
               str("output_path", "Output file path", required),
               choice("codec", "Codec", {"h264", "h265", "vp9", "av1", "prores"}),
               num("width", "Width (optional)"),
               num("height", "Height (optional)"),
               num("frame_rate", "Frame rate (optional)"),
               num("bitrate", "Bitrate (optional)"),
           }),
      tool("export_audio", "Export audio only",
           {
               str("output_path", "Output file path", required),
               choice("codec", "Codec", {"aac", "mp3", "wav", "flac", "opus"}),
               num("bitrate", "Bitrate (optional)"),
               num("sample_rate", "Sample rate (optional)"),
           }),
      tool("export_frame", "Export single frame as image",
           {
               str("output_path", "Output file path", required),
               num("time", "Time in seconds", required),
               choice("format", "Format", {"png", "jpeg", "webp"}),
               num("width", "Width (optional)"),
               num("height", "Height (optional)"),
           }),
      none("get_timeline_info", "Get timeline duration, clip counts, etc."),
      tool("get_clip_info", "Get info about a specific clip",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
           }),
      tool("list_clips", "List all clips on timeline",
           {
               num("track_index", "Track index (optional)"),
               choice("track_type", "Track type", {"video", "audio"}),
           }),
      none("list_media",
           "List all media files in the media pool with their IDs, names, durations, and types. Use this to find "
           "media_id values for add_clip or analyze_media."),
      tool("analyze_media",
           "Analyze a media pool item using Gemini AI. Works on any imported media (not just clips on timeline). Use "
           "list_media first to get the media_id.",
           {
               str("media_id", "Media ID from the media pool (use list_media to find it)", required),
               str("query", "Natural language question about the media (e.g. 'is this anime?', 'describe the content')",
                   required),
           }),
      tool("undo", "Undo last action",
           {
               num("steps", "Number of steps (default 1)"),
           }),
      tool("redo", "Redo undone action",
           {
               num("steps", "Number of steps (default 1)"),
           }),
      tool("get_history", "Get edit history",
           {
               num("limit", "Max entries to return"),
           }),
      tool("import_generated_media", "Import AI-generated content to media pool for timeline use",
           {
               str("content_base64", "Base64 audio/video/image data", required),
               str("filename", "File name", required),
               choice("media_type", "Media type", {"video", "audio", "image"}, required),
               boolean("add_to_timeline", "Add to timeline immediately"),
               num("timeline_position", "Timeline position (optional)"),
           }),
      tool("extract_clip_frame", "Extract a frame from a video clip at a specific time",
           {
               str("clip_id", "Clip ID", required),
               num("time", "Timeline time in seconds", required),
           }),
      tool("replace_clip_with_media", "Replace clip content with AI-edited media (keeps timeline position)",
           {
               str("clip_id", "Clip ID", required),
               choice("clip_type", "Clip type", {"video", "audio"}, required),
               str("content_base64", "Base64 data", required),
               choice("media_type", "Media type", {"video", "audio", "image"}, required),
               boolean("keep_duration", "Keep original duration (default true)"),
           }),
      tool("analyze_clip_shots", "Detect shot/scene changes in a video clip. Handles everything internally.",
           {
               str("clip_id", "Clip ID", required),
               boolean("add_markers", "Add markers at shot boundaries (default true)"),
               str("marker_color", "Marker color (optional)"),
           }),
      tool("analyze_clip_objects", "Track objects in a video clip. Handles everything internally.",
           {
               str("clip_id", "Clip ID", required),
               boolean("add_markers", "Add markers where objects appear (default true)"),
               str("marker_color", "Marker color (optional)"),
           }),
      tool("split_at_shots", "Split a video clip at detected shot boundaries",
           {
               objects("shots", "Shot list from analyze_clip_shots", required),
               str("clip_id", "Clip ID", required),
           }),
      tool("add_markers_from_shots", "Add markers at shot boundaries manually",
           {
               objects("shots", "Shot list", required),
               str("clip_id", "Clip ID (optional)"),
               str("color", "Marker color (optional)"),
           }),
      tool("add_markers_from_objects", "Add markers where tracked objects first appear",
           {
               objects("objects", "Object list", required),
               str("clip_id", "Clip ID (optional)"),
               str("color", "Marker color (optional)"),
           }),
      tool("get_clip_video_base64", "Get video data as base64 for manual analysis",
           {
               str("clip_id", "Clip ID", required),
           }),
      tool("transcribe_audio", "Transcribe audio to text with high accuracy",
           {
               str("audio_url", "URL of audio to transcribe", required),
           }),
      tool("understand_video",
           "Analyze video content using AI. Ask any question about the video: describe scenes, identify objects, "
           "understand context, etc.",
           {
               str("clip_id", "Clip ID to analyze", required),
               str("query", "Natural language question or analysis request about the video", required),
           }),
      tool("search_video_moments",
           "Search for specific moments in a video using natural language. Returns timestamps of matching moments.",
           {
               str("clip_id", "Clip ID to search", required),
               str("query", "What to search for (e.g. 'the dog running', 'someone laughing')", required),
           }),
      tool("generate_speech", "Generate natural-sounding speech from text",
           {
               str("text", "Text to speak", required),
               str("voice_id", "Voice ID (optional, default: Rachel)"),
           }),
      tool("translate_text", "Translate between Indian languages",
           {
               str("text", "Text to translate", required),
               str("source", "Source language (english, hindi, tamil, telugu, etc.)"),
               str("target", "Target language", required),
           }),
      tool("transcribe_indian", "Transcribe Indian language audio",
           {
               str("audio_base64", "Base64 audio data", required),
               str("language", "Language (hindi, tamil, telugu, etc.)", required),
           }),
      tool("speak_indian", "Generate speech in Indian languages",
           {
               str("text", "Text to speak", required),
               str("language", "Language (hindi, tamil, telugu, etc.)", required),
           }),
      tool("transliterate", "Convert between scripts (e.g., namaste → नमस्ते)",
           {
               str("text", "Text to transliterate", required),
               str("source", "Source script (e.g., english)", required),
               str("target", "Target script (e.g., hindi)", required),
           }),
      tool("segment_image", "Segment all objects in an image using SAM",
           {
               str("image_url", "Image URL"),
               str("image_base64", "Base64 image data (alternative to URL)"),
           }),
      tool("find_object", "Find specific object types in an image",
           {
               str("image_url", "Image URL"),
               str("object_class", "Object class to find (person, car, etc.)", required),
           }),
      tool("get_primary_object", "Get the main/largest object in an image",
           {
               str("image_url", "Image URL", required),
           }),
      tool("video_inpaint", "Remove objects from video frame-by-frame",
           {
               str("video_base64", "Base64 video data", required),
               str("prompt", "What to remove/inpaint", required),
               str("mask_base64", "Mask data (optional)"),
           }),
      tool("video_outpaint", "Extend video frame boundaries (aspect ratio conversion)",
           {
               str("video_base64", "Base64 video data", required),
               choice("target_ratio", "Target aspect ratio", {"16:9", "9:16", "1:1", "4:3"}, required),
               str("prompt", "Description of extended content", required),
           }),
      tool("video_interpolate", "Generate smooth frames between two keyframes",
           {
               str("start_frame_base64", "Start frame base64", required),
               str("end_frame_base64", "End frame base64", required),
               num("frame_count", "Number of frames to generate", required),
               num("fps", "Target FPS", required),
               str("prompt", "Description (optional)"),
           }),
      tool("generate_video", "Generate video from text prompt",
           {
               str("prompt", "Video description", required),
               str("name",
                   "Short descriptive name (3-5 words, e.g. 'misty-forest-walk', 'rainy-cafe-window'). Shown in the "
                   "media bin and used for the file on disk. Optional but strongly preferred — without it the bin "
                   "shows the raw prompt, which is usually too long. Skip only when the prompt itself is already short "
                   "and clean."),
               num("duration_seconds", "Duration 5-8 seconds"),
               choice("aspect_ratio", "Aspect ratio", {"16:9", "9:16", "1:1"}),
           }),
      tool("generate_music",
           "Generate AI music. The model decides the duration based on user intent and the timeline context (shown in "
           "[Current Editor State] each turn). Heuristics:\n  - 'music for this clip / video / scene' → match the "
           "relevant clip's duration, or add 1-2s tail for fade-out\n  - 'background track for the timeline' → match "
           "the timeline's total duration\n  - 'a short loop' → 8-15s\n  - 'standalone song / open-ended track' → "
           "30-60s\n  Mood/genre go in `prompt` (e.g. 'tense orchestral cue'); the editor's pacing hint can guide "
           "that. The result is added to the timeline as an audio clip.",
           {
               str("prompt",
                   "Music description, including mood and genre (e.g., 'upbeat electronic with synths', 'tense "
                   "orchestral cue, slow build', 'lo-fi hip-hop, rainy mood'). The pacing hint from the editor state "
                   "is a useful guide.",
                   required),
               str("name",
                   "Short descriptive name (3-5 words, e.g. 'sunset-piano', 'tense-chase-loop', 'intro-soundtrack'). "
                   "Shown in the media bin and used for the file on disk. Strongly preferred."),
               num("duration_seconds",
                   "Length of the music in seconds (5-180). Pick based on user intent + timeline context — see the "
                   "heuristics in this tool's description.",
                   required),
               str("negative_prompt", "What to avoid (optional, e.g. 'vocals, lyrics, drums')"),
           }),
      tool("generate_music_from_image", "Generate mood-matched music from a video frame.",
           {
               str("image_base64", "Base64 image data", required),
               num("duration_seconds", "Length in seconds (5-180)", required),
           }),
      tool("clone_voice", "Create a voice model from 10 seconds of audio",
           {
               str("audio_base64", "Base64 audio data (10+ seconds)", required),
               str("language", "Language code (en-US, de-DE, etc.)", required),
           }),
      tool("speak_with_cloned_voice", "Generate speech using a cloned voice",
           {
               str("text", "Text to speak", required),
               str("voice_key", "Voice cloning key", required),
               str("target_language", "Target language for cross-language (optional)"),
           }),
      tool("chirp_transcribe", "Transcribe audio with speaker diarization",
           {
               str("audio_base64", "Base64 audio data", required),
               boolean("enable_diarization", "Enable speaker detection"),
               num("max_speakers", "Max number of speakers (optional)"),
           }),
      tool("generate_dialogue", "Generate multi-speaker conversation audio",
           {
               objects("speakers", "Speaker definitions [{id, voice, style}]", required),
               objects("dialogue", "Dialogue lines [{speaker_id, text}]", required),
           }),
      tool("speak_with_style", "Generate speech with style control",
           {
               str("text", "Text to speak", required),
               str("voice", "Voice name (Aoede, Charon, Fenrir, etc.)", required),
               str("style_prompt", "Style description (e.g., speak excitedly)", required),
           }),
      tool("detect_shots", "Detect shot/scene changes in video (raw API)",
           {
               str("video_base64", "Base64 video data", required),
           }),
      tool("track_objects", "Track objects across video frames (raw API)",
           {
               str("video_base64", "Base64 video data", required),
           }),
      tool("detect_logos", "Detect brand logos in video",
           {
               str("video_base64", "Base64 video data", required),
           }),
      tool("extract_video_text", "Extract text/OCR from video",
           {
               str("video_base64", "Base64 video data", required),
           }),
      tool("detect_people_poses", "Detect people with body landmarks",
           {
               str("video_base64", "Base64 video data", required),
           }),
      tool("edit_image_natural", "Edit image with natural language instructions",
           {
               str("image_base64", "Base64 image data", required),
               str("instruction", "Edit instruction (e.g., blur the background)", required),
           }),
      tool("blur_background", "Blur the background of an image",
           {
               str("image_base64", "Base64 image data", required),
           }),
      tool("remove_from_image", "Remove specific objects from image",
           {
               str("image_base64", "Base64 image data", required),
               str("object_description", "What to remove", required),
           }),
      tool("imagen_inpaint_insert", "Insert objects into image with mask",
           {
               str("image_base64", "Base64 image data", required),
               str("mask_base64", "Base64 mask data", required),
               str("prompt", "What to insert", required),
           }),
      tool("imagen_inpaint_remove", "Remove objects from image with mask",
           {
               str("image_base64", "Base64 image data", required),
               str("mask_base64", "Base64 mask data", required),
           }),
      tool("imagen_replace_background", "Replace image background",
           {
               str("image_base64", "Base64 image data", required),
               str("new_background", "Description of new background", required),
           }),
      tool("imagen_generate", "Generate image from text prompt",
           {
               str("prompt", "Image description", required),
               choice("aspect_ratio", "Aspect ratio", {"1:1", "16:9", "9:16"}),
           }),
      tool("outpaint_clip", "Outpaint/extend a clip's frames",
           {
               str("clip_id", "Clip ID", required),
               choice("target_ratio", "Target ratio", {"16:9", "9:16", "1:1", "4:3"}, required),
               str("prompt", "Description"),
           }),
      tool("generate_image", "Generate an image and optionally add to timeline",
           {
               str("prompt", "Image description", required),
               str("name",
                   "Short descriptive name (3-5 words, e.g. 'red-balloon-sky', 'product-hero-shot'). Shown in the "
                   "media bin and used for the file on disk. Strongly preferred."),
               choice("aspect_ratio", "Aspect ratio", {"1:1", "16:9", "9:16"}),
               boolean("add_to_timeline", "Add to timeline"),
               num("timeline_position", "Position (optional)"),
           }),
      tool("cf_generate_video",
           "Generate video using Cloudflare AI models (Google Veo 3/3.1, Pixverse v6, RunwayML Gen-4.5, Vidu Q3, "
           "Hailuo 2.3). Returns a video URL.",
           {
               str("prompt", "Video description", required),
               choice("model", "Video model",
                      {"veo31", "veo31_fast", "veo3", "veo3_fast", "pixverse", "runway", "vidu_pro", "vidu_turbo",
                       "hailuo", "hailuo_fast"},
                      required),
               num("duration_seconds",
                   "Duration in seconds (Veo: 4-8, Pixverse: 1-15, Runway: 2-10, Vidu: 1-16, Hailuo: 6 or 10)"),
               choice("aspect_ratio", "Aspect ratio", {"landscape", "portrait", "square", "standard", "ultrawide"}),
               str("image_input", "Base64 reference image or URL (required for Hailuo, optional for others)"),
           }),
      tool("cf_generate_image",
           "Generate image using Cloudflare AI models (GPT Image 2, Google Imagen 4, FLUX 2 Dev/Klein, Recraft V4, "
           "Seedream 5 Lite, Wan 2.6). Returns image data.",
           {
               str("prompt", "Image description", required),
               choice("model", "Image model",
                      {"gpt_image_2", "imagen4", "flux2_dev", "flux2_klein_9b", "flux2_klein_4b", "flux1_schnell",
                       "recraft", "seedream", "wan"},
                      required),
               str("size", "Image size e.g. '1024x1024' (optional)"),
               choice("aspect_ratio", "Aspect ratio", {"landscape", "portrait", "square", "standard", "ultrawide"}),
               str("style", "Art style for Recraft (optional)"),
           }),
      tool("cf_text_to_speech",
           "Generate speech using Cloudflare AI TTS models (MiniMax with voice cloning, Inworld 80+ voices, OpenAI "
           "TTS). 40+ languages.",
           {
               str("text", "Text to speak (max 10,000 chars)", required),
               choice("model", "TTS model",
                      {"minimax_turbo", "minimax_hd", "inworld_max", "inworld_mini", "openai", "openai_hd"}),
               str("voice_id",
                   "Voice ID (MiniMax: 'English_expressive_narrator' or cloned ID; Inworld: voice name; OpenAI: "
                   "alloy/echo/fable/onyx/nova/shimmer)"),
               choice("emotion", "Emotion (MiniMax only)",
                      {"happy", "sad", "angry", "fearful", "disgusted", "surprised", "calm", "fluent"}),
               num("speed", "Speed multiplier (MiniMax: 0.5-2.0, Inworld: 0.5-1.5, OpenAI: 0.25-4.0)"),
           }),
      tool("cf_generate_music", "Generate music using MiniMax Music 2.6. Supports vocals, lyrics, and instrumental.",
           {
               str("prompt", "Music style/mood description (e.g. 'upbeat pop with guitar')", required),
               boolean("instrumental", "Instrumental only, no vocals (default false)"),
               str("lyrics", "Custom lyrics (optional, auto-generated if omitted)"),
           }),
  };
  // The vector is const and is not changed after construction, so the reference, and views into
  // its strings, can be held without a lock.
  return table;
}

// The names that apply_launch_filter lets through; a tool with a table row but no entry here, such
// as cf_generate_video, is built and then removed by the filter. The size is part of the type:
// with more names than 84 the code does not compile, but with fewer the remaining entries become
// empty views without a message. Change the number together with the list. The order plays no part
// in the filter, which searches for a match.
constexpr std::array<std::string_view, 84> launch_names = {
    "set_plan",
    "add_clip",
    "delete_clip",
    "move_clip",
    "duplicate_clip",
    "copy_clips",
    "cut_clips",
    "paste_clips",
    "group_clips",
    "ungroup_clips",
    "link_clips",
    "create_gap",
    "insert_clip",
    "trim_clip",
    "split_clip",
    "razor_all",
    "ripple_trim",
    "ripple_delete",
    "slip_edit",
    "slide_edit",
    "roll_edit",
    "extend_edit",
    "nudge_clip",
    "set_scale",
    "set_position",
    "set_rotation",
    "set_opacity",
    "crop_clip",
    "set_volume",
    "set_pan",
    "set_clip_mute",
    "audio_fade_in",
    "audio_fade_out",
    "audio_crossfade",
    "normalize_audio",
    "detach_audio",
    "set_speed",
    "reverse_clip",
    "add_transition",
    "remove_transition",
    "set_transition_duration",
    "add_text",
    "edit_text",
    "delete_text",
    "style_text",
    "generate_subtitles",
    "add_marker",
    "delete_marker",
    "go_to_marker",
    "list_markers",
    "rename_marker",
    "add_keyframe",
    "delete_keyframe",
    "set_keyframe_value",
    "list_keyframes",
    "add_effect",
    "remove_effect",
    "set_effect_param",
    "list_effects",
    "add_track",
    "remove_track",
    "rename_track",
    "set_track_state",
    "reorder_tracks",
    "play",
    "pause",
    "toggle_playback",
    "seek",
    "seek_relative",
    "step_frame",
    "go_to_start",
    "go_to_end",
    "export_video",
    "export_audio",
    "export_frame",
    "get_timeline_info",
    "get_clip_info",
    "list_clips",
    "list_media",
    "undo",
    "redo",
    "get_history",
    "extract_clip_frame",
    "understand_video",
};

}  // namespace

// Builds the full list anew on each call from the shared table, so a caller owns its result and
// may filter or change it without affecting others. The launch filter is not applied here; a
// caller that wants the shorter list passes the result to apply_launch_filter.
std::vector<json::Value> build_tool_definitions() {
  const auto& table = tool_table();
  std::vector<Value> out;
  // Each row yields exactly one definition, with or without parameters, so the table size is the
  // final size and no reallocation takes place.
  out.reserve(table.size());
  // Declared outside the loop so its storage is reused from row to row. The views point into the
  // static table, and definition_with copies the characters, so nothing in out refers to this
  // vector.
  std::vector<std::string_view> names;
  for (const Tool& t : table) {
    // Such a row takes its own builder and skips the rest of the loop. names may still hold the
    // entries of an earlier row at this point, which does no harm because it is cleared before its
    // next use.
    if (t.without_parameters) {
      out.push_back(tool_definition_without_parameters(t.name, t.description));
      continue;
    }
    Value::Object properties;
    // One property per parameter, so the final size is known. The object is moved away at the end
    // of the pass, and a new one is made for the next row.
    properties.reserve(t.params.size());
    // Without this the required names of earlier rows would carry over: delete_clip would also
    // demand the media_id, track_index and timeline_start of add_clip.
    names.clear();
    for (const Param& p : t.params) {
      // The key is copied into an owned string, and the schema comes back already sorted inside.
      // The order of the keys is still that of the row here and is put right in definition_with.
      properties.push_back({std::string(p.name), schema(p)});
      // Taken in row order. For add_clip this gives media_id, track_index, timeline_start, with
      // the optional clip_type left out, while its properties end up as clip_type, media_id,
      // timeline_start, track_index.
      if (p.required) names.push_back(p.name);
    }
    // definition_with is used and not the public tool_definition, because the schemas were sorted
    // as they were built and a recursive sort would be repeated work. names is passed as a view
    // that is read during this call only.
    out.push_back(definition_with(t.name, t.description, std::move(properties), names));
  }
  return out;
}

// A view of the constant array, which lives as long as the program, so the span may be stored. It
// gives the names in list order and says nothing about whether a definition with that name was
// built.
std::span<const std::string_view> launch_tool_names() { return launch_names; }

// Edits the caller's vector in place and keeps the remaining definitions in their order. It works
// on finished JSON and not on table rows, so definitions made elsewhere with tool_definition are
// filtered by the same rule. Running it twice gives the same result as running it once.
void apply_launch_filter(std::vector<json::Value>& definitions) {
  // Decides by the path function, then name. The checks go one level at a time, because the vector
  // may hold values of some other shape, and one that does not fit counts as not launched and is
  // removed instead of causing an error.
  auto launched = [](const Value& d) {
    // Has to come before find, which looks up a member and so needs an object to search.
    if (!d.is_object()) return false;
    // find gives a pointer into d, valid while d is unchanged, and null when the member is absent.
    // The null test comes first in the condition below, so is_object is not called through a null
    // pointer.
    const Value* function = d.find("function");
    if (!function || !function->is_object()) return false;
    const Value* name = function->find("name");
    // A name of another type, such as a number, fails here, so as_string is called on strings
    // only.
    if (!name || !name->is_string()) return false;
    // An exact comparison with each entry in turn: "add_clip" passes, while "Add_Clip" or
    // "add_clips" does not. The linear search is enough for a list of this size, and it does not
    // require the names to be sorted.
    return std::find(launch_names.begin(), launch_names.end(), name->as_string()) != launch_names.end();
  };
  // remove_if moves the kept definitions to the front in their old order and returns the new end;
  // erase then drops the leftovers behind it. Without the erase the vector would keep its old
  // length with unspecified values at the tail. When nothing is removed both iterators are the end
  // and the call has no effect.
  definitions.erase(
      std::remove_if(definitions.begin(), definitions.end(), [&](const Value& d) { return !launched(d); }),
      definitions.end());
}

}  // namespace ve::assistant::orchestrator
