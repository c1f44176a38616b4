// Random mutations of valid documents read on every path: nothing may crash,
// hang or allocate out of proportion to the input, and the paths must agree on
// what they accept.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>

#include "sample_records.hpp"

namespace {

// Live heap bytes, to bound what one read may hold at once.
std::atomic<std::size_t> live_bytes{0};
// Highest value live_bytes has reached since the mutation test last stored its starting level
// here.
std::atomic<std::size_t> peak_bytes{0};

// fetch_add returns the old total, so n is added again to get the new one. A failed
// compare_exchange_weak reloads `peak`, and the loop ends once the stored peak is at least `now`,
// whichever thread put it there.
void note_alloc(std::size_t n) {
  const std::size_t now = live_bytes.fetch_add(n) + n;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Each block carries its size in front so that frees can be counted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // The header takes a whole max_align_t although the size needs less, so the pointer handed out
  // keeps the alignment malloc gives. With a 16-byte max_align_t, the caller's block starts 16
  // bytes in.
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  // The header itself is not counted; operator delete subtracts the same n.
  note_alloc(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // The throwing form does the work and its bad_alloc becomes a null pointer here; leaving a
  // noexcept function by exception would end the program.
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept {
  // Deleting null is allowed, and there is no header in front of it to read.
  if (p == nullptr) return;
  // Steps back to the address malloc returned, which is what free() needs. A pointer without this
  // header must not come here, so the forms of new and delete around it all lead to the same pair.
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  live_bytes.fetch_sub(*base);
  std::free(base);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace sample;

// Documents in object and array form, with values at the edges: the largest 64-bit integer, the
// lowest __int128, -0.0, a surrogate pair and nested unknown keys.
const std::vector<std::string> seeds = {
    R"({"clip_type": "audio", "media_id": "m", "timeline_start": 0, "track_index": 1, "source_in": 2.5})",
    R"(["m", 18446744073709551615, -0.0, {"video": null}, null, 1e-7])",
    R"({"id":"i","path":"/a/\u00e9","name":"n\ud83d\ude00","duration":1.5,"video_streams":[0,1],)"
    R"("audio_streams":[],"content_description":null,"cached_file_size":12,"cached_file_mtime_ns":-170141183460469231731687303715884105728})",
    R"({"id":"e","effect_type":{"custom":"x\n\"y\""},"enabled":true,"params":{"a":1,"b":"t","c":false,"d":-2e300}})",
    R"({"Split":{"left_clip_id":"a","right_clip_id":"b","zz":[[{"q":[]}]]}})",
    R"({"TimelineInfo":[2,false,[1920,1080]]})",
    R"({"polygons":[[[0,0],[1.5,2.5],[3,4]]],"inverted":true,"feather":0.5})",
    R"([{"a":[1,2,{"b":null}]},"\\\/\b\f\n\r\t",123456789012345678901234567890,-9223372036854775809])",
    "{\n  \"success\": true,\n  \"result\": \"Ok\",\n  \"error\": null\n}",
};

// Applies one to four random edits to its own copy. `pos` may equal the size, which is fine for
// insert and resize but not for indexing, hence the checks in the other cases. Once the text is
// empty, only an insertion changes it.
std::string mutate(std::string s, std::mt19937_64& rng) {
  // Mostly characters that mean something in JSON, plus control bytes and pieces of UTF-8, so that
  // many edits stay close to valid syntax and get past the first few bytes.
  static const std::string alphabet = "[]{}\",:\\ \n0123456789-+.eEtrufalsn\x01\x7f\xC3\xA9\xFF\xED\xF0u";
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (!s.empty() && pos < s.size()) s[pos] = alphabet[rng() % alphabet.size()];
        break;
      case 1: s.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
      case 2:
        if (pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 3:
        // Repeats a run of 1 to 16 bytes in place, as "[1,2]" with pos 1 and len 2 becomes
        // "[1,1,2]". Since pos is below the size, the modulus is at least 1.
        if (pos < s.size()) {
          const std::size_t len = 1 + rng() % std::min<std::size_t>(16, s.size() - pos);
          s.insert(pos, s.substr(pos, len));
        }
        break;
      // Cuts the text off, to reach the end-of-input errors.
      case 4: s.resize(pos); break;
      case 5:
        if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng());
        break;
    }
  }
  return s;
}

// Reads one document as T from text and by way of a built Value. An ASSERT here returns from this
// function alone, so the caller has to look for a fatal failure itself.
template <class T>
void read_both_paths(const std::string& doc) {
  auto text = ve::json::from_str<T>(doc);
  if (text) {
    // What was read writes out and reads back the same.
    auto written = ve::json::to_string(*text);
    if (written) {
      auto again = ve::json::from_str<T>(*written);
      ASSERT_TRUE(again) << doc << " -> " << *written << ": " << again.error();
      // Comparing the debug texts spares T an operator==.
      EXPECT_EQ(ve::json::debug_string(*again), ve::json::debug_string(*text));
    }
    (void)ve::json::debug_string(*text);
  } else {
    EXPECT_FALSE(text.error().message().empty());
  }
  auto v = ve::json::parse(doc);
  if (v) {
    auto buffered = ve::json::from_value<T>(*v);
    auto parsed_copy = *v;
    parsed_copy.sort_keys();
    (void)ve::json::from_value<T>(parsed_copy, ve::json::ValueFlavor::parsed);
    if (buffered) {
      (void)ve::json::debug_string(*buffered);
    }
  }
}

TEST(JsonFuzzTest, MutatedDocumentsNeverBreakTheReaders) {
  SCOPED_TRACE(ve::testing::fuzz::describe(7));
  std::mt19937_64 rng(ve::testing::fuzz::seed(7));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  // Ends at 200000 documents or after 20 seconds, whichever comes first; the final check on `runs`
  // keeps a very slow run from passing with next to nothing tried.
  while (runs < 200000 && std::chrono::steady_clock::now() < deadline) {
    const std::string doc = mutate(seeds[rng() % seeds.size()], rng);
    ++runs;
    SCOPED_TRACE(doc);

    // The builder and the scanner accept the same documents, except that
    // only the builder limits depth and the range of numbers.
    const std::size_t before = live_bytes.load();
    // The peak restarts from the present level, so that `held` covers this parse and not the
    // document or earlier rounds. It has to be read before anything else allocates.
    peak_bytes.store(before);
    auto v = ve::json::parse(doc);
    const std::size_t held = peak_bytes.load() - before;
    // A 100-byte document may hold 25600 + 65536 = 91136 bytes; the constant part leaves room for
    // costs that do not grow with the input.
    EXPECT_LE(held, 256 * doc.size() + 65536) << "a read held far more memory than its input";
    ve::json::Reader scanner(doc);
    auto scanned = scanner.skip();
    // skip() takes one value and says nothing of what follows it; end() is needed to refuse a text
    // such as "[1] x", as parse() does.
    const bool scan_ok = scanned && scanner.end();
    if (v || (v.error().code() != ve::json::ErrorCode::recursion_limit_exceeded &&
              v.error().code() != ve::json::ErrorCode::number_out_of_range)) {
      EXPECT_EQ(static_cast<bool>(v), scan_ok) << (v ? std::string("ok") : v.error().to_string());
    }
    if (v) {
      // value() is called without a check because a value that came from parse() is expected to
      // write out.
      auto again = ve::json::parse(ve::json::to_string(*v).value());
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *v);
      EXPECT_EQ(ve::json::parse(ve::json::to_string_pretty(*v, " ").value()).value(), *v);
    } else {
      const auto& e = v.error();
      EXPECT_TRUE(e.has_position());
      // A position can lie at most one line past the number of newlines in the document.
      EXPECT_LE(e.line(), static_cast<std::size_t>(std::count(doc.begin(), doc.end(), '\n')) + 1);
    }

    read_both_paths<AddClipParams>(doc);
    read_both_paths<MediaItem>(doc);
    read_both_paths<Effect>(doc);
    read_both_paths<ToolResult>(doc);
    read_both_paths<TextMask>(doc);
    read_both_paths<ToolResponse>(doc);
    read_both_paths<ve::json::Value>(doc);
    // Stops at the first document that broke an ASSERT in the helper, while its trace is still in
    // scope.
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(runs, 1000);
}

TEST(JsonFuzzTest, RandomBytesNeverBreakTheReaders) {
  SCOPED_TRACE(ve::testing::fuzz::describe(11));
  std::mt19937_64 rng(ve::testing::fuzz::seed(11));
  for (ve::testing::fuzz::Rounds i_rounds(20000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    std::string doc(rng() % 64, '\0');
    // The cast keeps the low byte, so any of the 256 values can occur, including zero.
    for (auto& c : doc) c = static_cast<char>(rng());
    read_both_paths<Effect>(doc);
    read_both_paths<ve::json::Value>(doc);
    ve::json::Reader r(doc);
    (void)r.skip();
  }
}

}  // namespace
