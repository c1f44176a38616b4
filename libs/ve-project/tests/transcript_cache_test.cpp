/*
 * Checks the two halves of the transcript cache: the fingerprint that identifies a media file, and
 * the JSON files that save and load keep under that fingerprint. The expected fingerprints come
 * from outside the library: the tests build the hashed bytes themselves and run the b3sum program,
 * which must be installed. The storage tests point the user folders at a temporary folder through
 * FolderOverride, so the real cache is left alone. There, load answers a missing or malformed
 * transcript with no value, while save reports an error.
 */
#include "ve/project/transcript_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "ve/platform/folders.hpp"

namespace {

namespace fs = std::filesystem;
namespace cache = ve::project::transcript_cache;
using Bytes = std::vector<std::uint8_t>;
using ve::project::testing_support::read_text;
using ve::project::testing_support::TempDir;
using ve::project::testing_support::write_text;

constexpr std::uint64_t kMiB = 1'048'576;

// Runs b3sum on the file and returns the digest without the line break after it. If the pipe
// cannot be opened, the text returned cannot equal a digest, so the comparison fails with a
// readable message.
std::string b3sum(const fs::path& file) {
  const std::string cmd = "b3sum --no-names '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::string out(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void write_bytes(const fs::path& file, const Bytes& bytes) {
  std::ofstream f(file, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets access and modification time to a fixed value, to the nanosecond. A failed ASSERT leaves
// this helper but not the calling test.
void set_mtime(const fs::path& file, std::int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // i * 131 alone repeats every 256 bytes. The second term changes every 2048 bytes, so a window
  // read from a slightly wrong place gives other bytes.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 11));
  return b;
}

// What the fingerprint must hash: size, time, and the two windows.
Bytes fingerprint_input(const Bytes& content, unsigned __int128 mtime_ns) {
  Bytes in;
  // Size and time go in with the lowest byte first, in 8 and 16 bytes: a size of 5 becomes 05
  // followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) in.push_back(static_cast<std::uint8_t>(std::uint64_t{content.size()} >> (8 * i)));
  for (int i = 0; i < 16; ++i) in.push_back(static_cast<std::uint8_t>(mtime_ns >> (8 * i)));
  const std::size_t head = std::min<std::size_t>(content.size(), kMiB);
  in.insert(in.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(head));
  // Up to and including 1 MiB the head is the whole file and there is no second window. Just above
  // that the windows overlap, and the shared bytes are hashed twice.
  if (content.size() > kMiB) in.insert(in.end(), content.end() - static_cast<std::ptrdiff_t>(kMiB), content.end());
  return in;
}

TEST(TranscriptFingerprint, MatchesB3sumOverSizeTimeAndBothEnds) {
  TempDir dir;
  const std::int64_t sec = 1'700'000'000;
  const long nsec = 987'654'321;
  const unsigned __int128 mtime = static_cast<unsigned __int128>(sec) * 1'000'000'000 + nsec;
  // The sizes sit around the edges of the windows: empty, short, exactly one window, one byte
  // more, windows sharing a single byte, and a file whose middle of 1 MiB + 17 bytes is not
  // hashed.
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, kMiB, kMiB + 1, 2 * kMiB - 1, 3 * kMiB + 17}) {
    SCOPED_TRACE(size);
    const Bytes content = pattern(size);
    write_bytes(dir / "media.bin", content);
    set_mtime(dir / "media.bin", sec, nsec);
    write_bytes(dir / "expected-input", fingerprint_input(content, mtime));
    auto fp = cache::fingerprint(dir / "media.bin");
    ASSERT_TRUE(fp) << fp.error().message();
    EXPECT_EQ(*fp, b3sum(dir / "expected-input"));
  }
}

TEST(TranscriptFingerprint, FollowsTimeNotPlace) {
  TempDir dir;
  write_bytes(dir / "a.wav", pattern(1000));
  set_mtime(dir / "a.wav", 1'600'000'000, 0);
  const auto first = cache::fingerprint(dir / "a.wav");
  ASSERT_TRUE(first);
  fs::create_directory(dir / "moved");
  fs::rename(dir / "a.wav", dir / "moved" / "b.wav");
  EXPECT_EQ(cache::fingerprint(dir / "moved" / "b.wav"), first);
  // One nanosecond more must change the fingerprint, so the time may not be cut to seconds.
  set_mtime(dir / "moved" / "b.wav", 1'600'000'000, 1);
  EXPECT_NE(cache::fingerprint(dir / "moved" / "b.wav"), first);

  // Before 1970 the time counts as 0.
  set_mtime(dir / "moved" / "b.wav", -1000, 5);
  write_bytes(dir / "expected-input", fingerprint_input(pattern(1000), 0));
  EXPECT_EQ(cache::fingerprint(dir / "moved" / "b.wav"), b3sum(dir / "expected-input"));

  auto missing = cache::fingerprint(dir / "nothing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(cache::fingerprint(dir.path()));  // a folder cannot be read
}

// Points the user folders at a test folder for the test's lifetime.
class FolderOverride {
 public:
  explicit FolderOverride(std::map<std::string, std::string> vars) {
    ve::platform::FolderEnvironment env;
    // A name that is not in the map reads as unset, so the variables of the machine running the
    // test cannot leak in.
    env.getenv = [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    // Without this, the home folder of the account could be used when HOME is unset.
    env.passwd_home = [] { return std::optional<std::string>(); };
    ve::platform::set_folder_environment(env);
  }
  // Goes back to the default, not to an override that was active before. After a nested override
  // ends, the fixture's HOME is no longer in force either.
  ~FolderOverride() { ve::platform::set_folder_environment(std::nullopt); }
};

// The order of the members matters: `folders` reads `dir` while it is built, so `dir` must be
// declared first.
class TranscriptStore : public ::testing::Test {
 protected:
  TempDir dir;
  FolderOverride folders{{{"HOME", (dir / "home").string()}}};
  const std::string fp = std::string(64, 'c');
  fs::path file() const { return dir / "home" / ".cache" / "quillaro" / "transcripts" / (fp + ".json"); }
};

TEST_F(TranscriptStore, FolderFollowsTheUserCacheOrTheTemporaryFolder) {
  EXPECT_EQ(cache::transcripts_dir(), dir / "home" / ".cache" / "quillaro" / "transcripts");
  EXPECT_EQ(cache::transcript_path(fp), file());
  {
    FolderOverride xdg({{"HOME", (dir / "home").string()}, {"XDG_CACHE_HOME", (dir / "xdg").string()}});
    EXPECT_EQ(cache::transcripts_dir(), dir / "xdg" / "quillaro" / "transcripts");
  }
  // Set after the inner override has ended, and without a HOME, which leaves the temporary folder
  // as the place to fall back on.
  FolderOverride homeless({{"TMPDIR", (dir / "tmp").string()}});
  fs::create_directories(dir / "tmp");
  const fs::path t = cache::transcripts_dir();
  EXPECT_EQ(t.parent_path().parent_path().parent_path(), dir / "tmp");
  EXPECT_EQ(t.filename(), "transcripts");
  // Asking for the path must not create the folder.
  EXPECT_FALSE(fs::exists(t));
}

TEST_F(TranscriptStore, OnlyLowerCaseHexFingerprintsNameFiles) {
  const cache::DetailedTranscript t{{}, "x"};
  // The third one has 64 characters, so a length check alone would let it climb out of the folder.
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'A'), std::string("../") + std::string(61, 'a'),
                                 std::string(64, 'g'), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cache::transcript_path(bad));
    EXPECT_FALSE(cache::save(bad, t));
    EXPECT_FALSE(cache::load(bad));
  }
  EXPECT_FALSE(fs::exists(dir / "home" / ".cache"));
}

TEST_F(TranscriptStore, SaveWritesCompactJsonAndLoadReadsItBack) {
  const cache::DetailedTranscript t{{{"Hello", 0.0, 0.42, 1, false, 0.9f},
                                     {"um", 0.5, 0.75, std::nullopt, true, 0.25f},
                                     {"\"quoted\"\n", 1.0, 1.5, 0, false, 1.0f}},
                                    "Hello um \"quoted\"\n"};
  EXPECT_FALSE(cache::load(fp));
  ASSERT_TRUE(cache::save(fp, t));
  // The confidence must be written as a float: 0.9f widened to double would print as
  // 0.8999999761581421.
  EXPECT_EQ(read_text(file()),
            R"({"words":[{"text":"Hello","start":0.0,"end":0.42,"speaker":1,"is_filler":false,"confidence":0.9},)"
            R"({"text":"um","start":0.5,"end":0.75,"speaker":null,"is_filler":true,"confidence":0.25},)"
            R"({"text":"\"quoted\"\n","start":1.0,"end":1.5,"speaker":0,"is_filler":false,"confidence":1.0}],)"
            R"("text":"Hello um \"quoted\"\n"})");
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
  EXPECT_EQ(cache::load(fp), t);

  // A second save replaces the first.
  const cache::DetailedTranscript shorter{{}, ""};
  ASSERT_TRUE(cache::save(fp, shorter));
  EXPECT_EQ(cache::load(fp), shorter);
}

TEST_F(TranscriptStore, ReaderForms) {
  const cache::TranscriptWord hi{"hi", 0.0, 1.0, std::nullopt, false, 0.5f};
  struct Case {
    const char* name;
    const char* json;
    std::optional<cache::DetailedTranscript> expected;
  };
  // A missing speaker and a null one mean the same, but a missing or null confidence makes the
  // whole document unreadable. Unknown keys are skipped, and white space around the document is
  // allowed while other text is not.
  const Case cases[] = {
      {"keys in any order, no speaker",
       R"({"text":"hi","words":[{"confidence":0.5,"is_filler":false,"end":1,"start":0,"text":"hi"}]})",
       cache::DetailedTranscript{{hi}, "hi"}},
      {"speaker null",
       R"({"words":[{"text":"hi","start":0,"end":1,"speaker":null,"is_filler":false,"confidence":0.5}],"text":"hi"})",
       cache::DetailedTranscript{{hi}, "hi"}},
      {"extra keys",
       R"( {"v":2,"words":[{"text":"hi","x":[1],"start":0,"end":1,"is_filler":false,"confidence":0.5}],"text":"hi"} )",
       cache::DetailedTranscript{{hi}, "hi"}},
      {"array forms", R"([[["hi",0,1,null,false,0.5]],"hi"])", cache::DetailedTranscript{{hi}, "hi"}},
      {"no confidence", R"({"words":[{"text":"hi","start":0,"end":1,"is_filler":false}],"text":"hi"})", std::nullopt},
      {"confidence null",
       R"({"words":[{"text":"hi","start":0,"end":1,"is_filler":false,"confidence":null}],"text":"hi"})", std::nullopt},
      {"no text", R"({"words":[]})", std::nullopt},
      {"text twice", R"({"words":[],"text":"a","text":"b"})", std::nullopt},
      {"speaker negative",
       R"({"words":[{"text":"hi","start":0,"end":1,"speaker":-1,"is_filler":false,"confidence":0.5}],"text":"hi"})",
       std::nullopt},
      {"three-element array", R"([[],"hi",1])", std::nullopt},
      {"text after the document", R"({"words":[],"text":"hi"} x)", std::nullopt},
      {"not JSON", "words: []", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(), c.json);
    EXPECT_EQ(cache::load(fp), c.expected);
  }
}

TEST_F(TranscriptStore, TranscriptsWithNonFiniteNumbersAreNotSaved) {
  const double inf = std::numeric_limits<double>::infinity();
  const cache::DetailedTranscript cases[] = {
      {{{"a", std::nan(""), 1.0, std::nullopt, false, 0.5f}}, "a"},
      {{{"a", 0.0, inf, std::nullopt, false, 0.5f}}, "a"},
      {{{"a", 0.0, 1.0, std::nullopt, false, std::nanf("")}}, "a"},
  };
  for (const auto& t : cases) {
    auto saved = cache::save(fp, t);
    ASSERT_FALSE(saved);
    // JSON cannot hold these numbers. The transcript is refused before a file appears, so nothing
    // is saved with changed values.
    EXPECT_EQ(saved.error(), std::errc::invalid_argument);
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(TranscriptStore, ConcurrentSavesOfOneFingerprintLeaveAWholeFile) {
  std::vector<cache::DetailedTranscript> versions;
  for (int v = 0; v < 8; ++v) {
    cache::DetailedTranscript t;
    // The versions run from 200 to 550 words, so a short one written over part of a long one would
    // leave a file that matches none of them.
    for (int i = 0; i < 200 + v * 50; ++i)
      t.words.push_back({"w" + std::to_string(v), i * 0.5, i * 0.5 + 0.25, static_cast<std::uint32_t>(v), false, 0.5f});
    t.text = "version " + std::to_string(v);
    versions.push_back(std::move(t));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int v = 0; v < 8; ++v)
    threads.emplace_back([&, v] {
      for (int k = 0; k < 20; ++k)
        if (!cache::save(fp, versions[v])) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto loaded = cache::load(fp);
  ASSERT_TRUE(loaded);
  // Which thread finishes last is open, so any of the eight versions will do, as long as it is
  // complete.
  EXPECT_NE(std::find(versions.begin(), versions.end(), *loaded), versions.end());
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

}  // namespace
