/*
 * Gets random bytes from the kernel's getrandom, with failure returned by try_fill_random and
 * thrown by the functions built on it.
 */
#include "ve/platform/entropy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ve::platform {

std::expected<void, std::string> try_fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("could not obtain random bytes: ") + std::strerror(errno));
    }
    // getrandom may deliver fewer bytes than asked for, so the next round continues after those
    // already written.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void fill_random(std::span<std::uint8_t> out) {
  if (auto r = try_fill_random(out); !r) throw std::runtime_error(r.error());
}

std::uint64_t random_u64() {
  std::uint8_t b[8];
  fill_random(b);
  std::uint64_t v = 0;
  for (auto x : b) v = v << 8 | x;
  return v;
}

}  // namespace ve::platform
