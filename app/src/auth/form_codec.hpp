#pragma once
// The small text codecs of the browser sign-in: query strings as HTML forms
// encode them, percent-encoding of an address, and text put into a page.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ve::app::auth {

// application/x-www-form-urlencoded: pieces split at "&" (empty ones skipped),
// each at its first "="; "+" is a blank, "%XY" one byte (a "%" without two hex
// digits stays), then UTF-8 with invalid sequences replaced. A later name
// replaces an earlier one.
std::map<std::string, std::string> parse_form(std::string_view query);

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XY".
std::string percent_encode(std::string_view text);

// "&", "<", ">", '"' and "'" as character references.
std::string html_escape(std::string_view text);

// An optional "+" and one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace ve::app::auth
