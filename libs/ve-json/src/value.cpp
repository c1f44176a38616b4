/*
 * Manages the lifetime of a JSON value and the operations that walk a whole tree. kind_ says which
 * of s_, a_, o_ or u_ is live, and destroy() and steal() are the pair that changes it: the first
 * ends the live member and leaves null, the second takes over another value's content. Assignment
 * therefore runs destroy() before steal(). Copying, comparing, key sorting and the teardown of
 * nested containers keep their pending nodes in a vector instead of recursing, so deep input does
 * not use up the call stack.
 */
#include "ve/json/value.hpp"

#include <algorithm>
#include <new>

namespace ve::json {

namespace {

bool is_nonempty_container(const Value& v) noexcept {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

}  // namespace

// Requires that this value holds no live string, array or object, because placement new would
// overwrite it without running its destructor. The moved-from member is destroyed here too, so
// other ends as a plain null.
void Value::steal(Value& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::string:
      new (&s_) std::string(std::move(other.s_));
      other.s_.~basic_string();
      break;
    case Kind::array:
      new (&a_) Array(std::move(other.a_));
      other.a_.~Array();
      break;
    case Kind::object:
      new (&o_) Object(std::move(other.o_));
      other.o_.~Object();
      break;
    default: u_ = other.u_; break;
  }
  other.kind_ = Kind::null;
  other.u_ = 0;
}

// Looks one level down only: [1, [], "x"] gives false and can be destroyed directly, while [[1]]
// gives true and needs destroy_deep().
bool Value::has_nested_containers() const noexcept {
  if (kind_ == Kind::array) {
    for (const auto& c : a_)
      if (is_nonempty_container(c)) return true;
  } else if (kind_ == Kind::object) {
    for (const auto& m : o_)
      if (is_nonempty_container(m.value)) return true;
  }
  return false;
}

// Children that hold children of their own are moved onto a list and taken
// apart one by one, so that no destructor ever runs on a deep tree.
void Value::destroy_deep() noexcept {
  std::vector<Value> pending;
  auto take_children = [&pending](Value& v) {
    if (v.kind_ == Kind::array) {
      for (auto& c : v.a_)
        if (is_nonempty_container(c)) pending.push_back(std::move(c));
      v.a_.clear();
    } else if (v.kind_ == Kind::object) {
      for (auto& m : v.o_)
        if (is_nonempty_container(m.value)) pending.push_back(std::move(m.value));
      v.o_.clear();
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    // Moved into a local first, since take_children() may push to pending and reallocate it. For
    // [[[1]]] the list holds [[1]], then [1], then nothing, and each v is already empty when its
    // destructor runs.
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::string: s_.~basic_string(); break;
    case Kind::array:
      // destroy_deep() only empties the container; the member itself is still alive and needs its
      // destructor call below.
      if (has_nested_containers()) destroy_deep();
      a_.~Array();
      break;
    case Kind::object:
      if (has_nested_containers()) destroy_deep();
      o_.~Object();
      break;
    default: break;
  }
  kind_ = Kind::null;
  u_ = 0;
}

Value::~Value() { destroy(); }

namespace {

// A copy of v whose containers are empty but have room for v's children.
Value shallow_copy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::string: return Value::make_string(v.as_string());
    case Value::Kind::array: {
      Value::Array a;
      a.reserve(v.as_array().size());
      return Value(std::move(a));
    }
    case Value::Kind::object: {
      Value::Object o;
      o.reserve(v.as_object().size());
      return Value(std::move(o));
    }
    case Value::Kind::boolean: return Value::make_bool(v.as_bool());
    case Value::Kind::u64: return Value::make_u64(v.as_u64());
    case Value::Kind::i64: return Value::make_i64(v.as_i64());
    case Value::Kind::f64: return Value::make_f64(v.as_f64());
    case Value::Kind::null: break;
  }
  return Value();
}

}  // namespace

void Value::copy_from(const Value& other) {
  // Built in a local, so an allocation that throws midway leaves this value untouched.
  Value root = shallow_copy(other);
  // Containers were reserved to their final size, so the addresses of the
  // children pushed here stay valid while their own children are filled in.
  std::vector<std::pair<const Value*, Value*>> jobs;
  if (is_nonempty_container(other)) jobs.emplace_back(&other, &root);
  while (!jobs.empty()) {
    auto [src, dst] = jobs.back();
    jobs.pop_back();
    if (src->is_array()) {
      for (const auto& c : src->as_array()) {
        dst->as_array().push_back(shallow_copy(c));
        // The child already sits in its final place, so the last-in, first-out order of jobs does
        // not affect element order.
        if (is_nonempty_container(c)) jobs.emplace_back(&c, &dst->as_array().back());
      }
    } else {
      for (const auto& m : src->as_object()) {
        dst->as_object().push_back(Member{m.key, shallow_copy(m.value)});
        if (is_nonempty_container(m.value)) jobs.emplace_back(&m.value, &dst->as_object().back().value);
      }
    }
  }
  steal(root);
}

Value::Value(const Value& other) : kind_(Kind::null), u_(0) { copy_from(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying before destroy() keeps the old value if the copy throws, and lets other be a child
    // of this value.
    Value tmp(other);
    destroy();
    steal(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // A scalar or string cannot contain other, so it can be released straight away.
  if (kind_ != Kind::array && kind_ != Kind::object) {
    destroy();
    steal(other);
    return *this;
  }
  // other may live inside this value; take it out before letting go.
  Value tmp(std::move(other));
  destroy();
  steal(tmp);
  return *this;
}

// Linear search that returns the first match. With duplicates {"a":1,"a":2} it finds 1, but after
// sort_keys() it finds 2.
const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::object) return nullptr;
  for (const auto& m : o_)
    if (m.key == key) return &m.value;
  return nullptr;
}

void Value::sort_keys() {
  std::vector<Value*> pending{this};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      auto& o = v->o_;
      // Stability matters: equal keys must stay in their original order for the last one to win.
      std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      // Keep the last of each run of equal keys.
      std::size_t out = 0;
      // For keys a, a, b: i=0 is skipped, i=1 moves to slot 0, i=2 to slot 1, and the erase drops
      // the third slot.
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i + 1 < o.size() && o[i + 1].key == o[i].key) continue;
        if (out != i) o[out] = std::move(o[i]);
        ++out;
      }
      o.erase(o.begin() + static_cast<std::ptrdiff_t>(out), o.end());
      // Pointers are taken only after the erase, once the members have stopped moving.
      for (auto& m : o) pending.push_back(&m.value);
    } else if (v->is_array()) {
      for (auto& c : v->a_) pending.push_back(&c);
    }
  }
}

// Kinds must match, so u64 1 differs from i64 1, and a NaN is unequal even to itself. Object
// members are compared by position, so the same members in another order compare unequal unless
// both sides went through sort_keys().
bool operator==(const Value& a, const Value& b) noexcept {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Value::Kind::null: break;
      case Value::Kind::boolean:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Value::Kind::u64:
        if (x->as_u64() != y->as_u64()) return false;
        break;
      case Value::Kind::i64:
        if (x->as_i64() != y->as_i64()) return false;
        break;
      case Value::Kind::f64:
        if (x->as_f64() != y->as_f64()) return false;
        break;
      case Value::Kind::string:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Value::Kind::array: {
        const auto& xa = x->as_array();
        const auto& ya = y->as_array();
        if (xa.size() != ya.size()) return false;
        for (std::size_t i = 0; i < xa.size(); ++i) pending.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case Value::Kind::object: {
        const auto& xo = x->as_object();
        const auto& yo = y->as_object();
        if (xo.size() != yo.size()) return false;
        for (std::size_t i = 0; i < xo.size(); ++i) {
          if (xo[i].key != yo[i].key) return false;
          pending.emplace_back(&xo[i].value, &yo[i].value);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace ve::json
