/*
 * Turns a Tool into JSON or debug text and maps variant names back to indexes. Writing visits the
 * active alternative and leaves the params out for unit tools; reading a name goes through
 * index_of_name, whose index selects the variant.
 */
#include "ve/tools/tool.hpp"

#include <fmt/format.h>

#include "ve/json/debug.hpp"

namespace ve::tools {

void Tool::serialize_json(json::Writer& w) const {
  w.begin_object();
  w.key("name");
  w.string(name());
  std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // A unit tool gets no "params" key at all, giving an object with just its name.
        if constexpr (!UnitTool<A>) serialize_params(w, alt);
      },
      as_variant());
  w.end_object();
}

void Tool::debug(std::string& out) const {
  std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        out += name();
        if constexpr (!UnitTool<A>) {
          out += '(';
          json::append_debug(out, alt);
          out += ')';
        }
      },
      as_variant());
}

std::optional<std::size_t> Tool::index_of_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < variant_count; ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::expected<std::size_t, json::Error> Tool::variant_from_str(json::Reader& r) {
  const int c = r.peek_ws();
  if (c < 0) return json::fail(r.peek_error(json::ErrorCode::eof_while_parsing_value));
  if (c != '"') return json::fail(r.invalid_type(variant_identifier_text));
  // The opening quote must be taken here, after the type check, as parse_str continues from the
  // text behind it.
  r.eat();
  auto text = r.parse_str();
  if (!text) return json::fail(std::move(text).error());
  if (auto i = index_of_name(*text)) return *i;
  return json::fail(r.fix_position(unknown_variant(*text)));
}

json::Error Tool::unknown_variant(std::string_view name) { return json::Error::unknown_variant(name, names); }

// The namespace qualifier is needed: without it the name would resolve to this member, which hides
// the free function.
std::string Tool::unit_variant_text(std::size_t index) { return tools::unit_variant_text("Tool", names.at(index)); }

}  // namespace ve::tools
