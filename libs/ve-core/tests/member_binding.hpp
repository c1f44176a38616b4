// Binds every data member of a record by structured binding, in declaration order,
// so a record whose member count differs from N does not compile.
#pragma once
#include <cstddef>
#include <vector>

namespace ve::core::testing {

// The addresses point into r itself, so they hold only while r lives; a temporary passed here
// leaves dangling pointers once the full expression ends. T is deduced, but N has to be given, as
// in member_addresses<3>(record). The element type is const void* so that members of different
// types fit in one vector.
template <std::size_t N, class T>
std::vector<const void*> member_addresses(const T& r) {
  // if constexpr drops the branches not taken. A plain if would compile every binding for the same
  // T, and at most one count can match.
  if constexpr (N == 1) {
    // The & matters: without it r would be copied into a local, and the returned addresses would
    // point at that dead copy.
    const auto& [m0] = r;
    return {&m0};
  } else if constexpr (N == 2) {
    const auto& [m0, m1] = r;
    // Braces choose the initializer_list constructor, so two pointers become two elements and are
    // not taken as an iterator pair.
    return {&m0, &m1};
  } else if constexpr (N == 3) {
    const auto& [m0, m1, m2] = r;
    return {&m0, &m1, &m2};
  } else if constexpr (N == 4) {
    const auto& [m0, m1, m2, m3] = r;
    return {&m0, &m1, &m2, &m3};
  } else if constexpr (N == 5) {
    const auto& [m0, m1, m2, m3, m4] = r;
    return {&m0, &m1, &m2, &m3, &m4};
  } else if constexpr (N == 6) {
    const auto& [m0, m1, m2, m3, m4, m5] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5};
  } else if constexpr (N == 7) {
    const auto& [m0, m1, m2, m3, m4, m5, m6] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6};
  } else if constexpr (N == 8) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7};
  } else if constexpr (N == 9) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8};
  } else if constexpr (N == 10) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9};
  } else if constexpr (N == 11) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10};
  } else if constexpr (N == 12) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11};
  } else if constexpr (N == 13) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12};
  } else if constexpr (N == 14) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13};
  } else if constexpr (N == 15) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14};
  } else if constexpr (N == 16) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15};
  } else if constexpr (N == 17) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16};
  } else if constexpr (N == 18) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17};
  } else if constexpr (N == 19) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18] = r;
    return {&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18};
  } else if constexpr (N == 20) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19] = r;
    return {&m0,  &m1,  &m2,  &m3,  &m4,  &m5,  &m6,  &m7,  &m8,  &m9,
            &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19};
  } else {
    // Reached for N above 20, where the assertion stops the build, and for N of 0, where it passes
    // and an empty list comes back without r being looked at. The condition names N so that it is
    // tested only when this branch is instantiated. A record with 21 members needs a new branch
    // before this one.
    static_assert(N == 0, "extend member_addresses");
    return {};
  }
}

}  // namespace ve::core::testing
