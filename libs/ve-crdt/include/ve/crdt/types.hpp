#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ve::crdt {

// Every document instance writes under its own random peer id; a change is identified by
// the peer and the per-peer counter of its first operation.
using PeerId = std::uint64_t;
using Counter = std::uint32_t;
using Lamport = std::uint32_t;

struct OpId {
  PeerId peer = 0;
  Counter counter = 0;
  auto operator<=>(const OpId&) const = default;
};

enum class ContainerKind : std::uint8_t { map = 0, list = 1, movable_list = 2, text = 3 };

std::string_view to_string(ContainerKind kind);

struct Null {
  auto operator<=>(const Null&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// The scalar values a container can hold. Nested containers are not values: they are
// reached through handles (see document.hpp).
using Value = std::variant<Null, bool, double, std::int64_t, std::string, Bytes>;

// Equality for convergence checks: doubles compare by bit pattern, so NaN equals itself
// and 0.0 differs from -0.0.
bool same_value(const Value& a, const Value& b);

std::string to_debug_string(const Value& value);

// Identity of a container: a root is named, every other container is named by the
// operation that created it.
struct ContainerId {
  ContainerKind kind = ContainerKind::map;
  bool is_root = false;
  std::string name;  // roots only
  OpId op;           // non-roots only
  bool operator==(const ContainerId&) const = default;
  std::string to_string() const;
};

enum class ErrorKind : std::uint8_t {
  out_of_bounds,        // an index or length past the end of a container
  invalid_argument,     // e.g. text that is not UTF-8
  malformed,            // bytes that are not a valid encoding
  unsupported_version,  // an encoding of a format version this build cannot read
  unknown_reference,    // an operation naming a container or element that does not exist
  missing_dependency,   // changes whose causal predecessors are neither known nor supplied
  limit_exceeded,       // input beyond the import caps, or nesting beyond the depth cap
  refused,              // an import its caller's check turned down
};

struct Error {
  ErrorKind kind = ErrorKind::malformed;
  std::string message;
  const std::string& to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// Deepest container nesting a document accepts, locally and on import. Walks over the
// container tree recurse, so this also bounds their stack use.
inline constexpr std::uint32_t kMaxNestingDepth = 128;

}  // namespace ve::crdt
