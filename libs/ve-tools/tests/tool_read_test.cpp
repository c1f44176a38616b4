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

}  // namespace
}  // namespace ve::tools
