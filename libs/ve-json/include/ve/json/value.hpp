#pragma once
// A whole JSON value held in memory: the buffered value that a reader keeps
// when it meets a value before it knows what the value is for (an untagged
// value, "params" before "name").
//
// Numbers keep the three classes the text had: an integer without sign,
// fraction or exponent that fits 64 bits is u64, a negative integer that fits
// is i64, every other number is f64. Object members stay in document order and
// a repeated key is kept as a further member. sort_keys() turns a value into
// the other in-memory form (keys in ascending byte order, the last of repeated
// keys kept).
//
// Copy, comparison, destruction and writing walk the tree with an explicit
// stack, so no depth of nesting can exhaust the call stack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ve::json {

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() noexcept : kind_(Kind::null), u_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  explicit Value(Array a) noexcept : kind_(Kind::array), a_(std::move(a)) {}
  explicit Value(Object o) noexcept : kind_(Kind::object), o_(std::move(o)) {}

  static Value make_bool(bool v) noexcept {
    Value r;
    r.kind_ = Kind::boolean;
    r.b_ = v;
    return r;
  }
  static Value make_u64(std::uint64_t v) noexcept {
    Value r;
    r.kind_ = Kind::u64;
    r.u_ = v;
    return r;
  }
  static Value make_i64(std::int64_t v) noexcept {
    Value r;
    r.kind_ = Kind::i64;
    r.i_ = v;
    return r;
  }
  static Value make_f64(double v) noexcept {
    Value r;
    r.kind_ = Kind::f64;
    r.d_ = v;
    return r;
  }
  static Value make_string(std::string s) noexcept {
    Value r;
    r.kind_ = Kind::string;
    new (&r.s_) std::string(std::move(s));
    return r;
  }
  static Value make_string(std::string_view s) { return make_string(std::string(s)); }
  static Value make_string(const char* s) { return make_string(std::string(s)); }
  static Value make_array(Array a = {}) noexcept { return Value(std::move(a)); }
  static Value make_object(Object o = {}) noexcept { return Value(std::move(o)); }

  Value(const Value& other);
  Value(Value&& other) noexcept { steal(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  bool is_u64() const noexcept { return kind_ == Kind::u64; }
  bool is_i64() const noexcept { return kind_ == Kind::i64; }
  bool is_f64() const noexcept { return kind_ == Kind::f64; }
  bool is_number() const noexcept { return kind_ == Kind::u64 || kind_ == Kind::i64 || kind_ == Kind::f64; }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_array() const noexcept { return kind_ == Kind::array; }
  bool is_object() const noexcept { return kind_ == Kind::object; }

  // Unchecked accessors: the kind must match.
  bool as_bool() const noexcept { return b_; }
  std::uint64_t as_u64() const noexcept { return u_; }
  std::int64_t as_i64() const noexcept { return i_; }
  double as_f64() const noexcept { return d_; }
  // Any number as the nearest f64.
  double to_f64() const noexcept {
    return kind_ == Kind::u64 ? static_cast<double>(u_) : kind_ == Kind::i64 ? static_cast<double>(i_) : d_;
  }
  const std::string& as_string() const noexcept { return s_; }
  std::string& as_string() noexcept { return s_; }
  const Array& as_array() const noexcept { return a_; }
  Array& as_array() noexcept { return a_; }
  const Object& as_object() const noexcept { return o_; }
  Object& as_object() noexcept { return o_; }

  // The first member with this key, or null.
  const Value* find(std::string_view key) const noexcept;

  // Keys in ascending byte order; of repeated keys the last one stays.
  void sort_keys();

  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void steal(Value& other) noexcept;
  void destroy() noexcept;
  bool has_nested_containers() const noexcept;
  void destroy_deep() noexcept;
  void copy_from(const Value& other);

  Kind kind_;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace ve::json
