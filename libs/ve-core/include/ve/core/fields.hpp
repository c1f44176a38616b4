#pragma once
// Record and enumeration descriptions.
//
// Every record of the project model lists its fields once, in declaration
// order, as a table of (name, member pointer). JSON writers and readers, the
// CRDT mapping and the binary snapshot walk these tables instead of naming
// fields by hand, so the order is kept in one place; that order is a wire
// format. Enumerations without data carry one table each with the JSON name
// and the display form of every value; a value's position in the table is its
// binary code.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ve::core {

template <class Record, class Member>
struct Field {
  using record_type = Record;
  using value_type = Member;

  std::string_view name;
  Member Record::*member;

  constexpr const Member& get(const Record& r) const noexcept { return r.*member; }
  constexpr Member& get(Record& r) const noexcept { return r.*member; }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) noexcept {
  return {name, member};
}

// A described record: `T::type_name` ("Project", used in "struct Project") and
// `T::fields()` returning a tuple of Field<T, …> in declaration order.
template <class T>
concept DescribedRecord = requires {
  { T::type_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <DescribedRecord T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(T::fields())>;

// Calls f(field, value) for every field of `record`, in declaration order;
// `value` is a const or mutable reference following `record`.
template <class T, class F>
requires DescribedRecord<std::remove_const_t<T>>
constexpr void for_each_field(T& record, F&& f) {
  std::apply([&](const auto&... fs) { (f(fs, record.*(fs.member)), ...); }, std::remove_const_t<T>::fields());
}

// Like for_each_field, but stops at the first call that returns true and
// reports whether one did.
template <class T, class F>
requires DescribedRecord<std::remove_const_t<T>>
constexpr bool any_field(T& record, F&& f) {
  return std::apply([&](const auto&... fs) { return (static_cast<bool>(f(fs, record.*(fs.member))) || ...); },
                    std::remove_const_t<T>::fields());
}

template <class E>
struct EnumEntry {
  E value;
  std::string_view json_name;
  std::string_view display;
};

// Specialised next to every enumeration without data:
//   static constexpr std::string_view type_name;
//   static constexpr std::array<EnumEntry<E>, N> entries;   // declaration order
template <class E>
struct EnumTraits;

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  { EnumTraits<E>::type_name } -> std::convertible_to<std::string_view>;
  EnumTraits<E>::entries;
};

template <DescribedEnum E>
inline constexpr std::size_t enum_count = EnumTraits<E>::entries.size();

// Position in declaration order; the enumerations are declared without explicit
// values so the underlying value is that position (checked where declared).
template <DescribedEnum E>
constexpr std::size_t enum_index(E value) noexcept {
  return static_cast<std::size_t>(value);
}

template <DescribedEnum E>
constexpr std::optional<E> enum_from_index(std::size_t index) noexcept {
  if (index >= enum_count<E>) return std::nullopt;
  return EnumTraits<E>::entries[index].value;
}

template <DescribedEnum E>
constexpr std::string_view json_name(E value) noexcept {
  const auto i = enum_index(value);
  return i < enum_count<E> ? EnumTraits<E>::entries[i].json_name : std::string_view{};
}

template <DescribedEnum E>
constexpr std::string_view display_name(E value) noexcept {
  const auto i = enum_index(value);
  return i < enum_count<E> ? EnumTraits<E>::entries[i].display : std::string_view{};
}

// Exact, case-sensitive match on the JSON name.
template <DescribedEnum E>
constexpr std::optional<E> enum_from_json_name(std::string_view name) noexcept {
  for (const auto& e : EnumTraits<E>::entries)
    if (e.json_name == name) return e.value;
  return std::nullopt;
}

namespace detail {
template <class E, std::size_t N>
constexpr bool entries_in_declaration_order(const std::array<EnumEntry<E>, N>& entries) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(entries[i].value) != i) return false;
  return true;
}
}  // namespace detail

}  // namespace ve::core

// Declares EnumTraits<E> (inside namespace ve::core) and checks that table
// position equals the value.
#define VE_CORE_DESCRIBE_ENUM(E, NAME, ...)                                               \
  template <>                                                                             \
  struct EnumTraits<E> {                                                                  \
    static constexpr std::string_view type_name = NAME;                                   \
    static constexpr auto entries = std::to_array<EnumEntry<E>>({__VA_ARGS__});           \
  };                                                                                      \
  static_assert(::ve::core::detail::entries_in_declaration_order(EnumTraits<E>::entries), \
                "enumeration table out of declaration order")
