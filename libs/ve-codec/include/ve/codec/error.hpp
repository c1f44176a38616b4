#pragma once
// Errors of the media code: an outermost message plus the lower-level failures
// that caused it, innermost last. Logs and callers show `message`; `chain()` is
// the whole story, joined by ": ".
#include <string>
#include <utility>
#include <vector>

namespace ve::codec {

struct Error {
  std::string message;
  std::vector<std::string> causes;  // the wrapped failures, outermost first

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  // Wraps `cause` under a new outermost message.
  static Error with_context(std::string context, Error cause);

  const std::string& to_string() const { return message; }
  // The message followed by every cause, joined by ": ".
  std::string chain() const;

  bool operator==(const Error&) const = default;
};

}  // namespace ve::codec
