// Random and mutated join codes: decoding never crashes and never takes a large
// allocation, whatever lengths the code declares.
#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "ve/collab/ticket.hpp"

namespace {
// Both atomics are constant-initialized, so allocations made before main already read a valid
// false.
std::atomic<bool> g_watch{false};
std::atomic<std::size_t> g_largest{0};

// Runs inside operator new, so it must not allocate. A failed exchange reloads cur, and the loop
// ends once n is stored or a size at least as large is already there.
void note(std::size_t n) {
  if (!g_watch.load(std::memory_order_relaxed)) return;
  std::size_t cur = g_largest.load(std::memory_order_relaxed);
  while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  note(n);
  // malloc(0) may return null, which would look like exhaustion here, so a zero-size request asks
  // for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ve::collab {
namespace {

TEST(SessionTicketFuzz, RandomAndMutatedCodesDecodeOrFailCleanly) {
  SCOPED_TRACE(ve::testing::fuzz::describe(20261215));
  std::mt19937_64 rng(ve::testing::fuzz::seed(20261215));
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZabcdefghjkmnpqrstvwxyzOoIiLlUu-= \n\t\xc3\xa9";
  std::vector<std::string> seeds;
  // i sets the shape: i = 3 gives a relay (odd), three addresses and a 15-byte project id.
  for (int i = 0; i < 8; ++i) {
    SessionTicket t;
    for (auto& b : t.endpoint_id) b = static_cast<std::uint8_t>(rng());
    if (i % 2) t.relay_url = "https://relay.example.org/";
    for (int a = 0; a < i; ++a) t.direct_addrs.push_back(p2p::SocketAddr::v4_of({10, 0, 0, 1}, 1000 + a));
    t.project_id = std::string(static_cast<std::size_t>(i) * 5, 'p');
    t.created_at = static_cast<std::int64_t>(rng());
    seeds.push_back(*t.to_code());
  }
  std::size_t decoded = 0;
  g_watch = true;
  for (ve::testing::fuzz::Rounds round_rounds(30000); round_rounds.next();) {
    [[maybe_unused]] const int round = static_cast<int>(round_rounds.done() - 1);
    std::string code;
    if (round % 3 == 0) {
      std::size_t len = rng() % 400;
      for (std::size_t i = 0; i < len; ++i) code += alphabet[rng() % alphabet.size()];
    } else {
      code = seeds[rng() % seeds.size()];
      int edits = 1 + static_cast<int>(rng() % 6);
      // Erasing can empty the code, and rng() % 0 would be undefined.
      for (int e = 0; e < edits && !code.empty(); ++e) {
        std::size_t at = rng() % code.size();
        switch (rng() % 4) {
          case 0: code[at] = alphabet[rng() % alphabet.size()]; break;
          case 1: code.erase(at, 1 + rng() % 8); break;
          case 2: code.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          // Z is 31 in Crockford base32, so a run of it decodes to one-bits, which can lengthen
          // varints and declared sizes.
          default: code.insert(at, std::string(1 + rng() % 12, "7Z"[rng() % 2])); break;
        }
      }
    }
    auto t = SessionTicket::from_code(code);
    if (t) {
      ++decoded;
      (void)t->endpoint_addr();
      EXPECT_TRUE(t->to_code());
    } else {
      // An edit that loses the leading "U" can leave text that reads as the unversioned form.
      if (t.error().kind() == CollabError::Kind::OutdatedSessionCode) continue;
      EXPECT_EQ(t.error().kind(), CollabError::Kind::InvalidSessionCode);
      EXPECT_EQ(t.error().to_string().rfind("Invalid session code: ", 0), 0u);
    }
  }
  g_watch = false;
  // Guards against a run that exercised nothing but refusals.
  EXPECT_GT(decoded, 0u);
  // The limit is 1 MiB for a single request, not a total, and the loop's own strings count too.
  EXPECT_LE(g_largest.load(), std::size_t{1} << 20) << "largest allocation " << g_largest.load();
}

}  // namespace
}  // namespace ve::collab
