#pragma once
#include <sodium.h>

#include <cstdint>
#include <vector>

#include "ve/p2p/endpoint.hpp"

namespace ve::p2p::testing {

inline SecretKey random_key() {
  SecretKey k;
  randombytes_buf(k.data(), k.size());
  return k;
}

inline Endpoint bind_loopback(Limits limits = {}) {
  EndpointOptions o;
  o.secret_key = random_key();
  o.bind_addr = SocketAddr::v4_of({127, 0, 0, 1}, 0);
  o.limits = limits;
  auto e = Endpoint::bind(o);
  if (!e) throw std::runtime_error(e.error().message);
  return *e;
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

}  // namespace ve::p2p::testing
