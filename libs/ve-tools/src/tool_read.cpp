// Reading stored tool calls: the Tool envelope in its object and array
// forms, the params dispatch over the 81 variants, and ToolCall lists.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_read_support.hpp"
#include "ve/tools/tool.hpp"

namespace ve::tools {

namespace {

using json::Error;
using json::ErrorCode;
using json::Reader;
using json::Status;
using json::Value;
using json::ValueFlavor;

using TextFn = Status (*)(Reader&, Tool&);
using ContentFn = Status (*)(const Value&, Tool&);

template <std::size_t I>
struct ParamsFromText {
    static Status read(Reader& r, Tool& out) {
        using A = std::variant_alternative_t<I, ToolVariant>;
        if constexpr (UnitTool<A>) {
            auto null = r.take_null();
            if (!null) return json::fail(std::move(null).error());
            if (!*null) {
                if (r.peek_ws() < 0) return json::fail(r.peek_error(ErrorCode::eof_while_parsing_value));
                return json::fail(r.fix_position(r.invalid_type(Tool::unit_variant_text(I))));
            }
            out.as_variant().template emplace<I>();
            return {};
        } else {
            A record{};
            if (auto st = reading::read_record(r, record); !st) return st;
            out.as_variant().template emplace<I>(std::move(record));
            return {};
        }
    }
    static constexpr TextFn fn = &read;
};

template <std::size_t I>
struct ParamsFromContent {
    static Status read(const Value& v, Tool& out) {
        using A = std::variant_alternative_t<I, ToolVariant>;
        if constexpr (UnitTool<A>) {
            if (!v.is_null()) return json::fail(Error::invalid_type(json::describe(v), Tool::unit_variant_text(I)));
            out.as_variant().template emplace<I>();
            return {};
        } else {
            A record{};
            if (auto st = reading::read_record(v, record, ValueFlavor::buffered); !st) return st;
            out.as_variant().template emplace<I>(std::move(record));
            return {};
        }
    }
    static constexpr ContentFn fn = &read;
};

constexpr auto params_from_text = reading::table<TextFn, Tool::variant_count, ParamsFromText>();
constexpr auto params_from_content = reading::table<ContentFn, Tool::variant_count, ParamsFromContent>();

// The members of the object form, its "{" taken.
Status read_tool_members(Reader& r, Tool& out) {
    std::optional<std::size_t> index;
    std::optional<Value> held;  // params met before the name
    bool params_read = false;
    bool first = true;
    for (;;) {
        auto more = r.next_key(first);
        if (!more) return json::fail(std::move(more).error());
        if (!*more) break;
        auto k = r.key();
        if (!k) return json::fail(std::move(k).error());
        if (*k == "name") {
            if (index) return json::fail(Error::duplicate_field("name"));
            if (auto st = r.colon(); !st) return st;
            auto i = json::read_variant_name(r, Tool::names);
            if (!i) return json::fail(std::move(i).error());
            index = *i;
            if (held) {
                Value v = std::move(*held);
                held.reset();
                if (auto st = params_from_content[*index](v, out); !st)
                    return json::fail(r.fix_position(std::move(st).error()));
                params_read = true;
            }
        } else if (*k == "params") {
            if (params_read || held) return json::fail(Error::duplicate_field("params"));
            if (auto st = r.colon(); !st) return st;
            if (index) {
                if (auto st = params_from_text[*index](r, out); !st) return st;
                params_read = true;
            } else {
                auto v = r.value();
                if (!v) return json::fail(std::move(v).error());
                held = std::move(*v);
            }
        } else {
            if (auto st = r.colon(); !st) return st;
            if (auto st = r.skip(); !st) return st;
        }
    }
    if (!index) return json::fail(Error::missing_field("name"));
    if (!params_read) {
        if (!Tool::is_unit_index(*index)) return json::fail(Error::missing_field("params"));
        return params_from_content[*index](Value{}, out);
    }
    return {};
}

// The elements of the array form, its "[" taken.
Status read_tool_elements(Reader& r, Tool& out) {
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return json::fail(Error::invalid_length(0, Tool::expecting_text));
    auto index = Tool::variant_from_str(r);
    if (!index) return json::fail(std::move(index).error());
    more = r.next_element(first);
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return json::fail(Error::invalid_length(1, Tool::expecting_text));
    return params_from_text[*index](r, out);
}

Status read_tool_inner(Reader& r, Tool& out) {
    const int c = r.peek_ws();
    if (c < 0) return json::fail(r.peek_error(ErrorCode::eof_while_parsing_value));
    Status st;
    if (c == '{' || c == '[') {
        if (auto e = r.enter(); !e) return e;
        r.eat();
        st = c == '{' ? read_tool_members(r, out) : read_tool_elements(r, out);
        r.leave();
        Status end = c == '{' ? r.end_map() : r.end_seq();
        if (st && !end) st = std::move(end);
    } else {
        st = json::fail(r.invalid_type(Tool::expecting_text));
    }
    if (!st) return json::fail(r.fix_position(std::move(st).error()));
    return {};
}

// Stored calls and results hold values of any shape under keys we do not know;
// those count toward the nesting limit like built ones, so a crafted file fails
// cleanly in either key order.
Status read_tool(Reader& r, Tool& out) {
    const bool old = r.skip_counts_depth(true);
    Status st = read_tool_inner(r, out);
    r.skip_counts_depth(old);
    return st;
}

Status read_tool(const Value& v, Tool& out, ValueFlavor flavor) {
    if (v.is_object()) {
        std::optional<std::size_t> index;
        const Value* params = nullptr;
        for (const auto& m : v.as_object()) {
            if (m.key == "name") {
                if (index) return json::fail(Error::duplicate_field("name"));
                auto i = json::read_variant_name(m.value, Tool::names, flavor);
                if (!i) return json::fail(std::move(i).error());
                index = *i;
            } else if (m.key == "params") {
                if (params) return json::fail(Error::duplicate_field("params"));
                params = &m.value;
            }
        }
        if (!index) return json::fail(Error::missing_field("name"));
        if (!params) {
            if (!Tool::is_unit_index(*index)) return json::fail(Error::missing_field("params"));
            return params_from_content[*index](Value{}, out);
        }
        return params_from_content[*index](*params, out);
    }
    if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() < 2) return json::fail(Error::invalid_length(a.size(), Tool::expecting_text));
        if (!a[0].is_string())
            return json::fail(Error::invalid_type(json::describe(a[0]), variant_identifier_text));
        auto index = Tool::index_of_name(a[0].as_string());
        if (!index) return json::fail(Tool::unknown_variant(a[0].as_string()));
        if (a.size() > 2) return json::fail(json::too_many_elements(a.size(), 2, flavor));
        return params_from_content[*index](a[1], out);
    }
    return json::fail(Error::invalid_type(json::describe(v), Tool::expecting_text));
}

}  // namespace

std::expected<Tool, json::Error> Tool::deserialize_from_json(json::Reader& r) {
    Tool out;
    if (auto st = read_tool(r, out); !st) return json::fail(std::move(st).error());
    return out;
}

std::expected<Tool, json::Error> Tool::deserialize_from_content(const json::Value& v) {
    Tool out;
    if (auto st = read_tool(v, out, ValueFlavor::buffered); !st) return json::fail(std::move(st).error());
    return out;
}

json::Status Tool::deserialize_params_from_json(std::size_t index, json::Reader& r, Tool& out) {
    return params_from_text.at(index)(r, out);
}

json::Status Tool::deserialize_params_from_content(std::size_t index, const json::Value& v, Tool& out) {
    return params_from_content.at(index)(v, out);
}

std::expected<std::optional<std::vector<ToolCall>>, json::Error> ToolCall::deserialize_from_json(json::Reader& r) {
    std::optional<std::vector<ToolCall>> out;
    if (auto st = json::Codec<std::optional<std::vector<ToolCall>>>::read(r, out); !st)
        return json::fail(std::move(st).error());
    return out;
}

}  // namespace ve::tools

namespace ve::json {

Status Codec<tools::Tool>::read(Reader& r, tools::Tool& out) { return tools::read_tool(r, out); }

Status Codec<tools::Tool>::read(const Value& v, tools::Tool& out, ValueFlavor flavor) {
    return tools::read_tool(v, out, flavor);
}

}  // namespace ve::json
