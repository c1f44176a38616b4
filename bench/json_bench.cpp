// Reading and writing a 20 MB document: ve-json (typed records, buffered
// values, scanning) against nlohmann-json's parse and dump of the same text.
//
//   build/bench/bench_json --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ve/json/json.hpp"

namespace {

// document() casts rng() % 4 to this type, so the enumerators must stay four values running from 0
// to 3. Another kind needs that modulus raised as well as a name in the table below, or it never
// turns up in the test data.
enum class Kind { blur, sharpen, color_correct, reverb };
// An enum can't hold a static member as the records below do, so its description is a free
// function. The Tag<Kind> argument lets argument-dependent lookup find it in this unnamed
// namespace.
constexpr auto json_describe(ve::json::Tag<Kind>) {
  return ve::json::enumeration<Kind>(
      "Kind", {{"blur", "Blur"}, {"sharpen", "Sharpen"}, {"color_correct", "ColorCorrect"}, {"reverb", "Reverb"}});
}

struct Effect {
  std::string id;
  Kind kind{};
  bool enabled = false;
  std::map<std::string, double> params;
  // Each key is paired with a pointer to its member, so a renamed member stops the build here,
  // while a member added to the struct has to be added to this list by hand.
  static constexpr auto json_describe() {
    using ve::json::field;
    return ve::json::record<Effect>("Effect", field("id", &Effect::id), field("kind", &Effect::kind),
                                    field("enabled", &Effect::enabled), field("params", &Effect::params));
  }
};

struct Clip {
  std::string id;
  std::string media_id;
  std::uint64_t track_index = 0;
  double timeline_start = 0;
  double timeline_duration = 0;
  float volume = 1;
  std::string name;
  std::vector<std::pair<double, double>> keep_ranges;
  std::vector<Effect> effects;
  std::optional<std::int64_t> cached_mtime;
  static constexpr auto json_describe() {
    using ve::json::field;
    return ve::json::record<Clip>(
        "Clip", field("id", &Clip::id), field("media_id", &Clip::media_id), field("track_index", &Clip::track_index),
        field("timeline_start", &Clip::timeline_start), field("timeline_duration", &Clip::timeline_duration),
        field("volume", &Clip::volume), field("name", &Clip::name), field("keep_ranges", &Clip::keep_ranges),
        field("effects", &Clip::effects), field("cached_mtime", &Clip::cached_mtime));
  }
};

struct Document {
  std::string name;
  std::vector<Clip> clips;
  static constexpr auto json_describe() {
    using ve::json::field;
    return ve::json::record<Document>("Document", field("name", &Document::name), field("clips", &Document::clips));
  }
};

// Starts from 36 dashes and overwrites all but positions 8, 13, 18 and 23, which leaves hex groups
// of 8-4-4-4-12. Each call takes 32 draws from rng, so a change here shifts every value drawn
// after it.
std::string make_id(std::mt19937_64& rng) {
  static const char hex[] = "0123456789abcdef";
  std::string s(36, '-');
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = hex[rng() % 16];
  return s;
}

const Document& document() {
  static const Document doc = [] {
    // The fixed seed gives the same document on each run with one standard library. Another
    // library may map the same draws to different doubles, because the standard leaves the
    // distribution's algorithm open.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> time(0, 3600);
    Document d;
    d.name = "Benchmark project \"20 MB\"";
    // These names bring in multi-byte UTF-8 and control characters that must be escaped. The third
    // literal is split after \xA9 because a hex escape takes in every hex digit that follows, and
    // the "b" of "but" is one.
    const char* names[] = {"Interview take 3", "B-roll: city at night",
                           "Musique d\xC3\xA9"
                           "but",
                           "tab\tand\nbreak"};
    // The count sets the size of the text: 20 MB over 31500 clips is about 635 bytes a clip.
    for (int i = 0; i < 31500; ++i) {
      Clip c;
      c.id = make_id(rng);
      c.media_id = make_id(rng);
      c.track_index = rng() % 8;
      c.timeline_start = time(rng);
      c.timeline_duration = time(rng) / 10;
      // Dividing by 997 gives fractions with no short decimal form, such as 500 / 997 =
      // 0.501504..., and a top value just above 1 (999 / 997).
      c.volume = static_cast<float>(rng() % 1000) / 997.0f;
      c.name = names[rng() % 4];
      // The two times are drawn independently, so a range's first number can be larger than its
      // second.
      for (int k = 0; k < 3; ++k) c.keep_ranges.emplace_back(time(rng), time(rng));
      for (int e = 0; e < 2; ++e) {
        Effect fx;
        fx.id = make_id(rng);
        fx.kind = static_cast<Kind>(rng() % 4);
        fx.enabled = rng() % 2 == 0;
        // One parameter is a long fraction from 0 to 1, the other a whole number from 0 to 99 held
        // as a double, so both forms of number are read and written.
        fx.params = {{"amount", time(rng) / 3600}, {"radius", static_cast<double>(rng() % 100)}};
        c.effects.push_back(std::move(fx));
      }
      // The shift leaves 62 bits, so the value fits a signed 64-bit integer and is never negative.
      // About half of the clips keep the optional empty.
      if (rng() % 2) c.cached_mtime = static_cast<std::int64_t>(rng() >> 2);
      d.clips.push_back(std::move(c));
    }
    return d;
  }();
  return doc;
}

const std::string& text() {
  static const std::string t = ve::json::to_string(document()).value();
  return t;
}

void BM_ReadRecords_VeJson(benchmark::State& state) {
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so freeing the records counts in the time
    // as well as building them.
    auto doc = ve::json::from_str<Document>(text());
    if (!doc) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_ReadValue_VeJson(benchmark::State& state) {
  for (auto _ : state) {
    auto v = ve::json::parse(text());
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_Scan_VeJson(benchmark::State& state) {
  for (auto _ : state) {
    // A reader is used up by one pass over the text, hence a new one for each iteration.
    ve::json::Reader r(text());
    if (!r.skip()) state.SkipWithError("scan failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_Parse_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // No check is needed here, as nlohmann's parse throws on malformed input.
    auto j = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_WriteRecords_VeJson(benchmark::State& state) {
  const Document& doc = document();
  for (auto _ : state) {
    auto s = ve::json::to_string(doc);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_WriteValue_VeJson(benchmark::State& state) {
  // Parsed ahead of the loop, so only the writing is timed.
  const ve::json::Value v = ve::json::parse(text()).value();
  for (auto _ : state) {
    auto s = ve::json::to_string(v);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_Dump_Nlohmann(benchmark::State& state) {
  const auto j = nlohmann::json::parse(text());
  for (auto _ : state) {
    // nlohmann's default object sorts its keys, so an effect comes out as enabled, id, kind,
    // params rather than in the order of text().
    auto s = j.dump();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_WritePretty_VeJson(benchmark::State& state) {
  const Document& doc = document();
  for (auto _ : state) {
    auto s = ve::json::to_string_pretty(doc, "  ");
    benchmark::DoNotOptimize(s);
  }
  // The rate counts the bytes of the compact text, not the longer indented output, so it can be
  // set beside the compact writers' figures.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_DumpPretty_Nlohmann(benchmark::State& state) {
  const auto j = nlohmann::json::parse(text());
  for (auto _ : state) {
    // An indent of 2 matches the two-space string given to to_string_pretty.
    auto s = j.dump(2);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_ReadRecords_VeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadValue_VeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_VeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords_VeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteValue_VeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePretty_VeJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpPretty_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
