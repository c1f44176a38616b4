// Reading stored tool results: the ToolResult envelope ("type"/"data") in
// its object and array forms, the data readers of the 23 variants, and
// lists of ToolResponse.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_read_support.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {

namespace {

using json::Error;
using json::ErrorCode;
using json::Reader;
using json::Status;
using json::Value;
using json::ValueFlavor;

using TextFn = Status (*)(Reader&, ToolResult&);
using ContentFn = Status (*)(const Value&, ToolResult&);

template <std::size_t I>
json::Expecting struct_variant_expecting() {
    return json::Expecting{"struct variant ", "ToolResult", ToolResult::names[I]};
}

template <std::size_t I>
struct DataFromText {
    static Status read(Reader& r, ToolResult& out) {
        using A = std::variant_alternative_t<I, ToolResultVariant>;
        if constexpr (I == ToolResult::ok_index) {
            auto null = r.take_null();
            if (!null) return json::fail(std::move(null).error());
            if (!*null) {
                if (r.peek_ws() < 0) return json::fail(r.peek_error(ErrorCode::eof_while_parsing_value));
                return json::fail(r.fix_position(r.invalid_type(ToolResult::unit_variant_text())));
            }
            out.as_variant().template emplace<I>();
            return {};
        } else {
            A data{};
            Status st = ToolResult::is_record_index(I)
                            ? json::Codec<A>::read(r, data)
                            : json::read_record(r, data, struct_variant_expecting<I>(), /*array_form=*/false);
            if (!st) return st;
            out.as_variant().template emplace<I>(std::move(data));
            return {};
        }
    }
    static constexpr TextFn fn = &read;
};

template <std::size_t I>
struct DataFromContent {
    static Status read(const Value& v, ToolResult& out) {
        using A = std::variant_alternative_t<I, ToolResultVariant>;
        if constexpr (I == ToolResult::ok_index) {
            if (!v.is_null())
                return json::fail(Error::invalid_type(json::describe(v), ToolResult::unit_variant_text()));
            out.as_variant().template emplace<I>();
            return {};
        } else {
            A data{};
            Status st = ToolResult::is_record_index(I)
                            ? json::Codec<A>::read(v, data, ValueFlavor::buffered)
                            : json::read_record(v, data, ValueFlavor::buffered, struct_variant_expecting<I>(),
                                                /*array_form=*/false);
            if (!st) return st;
            out.as_variant().template emplace<I>(std::move(data));
            return {};
        }
    }
    static constexpr ContentFn fn = &read;
};

constexpr auto data_from_text = reading::table<TextFn, ToolResult::variant_count, DataFromText>();
constexpr auto data_from_content = reading::table<ContentFn, ToolResult::variant_count, DataFromContent>();

// The members of the object form, its "{" taken.
Status read_result_members(Reader& r, ToolResult& out) {
    std::optional<std::size_t> index;
    std::optional<Value> held;  // data met before the type
    bool data_read = false;
    bool first = true;
    for (;;) {
        auto more = r.next_key(first);
        if (!more) return json::fail(std::move(more).error());
        if (!*more) break;
        auto k = r.key();
        if (!k) return json::fail(std::move(k).error());
        if (*k == "type") {
            if (index) return json::fail(Error::duplicate_field("type"));
            if (auto st = r.colon(); !st) return st;
            auto i = json::read_variant_name(r, ToolResult::names);
            if (!i) return json::fail(std::move(i).error());
            index = *i;
            if (held) {
                Value v = std::move(*held);
                held.reset();
                if (auto st = data_from_content[*index](v, out); !st)
                    return json::fail(r.fix_position(std::move(st).error()));
                data_read = true;
            }
        } else if (*k == "data") {
            if (data_read || held) return json::fail(Error::duplicate_field("data"));
            if (auto st = r.colon(); !st) return st;
            if (index) {
                if (auto st = data_from_text[*index](r, out); !st) return st;
                data_read = true;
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
    if (!index) return json::fail(Error::missing_field("type"));
    if (!data_read) {
        if (*index != ToolResult::ok_index) return json::fail(Error::missing_field("data"));
        out.as_variant().emplace<results::Ok>();
    }
    return {};
}

// The elements of the array form, its "[" taken.
Status read_result_elements(Reader& r, ToolResult& out) {
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return json::fail(Error::invalid_length(0, ToolResult::expecting_text));
    auto index = ToolResult::variant_from_str(r);
    if (!index) return json::fail(std::move(index).error());
    more = r.next_element(first);
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return json::fail(Error::invalid_length(1, ToolResult::expecting_text));
    return data_from_text[*index](r, out);
}

Status read_result_inner(Reader& r, ToolResult& out) {
    const int c = r.peek_ws();
    if (c < 0) return json::fail(r.peek_error(ErrorCode::eof_while_parsing_value));
    Status st;
    if (c == '{' || c == '[') {
        if (auto e = r.enter(); !e) return e;
        r.eat();
        st = c == '{' ? read_result_members(r, out) : read_result_elements(r, out);
        r.leave();
        Status end = c == '{' ? r.end_map() : r.end_seq();
        if (st && !end) st = std::move(end);
    } else {
        st = json::fail(r.invalid_type(ToolResult::expecting_text));
    }
    if (!st) return json::fail(r.fix_position(std::move(st).error()));
    return {};
}

// Stored calls and results hold values of any shape under keys we do not know;
// those count toward the nesting limit like built ones, so a crafted file fails
// cleanly in either key order.
Status read_result(Reader& r, ToolResult& out) {
    const bool old = r.skip_counts_depth(true);
    Status st = read_result_inner(r, out);
    r.skip_counts_depth(old);
    return st;
}

Status read_result(const Value& v, ToolResult& out, ValueFlavor flavor) {
    if (v.is_object()) {
        std::optional<std::size_t> index;
        const Value* data = nullptr;
        for (const auto& m : v.as_object()) {
            if (m.key == "type") {
                if (index) return json::fail(Error::duplicate_field("type"));
                auto i = json::read_variant_name(m.value, ToolResult::names, flavor);
                if (!i) return json::fail(std::move(i).error());
                index = *i;
            } else if (m.key == "data") {
                if (data) return json::fail(Error::duplicate_field("data"));
                data = &m.value;
            }
        }
        if (!index) return json::fail(Error::missing_field("type"));
        if (!data) {
            if (*index != ToolResult::ok_index) return json::fail(Error::missing_field("data"));
            out.as_variant().emplace<results::Ok>();
            return {};
        }
        return data_from_content[*index](*data, out);
    }
    if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() < 2) return json::fail(Error::invalid_length(a.size(), ToolResult::expecting_text));
        if (!a[0].is_string())
            return json::fail(Error::invalid_type(json::describe(a[0]), variant_identifier_text));
        auto index = ToolResult::index_of_name(a[0].as_string());
        if (!index) return json::fail(ToolResult::unknown_variant(a[0].as_string()));
        if (a.size() > 2) return json::fail(json::too_many_elements(a.size(), 2, flavor));
        return data_from_content[*index](a[1], out);
    }
    return json::fail(Error::invalid_type(json::describe(v), ToolResult::expecting_text));
}

}  // namespace

std::expected<std::optional<ToolResult>, json::Error> ToolResult::deserialize_from_json(json::Reader& r) {
    std::optional<ToolResult> out;
    if (auto st = json::Codec<std::optional<ToolResult>>::read(r, out); !st) return json::fail(std::move(st).error());
    return out;
}

std::expected<ToolResult, json::Error> ToolResult::deserialize_from_content(const json::Value& v) {
    ToolResult out;
    if (auto st = read_result(v, out, ValueFlavor::buffered); !st) return json::fail(std::move(st).error());
    return out;
}

json::Status ToolResult::deserialize_data_from_json(std::size_t index, json::Reader& r, ToolResult& out) {
    return data_from_text.at(index)(r, out);
}

json::Status ToolResult::deserialize_data_from_content(std::size_t index, const json::Value& v, ToolResult& out) {
    return data_from_content.at(index)(v, out);
}

std::expected<std::optional<std::vector<ToolResponse>>, json::Error> ToolResponse::deserialize_from_json(
    json::Reader& r) {
    std::optional<std::vector<ToolResponse>> out;
    if (auto st = json::Codec<std::optional<std::vector<ToolResponse>>>::read(r, out); !st)
        return json::fail(std::move(st).error());
    return out;
}

}  // namespace ve::tools

namespace ve::json {

Status Codec<tools::ToolResult>::read(Reader& r, tools::ToolResult& out) { return tools::read_result(r, out); }

Status Codec<tools::ToolResult>::read(const Value& v, tools::ToolResult& out, ValueFlavor flavor) {
    return tools::read_result(v, out, flavor);
}

}  // namespace ve::json
