/*
 * Phrases a Value for error messages, words the error for a wrong number of array elements, and
 * reads one whole JSON text into a Value through a Reader.
 */
#include "ve/json/codec.hpp"

namespace ve::json {

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return std::string(found::null);
    case Value::Kind::boolean: return found::boolean(v.as_bool());
    case Value::Kind::u64: return found::integer(v.as_u64());
    case Value::Kind::i64: return found::integer(v.as_i64());
    case Value::Kind::f64: return found::floating(v.as_f64());
    case Value::Kind::string: return found::string(v.as_string());
    case Value::Kind::array: return std::string(found::sequence);
    case Value::Kind::object: break;
  }
  return std::string(found::map);
}

Error too_many_elements(std::size_t len, std::size_t expected, ValueFlavor flavor) {
  // The message for a parsed array leaves expected out; the messages below name it.
  if (flavor == ValueFlavor::parsed) return Error::invalid_length(len, "fewer elements in array");
  if (expected == 1) return Error::invalid_length(len, "1 element in sequence");
  return Error::invalid_length(len, fmt::format("{} elements in sequence", expected));
}

// Reader::value() stops right after the first complete value, so end() is what refuses a text such
// as "1 2".
std::expected<Value, Error> parse(std::string_view text) {
  Reader r(text);
  auto v = r.value();
  if (!v) return v;
  if (auto st = r.end(); !st) return fail(std::move(st).error());
  return v;
}

}  // namespace ve::json
