/*
 * Tables of inputs and expected results drive the helpers that turn 32-byte keys into hex and
 * back, parse colours, find a clip by id, and make slugs and short display names. A slug ends in a
 * part that differs between calls, so its test splits that part off and matches it by pattern. The
 * clip search runs on sequences built by sequence_with, which gives each kind of clip its own
 * track, offset and length, so the placement found tells which list and sequence it came from.
 */
#include "shell_utils.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "ve/base/utf8.hpp"
#include "ve/core/project.hpp"

namespace ve::app {
namespace {

TEST(HexKeys, RoundTripAndExactLength) {
  std::array<std::uint8_t, 32> bytes{};
  // The cast wraps modulo 256: byte 7 is 7 * 37 + 5 = 264, stored as 8 and written "08", so the
  // text also covers a leading zero digit.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::string text = hex_encode_32(bytes);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text, "052a4f7499bee3082d52779cc1e60b30557a9fc4e90e33587da2c7ec11365b80");
  EXPECT_EQ(hex_decode_32(text), bytes);

  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hex_decode_32(upper), bytes);

  // Apart from the three wrong lengths, the bad texts keep 64 bytes (the two-byte "é" replaces two
  // digits), so a length check alone would let them through.
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"63 characters", text.substr(0, 63)},
      {"65 characters", text + "0"},
      {"empty", ""},
      {"a sign", "+" + text.substr(1)},
      {"a space", text.substr(0, 10) + " " + text.substr(11)},
      {"a non-hex letter", text.substr(0, 63) + "g"},
      {"non-ASCII", "\xc3\xa9" + text.substr(2)},
  };
  for (const auto& c : bad) EXPECT_FALSE(hex_decode_32(c.text)) << c.name;
}

TEST(ParseHexColor, Table) {
  // Leading "#" signs are dropped, and fewer than six digits give white. A pair that is not hex
  // counts as 255 for its own channel: "#00ZZ00" is (0, 255, 0), and "G0" as alpha is opaque.
  const struct {
    const char* text;
    Color32 want;
  } cases[] = {
      {"#FF8000", Color32::rgb(255, 128, 0)},
      {"##FF8000", Color32::rgb(255, 128, 0)},
      {"FF8000", Color32::rgb(255, 128, 0)},
      {"#ff8000", Color32::rgb(255, 128, 0)},
      {"#FF800000", Color32::transparent()},
      {"#FF8000FF", Color32::rgb(255, 128, 0)},
      {"#ZZ8000", Color32::rgb(255, 128, 0)},
      {"#00ZZ00", Color32::rgb(0, 255, 0)},
      {"#FFF", Color32::rgb(255, 255, 255)},
      {"", Color32::rgb(255, 255, 255)},
      {"#12345", Color32::rgb(255, 255, 255)},
      {"#FF8000G0", Color32::rgb(255, 128, 0)},
      {"#FF80001", Color32::rgb(255, 128, 0)},  // seven digits: opaque
      {"#FF800080", Color32::unmultiplied(255, 128, 0, 128)},
      {"#FF80008099", Color32::unmultiplied(255, 128, 0, 128)},  // past the eighth: ignored
  };
  for (const auto& c : cases) {
    const Color32 got = parse_hex_color(c.text);
    EXPECT_EQ(got, c.want) << c.text << " gave " << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                           << int(got.a);
  }
}

// Builds one sequence whose clips have the given ids. Video goes on track 1 at `start` for 2 s,
// audio on track 2 at start + 1 for 3 s, text on track 3 at start + 2 for 4 s.
core::Sequence sequence_with(std::vector<std::string> video, std::vector<std::string> audio,
                             std::vector<std::string> text, double start) {
  core::Sequence s = core::Project::create("p").sequences.front();
  for (const auto& id : video) {
    auto c = core::VideoClip::create(core::Id::create(), 1, start, 2.0);
    // The generated id is replaced, so that two clips can share one on purpose.
    c.id = core::Id::from_str(id);
    s.video_clips.push_back(c);
  }
  for (const auto& id : audio) {
    auto c = core::AudioClip::create(core::Id::create(), 2, start + 1, 3.0);
    c.id = core::Id::from_str(id);
    s.audio_clips.push_back(c);
  }
  for (const auto& id : text) {
    core::TextClip c = core::TextClip::create(3, "t", start + 2, 4.0);
    c.id = core::Id::from_str(id);
    s.text_clips.push_back(c);
  }
  return s;
}

TEST(FindClipById, SearchOrder) {
  // "dup" is a text clip in the first sequence and a video clip in the second:
  // the first sequence wins. "shared" is audio and text in one sequence: audio wins.
  const std::vector<core::Sequence> seqs = {sequence_with({"v1"}, {"shared"}, {"dup", "shared"}, 0.0),
                                            sequence_with({"dup", "v2"}, {}, {"t2"}, 10.0)};
  EXPECT_EQ(find_clip_by_id(seqs, "v1"), (ClipPlacement{1, 0.0, 2.0}));
  EXPECT_EQ(find_clip_by_id(seqs, "shared"), (ClipPlacement{2, 1.0, 3.0}));
  // The video clip "dup" of the second sequence would have given {1, 10.0, 2.0}.
  EXPECT_EQ(find_clip_by_id(seqs, "dup"), (ClipPlacement{3, 2.0, 4.0}));
  EXPECT_EQ(find_clip_by_id(seqs, "v2"), (ClipPlacement{1, 10.0, 2.0}));
  EXPECT_EQ(find_clip_by_id(seqs, "t2"), (ClipPlacement{3, 12.0, 4.0}));
  EXPECT_EQ(find_clip_by_id(seqs, "missing"), std::nullopt);
  EXPECT_EQ(find_clip_by_id({}, "v1"), std::nullopt);
}

TEST(SlugifyProjectName, Table) {
  const std::string fifty_five(55, 'a');
  // The fallback counts when the preferred text is absent or blank. "!!!" is not blank, so its
  // empty slug goes straight to the word.
  const struct {
    std::optional<std::string> preferred;
    std::string fallback;
    std::string word;
    std::string slug;
  } cases[] = {
      {"Sunset over the hills!", "", "video", "sunset-over-the-hills"},
      {std::nullopt, "   ", "video", "video"},
      {"", "My Song", "music", "my-song"},
      {"  ", "\t", "image", "image"},
      {"!!!", "fallback", "image", "image"},  // a preferred text of only punctuation
      {"--Hello--World--", "", "video", "hello-world"},
      {"Café crème", "", "video", "caf-cr-me"},  // one "-" per character, not per byte
      {fifty_five, "", "video", std::string(50, 'a')},
      {std::string(49, 'b') + " c", "", "video", std::string(49, 'b')},  // the cut leaves a trailing "-"
  };
  for (const auto& c : cases) {
    const std::string got = slugify_project_name(c.preferred, c.fallback, c.word);
    SCOPED_TRACE(got);
    // A shorter result would make size() - 7 wrap around in the substr calls below, so the test
    // stops here.
    ASSERT_GE(got.size(), 7u);
    // 50 characters of slug plus "-" and six hex digits.
    EXPECT_LE(got.size(), 57u);
    EXPECT_EQ(got.substr(0, got.size() - 7), c.slug);
    EXPECT_TRUE(std::regex_match(got.substr(got.size() - 7), std::regex("-[0-9a-f]{6}")));
  }
  EXPECT_NE(slugify_project_name("x", "", "video"), slugify_project_name("x", "", "video"));
}

TEST(ShortDisplayName, Table) {
  const std::string sixty_e(60, 'e');
  std::string sixty_one_wide;
  for (int i = 0; i < 61; ++i) sixty_one_wide += "é";
  const std::string with_space_at_cut = std::string(56, 'x') + " " + std::string(10, 'y');
  // Sixty characters pass whole; from 61 on, 57 are kept and "…" follows. A blank at the cut goes
  // too: 56 "x" and a space are the first 57, and 56 "x" remain.
  const struct {
    std::optional<std::string> preferred;
    std::string fallback;
    std::string want;
  } cases[] = {
      {sixty_e, "", sixty_e},
      {std::string(61, 'e'), "", std::string(57, 'e') + "…"},
      {sixty_one_wide, "",
       [] {
         std::string s;
         for (int i = 0; i < 57; ++i) s += "é";
         return s + "…";
       }()},
      {with_space_at_cut, "", std::string(56, 'x') + "…"},
      {"  Trimmed  ", "", "Trimmed"},
      {std::nullopt, " fallback ", "fallback"},
      {"", "", "Generated video"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_display_name(c.preferred, c.fallback, "Generated video"), c.want);
  // 57 kept and the ellipsis make 58. Counted in bytes, the 122-byte input would have been cut
  // much earlier.
  EXPECT_EQ(base::utf8::count_scalars(short_display_name(sixty_one_wide, "", "x")), 58u);
}

}  // namespace
}  // namespace ve::app
