#include "ve/collab/ticket.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ve/base/encoding.hpp"

namespace ve::collab {
namespace {

p2p::EndpointId id_of(std::uint8_t fill) {
  p2p::EndpointId id;
  id.fill(fill);
  return id;
}

// RFC 8032 test 1's public key: a real curve point.
p2p::EndpointId real_id() {
  auto b = *base::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  p2p::EndpointId id;
  std::copy(b.begin(), b.end(), id.begin());
  return id;
}

std::string code_of(const std::vector<std::uint8_t>& bytes) { return ticket::crockford_encode(bytes); }

std::string invalid_text(std::string_view code) {
  auto t = SessionTicket::from_code(code);
  if (t) return "(decoded)";
  EXPECT_EQ(t.error().kind(), CollabError::Kind::InvalidSessionCode);
  return t.error().to_string();
}

TEST(SessionTicketCode, ShortestTicketIsThirtySixBytesInFifteenGroups) {
  SessionTicket t;
  t.endpoint_id = real_id();
  auto bytes = t.to_bytes();
  std::vector<std::uint8_t> want(t.endpoint_id.begin(), t.endpoint_id.end());
  want.insert(want.end(), {0, 0, 0, 0});
  EXPECT_EQ(bytes, want);
  auto code = *t.to_code();
  EXPECT_EQ(code.size(), 58u + 14u);
  EXPECT_EQ(std::count(code.begin(), code.end(), '-'), 14);
  EXPECT_EQ(code.substr(code.rfind('-') + 1).size(), 2u);  // 58 = 14 × 4 + 2
}

TEST(SessionTicketCode, UuidTicketWithFiveByteTimeIsSeventySixBytes) {
  SessionTicket t;
  t.endpoint_id = real_id();
  t.project_id = "6f1c9a4e-2b7d-4c1e-9a3f-0d5e8b7c6a21";
  t.created_at = 1'700'000'000;  // zig-zag 3.4e9: a five-byte varint
  auto bytes = t.to_bytes();
  ASSERT_EQ(bytes.size(), 76u);
  EXPECT_EQ(bytes[32], 0);
  EXPECT_EQ(bytes[33], 0);
  EXPECT_EQ(bytes[34], 36);
  EXPECT_EQ(std::string(bytes.begin() + 35, bytes.begin() + 71), t.project_id);
  // 3'400'000'000 in LEB128
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 71, bytes.end()),
            (std::vector<std::uint8_t>{0x80, 0xc4, 0x9f, 0xd5, 0x0c}));
  auto code = *t.to_code();
  EXPECT_EQ(code.size(), 152u);
  EXPECT_EQ(std::count(code.begin(), code.end(), '-'), 30);
  EXPECT_EQ(code.substr(code.rfind('-') + 1).size(), 2u);
}

TEST(SessionTicketCode, RoundTripsEveryShape) {
  auto v4 = p2p::SocketAddr::v4_of({192, 168, 1, 20}, 50123);
  auto v6 = *p2p::SocketAddr::parse("[2001:db8::1:2]:65535");
  auto low_port = p2p::SocketAddr::v4_of({10, 0, 0, 1}, 1);
  struct Case {
    const char* name;
    SessionTicket t;
  } cases[] = {
      {"minimal", {real_id(), std::nullopt, {}, "", 0}},
      {"relay", {real_id(), "https://relay.example.org./", {v4}, "p", 5}},
      {"ipv4 and ipv6", {id_of(0xab), std::nullopt, {v4, v6, low_port}, "x", 1}},
      {"uuid project", {real_id(), std::nullopt, {v6}, "6f1c9a4e-2b7d-4c1e-9a3f-0d5e8b7c6a21", 1'765'800'000}},
      {"negative time", {real_id(), std::nullopt, {}, "", -1}},
      {"most negative time", {real_id(), std::nullopt, {}, "", INT64_MIN}},
      {"largest time", {real_id(), std::nullopt, {}, "", INT64_MAX}},
      {"unicode project", {real_id(), "http://[::1]:3340", {}, "Projekt Größe ✓", 34'359'738'367}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = c.t.to_code();
    ASSERT_TRUE(code);
    auto back = SessionTicket::from_code(*code);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.t);
  }
}

TEST(SessionTicketCode, TypedVariationsDecodeToTheSameTicket) {
  SessionTicket t{real_id(), std::nullopt, {p2p::SocketAddr::v4_of({127, 0, 0, 1}, 4433)}, "session-0123", 42};
  const std::string code = *t.to_code();
  std::string plain;
  for (char c : code)
    if (c != '-') plain += c;
  std::string lower;
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string moved;
  for (std::size_t i = 0; i < plain.size(); ++i) moved += (i && i % 7 == 0 ? "- " : "") + std::string(1, plain[i]);
  std::string lines = plain.substr(0, 20) + "\r\n" + plain.substr(20, 20) + "\n\t" + plain.substr(40);
  std::string unicode_spaces = plain.substr(0, 10) + "\u3000" + plain.substr(10, 10) + "\u00a0\u2003" + plain.substr(20);
  std::string aliases = plain;
  for (char& c : aliases) c = c == '0' ? 'o' : c == '1' ? (&c - aliases.data()) % 2 ? 'i' : 'L' : c;
  std::string appended = code + "-7ZZZ";
  // Full case mapping: U+017F (long s) upper-cases to "S".
  std::string long_s = plain;
  if (auto p = long_s.find('S'); p != std::string::npos) long_s.replace(p, 1, "\u017f");
  for (const auto& text : {plain, lower, moved, lines, unicode_spaces, aliases, appended, long_s}) {
    auto back = SessionTicket::from_code(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, t) << text;
  }
}

TEST(SessionTicketCode, EveryFailureHasItsText) {
  const std::string prefix = "Invalid session code: ";
  const std::string end = prefix + "Hit the end of buffer, expected more data";
  const std::string varint = prefix + "Found a varint that didn't terminate";
  auto with = [](std::initializer_list<std::uint8_t> tail) {
    auto id = real_id();
    std::vector<std::uint8_t> b(id.begin(), id.end());
    b.insert(b.end(), tail);
    return code_of(b);
  };
  const std::string good = *SessionTicket{real_id(), std::nullopt, {}, "p", 1}.to_code();
  struct Case {
    const char* name;
    std::string code;
    std::string text;
  } cases[] = {
      {"U", good + "U", prefix + "Invalid base32 encoding"},
      {"padding", good + "=", prefix + "Invalid base32 encoding"},
      {"accented letter", "\u00e9" + good, prefix + "Invalid base32 encoding"},
      {"invalid utf-8 in the text", good + "\xff", prefix + "Invalid base32 encoding"},
      {"sign", good + "+", prefix + "Invalid base32 encoding"},
      {"empty", "", end},
      {"only separators", " - -\n\t- ", end},
      {"52 characters", std::string(52, '0'), end},
      {"33 bytes with no relay", with({0}), end},
      {"relay tag 2", with({2, 0, 0, 0}), prefix + "Found an Option discriminant that wasn't 0 or 1"},
      {"relay length past the end", with({1, 10, 'a'}), end},
      {"port of four bytes", with({0, 1, 0, 1, 2, 3, 4, 0xff, 0xff, 0xff, 0x01, 0, 0}), varint},
      {"port above 65535", with({0, 1, 0, 1, 2, 3, 4, 0xff, 0xff, 0x04, 0, 0}), varint},
      {"kind above 2^32 - 1", with({0, 1, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0}), varint},
      {"kind 2", with({0, 1, 2, 1, 2, 3, 4, 80, 0, 0}), prefix + "Invalid address kind"},
      {"address past the end", with({0, 1, 1, 1, 2, 3}), end},
      {"count of eleven bytes", with({0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), varint},
      {"huge count, no addresses", with({0, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0}), end},
      {"huge project length", with({0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), end},
      {"project not utf-8", with({0, 0, 2, 0xc3, 0x28, 0}), prefix + "Tried to parse invalid utf-8"},
      {"relay not utf-8", with({1, 1, 0x80, 0, 0, 0}), prefix + "Tried to parse invalid utf-8"},
      {"time missing", with({0, 0, 0}), end},
      {"time of eleven bytes", with({0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), varint},
      {"tenth time byte too large", with({0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), varint},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_text(c.code), c.text) << c.name;
}

TEST(SessionTicketAddr, ChecksTheKeyByDecompressionAndTheRelayByUrl) {
  auto with_id = [](std::initializer_list<std::uint8_t> head) {
    SessionTicket t;
    std::copy(head.begin(), head.end(), t.endpoint_id.begin());
    return t;
  };
  // 32 zero bytes (y = 0) and 01 00…00 (the neutral point) decompress; 02 00…00 does not.
  EXPECT_TRUE(with_id({}).endpoint_addr());
  EXPECT_TRUE(with_id({1}).endpoint_addr());
  auto bad = with_id({2}).endpoint_addr();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("Invalid session code: bad endpoint id: ", 0), 0u) << bad.error().to_string();
  // y = p is not a canonical encoding.
  SessionTicket above;
  above.endpoint_id.fill(0xff);
  above.endpoint_id[0] = 0xed;
  above.endpoint_id[31] = 0x7f;
  EXPECT_FALSE(above.endpoint_addr());
  // A ticket whose key is not a point still decodes from its code.
  auto code = *with_id({2}).to_code();
  EXPECT_TRUE(SessionTicket::from_code(code));

  SessionTicket t{real_id(), "not a url", {}, "", 0};
  auto r = t.endpoint_addr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("Invalid session code: bad relay url: ", 0), 0u);
  EXPECT_GT(r.error().to_string().size(), std::string("Invalid session code: bad relay url: ").size());

  auto a = p2p::SocketAddr::v4_of({10, 1, 2, 3}, 9);
  SessionTicket ok{real_id(), "https://relay.example.org/", {a, a, *p2p::SocketAddr::parse("[::1]:5")}, "", 0};
  auto addr = ok.endpoint_addr();
  ASSERT_TRUE(addr) << addr.error().to_string();
  EXPECT_EQ(addr->id, real_id());
  EXPECT_EQ(addr->relay_url, ok.relay_url);
  EXPECT_EQ(addr->direct_addrs.size(), 2u);
  EXPECT_EQ(ok.short_id(), "d75a..511a");
}

TEST(SessionTicketAddr, AboutHalfOfArbitraryKeysAreCurvePoints) {
  // x^2 = (y^2 - 1) / (d y^2 + 1) is a square for about half of all y.
  std::uint32_t x = 12345;
  int points = 0;
  for (int i = 0; i < 400; ++i) {
    SessionTicket t;
    for (auto& b : t.endpoint_id) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 16);
    }
    t.endpoint_id[31] &= 0x7f;
    if (t.endpoint_addr()) ++points;
  }
  EXPECT_GT(points, 140);
  EXPECT_LT(points, 260);
}

}  // namespace
}  // namespace ve::collab
