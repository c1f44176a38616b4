// Mutated project and sequence documents through the text, byte and
// parsed-value readers: nothing may crash or hang, the text and byte readers
// give the same outcome, a document two readers accept reads alike, and
// whatever is accepted writes and reads back to the same record.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_budget.hpp"
#include "json_random.hpp"
#include "json_support.hpp"
#include "ve/core/finite.hpp"
#include "ve/core/json.hpp"

namespace ve::core {
namespace {

// Tokens that make mutations land on JSON structure rather than only on
// noise: the record keys, brackets, literals and numbers at the edges.
const char* const tokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "null",
    "true",
    "false",
    "0",
    "-1",
    "1.5",
    "1e400",
    "-0",
    "1e-400",
    "\\u0000",
    "\\ud800",
    "\\udc00",
    "\\u00e9",
    "\xff",
    "\xc3",
    " ",
    "\n",
    "\"custom\"",
    "{\"blur\":null}",
    "\"id\"",
    "\"path\"",
    "\"media_pool\"",
    "\"sequences\"",
    "\"keyframes\"",
    "\"mask\"",
    "\"params\"",
    "18446744073709551616",
    "340282366920938463463374607431768211456",
    "4294967296",
    "65536",
    "[[[[[[[[[[[[[[[[",
    "]]]]]]]]]]]]]]]]",
    "\"cached_file_mtime_ns\":170141183460469231731687303715884105727,",
};

std::string mutate(std::string doc, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = doc.empty() ? 0 : rng() % (doc.size() + 1);
    switch (rng() % 7) {
      case 0:  // flip a byte
        if (!doc.empty()) doc[std::min(at, doc.size() - 1)] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // insert a token
        doc.insert(at, tokens[rng() % std::size(tokens)]);
        break;
      case 2: {  // delete a range
        const std::size_t n = std::min<std::size_t>(doc.size() - std::min(at, doc.size()), rng() % 16);
        doc.erase(std::min(at, doc.size()), n);
        break;
      }
      case 3: {  // repeat a range (duplicate keys, longer arrays)
        const std::size_t n = std::min<std::size_t>(doc.size() - std::min(at, doc.size()), rng() % 64);
        doc.insert(std::min(at, doc.size()), doc.substr(std::min(at, doc.size()), n));
        break;
      }
      case 4:  // truncate
        doc.resize(at);
        break;
      case 5:  // replace a byte with a random one
        if (!doc.empty()) doc[std::min(at, doc.size() - 1)] = static_cast<char>(rng());
        break;
      default: {  // swap two ranges' worth of structure
        if (doc.size() > 2) {
          const std::size_t b = rng() % doc.size();
          std::swap(doc[std::min(at, doc.size() - 1)], doc[b]);
        }
        break;
      }
    }
  }
  return doc;
}

// A float read beyond the f32 range (or a parsed value's infinity) has no
// number form: such a record is written with null and cannot read back.
bool has_non_finite(const Project& p) { return find_non_finite(p).has_value(); }
bool has_non_finite(const Sequence& s) { return find_non_finite(s).has_value(); }
bool has_non_finite(const VideoClip& c) {
  Sequence s;
  s.video_clips.push_back(c);
  return has_non_finite(s);
}
bool has_non_finite(const AudioClip& c) {
  Sequence s;
  s.audio_clips.push_back(c);
  return has_non_finite(s);
}
bool has_non_finite(const TextClip& c) {
  Sequence s;
  s.text_clips.push_back(c);
  return has_non_finite(s);
}
bool has_non_finite(const Effect& e) {
  VideoClip c;
  c.effects.push_back(e);
  return has_non_finite(c);
}
bool has_non_finite(const MediaItem& m) {
  Project p;
  p.media_pool.emplace("m", m);
  return has_non_finite(p);
}

template <class T>
void check_round_trip(const T& v) {
  if (has_non_finite(v)) return;
  const auto text = write_json(v);
  if (!text) {
    // Only a path that is not UTF-8 fails, and the readers never make one.
    ADD_FAILURE() << text.error();
    return;
  }
  const auto back = read_json_str<T>(*text);
  ASSERT_TRUE(back) << back.error() << "\n" << *text;
  EXPECT_EQ(*back, v);
  EXPECT_EQ(write_json(*back).value(), *text);
}

template <class T>
void run(const std::vector<std::string>& seeds, int rounds, std::uint64_t seed) {
  SCOPED_TRACE(ve::testing::fuzz::describe(seed));
  std::mt19937_64 rng(ve::testing::fuzz::seed(seed));
  std::size_t text_ok = 0;
  std::size_t value_ok = 0;
  const auto start = std::chrono::steady_clock::now();
  ve::testing::fuzz::Rounds round(rounds);
  while (round.next()) {
    const std::string doc = mutate(seeds[rng() % seeds.size()], rng);
    const auto text = read_json_str<T>(doc);
    const auto bytes = read_json_slice<T>(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
    ASSERT_EQ(text.has_value(), bytes.has_value()) << doc;
    if (text) {
      ASSERT_EQ(*text, *bytes);
      ++text_ok;
      check_round_trip(*text);
    } else {
      ASSERT_EQ(text.error().to_string(), bytes.error().to_string()) << doc;
      ASSERT_TRUE(text.error().has_position()) << text.error().message();
    }
    const nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
    if (parsed.is_discarded()) continue;
    const auto value = read_json_value<T>(parsed);
    if (!value) {
      EXPECT_FALSE(value.error().has_position());
      continue;
    }
    ++value_ok;
    check_round_trip(*value);
    // Both accepted: a parsed value and the text hold the same document
    // (repeated keys and wide integers are refused by one of the two).
    if (text) {
      EXPECT_EQ(*value, *text) << doc;
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Enough mutations must survive for the accepting paths (the round trips
  // above) to be exercised. Over 40 seeds, between one in fifty (effects)
  // and one in twenty-three (projects) did, never fewer than 58 of 4000
  // effects; one in two hundred sits over six standard deviations below
  // every kind's mean, so no seed misses it by chance, while a mutator or
  // reader that accepted next to nothing still would.
  const auto floor = static_cast<std::size_t>(round.done() / 200);
  EXPECT_GE(text_ok, floor);
  EXPECT_GE(value_ok, floor);
  // One set per record kind (by its fixed seed): a test runs several.
  const std::string kind = "_" + std::to_string(seed);
  ::testing::Test::RecordProperty("rounds" + kind, static_cast<int>(round.done()));
  ::testing::Test::RecordProperty("accepted_text" + kind, static_cast<int>(text_ok));
  ::testing::Test::RecordProperty("accepted_value" + kind, static_cast<int>(value_ok));
  ::testing::Test::RecordProperty("milliseconds" + kind, static_cast<int>(ms));
}

std::vector<std::string> project_seeds() {
  testing::RandomProjects random(99);
  std::vector<std::string> seeds{testing::project_json};
  for (int i = 0; i < 6; ++i) seeds.push_back(random.project(2).to_json().value());
  // The array forms too.
  seeds.push_back(testing::Obj(testing::project_json).array());
  return seeds;
}

TEST(JsonFuzzTest, MutatedProjects) { run<Project>(project_seeds(), 10000, 1); }

TEST(JsonFuzzTest, MutatedSequences) {
  testing::RandomProjects random(5);
  std::vector<std::string> seeds{testing::sequence_json, testing::Obj(testing::sequence_json).array()};
  for (int i = 0; i < 4; ++i) {
    std::string s;
    random.sequence(2).serialize(s);
    seeds.push_back(std::move(s));
  }
  run<Sequence>(seeds, 8000, 2);
}

// Small records mutate into their neighbours' shapes more often.
TEST(JsonFuzzTest, MutatedClipsAndMediaItems) {
  run<VideoClip>({testing::video_clip_json, testing::Obj(testing::video_clip_json).array(11)}, 6000, 3);
  run<AudioClip>({testing::audio_clip_json}, 4000, 4);
  run<TextClip>({testing::text_clip_json}, 4000, 5);
  run<MediaItem>({testing::media_item_json, testing::Obj(testing::media_item_json).array(6)}, 4000, 6);
  run<Effect>({testing::effect_json, R"({"id":"e","effect_type":{"custom":"x"},"enabled":false,)"
                                     R"("params":{"a":1,"b":"t","c":true}})"},
              4000, 7);
}

}  // namespace
}  // namespace ve::core
