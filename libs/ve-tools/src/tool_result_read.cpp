// Reading stored tool results: the ToolResult envelope ("type"/"data") in
// its object and array forms, the data readers of the 23 variants, and
// lists of ToolResponse.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tagged_read.hpp"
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

// Error wording for data of the wrong shape, with the variant's name picked by its index at
// compile time.
template <std::size_t I>
json::Expecting struct_variant_expecting() {
  return json::Expecting{"struct variant ", "ToolResult", ToolResult::names[I]};
}

template <std::size_t I>
struct DataFromText {
  static Status read(Reader& r, ToolResult& out) {
    using A = std::variant_alternative_t<I, ToolResultVariant>;
    if constexpr (I == ToolResult::ok_index) {
      // Two layers of answer: an error while reading, or a flag telling whether a null was there.
      // The ok alternative accepts null alone.
      auto null = r.take_null();
      if (!null) return json::fail(std::move(null).error());
      if (!*null) {
        // Input that ends here gets its own error rather than one about a wrong type.
        if (r.peek_ws() < 0) return json::fail(r.peek_error(ErrorCode::eof_while_parsing_value));
        return json::fail(r.fix_position(r.invalid_type(ToolResult::unit_variant_text())));
      }
      out.as_variant().template emplace<I>();
      return {};
    } else {
      A data{};
      // The choice is an ordinary conditional, so both calls must compile for every alternative
      // with data. Struct variants are read with the array form switched off and with their own
      // expectation text.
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

// Counterpart of DataFromText for a value already in memory, so there is no end of input to check
// and no position to add to errors. It too fills a local first and touches out only on success.
template <std::size_t I>
struct DataFromContent {
  static Status read(const Value& v, ToolResult& out) {
    using A = std::variant_alternative_t<I, ToolResultVariant>;
    if constexpr (I == ToolResult::ok_index) {
      if (!v.is_null()) return json::fail(Error::invalid_type(json::describe(v), ToolResult::unit_variant_text()));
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

// Entry i reads alternative i. Both tables are generated from variant_count, so a new alternative
// gets its entries without a change here.
constexpr auto data_from_text = reading::table<TextFn, ToolResult::variant_count, DataFromText>();
constexpr auto data_from_content = reading::table<ContentFn, ToolResult::variant_count, DataFromContent>();

// What read_tagged needs to know about this envelope: its two keys, the readers by variant index,
// and which index carries no data. The lookups are unchecked, so an index must come from a known
// name and lie below variant_count.
struct ResultEnvelope {
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "data";
  static Status text(std::size_t i, Reader& r, ToolResult& out) { return data_from_text[i](r, out); }
  static Status value(std::size_t i, const Value& v, ToolResult& out) { return data_from_content[i](v, out); }
  static bool unit(std::size_t i) { return i == ToolResult::ok_index; }
};

Status read_result(Reader& r, ToolResult& out) { return reading::read_tagged<ToolResult, ResultEnvelope>(r, out); }

Status read_result(const Value& v, ToolResult& out, ValueFlavor flavor) {
  return reading::read_tagged<ToolResult, ResultEnvelope>(v, out, flavor);
}

}  // namespace

// The expected carries a read error and the optional inside it a missing result, so callers must
// test both layers.
std::expected<std::optional<ToolResult>, json::Error> ToolResult::deserialize_from_json(json::Reader& r) {
  std::optional<ToolResult> out;
  if (auto st = json::Codec<std::optional<ToolResult>>::read(r, out); !st) return json::fail(std::move(st).error());
  return out;
}

// Unlike deserialize_from_json this has no empty outcome: the value either reads as a result or
// gives an error.
std::expected<ToolResult, json::Error> ToolResult::deserialize_from_content(const json::Value& v) {
  ToolResult out;
  if (auto st = read_result(v, out, ValueFlavor::buffered); !st) return json::fail(std::move(st).error());
  return out;
}

// For callers that already know the variant and hold only its data. An index outside the table
// throws from at() instead of returning an error Status.
json::Status ToolResult::deserialize_data_from_json(std::size_t index, json::Reader& r, ToolResult& out) {
  return data_from_text.at(index)(r, out);
}

// Same index rule as deserialize_data_from_json; the value is read with the buffered flavor.
json::Status ToolResult::deserialize_data_from_content(std::size_t index, const json::Value& v, ToolResult& out) {
  return data_from_content.at(index)(v, out);
}

// The list as a whole may be missing, which is an empty optional and differs from a list with no
// elements.
std::expected<std::optional<std::vector<ToolResponse>>, json::Error> ToolResponse::deserialize_from_json(
    json::Reader& r) {
  std::optional<std::vector<ToolResponse>> out;
  if (auto st = json::Codec<std::optional<std::vector<ToolResponse>>>::read(r, out); !st)
    return json::fail(std::move(st).error());
  return out;
}

}  // namespace ve::tools

namespace ve::json {

// Lets the generic codecs, such as the optional one used above, read a ToolResult. read_result has
// internal linkage, so these two definitions have to stay in the same source file.
Status Codec<tools::ToolResult>::read(Reader& r, tools::ToolResult& out) { return tools::read_result(r, out); }

Status Codec<tools::ToolResult>::read(const Value& v, tools::ToolResult& out, ValueFlavor flavor) {
  return tools::read_result(v, out, flavor);
}

}  // namespace ve::json
