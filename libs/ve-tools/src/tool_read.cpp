// Reading stored tool calls: the Tool envelope in its object and array
// forms, the params dispatch over the 81 variants, and ToolCall lists.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tagged_read.hpp"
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
      // A unit tool accepts null and nothing else. When there is no null, end of input is told
      // apart from a value of the wrong type, so each gets its own error.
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

// The counterpart for params already held as a value. Its errors carry no text position, because
// there is no reader here to supply one.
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

// Connects the tables to the envelope reader. With "name" first, params go through text(); with
// "params" first they are buffered and go through value(), as does the null that stands in for a
// unit tool's absent params.
struct ToolEnvelope {
  static constexpr std::string_view tag = "name";
  static constexpr std::string_view content = "params";
  static Status text(std::size_t i, Reader& r, Tool& out) { return params_from_text[i](r, out); }
  static Status value(std::size_t i, const Value& v, Tool& out) { return params_from_content[i](v, out); }
  static bool unit(std::size_t i) { return Tool::is_unit_index(i); }
};

Status read_tool(Reader& r, Tool& out) { return reading::read_tagged<Tool, ToolEnvelope>(r, out); }

Status read_tool(const Value& v, Tool& out, ValueFlavor flavor) {
  return reading::read_tagged<Tool, ToolEnvelope>(v, out, flavor);
}

}  // namespace

std::expected<Tool, json::Error> Tool::deserialize_from_json(json::Reader& r) {
  Tool out;
  if (auto st = read_tool(r, out); !st) return json::fail(std::move(st).error());
  return out;
}

std::expected<Tool, json::Error> Tool::deserialize_from_content(const json::Value& v) {
  Tool out;
  // There is no flavor argument here, so the value is read as buffered; the Codec overload below
  // passes on its caller's flavor.
  if (auto st = read_tool(v, out, ValueFlavor::buffered); !st) return json::fail(std::move(st).error());
  return out;
}

// The index comes from the caller rather than from a name lookup, hence the checked at() where the
// envelope uses plain indexing.
json::Status Tool::deserialize_params_from_json(std::size_t index, json::Reader& r, Tool& out) {
  return params_from_text.at(index)(r, out);
}

json::Status Tool::deserialize_params_from_content(std::size_t index, const json::Value& v, Tool& out) {
  return params_from_content.at(index)(v, out);
}

// Reads a whole optional list, not a single call, and returns the list only if all of it was read.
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
