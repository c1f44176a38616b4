/*
 * Helpers that bring test documents up to date through update exports and unwrap looked-up entries
 * to the type a test expects.
 */
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ve/crdt/document.hpp"

namespace ve::crdt::test {

inline void sync(Document& to, Document& from) {
  auto r = to.import(from.export_updates(to.version_vector()));
  // A failed ASSERT returns from this function only; the caller carries on.
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

inline void sync_both(Document& a, Document& b) {
  sync(a, b);
  sync(b, a);
}

template <class T>
T get_value(const std::optional<Entry>& e) {
  EXPECT_TRUE(e.has_value());
  // EXPECT does not stop the function, so an empty entry must return before the dereference.
  if (!e) return T{};
  const Value* v = std::get_if<Value>(&*e);
  EXPECT_NE(v, nullptr);
  if (!v || !std::holds_alternative<T>(*v)) {
    ADD_FAILURE() << "entry holds another kind";
    return T{};
  }
  return std::get<T>(*v);
}

template <class H>
H get_container(const std::optional<Entry>& e) {
  if (!e || !std::holds_alternative<Container>(*e) || !std::holds_alternative<H>(std::get<Container>(*e))) {
    // Throwing leaves no fallback to build, so H needs no default constructor.
    throw std::runtime_error("entry is not the expected container");
  }
  return std::get<H>(std::get<Container>(*e));
}

}  // namespace ve::crdt::test
