/*
 * Keeps an error's causes outermost first and joins them into one line: context "A" over "B: C"
 * reads "A: B: C".
 */
#include "ve/codec/error.hpp"

namespace ve::codec {

Error Error::with_context(std::string context, Error cause) {
  Error e(std::move(context));
  e.causes.reserve(cause.causes.size() + 1);
  e.causes.push_back(std::move(cause.message));
  for (auto& c : cause.causes) e.causes.push_back(std::move(c));
  return e;
}

std::string Error::chain() const {
  std::string out = message;
  for (const auto& c : causes) {
    out += ": ";
    out += c;
  }
  return out;
}

}  // namespace ve::codec
