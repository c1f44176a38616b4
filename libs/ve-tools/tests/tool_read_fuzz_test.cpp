// Stored tool calls and results from untrusted chat-history files: deep
// nesting and mutated documents must end in a value or an error, never in a
// crash, on both reading paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tool_read_samples.hpp"
#include "ve/json/codec.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ToolReadFuzz, DeeplyNestedUnknownValueInParams) {
    const std::string deep = nested_arrays(100000);
    const std::string unclosed(100000, '[');
    const std::string params = R"({"clip_id":"c","extra":)" + deep + R"(,"clip_type":"video"})";
    // Name first: the unknown value is skipped without building it, however
    // deep it is.
    auto name_first = json::from_str<Tool>(R"({"name":"DeleteClip","params":)" + params + "}");
    ASSERT_TRUE(name_first) << name_first.error().to_string();
    EXPECT_EQ(std::get<DeleteClipParams>(*name_first).clip_id.value, "c");
    // Params first: the value has to be buffered, and buffering stops at the
    // nesting limit.
    auto params_first = json::from_str<Tool>(R"({"params":)" + params + R"(,"name":"DeleteClip"})");
    ASSERT_FALSE(params_first);
    EXPECT_TRUE(params_first.error().to_string().starts_with("recursion limit exceeded at line 1 column ")) <<
        params_first.error().to_string();
    // Never closed: an error in either order.
    EXPECT_FALSE(json::from_str<Tool>(R"({"name":"DeleteClip","params":{"x":)" + unclosed));
    EXPECT_FALSE(json::from_str<Tool>(R"({"params":{"x":)" + unclosed));
    EXPECT_FALSE(json::from_str<ToolResult>(R"({"type":"Count","data":{"x":)" + unclosed));
    EXPECT_FALSE(json::from_str<ToolResult>(R"({"data":{"x":)" + deep + R"(},"type":"Count"})"));
    // Deep nesting where a record is expected.
    EXPECT_FALSE(json::from_str<Tool>(R"({"name":"SelectClips","params":)" + deep + "}"));
    EXPECT_FALSE(json::from_str<Tool>(R"({"name":"AddEffect","params":["c","video","blur",)" + deep + "]}"));
}

// Documents of every variant, written by the writers.
std::vector<std::string> seeds() {
    std::vector<std::string> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using A = std::variant_alternative_t<I, ToolVariant>;
                Tool t;
                if constexpr (UnitTool<A>)
                    t.as_variant().template emplace<I>();
                else
                    t.as_variant().template emplace<I>(testing::sample<A>(true));
                out.push_back(*json::to_string(t));
                if constexpr (!UnitTool<A>) {
                    const std::string params = *json::to_string(std::get<I>(t.as_variant()));
                    out.push_back(fmt::format(R"({{"params":{},"name":"{}"}})", params, Tool::names[I]));
                }
            }(),
            ...);
    }(std::make_index_sequence<Tool::variant_count>{});
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(*json::to_string(ToolResult(
             std::in_place_index<I>, testing::sample<std::variant_alternative_t<I, ToolResultVariant>>(true)))),
         ...);
    }(std::make_index_sequence<ToolResult::variant_count>{});
    return out;
}

std::string mutate(std::string s, std::mt19937_64& rng) {
    static constexpr char alphabet[] = "{}[]\",:0123456789-.eE nultrfasx\\";
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 5) {
            case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: s.erase(at, 1 + rng() % 8); break;
            case 2: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            case 3: s.resize(at); break;
            default: {  // repeat a slice, which duplicates keys and elements
                const std::size_t len = 1 + rng() % 24;
                s.insert(at, s.substr(at, len));
            }
        }
    }
    return s;
}

// A document that reads is read the same way after writing it again, and its
// buffered form agrees with the text form whenever both read.
template <class T>
void check(const std::string& text) {
    auto from_text = json::from_str<T>(text);
    auto value = json::parse(text);
    if (value) {
        auto from_value = [&] {
            if constexpr (std::is_same_v<T, Tool>)
                return Tool::deserialize_from_content(*value);
            else
                return ToolResult::deserialize_from_content(*value);
        }();
        if (from_text && from_value) EXPECT_EQ(*from_text, *from_value) << text;
    }
    if (!from_text) {
        EXPECT_FALSE(from_text.error().to_string().empty());
        return;
    }
    auto again = json::from_str<T>(*json::to_string(*from_text));
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *from_text) << text;
}

TEST(ToolReadFuzz, MutatedCallsAndResults) {
    const auto docs = seeds();
    std::mt19937_64 rng(12);
    for (int round = 0; round < 40; ++round) {
        for (const auto& doc : docs) {
            const std::string text = mutate(doc, rng);
            if (doc.starts_with(R"({"type")"))
                check<ToolResult>(text);
            else
                check<Tool>(text);
        }
    }
}

}  // namespace
}  // namespace ve::tools
