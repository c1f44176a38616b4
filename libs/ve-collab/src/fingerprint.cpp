/*
 * Writes a project as a deterministic byte form and hashes that form to a 64-bit fingerprint.
 * FormWriter picks the encoding of each value from its type at compile time and recurses through
 * records and containers down to plain values. The hash input is the form's length in eight bytes
 * followed by the form. Both fingerprint functions build that same input, so a project and its
 * already encoded form give the same number.
 */
#include "ve/collab/fingerprint.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

#include "ve/base/utf8.hpp"
#include "ve/collab/compact.hpp"
#include "ve/core/fields.hpp"
#include "ve/core/undo.hpp"

namespace ve::collab {
namespace {

// These traits are false by default and true for the one container each specialization matches;
// put() branches on them.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// After a path that is not UTF-8, ok() turns false and later puts write nothing. The bytes are
// then incomplete, so check ok() before take().
class FormWriter {
 public:
  explicit FormWriter(std::size_t reserve_prefix) {
    for (std::size_t i = 0; i < reserve_prefix; ++i) out_.byte(0);
  }
  bool ok() const { return ok_; }
  std::vector<std::uint8_t> take() { return out_.take(); }

  template <class T>
  void put(const T& v) {
    if (!ok_) return;
    if constexpr (std::is_same_v<T, bool>) {
      out_.byte(v ? 1 : 0);
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
      // The exact bit pattern, lowest byte first on any host: 1.0f gives 00 00 80 3F. So 0.0 and
      // -0.0 give different forms.
      auto bits = std::bit_cast<U>(v);
      for (std::size_t i = 0; i < sizeof(U); ++i) out_.byte(static_cast<std::uint8_t>(bits >> (8 * i)));
    } else if constexpr (std::is_same_v<T, __int128>) {
      // Zigzag at 128 bits, with -1 becoming 1 and 1 becoming 2. This branch stands before the
      // general integer ones because those go through 64-bit calls.
      auto z = (static_cast<unsigned __int128>(v) << 1) ^ static_cast<unsigned __int128>(v >> 127);
      while (z >= 0x80) {
        out_.byte(static_cast<std::uint8_t>(z | 0x80));
        z >>= 7;
      }
      out_.byte(static_cast<std::uint8_t>(z));
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      out_.varint(v);
    } else if constexpr (std::is_integral_v<T>) {
      out_.zigzag(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      out_.text(v);
    } else if constexpr (std::is_same_v<T, core::Id>) {
      out_.text(v.value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      if (!base::utf8::is_valid(v.native())) {
        ok_ = false;
        return;
      }
      out_.text(v.native());
    } else if constexpr (core::DescribedEnum<T>) {
      out_.varint(core::enum_index(v));
    } else if constexpr (std::is_same_v<T, core::EffectType>) {
      // The alternative's position is written, so reordering the variant changes the form.
      out_.varint(v.index());
      if (auto* custom = std::get_if<core::effect::Custom>(&v)) out_.text(custom->name);
    } else if constexpr (std::is_same_v<T, core::EffectParamValue>) {
      // Untagged: only the carried value.
      std::visit([&](const auto& x) { put(x); }, v);
    } else if constexpr (is_optional<T>::value) {
      // A presence byte, then the value if there is one.
      out_.byte(v ? 1 : 0);
      if (v) put(*v);
    } else if constexpr (is_vector<T>::value) {
      out_.varint(v.size());
      for (const auto& x : v) put(x);
    } else if constexpr (is_map<T>::value) {
      // std::map iterates in key order, so the order of insertion does not affect the form.
      out_.varint(v.size());
      for (const auto& [k, x] : v) {
        put(k);
        put(x);
      }
    } else if constexpr (is_pair<T>::value) {
      put(v.first);
      put(v.second);
    } else if constexpr (core::DescribedRecord<T>) {
      // Fields follow each other in their described order without names or a count, so adding or
      // moving one changes every fingerprint of that record.
      core::for_each_field(v, [&](const auto&, const auto& x) { put(x); });
    } else {
      static_assert(sizeof(T) == 0, "no compact form for this type");
    }
  }

 private:
  compact::Writer out_;
  bool ok_ = true;
};

CollabError not_utf8() { return CollabError::serialization("path contains invalid UTF-8 characters"); }

}  // namespace

std::expected<std::vector<std::uint8_t>, CollabError> encode_project(const core::Project& project) {
  FormWriter w(0);
  w.put(project);
  if (!w.ok()) return std::unexpected(not_utf8());
  return w.take();
}

std::uint64_t project_fingerprint(std::span<const std::uint8_t> form) {
  std::vector<std::uint8_t> fed(8 + form.size());
  const std::uint64_t n = form.size();
  // Lowest byte first: a length of 258 starts 02 01, then six zeros.
  for (int i = 0; i < 8; ++i) fed[i] = static_cast<std::uint8_t>(n >> (8 * i));
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!form.empty()) std::memcpy(fed.data() + 8, form.data(), form.size());
  return core::siphash_1_3(0, 0, std::string_view(reinterpret_cast<const char*>(fed.data()), fed.size()));
}

std::expected<std::uint64_t, CollabError> fingerprint_project(const core::Project& project) {
  // The length prefix goes into eight bytes kept free at the front.
  FormWriter w(8);
  w.put(project);
  if (!w.ok()) return std::unexpected(not_utf8());
  auto fed = w.take();
  // The prefix does not count itself; otherwise the result would differ from project_fingerprint()
  // on the same form.
  const std::uint64_t n = fed.size() - 8;
  for (int i = 0; i < 8; ++i) fed[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return core::siphash_1_3(0, 0, std::string_view(reinterpret_cast<const char*>(fed.data()), fed.size()));
}

}  // namespace ve::collab
