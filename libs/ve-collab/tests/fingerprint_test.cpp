/*
 * Checks the project fingerprint in layers, each resting on the one before. A plain SipHash
 * written here is first held against published vectors, then used to check the production hash,
 * and then the fingerprint's length prefix and zero keys. The remaining tests look at the byte
 * form that is hashed: its exact bytes for a nearly empty project, its number encodings, and its
 * refusal of paths that are not UTF-8. One fully populated project serves as the starting point
 * for edits, each of which must change the fingerprint.
 */
#include "ve/collab/fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ve/core/undo.hpp"

namespace ve::collab {
namespace {

// SipHash-c-d written from the algorithm's definition, byte by byte, to check
// the production hash against.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// c is the number of rounds after each eight-byte block and d the number at the end, so one
// function serves both the published 2-4 vectors and the 1-3 variant in use. k0 and k1 are the two
// halves of the key.
std::uint64_t reference_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, const std::vector<std::uint8_t>& m) {
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
  // Works on v by reference. The order of the steps matters, since each one reads words that
  // earlier steps have changed.
  auto round = [&] {
    v[0] += v[1];
    v[1] = rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotl(v[2], 32);
  };
  // Padded to a multiple of eight bytes, the length's low byte last.
  std::vector<std::uint8_t> padded = m;
  while (padded.size() % 8 != 7) padded.push_back(0);
  // A 3-byte message gets four zeros and then the byte 3, making one block; an 8-byte message gets
  // seven zeros and the byte 8, making two. An empty message still makes one block. Only the
  // length modulo 256 is kept: 308 bytes end in 52.
  padded.push_back(static_cast<std::uint8_t>(m.size()));
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    std::uint64_t w = 0;
    // Going from the highest byte down puts padded[i] in the lowest eight bits, a little-endian
    // read that does not depend on the machine's byte order.
    for (int j = 7; j >= 0; --j) w = (w << 8) | padded[i + j];
    // Each word goes into v[3] before the rounds and into v[0] after them; both are part of the
    // algorithm.
    v[3] ^= w;
    for (int r = 0; r < c; ++r) round();
    v[0] ^= w;
  }
  v[2] ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Byte i holds i modulo 256, so counting(300) starts again from 0 at index 256.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

// The key bytes 00 to 0f as two little-endian words, which is why the digits read backwards.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL, kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(ProjectFingerprint, HashIsSipHash13OfTheLengthPrefixedForm) {
  // The reference first reproduces the published SipHash-2-4 vectors (key
  // 00..0f, messages 00, 00 01, ...), so that its 1-3 results can be trusted.
  const std::pair<std::size_t, std::uint64_t> published[] = {{0, 0x726fdb47dd0e0e31ULL},
                                                             {1, 0x74f839c593dc67fdULL},
                                                             {2, 0x0d6c8009d9a94f5aULL},
                                                             {3, 0x85676696d7fb7e2dULL},
                                                             {63, 0x958a324ceb064572ULL}};
  for (auto [n, want] : published) EXPECT_EQ(reference_siphash(2, 4, kK0, kK1, counting(n)), want) << n;

  // The same vectors adapted to one compression and three finalisation rounds,
  // across every tail length and several blocks.
  for (std::size_t n = 0; n < 64; ++n) {
    auto m = counting(n);
    // The size is passed explicitly because the message starts with a zero byte, where a C string
    // would end.
    EXPECT_EQ(core::siphash_1_3(kK0, kK1, std::string_view(reinterpret_cast<const char*>(m.data()), m.size())),
              reference_siphash(1, 3, kK0, kK1, m))
        << n;
  }

  // The fingerprint: zero keys, the byte count as eight little-endian bytes first.
  for (std::size_t n : {0u, 1u, 7u, 8u, 300u}) {
    auto form = counting(n);
    std::vector<std::uint8_t> fed(8);
    // For n = 300, which is 0x012c, the prefix is 2c 01 and six zeros. The cast gives the shift,
    // which reaches 56, a 64-bit operand.
    for (int i = 0; i < 8; ++i) fed[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i));
    // The prefix counts the form alone, not itself: a 300-byte form is hashed as 308 bytes.
    fed.insert(fed.end(), form.begin(), form.end());
    EXPECT_EQ(project_fingerprint(form), reference_siphash(1, 3, 0, 0, fed)) << n;
  }

  auto p = core::Project::create("P");
  auto form = encode_project(p);
  ASSERT_TRUE(form);
  // Ties the two entry points together: a project's fingerprint is the hash of its encoded form
  // and nothing else.
  EXPECT_EQ(*fingerprint_project(p), project_fingerprint(*form));
}

bool contains(const std::vector<std::uint8_t>& hay, const std::vector<std::uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(ProjectFingerprint, EmptyProjectForm) {
  core::Project p;
  p.id = core::Id("ab");
  p.name = "N";
  p.sequences.push_back(core::Sequence{});
  p.active_sequence_index = 0;
  auto form = encode_project(p);
  ASSERT_TRUE(form);
  // id, name, no path, empty pool, one sequence (empty id and name, zero rate
  // and resolution, seven empty lists), then the index.
  std::vector<std::uint8_t> want = {2, 'a', 'b', 1, 'N', 0, 0, 1, 0, 0};
  want.insert(want.end(), 8, 0);  // frame_rate 0.0
  // Ten zeros: two for the resolution, seven for the empty lists and one for the index. With the
  // ten bytes at the start and the eight of the rate, the form is 28 bytes long.
  want.insert(want.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(*form, want);
  EXPECT_EQ(*fingerprint_project(p), *fingerprint_project(p));
}

// One of every record, so that a change anywhere has a field to land in.
core::Project full_project() {
  auto p = core::Project::create("Full");
  p.path = "/projects/full";
  auto item = core::MediaItem::create("/media/a.mp4");
  item.video_streams.push_back({0, 1920, 1080, 25.0, "h264"});
  item.audio_streams.push_back({1, 2, 48000, "aac"});
  item.cached_file_size = 1000;
  // A negative time, so that the signed encoding is exercised; EncodingRules looks for exactly
  // this value and the size above it.
  item.cached_file_mtime_ns = -5;
  const auto media = p.add_media(item);
  auto& s = p.sequences.front();
  auto v = core::VideoClip::create(media, 0, 1.0, 2.0);
  v.transition_in = core::Transition{};
  core::Effect e;
  e.id = core::Id("fx");
  e.effect_type = core::effect::Custom{"mine"};
  e.params["amount"] = 0.5;
  // The explicit type stores an integer parameter rather than a floating-point one; the two are
  // encoded differently.
  e.params["steps"] = std::int64_t{3};
  v.effects.push_back(e);
  v.keyframes.push_back({core::KeyframeProperty::Opacity, {{0.0, 1.0, core::Interpolation::Linear}}});
  // One mask keyframe at 0.5 holding one polygon of two points. The "mask point" edit reaches its
  // last number, 0.4, as second[0][1].second.
  v.mask = core::VideoMask{"person", "largest", {{0.5, {{{0.1f, 0.2f}, {0.3f, 0.4f}}}}}};
  v.keep_ranges = {{0.0, 1.0}};
  // push_back stores a copy, so the clip has to be complete by now; later changes to v would not
  // reach the project.
  s.video_clips.push_back(v);
  auto a = core::AudioClip::create(media, 0, 1.0, 2.0);
  a.waveform = {0.1f, 0.9f};
  s.audio_clips.push_back(a);
  auto t = core::TextClip::create(0, "Hello", 0.0, 1.0);
  t.mask = core::TextMask{};
  t.mask->polygons = {{{0.f, 0.f}, {1.f, 1.f}}};
  s.text_clips.push_back(t);
  s.markers.push_back({core::Id("m"), 1.0, "Mark", core::MarkerColor::Red, std::string("note")});
  s.groups.push_back({core::Id("g"), "G", {v.id}, {}, {}});
  return p;
}

TEST(ProjectFingerprint, AnySingleFieldChangesIt) {
  const auto base = full_project();
  const auto base_fp = *fingerprint_project(base);
  using Edit = std::function<void(core::Project&)>;
  // These helpers take the project as an argument, so an edit lands in the copy it is given and
  // not in base.
  auto seq = [](core::Project& p) -> core::Sequence& { return p.sequences.front(); };
  auto media = [](core::Project& p) -> core::MediaItem& { return p.media_pool.begin()->second; };
  const std::pair<const char*, Edit> edits[] = {
      {"project name", [](auto& p) { p.name += "x"; }},
      {"project path", [](auto& p) { p.path.reset(); }},
      {"active sequence", [](auto& p) { p.active_sequence_index = 1; }},
      {"media cached_file_size", [&](auto& p) { media(p).cached_file_size = 1001; }},
      {"media mtime", [&](auto& p) { media(p).cached_file_mtime_ns = -6; }},
      {"audio stream rate", [&](auto& p) { media(p).audio_streams[0].sample_rate = 44100; }},
      {"resolution height", [&](auto& p) { seq(p).resolution.second = 720; }},
      {"track locked", [&](auto& p) { seq(p).video_tracks[0].is_locked = true; }},
      {"clip opacity", [&](auto& p) { seq(p).video_clips[0].transform.opacity = 0.5f; }},
      {"transition easing", [&](auto& p) { seq(p).video_clips[0].transition_in->easing = core::Easing::EaseIn; }},
      {"custom effect name",
       [&](auto& p) { seq(p).video_clips[0].effects[0].effect_type = core::effect::Custom{"yours"}; }},
      {"effect kind", [&](auto& p) { seq(p).video_clips[0].effects[0].effect_type = core::effect::Blur{}; }},
      {"effect param", [&](auto& p) { seq(p).video_clips[0].effects[0].params["steps"] = std::int64_t{4}; }},
      {"keyframe value", [&](auto& p) { seq(p).video_clips[0].keyframes[0].keyframes[0].value = 0.5; }},
      {"mask point", [&](auto& p) { seq(p).video_clips[0].mask->keyframes[0].second[0][1].second = 0.5f; }},
      {"keep range end", [&](auto& p) { seq(p).video_clips[0].keep_ranges[0].second = 0.9; }},
      {"waveform peak", [&](auto& p) { seq(p).audio_clips[0].waveform[1] = 0.8f; }},
      {"text", [&](auto& p) { seq(p).text_clips[0].text = "Hellp"; }},
      {"text mask point", [&](auto& p) { seq(p).text_clips[0].mask->polygons[0][1].first = 0.5f; }},
      {"marker comment", [&](auto& p) { seq(p).markers[0].comment = "other"; }},
      {"marker colour", [&](auto& p) { seq(p).markers[0].color = core::MarkerColor::Blue; }},
      {"group member", [&](auto& p) { seq(p).groups[0].text_clip_ids.push_back(core::Id("t")); }},
  };
  for (const auto& [what, edit] : edits) {
    // A fresh copy for each row keeps edits from piling up, so a changed fingerprint is due to
    // that row alone.
    auto p = base;
    edit(p);
    // Guards the test itself: an edit that wrote the value already there would prove nothing about
    // the fingerprint.
    ASSERT_NE(p, base) << what;
    auto fp = fingerprint_project(p);
    ASSERT_TRUE(fp) << what;
    EXPECT_NE(*fp, base_fp) << what;
  }
}

TEST(ProjectFingerprint, EncodingRules) {
  auto p = full_project();
  auto form = *encode_project(p);
  // The custom effect: its index, then its name; integer parameters zig-zag,
  // number parameters as little-endian doubles, neither tagged.
  EXPECT_TRUE(contains(form, {18, 4, 'm', 'i', 'n', 'e'}));
  // Names carry their length first. 0.5 is 0x3fe0000000000000, so its low bytes come first as six
  // zeros, then e0 3f; the integer 3 zig-zags to 6. The match also fixes the order, "amount"
  // before "steps".
  EXPECT_TRUE(
      contains(form, {6, 'a', 'm', 'o', 'u', 'n', 't', 0, 0, 0, 0, 0, 0, 0xe0, 0x3f, 5, 's', 't', 'e', 'p', 's', 6}));
  // The 128-bit modification time: -5 zig-zags to 9; the most negative value
  // takes the full nineteen bytes.
  EXPECT_TRUE(contains(form, {1, 0xe8, 0x07, 1, 9}));
  // The shift is done unsigned because 1 << 127 does not fit the signed type. The zig-zag form is
  // 128 one bits: eighteen groups of seven make 126, and the two left over give the last byte,
  // 0x03.
  p.media_pool.begin()->second.cached_file_mtime_ns = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  std::vector<std::uint8_t> longest(18, 0xff);
  longest.push_back(0x03);
  EXPECT_TRUE(contains(*encode_project(p), longest));
}

TEST(ProjectFingerprint, NonUtf8PathsFailTheEncoding) {
  // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte character whose second byte is absent
  // here. Both must stop the encoding with an error instead of being replaced, since a substitute
  // character could give different paths the same form.
  const std::pair<const char*, std::function<void(core::Project&)>> cases[] = {
      {"media path", [](auto& p) { p.media_pool.begin()->second.path = std::string("/media/\xff.mp4"); }},
      {"project path", [](auto& p) { p.path = std::string("/p/\xc3"); }},
  };
  for (const auto& [what, edit] : cases) {
    auto p = full_project();
    edit(p);
    auto form = encode_project(p);
    ASSERT_FALSE(form) << what;
    EXPECT_EQ(form.error().to_string(), "Serialization error: path contains invalid UTF-8 characters");
    // The fingerprint passes the encoding's failure on rather than hashing a partial form.
    EXPECT_FALSE(fingerprint_project(p)) << what;
  }
}

}  // namespace
}  // namespace ve::collab
