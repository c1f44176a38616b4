#pragma once
// The hash that tells two undo snapshots apart.

#include <cstdint>
#include <string_view>

namespace ve::core {

// SipHash-1-3 (one compression round, three finalisation rounds) of `message`
// under the 128-bit key (k0, k1), both halves read as little-endian words.
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view message) noexcept;

struct UndoSystem {
    // SipHash-1-3 under the zero key of the text's bytes followed by one 0xFF
    // byte. Stable across runs and machines; compared in memory only.
    static std::uint64_t hash_string(std::string_view text) noexcept;
};

}  // namespace ve::core
