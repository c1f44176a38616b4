// Reading stored tool calls back: the envelope's three forms, the params
// dispatch, and the record readers' rules on the text and buffered paths.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ve/json/codec.hpp"
#include "ve/tools/tool.hpp"

namespace ve::tools {
namespace {

std::expected<Tool, json::Error> read_tool(std::string_view text) { return json::from_str<Tool>(text); }

std::string name_first(std::string_view name, std::string_view params) {
    return fmt::format(R"({{"name":"{}","params":{}}})", name, params);
}
std::string params_first(std::string_view name, std::string_view params) {
    return fmt::format(R"({{"params":{},"name":"{}"}})", params, name);
}
std::string array_form(std::string_view name, std::string_view params) {
    return fmt::format(R"(["{}",{}])", name, params);
}

std::string error_text(const std::expected<Tool, json::Error>& r) {
    return r ? std::string("(read)") : r.error().to_string();
}

TEST(ToolRead, AddClipArrayWithNullSourceIn) {
    const auto r = read_tool(name_first("AddClip", R"(["m1",0,2.5,"video",null,4])"));
    ASSERT_TRUE(r) << error_text(r);
    const auto& p = std::get<AddClipParams>(*r);
    EXPECT_EQ(p.media_id.value, "m1");
    EXPECT_EQ(p.track_index, 0u);
    EXPECT_EQ(p.timeline_start, 2.5);
    EXPECT_EQ(p.clip_type, ClipType::Video);
    EXPECT_FALSE(p.source_in);
    EXPECT_EQ(p.source_out, 4.0);
}

// Each document as stored, with the whole error text, place included. Rows
// come in pairs where the two paths differ: "name" first reads params from
// the text, "params" first from the buffered value (placed after the name).
TEST(ToolRead, RefusedCallsGiveTheirExactErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"name":"AddClip","params":["m1",0,2.5]})",
         "invalid length 3, expected struct AddClipParams with 6 elements at line 1 column 39"},
        {R"({"params":["m1",0,2.5],"name":"AddClip"})",
         "invalid length 3, expected struct AddClipParams with 6 elements at line 1 column 39"},
        {R"({"name":"AddClip","params":["m1",0,2.5,"video",null,4,7]})",
         "trailing characters at line 1 column 55"},
        {R"({"params":["m1",0,2.5,"video",null,4,7],"name":"AddClip"})",
         "invalid length 7, expected 6 elements in sequence at line 1 column 56"},
        {R"({"name":"Play","params":{}})",
         "invalid type: map, expected unit variant Tool::Play at line 1 column 24"},
        {R"({"params":{},"name":"Play"})",
         "invalid type: map, expected unit variant Tool::Play at line 1 column 26"},
        {R"({"name":"AddText","params":{"track_index":0,"text":"a","timeline_start":0,"duration":1,"x":1,"position_x":2}})",
         "duplicate field `position_x` at line 1 column 105"},
        {R"({"params":{"track_index":0,"text":"a","timeline_start":0,"duration":1,"x":1,"position_x":2},"name":"AddText"})",
         "duplicate field `position_x` at line 1 column 108"},
        {R"({"name":"ExportAudio","params":{"output_path":"a","bitrate":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 70"},
        {R"({"params":{"output_path":"a","bitrate":4294967296},"name":"ExportAudio"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 71"},
        {R"({"name":"DeleteClip","params":{"clip_type":"Video","clip_id":"c"}})",
         "unknown variant `Video`, expected `video` or `audio` at line 1 column 50"},
        {R"({"name":"DeleteClip","params":{"clip_type":{"video":{}},"clip_id":"c"}})",
         "invalid type: map, expected unit at line 1 column 52"},
        {R"({"name":"DeleteClip","params":{"clip_type":5,"clip_id":"c"}})",
         "expected value at line 1 column 44"},
        {R"({"params":{"clip_type":5,"clip_id":"c"},"name":"DeleteClip"})",
         "invalid type: integer `5`, expected string or map at line 1 column 59"},
        {R"({"params":{"clip_type":{},"clip_id":"c"},"name":"DeleteClip"})",
         "invalid value: map, expected map with a single key at line 1 column 60"},
        {R"({"name":"DeleteClip","params":{"clip_id":"c","clip_type":"video","delete_linked":null}})",
         "invalid type: null, expected a boolean at line 1 column 85"},
        {R"({"name":"DeleteClip","params":5})",
         "invalid type: integer `5`, expected struct DeleteClipParams at line 1 column 31"},
        {R"({"name":"SplitClip"})",
         "missing field `params` at line 1 column 20"},
        {R"({"params":{}})",
         "missing field `name` at line 1 column 13"},
        {R"({})",
         "missing field `name` at line 1 column 2"},
        {R"(["Play"])",
         "invalid length 1, expected adjacently tagged enum Tool at line 1 column 8"},
        {R"([])",
         "invalid length 0, expected adjacently tagged enum Tool at line 1 column 2"},
        {R"(5)",
         "invalid type: integer `5`, expected adjacently tagged enum Tool at line 1 column 1"},
        {R"({"name":"Seek","params":{"time":1},"name":"Seek"})",
         "duplicate field `name` at line 1 column 41"},
        {R"({"params":1,"params":2})",
         "duplicate field `params` at line 1 column 20"},
        {R"({"name":"StepFrame","params":{"direction":"forward","frames":2.0}})",
         "invalid type: floating point `2.0`, expected usize at line 1 column 64"},
        {R"({"name":"StepFrame","params":{"direction":"forward","frames":-1}})",
         "invalid value: integer `-1`, expected usize at line 1 column 63"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(read_tool(c.text)), c.error) << c.text;
}

TEST(ToolRead, AcceptedShapesAndDefaults) {
    auto undo = read_tool(R"({"name":"Undo","params":{}})");
    ASSERT_TRUE(undo) << error_text(undo);
    EXPECT_EQ(std::get<UndoParams>(*undo).steps, 1u);

    // The read-side defaults of booleans differ: true for these two.
    auto insert = read_tool(array_form("InsertClip", R"(["m",1,0,"audio"])"));
    ASSERT_TRUE(insert) << error_text(insert);
    EXPECT_TRUE(std::get<InsertClipParams>(*insert).ripple_all_tracks);
    auto remove = read_tool(params_first("RemoveTrack", R"(["audio",2])"));
    ASSERT_TRUE(remove) << error_text(remove);
    EXPECT_TRUE(std::get<RemoveTrackParams>(*remove).delete_clips);
    auto del = read_tool(name_first("DeleteClip", R"({"clip_type":"audio","extra":{"deep":[1,2]},"clip_id":"c1"})"));
    ASSERT_TRUE(del) << error_text(del);
    EXPECT_FALSE(std::get<DeleteClipParams>(*del).delete_linked);
    EXPECT_EQ(std::get<DeleteClipParams>(*del).clip_type, ClipType::Audio);

    // "x" and "y" stand for the position keys of AddText.
    auto text = read_tool(params_first("AddText", R"({"track_index":0,"text":"a","timeline_start":0,"duration":1,"x":0.5,"y":0.25})"));
    ASSERT_TRUE(text) << error_text(text);
    EXPECT_EQ(std::get<AddTextParams>(*text).position_x, 0.5);
    EXPECT_EQ(std::get<AddTextParams>(*text).position_y, 0.25);

    // A unit variant: no params, null params in either order, [name, null].
    for (const char* play : {R"({"name":"Play"})", R"({"name":"Play","params":null})",
                             R"({"params":null,"name":"Play"})", R"(["Play",null])"}) {
        auto r = read_tool(play);
        ASSERT_TRUE(r) << play << ": " << error_text(r);
        EXPECT_TRUE(std::holds_alternative<unit::Play>(*r));
    }
}

TEST(ToolRead, UnknownNameListsEveryVariant) {
    for (const char* text : {R"({"name":"play"})", R"({"params":{"a":[1]},"name":"play"})", R"(["play",null])"}) {
        const std::string e = error_text(read_tool(text));
        EXPECT_TRUE(e.starts_with("unknown variant `play`, expected one of `AddClip`, `DeleteClip`, ")) << e;
        EXPECT_NE(e.find(", `GetClipInfo`, `ListClips` at line 1 column "), std::string::npos) << e;
        std::size_t names = 0;
        for (std::size_t at = e.find('`', 24); at != std::string::npos; at = e.find('`', e.find('`', at + 1) + 1))
            ++names;
        EXPECT_EQ(names, Tool::variant_count) << e;
    }
}

}  // namespace
}  // namespace ve::tools
