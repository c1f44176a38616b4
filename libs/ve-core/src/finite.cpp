#include "ve/core/finite.hpp"

#include <cmath>
#include <concepts>
#include <type_traits>

namespace ve::core {

namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

// Walks a value through the field tables and stops at the first float that
// is not finite. With `Tracked`, `path` is left pointing at it; without, no
// text is built, which is what every clean project (the common case, checked
// before each save) gets.
template <bool Tracked>
class Walker {
 public:
  std::string path;
  double value = 0.0;

  template <class T>
  bool walk(const T& v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isfinite(v)) return false;
      value = static_cast<double>(v);
      return true;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T> || std::is_same_v<T, __int128> ||
                         std::is_same_v<T, std::string> || std::is_same_v<T, Id> ||
                         std::is_same_v<T, std::filesystem::path> || std::is_empty_v<T>) {
      return false;
    } else if constexpr (is_optional<T>::value) {
      return v.has_value() && walk(*v);
    } else if constexpr (is_vector<T>::value) {
      using Item = typename T::value_type;
      if constexpr (std::is_floating_point_v<Item>) {
        // Peaks and the like: one pass with no path work per element.
        std::size_t i = 0;
        while (i < v.size() && std::isfinite(v[i])) ++i;
        if (i == v.size()) return false;
        if constexpr (Tracked) path += "[" + std::to_string(i) + "]";
        value = static_cast<double>(v[i]);
        return true;
      } else {
        for (std::size_t i = 0; i < v.size(); ++i)
          if (nested([i](std::string& p) { p += "[" + std::to_string(i) + "]"; }, v[i])) return true;
        return false;
      }
    } else if constexpr (is_string_map<T>::value) {
      for (const auto& [key, item] : v)
        if (nested([&key](std::string& p) { p += "[" + quoted(key) + "]"; }, item)) return true;
      return false;
    } else if constexpr (is_pair<T>::value) {
      return nested([](std::string& p) { p += "[0]"; }, v.first) ||
             nested([](std::string& p) { p += "[1]"; }, v.second);
    } else if constexpr (is_variant<T>::value) {
      return std::visit([this](const auto& alt) { return walk(alt); }, v);
    } else if constexpr (DescribedRecord<T>) {
      return any_field(v, [this](const auto& f, const auto& member) {
        return nested(
            [&f](std::string& p) {
              if (!p.empty()) p += '.';
              p += f.name;
            },
            member);
      });
    } else if constexpr (std::is_same_v<T, effect::Custom>) {
      return false;
    } else {
      static_assert(!sizeof(T), "value kind without a walk rule");
    }
  }

 private:
  // `step` makes the path text of the step, only when it is tracked.
  template <class Step, class T>
  bool nested(const Step& step, const T& v) {
    if constexpr (!Tracked) {
      return walk(v);
    } else {
      const std::size_t mark = path.size();
      step(path);
      if (walk(v)) return true;
      path.resize(mark);
      return false;
    }
  }

  static std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
    return out;
  }
};

// A clean record is walked once without paths; only a bad value pays for a
// second walk that names it.
template <class T>
std::optional<NonFiniteValue> first_non_finite(const T& record) {
  if (!Walker<false>().walk(record)) return std::nullopt;
  Walker<true> w;
  w.walk(record);
  return NonFiniteValue{std::move(w.path), w.value};
}

}  // namespace

std::optional<NonFiniteValue> find_non_finite(const Project& project) { return first_non_finite(project); }

std::optional<NonFiniteValue> find_non_finite(const Sequence& sequence) { return first_non_finite(sequence); }

}  // namespace ve::core
