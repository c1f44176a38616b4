/*
 * Turns a session ticket into a shareable code and back: fields become compact bytes, and the
 * bytes become base32 text with a leading mark and dashes. from_code undoes the text steps and
 * hands the bytes to from_bytes; write_fields and read_fields must keep the same field order,
 * since nothing in the bytes names a field. Decoding does not judge the key or the relay URL:
 * endpoint_addr does so when it builds the address, using the small field arithmetic here to see
 * whether the key is a curve point. The join proof is a MAC keyed by the ticket's secret, which
 * the verifying side recomputes and compares.
 */
#include "ve/collab/ticket.hpp"
#include "ve/p2p/relay.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "ve/base/utf8.hpp"
#include "ve/collab/compact.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::collab {

namespace {

// A digit's value is its index here. I, L, O and U are left out, so A is 10, J is 18 and Z is 31.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::uint8_t kAddrV4 = 0, kAddrV6 = 1;
// U is no digit of kAlphabet and crockford_decode refuses it, so a code that starts with it cannot
// be mistaken for an unversioned one.
constexpr char kVersionMark = 'U';
// Keeps the proof's MAC apart from any other use of the same key.
constexpr std::string_view kProofContext = "quillaro-collab join proof";

CollabError invalid(std::string text) { return CollabError::invalid_session_code(std::move(text)); }
CollabError invalid(compact::DecodeError e) { return invalid(compact::message(e)); }

// Unicode White_Space, which the code text may carry anywhere.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Full Unicode upper-casing of `text`; nullopt when ICU refuses it.
std::optional<std::u16string> upper_case(const std::u16string& text) {
  // The first call only measures: with no room to write, it puts the length in `need` and reports
  // an overflow, which is expected here. The empty locale name selects the root rules, so the
  // result does not depend on the machine's language; under Turkish rules "i" would not become
  // "I".
  UErrorCode status = U_ZERO_ERROR;
  int32_t need = u_strToUpper(nullptr, 0, reinterpret_cast<const UChar*>(text.data()),
                              static_cast<int32_t>(text.size()), "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(need), u'\0');
  // ICU functions do nothing when handed a failing status, so the overflow from measuring has to
  // be cleared before the real call.
  status = U_ZERO_ERROR;
  u_strToUpper(reinterpret_cast<UChar*>(out.data()), need, reinterpret_cast<const UChar*>(text.data()),
               static_cast<int32_t>(text.size()), "", &status);
  // The buffer has no room for a terminator; ICU reports that as a warning, which U_FAILURE does
  // not count.
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// --- Arithmetic modulo 2^255 - 19 in five 51-bit limbs: just enough to decompress a point.
struct Fe {
  // Limb i counts multiples of 2^(51*i). The functions below take limbs under 2^51 and carry their
  // results back to that, but a value may still be p or more until fe_bytes reduces it.
  std::uint64_t v[5];
};
constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

Fe fe_small(std::uint64_t x) { return Fe{{x, 0, 0, 0, 0}}; }

Fe fe_carry(Fe h) {
  // The first round's wrap-around can push limb 0 past 51 bits again; the second round carries
  // that on.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      h.v[i + 1] += h.v[i] >> 51;
      h.v[i] &= kMask51;
    }
    // 2^255 equals 19 modulo p, so whatever spills over the top limb comes back into limb 0 times
    // 19.
    h.v[0] += 19 * (h.v[4] >> 51);
    h.v[4] &= kMask51;
  }
  return h;
}

Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return fe_carry(r);
}

// a - b, computed as a + 4p - b so that no limb goes negative.
Fe fe_sub(const Fe& a, const Fe& b) {
  // p is 2^51 - 19 in limb 0 and 2^51 - 1 in the others. Adding 4p changes nothing modulo p, and
  // each of its limbs exceeds any carried limb of b, so the unsigned subtraction cannot wrap.
  static constexpr std::uint64_t four_p[5] = {4 * (kMask51 - 18), 4 * kMask51, 4 * kMask51, 4 * kMask51, 4 * kMask51};
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + four_p[i] - b.v[i];
  return fe_carry(r);
}

Fe fe_mul(const Fe& a, const Fe& b) {
  using u128 = unsigned __int128;
  u128 t[5] = {};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      // The product of limbs i and j belongs at 2^(51*(i+j)). From i + j = 5 on, that lies past
      // 2^255 and wraps with a factor of 19: limbs 3 and 4 add 19 times their product to t[2].
      u128 p = static_cast<u128>(a.v[i]) * b.v[j];
      if (i + j >= 5)
        t[i + j - 5] += p * 19;
      else
        t[i + j] += p;
    }
  Fe r;
  u128 carry = 0;
  for (int i = 0; i < 5; ++i) {
    t[i] += carry;
    r.v[i] = static_cast<std::uint64_t>(t[i]) & kMask51;
    carry = t[i] >> 51;
  }
  // With carried inputs the last carry stays under 2^54, so 19 times it still fits in 64 bits.
  r.v[0] += static_cast<std::uint64_t>(carry) * 19;
  return fe_carry(r);
}

// Exponent as 32 little-endian bytes.
Fe fe_pow(const Fe& base, const std::array<std::uint8_t, 32>& e) {
  // Square-and-multiply from the top bit down: each step doubles the exponent so far, and a set
  // bit adds one. For exponent 5 (binary 101), r goes base, base^2, base^5.
  Fe r = fe_small(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = fe_mul(r, r);
    if ((e[bit / 8] >> (bit % 8)) & 1) r = fe_mul(r, base);
  }
  return r;
}

std::array<std::uint8_t, 32> fe_bytes(Fe h) {
  h = fe_carry(h);
  // Subtract p once if h >= p: h + 19 reaches 2^255 exactly then.
  Fe t = h;
  t.v[0] += 19;
  for (int i = 0; i < 4; ++i) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= kMask51;
  }
  // A bit at 2^255 means h was at least p. Clearing it takes 2^255 off h + 19, which leaves h - p;
  // for h = p that is 0.
  if (t.v[4] >> 51) {
    t.v[4] &= kMask51;
    h = t;
  }
  std::array<std::uint8_t, 32> out{};
  unsigned __int128 acc = 0;
  int bits = 0, pos = 0;
  for (int i = 0; i < 5; ++i) {
    acc |= static_cast<unsigned __int128>(h.v[i]) << bits;
    bits += 51;
    while (bits >= 8 && pos < 32) {
      out[pos++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  // 255 bits fill 31 bytes and leave 7 bits over for the last byte, so its top bit is 0.
  if (pos < 32) out[pos] = static_cast<std::uint8_t>(acc);
  return out;
}

Fe fe_from_bytes(const std::array<std::uint8_t, 32>& b) {
  Fe h{};
  // Stops before bit 255, which holds the sign of x in an encoded key and is no part of y. Bit
  // 100, for instance, lands in limb 1 at bit 49.
  for (int bit = 0; bit < 255; ++bit)
    if ((b[bit / 8] >> (bit % 8)) & 1) h.v[bit / 51] |= std::uint64_t{1} << (bit % 51);
  return h;
}

bool fe_is_zero(const Fe& a) {
  auto b = fe_bytes(a);
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}
// Compares reduced bytes, as the same residue can have two limb forms, such as 0 and p.
bool fe_equal(const Fe& a, const Fe& b) { return fe_bytes(a) == fe_bytes(b); }

// Builds a little-endian exponent whose 30 middle bytes are 0xff. (0xeb, 0x7f) gives 2^255 - 21,
// which is p - 2, and (0xf6, 0x3f) gives 2^254 - 10, which is (p - 1) / 2.
std::array<std::uint8_t, 32> exponent(std::uint8_t low, std::uint8_t high) {
  std::array<std::uint8_t, 32> e;
  e.fill(0xff);
  e[0] = low;
  e[31] = high;
  return e;
}

}  // namespace

namespace ticket {

// Emits five bits at a time from the top and pads the last digit with zero bits on the right: the
// byte 0xff becomes 11111 and 11100, "ZW". Bits already written stay in `acc` above the live ones;
// the mask with 31 hides them.
std::string crockford_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(acc >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 31]);
  return out;
}

std::optional<std::vector<std::uint8_t>> crockford_decode(std::string_view upper) {
  std::vector<std::uint8_t> out;
  out.reserve(upper.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : upper) {
    // The A to Z test before strchr also keeps a NUL out, which strchr would otherwise find at the
    // alphabet's end.
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c == 'O')
      v = 0;
    else if (c == 'I' || c == 'L')
      v = 1;
    else if (const char* p = c >= 'A' && c <= 'Z' ? std::strchr(kAlphabet + 10, c) : nullptr)
      v = static_cast<int>(p - kAlphabet);
    else
      return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

// Returns the reason a key is refused, or nullopt when it decodes to a point. Only the existence
// of x is tested; x itself is never computed.
std::optional<std::string> check_public_key(const p2p::EndpointId& key) {
  // y is the low 255 bits; its encoding must be below p.
  bool top_all_ones = (key[31] & 0x7f) == 0x7f &&
                      std::all_of(key.begin() + 1, key.begin() + 31, [](std::uint8_t b) { return b == 0xff; });
  // p ends in the byte 0xed below 30 bytes of 0xff and a top 0x7f, so with the upper bytes all
  // ones the lowest byte alone decides.
  if (top_all_ones && key[0] >= 0xed) return "the y coordinate is not below the field prime";
  const bool x_sign = key[31] >> 7;
  const Fe y = fe_from_bytes(key);
  const Fe one = fe_small(1);
  const auto p_minus_2 = exponent(0xeb, 0x7f);
  const auto half_p_minus_1 = exponent(0xf6, 0x3f);
  // d = -121665 / 121666
  const Fe d = fe_mul(fe_sub(fe_small(0), fe_small(121665)), fe_pow(fe_small(121666), p_minus_2));
  // The curve equation -x^2 + y^2 = 1 + d*x^2*y^2, solved for x^2, gives (y^2 - 1) / (d*y^2 + 1),
  // here u / v. The division is a multiplication by v^(p-2), the inverse by Fermat's little
  // theorem.
  const Fe yy = fe_mul(y, y);
  const Fe u = fe_sub(yy, one);
  const Fe v = fe_add(fe_mul(d, yy), one);
  const Fe xx = fe_mul(u, fe_pow(v, p_minus_2));
  // Has to come before Euler's criterion, which yields 0 and not 1 for x = 0 and would refuse a
  // valid key. Zero has no negative twin, so a set sign bit encodes nothing.
  if (fe_is_zero(xx)) {
    if (x_sign) return "the point has x = 0 with its sign bit set";
    return std::nullopt;
  }
  // Euler's criterion: x^2 must be a square modulo p.
  if (!fe_equal(fe_pow(xx, half_p_minus_1), one)) return "the key does not decompress to a curve point";
  return std::nullopt;
}

}  // namespace ticket

namespace {

// The version byte and the secret are left to to_bytes, because the unversioned form consists of
// these fields alone.
void write_fields(compact::Writer& w, const SessionTicket& t) {
  w.raw(t.endpoint_id);
  if (t.relay_url) {
    w.byte(1);
    w.text(*t.relay_url);
  } else {
    w.byte(0);
  }
  w.varint(t.direct_addrs.size());
  for (const auto& a : t.direct_addrs) {
    if (a.v6) {
      w.varint(kAddrV6);
      w.raw(std::span(a.ip.data(), 16));
    } else {
      w.varint(kAddrV4);
      w.raw(std::span(a.ip.data(), 4));
    }
    w.varint(a.port);
  }
  w.text(t.project_id);
  w.zigzag(t.created_at);
}

// Stops at the first bad field and leaves `t` partly filled, so callers drop the ticket on an
// error.
std::expected<void, CollabError> read_fields(compact::Reader& r, SessionTicket& t) {
  auto id = r.raw(32);
  if (!id) return std::unexpected(invalid(id.error()));
  std::copy(id->begin(), id->end(), t.endpoint_id.begin());
  auto tag = r.byte();
  if (!tag) return std::unexpected(invalid(tag.error()));
  if (*tag > 1) return std::unexpected(invalid(compact::DecodeError::BadOption));
  if (*tag == 1) {
    auto url = r.text();
    if (!url) return std::unexpected(invalid(url.error()));
    t.relay_url = std::move(*url);
  }
  auto count = r.count();
  if (!count) return std::unexpected(invalid(count.error()));
  // An address takes at least 6 bytes; a count beyond what is left cannot be real.
  t.direct_addrs.reserve(std::min<std::uint64_t>(*count, r.remaining() / 6));
  // The count is not trusted beyond the reserve above: if it promises more addresses than there
  // are bytes, a read in the loop fails and ends the decoding.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto kind = r.varint(5, 0xffffffffu);
    if (!kind) return std::unexpected(invalid(kind.error()));
    if (*kind != kAddrV4 && *kind != kAddrV6) return std::unexpected(invalid(compact::DecodeError::BadAddressKind));
    p2p::SocketAddr a;
    a.v6 = *kind == kAddrV6;
    auto ip = r.raw(a.v6 ? 16 : 4);
    if (!ip) return std::unexpected(invalid(ip.error()));
    std::copy(ip->begin(), ip->end(), a.ip.begin());
    auto port = r.varint(3, 0xffff);
    if (!port) return std::unexpected(invalid(port.error()));
    a.port = static_cast<std::uint16_t>(*port);
    t.direct_addrs.push_back(a);
  }
  auto project = r.text();
  if (!project) return std::unexpected(invalid(project.error()));
  t.project_id = std::move(*project);
  auto created = r.zigzag();
  if (!created) return std::unexpected(invalid(created.error()));
  t.created_at = *created;
  return {};
}

}  // namespace

namespace ticket {

// Used by from_code just to tell an outdated code from a garbled one; the ticket it returns has no
// secret read into it.
std::expected<SessionTicket, CollabError> from_unversioned_bytes(std::span<const std::uint8_t> bytes) {
  compact::Reader r(bytes);
  SessionTicket t;
  if (auto st = read_fields(r, t); !st) return std::unexpected(st.error());
  return t;
}

std::string code_for_log(std::string_view code) {
  // Four characters show which code it was without giving it away.
  std::string out;
  std::size_t i = 0;
  for (std::size_t chars = 0; i < code.size() && chars < 4; ++chars) {
    auto len = base::utf8::sequence_length_at(code, i);
    // A byte that starts no valid sequence counts as one character, so malformed text still moves
    // forward.
    i += len ? *len : 1;
  }
  out.assign(code.substr(0, std::min(i, code.size())));
  // The ellipsis appears only when something was cut; a text of four characters or fewer is
  // returned whole.
  if (out.size() < code.size()) out += "\u2026";
  return out;
}

SessionSecret new_secret() {
  SessionSecret s;
  platform::fill_random(s);
  return s;
}

JoinProof join_proof(const SessionSecret& secret, const p2p::EndpointId& host, const p2p::EndpointId& joiner) {
  // crypto_auth takes bare pointers and cannot see the array sizes, so a change to either type
  // must fail here at compile time.
  static_assert(crypto_auth_BYTES == std::tuple_size_v<JoinProof>);
  static_assert(crypto_auth_KEYBYTES == std::tuple_size_v<SessionSecret>);
  // The ids have a fixed length, so they need no separators. Their order matters: swapping host
  // and joiner gives a different proof.
  std::vector<std::uint8_t> message(kProofContext.begin(), kProofContext.end());
  message.insert(message.end(), host.begin(), host.end());
  message.insert(message.end(), joiner.begin(), joiner.end());
  // sodium_init may be called repeatedly: it returns 1 when the library is already set up and
  // below 0 only on failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  JoinProof out;
  crypto_auth(out.data(), message.data(), message.size(), secret.data());
  return out;
}

bool verify_join_proof(const SessionSecret& secret, const p2p::EndpointId& host, const p2p::EndpointId& joiner,
                       const JoinProof& proof) {
  const JoinProof want = join_proof(secret, host, joiner);
  // sodium_memcmp takes equally long wherever the bytes differ, so timing does not show how much
  // of a proof matched.
  return sodium_memcmp(want.data(), proof.data(), want.size()) == 0;
}

}  // namespace ticket

std::vector<std::uint8_t> SessionTicket::to_bytes() const {
  compact::Writer w;
  w.byte(kTicketVersion);
  write_fields(w, *this);
  w.raw(secret);
  return w.take();
}

std::expected<SessionTicket, CollabError> SessionTicket::from_bytes(std::span<const std::uint8_t> bytes) {
  compact::Reader r(bytes);
  auto version = r.byte();
  if (!version) return std::unexpected(invalid(version.error()));
  // Checked before any field is read, since the layout of another version is unknown.
  if (*version != kTicketVersion)
    return std::unexpected(invalid(fmt::format("Unknown session code version {}", *version)));
  SessionTicket t;
  if (auto st = read_fields(r, t); !st) return std::unexpected(st.error());
  auto secret = r.raw(t.secret.size());
  if (!secret) return std::unexpected(invalid(secret.error()));
  std::copy(secret->begin(), secret->end(), t.secret.begin());
  return t;
}

std::expected<std::string, CollabError> SessionTicket::to_code() const {
  // The mark goes in front of the base32 text and is not part of its bits. It counts towards the
  // first group of four, so ten characters come out as 4-4-2.
  std::string chars = kVersionMark + ticket::crockford_encode(to_bytes());
  std::string out;
  out.reserve(chars.size() + chars.size() / 4);
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    if (i) out.push_back('-');
    out.append(chars, i, 4);
  }
  return out;
}

// Accepts a code however it was typed or wrapped: dashes and white space are dropped and case is
// ignored before the mark is looked at.
std::expected<SessionTicket, CollabError> SessionTicket::from_code(std::string_view text) {
  const auto bad_base32 = [] { return std::unexpected(invalid("Invalid base32 encoding")); };
  std::string kept;
  kept.reserve(text.size());
  bool ascii = true;
  for (std::size_t i = 0; i < text.size();) {
    auto len = base::utf8::sequence_length_at(text, i);
    if (!len) return bad_base32();
    auto cps = base::utf8::to_u32(text.substr(i, *len));
    char32_t c = cps.empty() ? 0 : cps[0];
    i += *len;
    if (c == U'-' || is_white_space(c)) continue;
    if (c >= 0x80) ascii = false;
    base::utf8::append_code_point(kept, c);
  }
  std::string upper;
  if (ascii) {
    upper = kept;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else {
    // Full case mapping can turn a non-ASCII letter into ASCII ones ("ß" → "SS").
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = 0;
    std::u16string wide;
    u_strFromUTF8(nullptr, 0, &need, kept.data(), static_cast<int32_t>(kept.size()), &status);
    wide.assign(static_cast<std::size_t>(need), u'\0');
    // Cleared as in upper_case, since measuring ends in an overflow status. Malformed input makes
    // the second call fail again, so its error is not lost.
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), need, nullptr, kept.data(), static_cast<int32_t>(kept.size()),
                  &status);
    if (U_FAILURE(status)) return bad_base32();
    auto up = upper_case(wide);
    if (!up) return bad_base32();
    for (char16_t c : *up) {
      // What is still outside ASCII after upper-casing cannot be a base32 digit. A dotless "ı"
      // does pass, as it becomes "I" and then reads as 1.
      if (c >= 0x80) return bad_base32();
      upper.push_back(static_cast<char>(c));
    }
  }
  if (!upper.starts_with(kVersionMark)) {
    // The unversioned form: a code that reads as one carried no secret and is
    // refused as outdated; anything else is refused for what is wrong with it.
    auto bytes = ticket::crockford_decode(upper);
    // Empty input ends up here too: it decodes to no bytes and then fails for want of an endpoint
    // id.
    if (!bytes) return bad_base32();
    auto old = ticket::from_unversioned_bytes(*bytes);
    if (!old) return std::unexpected(old.error());
    return std::unexpected(CollabError::outdated_session_code());
  }
  // The mark is cut off first, as the decoder would refuse it.
  auto bytes = ticket::crockford_decode(std::string_view(upper).substr(1));
  if (!bytes) return bad_base32();
  return from_bytes(*bytes);
}

std::string SessionTicket::short_id() const { return p2p::short_id(endpoint_id); }

std::expected<p2p::EndpointAddr, CollabError> SessionTicket::endpoint_addr() const {
  if (auto why = ticket::check_public_key(endpoint_id)) return std::unexpected(invalid("bad endpoint id: " + *why));
  p2p::EndpointAddr addr;
  addr.id = endpoint_id;
  // A relay of ours is named by a "turn:" URL, which has no authority part for
  // the URL parser below; any other absolute URL passes on to the endpoint.
  if (relay_url && !p2p::parse_relay_url(*relay_url)) {
    // The handle serves only to check the text; the URL is passed on as it was written. With no
    // flags set the parser insists on a scheme, so a bare host name is refused.
    CURLU* url = curl_url();
    // A NUL inside the text would cut it short for the parser.
    CURLUcode rc = relay_url->find('\0') != std::string::npos ? CURLUE_MALFORMED_INPUT
                                                              : curl_url_set(url, CURLUPART_URL, relay_url->c_str(), 0);
    // Freed before the result is looked at, so both ways out release it; the error text needs only
    // the code.
    curl_url_cleanup(url);
    if (rc != CURLUE_OK) return std::unexpected(invalid(std::string("bad relay url: ") + curl_url_strerror(rc)));
  }
  addr.relay_url = relay_url;
  addr.direct_addrs.insert(direct_addrs.begin(), direct_addrs.end());
  return addr;
}

}  // namespace ve::collab
