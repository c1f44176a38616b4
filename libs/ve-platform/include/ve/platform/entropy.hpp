#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ve::platform {

// Fills `out` from the kernel's random source, retrying on EINTR and short reads.
// Error text: "could not obtain random bytes: <system error>".
std::expected<void, std::string> try_fill_random(std::span<std::uint8_t> out);

// As above; a failure is fatal to the caller (std::runtime_error with that text).
void fill_random(std::span<std::uint8_t> out);

std::uint64_t random_u64();

}  // namespace ve::platform
