/*
 * Checks how a session ticket becomes a typed code and comes back, and what is refused on the way.
 * A ticket is laid out as bytes (version, endpoint id, relay, addresses, project id, time,
 * secret), written in base32 behind a "U" and split by dashes; decoding undoes this and reports
 * the first thing it cannot read. Malformed input is built byte by byte with the helpers below,
 * since encoding a ticket would not produce it. Whether the key and relay URL are usable is a
 * separate, later step, tested through endpoint_addr. The join proof tests stand apart and need no
 * code at all.
 */
#include "ve/collab/ticket.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ve/base/encoding.hpp"

namespace ve::collab {
namespace {

// The result need not be a curve point; that is enough for decoding, which does not check the key.
p2p::EndpointId id_of(std::uint8_t fill) {
  p2p::EndpointId id;
  id.fill(fill);
  return id;
}

// RFC 8032 test 1's public key: a real curve point.
p2p::EndpointId real_id() {
  // 64 hex digits give exactly the 32 bytes an id holds, so the copy below fills it without
  // overrunning.
  auto b = *base::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  p2p::EndpointId id;
  std::copy(b.begin(), b.end(), id.begin());
  return id;
}

// Adds no "U", so the result reads as an unversioned code unless the caller puts the mark in
// front.
std::string code_of(const std::vector<std::uint8_t>& bytes) { return ticket::crockford_encode(bytes); }

// A code that decodes yields "(decoded)", so a comparison with an error text fails readably
// instead of touching a missing error. The kind is checked here too, so an outdated code cannot
// pass as an invalid one.
std::string invalid_text(std::string_view code) {
  auto t = SessionTicket::from_code(code);
  if (t) return "(decoded)";
  EXPECT_EQ(t.error().kind(), CollabError::Kind::InvalidSessionCode);
  return t.error().to_string();
}

TEST(SessionTicketCode, ShortestTicketIsSixtyNineBytesInTwentyEightGroups) {
  SessionTicket t;
  t.endpoint_id = real_id();
  t.secret.fill(0x5a);
  auto bytes = t.to_bytes();
  std::vector<std::uint8_t> want{kTicketVersion};
  want.insert(want.end(), t.endpoint_id.begin(), t.endpoint_id.end());
  // One zero byte for each empty field: no relay, no addresses, project id of length 0, time 0.
  // With 1 version byte, 32 id bytes and 32 secret bytes that makes 69.
  want.insert(want.end(), {0, 0, 0, 0});
  want.insert(want.end(), t.secret.begin(), t.secret.end());
  EXPECT_EQ(bytes, want);
  auto code = *t.to_code();
  // "U", then 69 bytes in 111 characters: 112 = 28 × 4.
  EXPECT_EQ(code.front(), 'U');
  // 28 groups need 27 dashes between them, 139 characters in all.
  EXPECT_EQ(code.size(), 112u + 27u);
  EXPECT_EQ(std::count(code.begin(), code.end(), '-'), 27);
  EXPECT_EQ(code.substr(code.rfind('-') + 1).size(), 4u);
}

TEST(SessionTicketCode, UuidTicketWithFiveByteTimeIsOneHundredNineBytes) {
  SessionTicket t;
  t.endpoint_id = real_id();
  t.project_id = "6f1c9a4e-2b7d-4c1e-9a3f-0d5e8b7c6a21";
  t.created_at = 1'700'000'000;  // zig-zag 3.4e9: a five-byte varint
  auto bytes = t.to_bytes();
  // The middle 76 bytes are 32 for the id, 1 relay tag, 1 address count, 1 project length, 36 for
  // the project id and 5 for the time.
  ASSERT_EQ(bytes.size(), 1u + 76u + 32u);
  EXPECT_EQ(bytes[33], 0);
  EXPECT_EQ(bytes[34], 0);
  EXPECT_EQ(bytes[35], 36);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 72), t.project_id);
  // 3'400'000'000 in LEB128
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 72, bytes.begin() + 77),
            (std::vector<std::uint8_t>{0x80, 0xc4, 0x9f, 0xd5, 0x0c}));
  auto code = *t.to_code();
  // 1 + ceil(872 / 5) = 176 characters in 44 groups.
  EXPECT_EQ(code.size(), 176u + 43u);
  EXPECT_EQ(std::count(code.begin(), code.end(), '-'), 43);
}

// The unversioned form (the same fields, no version, no secret) is known by
// its missing "U": a code of it that reads is refused as outdated, one that
// does not read is refused for what is wrong with it.
TEST(SessionTicketCode, UnversionedCodesAreRefusedAsOutdated) {
  SessionTicket t{real_id(), "https://relay.example.org/", {p2p::SocketAddr::v4_of({10, 0, 0, 2}, 7000)}, "p", 9};
  auto bytes = t.to_bytes();
  // Dropping the leading version byte and the trailing 32-byte secret leaves exactly the
  // unversioned layout.
  const std::vector<std::uint8_t> old(bytes.begin() + 1, bytes.end() - 32);
  EXPECT_EQ(*ticket::from_unversioned_bytes(old), t);
  const std::string old_code = code_of(old);
  // The dash in the second text shows that separators are ignored before the code is judged
  // outdated.
  for (const std::string& text : {old_code, old_code.substr(0, 20) + "-" + old_code.substr(20)}) {
    auto r = SessionTicket::from_code(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CollabError::Kind::OutdatedSessionCode);
    EXPECT_EQ(r.error().to_string(), "This session code is from an older version; ask the host for a new one");
  }
  // 40 characters carry 200 bits, or 25 bytes, so reading stops inside the 32-byte id and the code
  // is invalid rather than outdated.
  EXPECT_EQ(invalid_text(old_code.substr(0, 40)), "Invalid session code: Hit the end of buffer, expected more data");
}

TEST(SessionTicketProof, BindsTheSecretAndBothIds) {
  const SessionSecret secret = ticket::new_secret();
  EXPECT_NE(secret, ticket::new_secret());
  const auto host = real_id(), joiner = id_of(7);
  const auto proof = ticket::join_proof(secret, host, joiner);
  EXPECT_EQ(proof, ticket::join_proof(secret, host, joiner));
  EXPECT_TRUE(ticket::verify_join_proof(secret, host, joiner, proof));
  SessionSecret other = secret;
  // Changing one bit in the last byte shows that the proof depends on the secret's far end as
  // well.
  other[31] ^= 1;
  auto flipped = proof;
  flipped[0] ^= 0x80;
  EXPECT_FALSE(ticket::verify_join_proof(other, host, joiner, proof));
  // The ids have fixed roles: swapping host and joiner must give a different proof.
  EXPECT_FALSE(ticket::verify_join_proof(secret, joiner, host, proof));
  EXPECT_FALSE(ticket::verify_join_proof(secret, host, id_of(8), proof));
  EXPECT_FALSE(ticket::verify_join_proof(secret, host, joiner, flipped));
}

TEST(SessionTicketCode, LogFormShowsOnlyTheOpening) {
  EXPECT_EQ(ticket::code_for_log("UABC-DEFG-HJKM"), "UABC\u2026");
  EXPECT_EQ(ticket::code_for_log("UAB"), "UAB");
  // The cut counts characters, not bytes: four two-byte letters are kept whole, 8 bytes in all.
  EXPECT_EQ(ticket::code_for_log("\u00e9\u00e9\u00e9\u00e9\u00e9"), "\u00e9\u00e9\u00e9\u00e9\u2026");
}

TEST(SessionTicketCode, RoundTripsEveryShape) {
  auto v4 = p2p::SocketAddr::v4_of({192, 168, 1, 20}, 50123);
  auto v6 = *p2p::SocketAddr::parse("[2001:db8::1:2]:65535");
  // Ports are varints, so the three addresses differ in length: port 1 takes one byte, while 50123
  // and 65535 take three.
  auto low_port = p2p::SocketAddr::v4_of({10, 0, 0, 1}, 1);
  // The times probe zig-zag encoding: -1 becomes 1, while INT64_MIN becomes 2^64 - 1 and needs all
  // ten varint bytes. The relay strings, one with a dot after the host and one without a closing
  // slash, must come back as written, not normalized. No case sets a secret, so it stays at its
  // default.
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
  // The cast matters because tolower is undefined for a negative char.
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string moved;
  // Puts "- " before every seventh character (index 7, 14 and so on), so the breaks no longer
  // follow the groups of four.
  for (std::size_t i = 0; i < plain.size(); ++i) moved += (i && i % 7 == 0 ? "- " : "") + std::string(1, plain[i]);
  std::string lines = plain.substr(0, 20) + "\r\n" + plain.substr(20, 20) + "\n\t" + plain.substr(40);
  // An ideographic space, a no-break space and an em space: separators are recognized beyond
  // ASCII.
  std::string unicode_spaces =
      plain.substr(0, 10) + "\u3000" + plain.substr(10, 10) + "\u00a0\u2003" + plain.substr(20);
  std::string aliases = plain;
  for (char& c : aliases) c = c == '0' ? 'o' : c == '1' ? (&c - aliases.data()) % 2 ? 'i' : 'L' : c;
  // Data after the secret is ignored. This ticket is 88 bytes in 141 characters after the "U";
  // four more make 725 bits, or 90 whole bytes.
  std::string appended = code + "-7ZZZ";
  // Full case mapping: U+017F (long s) upper-cases to "S".
  std::string long_s = plain;
  // If the code happens to hold no S, this text is simply plain again.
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
  // No secret is appended, so a tail whose fields all read still fails at the end of the buffer.
  auto with_version = [](std::uint8_t version, std::initializer_list<std::uint8_t> tail) {
    auto id = real_id();
    std::vector<std::uint8_t> b{version};
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), tail);
    return "U" + code_of(b);
  };
  auto with = [&](std::initializer_list<std::uint8_t> tail) { return with_version(kTicketVersion, tail); };
  std::vector<std::uint8_t> short_secret{0, 0, 0, 0};
  // Four empty fields, then 31 secret bytes; resize fills just the added elements.
  short_secret.resize(4 + 31, 0xaa);
  auto with_bytes = [](std::vector<std::uint8_t> b) {
    auto id = real_id();
    // Both inserts go to the front, so the id goes in first and the version ends up ahead of it.
    b.insert(b.begin(), id.begin(), id.end());
    b.insert(b.begin(), kTicketVersion);
    return "U" + code_of(b);
  };
  // A valid code, so the cases that add one character to it fail for that character alone.
  const std::string good = *SessionTicket{real_id(), std::nullopt, {}, "p", 1}.to_code();
  // Some cases sit just past a limit. Port bytes ff ff 04 give 16383 + 65536 = 81919, too big for
  // 16 bits though the varint ends properly. Kind 80 80 80 80 10 is exactly 2^32. Nine time bytes
  // carry 63 bits, so a tenth may add one bit and 02 is refused. The huge count (2^32 - 1) and
  // project length (2^63 - 1) must run out of data, not be believed. Version 3 also lacks a
  // secret, yet the version is what gets reported. 52 characters hold 32 whole bytes, so the relay
  // tag is missing.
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
      {"time of eleven bytes", with({0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       varint},
      {"tenth time byte too large", with({0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
       varint},
      {"no secret", with({0, 0, 0, 0}), end},
      {"secret one byte short", with_bytes(short_secret), end},
      {"only the version mark", "U", end},
      {"lower-case mark, nothing after", " u-", end},
      {"unknown version", with_version(3, {0, 0, 0, 0}), prefix + "Unknown session code version 3"},
      {"unversioned, too short", std::string(52, '0'), end},
      {"unversioned, bad relay tag", code_of({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                              18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 7,  0,  0,  0}),
       prefix + "Found an Option discriminant that wasn't 0 or 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_text(c.code), c.text) << c.name;
}

TEST(SessionTicketAddr, ChecksTheKeyByDecompressionAndTheRelayByUrl) {
  // Sets the leading bytes; the rest of the id stays zero.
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
  // rfind from position 0 is a prefix test, leaving the detail after it free to change.
  EXPECT_EQ(bad.error().to_string().rfind("Invalid session code: bad endpoint id: ", 0), 0u) << bad.error().to_string();
  // y = p is not a canonical encoding.
  SessionTicket above;
  // In little-endian order ed ff … ff 7f is 2^255 - 19, which is p itself. Reduced, it would equal
  // y = 0, accepted above, so the refusal is about the encoding, not the point.
  above.endpoint_id.fill(0xff);
  above.endpoint_id[0] = 0xed;
  above.endpoint_id[31] = 0x7f;
  EXPECT_FALSE(above.endpoint_addr());
  // A ticket whose key is not a point still decodes from its code.
  auto code = *with_id({2}).to_code();
  EXPECT_TRUE(SessionTicket::from_code(code));

  // The key is valid here, so the relay URL is what fails.
  SessionTicket t{real_id(), "not a url", {}, "", 0};
  auto r = t.endpoint_addr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("Invalid session code: bad relay url: ", 0), 0u);
  // Some reason must follow the prefix.
  EXPECT_GT(r.error().to_string().size(), std::string("Invalid session code: bad relay url: ").size());

  auto a = p2p::SocketAddr::v4_of({10, 1, 2, 3}, 9);
  // The address a is listed twice and must be merged, leaving two addresses from three entries.
  SessionTicket ok{real_id(), "https://relay.example.org/", {a, a, *p2p::SocketAddr::parse("[::1]:5")}, "", 0};
  auto addr = ok.endpoint_addr();
  ASSERT_TRUE(addr) << addr.error().to_string();
  EXPECT_EQ(addr->id, real_id());
  EXPECT_EQ(addr->relay_url, ok.relay_url);
  EXPECT_EQ(addr->direct_addrs.size(), 2u);
  // The first two and last two bytes of the id in hex.
  EXPECT_EQ(ok.short_id(), "d75a..511a");
}

TEST(SessionTicketAddr, AboutHalfOfArbitraryKeysAreCurvePoints) {
  // x^2 = (y^2 - 1) / (d y^2 + 1) is a square for about half of all y.
  std::uint32_t x = 12345;
  // The fixed start value gives the same 400 keys on every run, so the count cannot vary by
  // chance.
  int points = 0;
  for (int i = 0; i < 400; ++i) {
    SessionTicket t;
    for (auto& b : t.endpoint_id) {
      // Unsigned arithmetic wraps modulo 2^32 by definition. The byte comes from bits 16 to 23,
      // because the low bits of such a generator repeat after short periods.
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 16);
    }
    // Clears the sign bit of x, leaving a 255-bit y.
    t.endpoint_id[31] &= 0x7f;
    if (t.endpoint_addr()) ++points;
  }
  // About 200 of 400 are expected with a standard deviation of 10, so both bounds lie six
  // deviations away. A check that accepted or refused everything would give 400 or 0.
  EXPECT_GT(points, 140);
  EXPECT_LT(points, 260);
}

}  // namespace
}  // namespace ve::collab
