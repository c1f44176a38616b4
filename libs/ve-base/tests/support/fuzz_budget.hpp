#pragma once
// How long a fuzz suite runs and from which seed. Unset, every suite keeps its
// fixed seeds and round counts, so CI runs the same inputs each time:
//   QUILLARO_FUZZ_SEED=<n>     every suite mixes n into its fixed seeds
//   QUILLARO_FUZZ_SECONDS=<s>  every loop runs for s seconds instead of its
//                              round count (at least one round)
// A failing run names its seed in the failure's trace.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace ve::testing::fuzz {

inline std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') {
    ADD_FAILURE() << name << " is not a whole number: " << text;
    return std::nullopt;
  }
  return value;
}

// `fixed`, or with QUILLARO_FUZZ_SEED set, that seed mixed with `fixed`
// (splitmix64) so that the suites of one run still differ.
inline std::uint64_t seed(std::uint64_t fixed) {
  const auto chosen = env_number("QUILLARO_FUZZ_SEED");
  if (!chosen) return fixed;
  std::uint64_t z = *chosen + 0x9E3779B97F4A7C15ull * (fixed + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// What a failure's trace shows to replay the run.
inline std::string describe(std::uint64_t fixed) {
  const auto chosen = env_number("QUILLARO_FUZZ_SEED");
  return "fuzz seed " + std::to_string(seed(fixed)) +
         (chosen ? " (QUILLARO_FUZZ_SEED=" + std::to_string(*chosen) + ")" : std::string(" (fixed)"));
}

// The rounds of one loop: `rounds` of them, or with QUILLARO_FUZZ_SECONDS set,
// as many as fit in that time.
class Rounds {
 public:
  explicit Rounds(std::int64_t rounds) : rounds_(rounds) {
    if (const auto seconds = env_number("QUILLARO_FUZZ_SECONDS"))
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
  }
  // Whether another round runs; counts it.
  bool next() {
    const bool more = deadline_ ? done_ == 0 || std::chrono::steady_clock::now() < *deadline_ : done_ < rounds_;
    if (more) ++done_;
    return more;
  }
  std::int64_t done() const { return done_; }

 private:
  std::int64_t rounds_;
  std::int64_t done_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace ve::testing::fuzz
