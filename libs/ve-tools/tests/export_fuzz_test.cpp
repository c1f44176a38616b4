// Random texts from the project (drawtext texts, fonts, LUT paths, custom
// effect names, colours) and from ffmpeg's own output (progress lines,
// error output). Texts must reach ffmpeg's filters unchanged and can never
// add filters or options of their own.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

// ffmpeg's tokenizer as its filter-graph documentation describes it: leading
// white space skipped; a backslash takes the next character literally; text
// between single quotes is literal; the token ends at an unquoted,
// unescaped terminator; trailing white space that was neither quoted nor
// escaped is dropped. Returns the token and moves `pos` to the terminator.
std::string get_token(std::string_view in, std::size_t& pos, std::string_view terms) {
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  while (pos < in.size() && space(in[pos])) ++pos;
  std::string out;
  std::size_t keep = 0;  // length that trailing-space trimming may not cut
  while (pos < in.size() && terms.find(in[pos]) == std::string_view::npos) {
    const char c = in[pos++];
    // A backslash at the very end has nothing to escape and falls through to be copied as it is.
    // Moving `keep` protects an escaped space from the trimming at the end.
    if (c == '\\' && pos < in.size()) {
      out.push_back(in[pos++]);
      keep = out.size();
    } else if (c == '\'') {
      while (pos < in.size() && in[pos] != '\'') out.push_back(in[pos++]);
      // Terminators are not looked for inside quotes, so "'a,b'" is one token. An unclosed quote
      // takes the rest of the input and does not move `keep`, so trailing spaces in it can still
      // be trimmed.
      if (pos < in.size()) {
        ++pos;
        keep = out.size();
      }
    } else {
      out.push_back(c);
    }
  }
  while (out.size() > keep && space(out.back())) out.pop_back();
  return out;
}

// drawtext's expansion with no functions used: "\x" is x; a "%" that does
// not start "%{" is an error (none here).
std::optional<std::string> drawtext_expand(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The character after a backslash is taken here and never reaches the percent check, so "50\%"
    // reads as 50%. A lone backslash at the end is copied.
    if (in[i] == '\\' && i + 1 < in.size()) {
      out.push_back(in[++i]);
    } else if (in[i] == '%') {
      // Failing on any bare percent sign is stricter than drawtext's own syntax, and makes a
      // missed escape visible to the test.
      return std::nullopt;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// The value of option `key` of one filter text "name=k=v:k=v", as the
// filter sees it, and whether the text holds exactly one filter.
struct ParsedFilter {
  // Stays false for a text without "=", which is not parsed further.
  bool single = false;
  std::map<std::string, std::string> options;
};
ParsedFilter parse_filter(std::string_view filter) {
  ParsedFilter parsed;
  const auto eq = filter.find('=');
  if (eq == std::string_view::npos) return parsed;
  std::size_t pos = eq + 1;
  // First level: the token runs to an unquoted bracket, comma or semicolon and loses its quotes.
  // From lut3d=file='a\:b':interp=nearest it leaves file=a\:b:interp=nearest, where the backslash
  // still protects the colon for the second level below.
  const std::string args = get_token(filter, pos, "[],;");
  // Stopping early means that something in a value acted as graph syntax and would have begun a
  // label or another filter.
  parsed.single = pos == filter.size();
  std::size_t at = 0;
  while (at < args.size()) {
    std::size_t key_end = args.find('=', at);
    if (key_end == std::string::npos) break;
    // Keys are taken raw, without unescaping, so text that leaks out of a value shows up as a key
    // with odd characters.
    const std::string key = args.substr(at, key_end - at);
    std::size_t vpos = key_end + 1;
    parsed.options[key] = get_token(args, vpos, ":");
    // Steps over the colon; at the end of the text there is none, and the loop finishes.
    at = vpos < args.size() ? vpos + 1 : vpos;
  }
  return parsed;
}

std::string random_text(std::mt19937& rng, std::size_t max_len) {
  // Mostly characters with a meaning to one of the parsers. The bytes beyond ASCII are drawn
  // singly, so multi-byte characters usually come out broken and the code also meets invalid
  // UTF-8.
  static const std::string alphabet = std::string("abcXYZ019 \t\n\\'\":;,[]=%{}@#-/.") + "\xC3\xA9\xE2\x82\xAC\xFF";
  std::uniform_int_distribution<std::size_t> len(0, max_len);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s;
  const std::size_t n = len(rng);
  for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[pick(rng)]);
  return s;
}

TEST(ExportFuzz, OptionValuesRoundTripThroughBothParsers) {
  // The trace is printed with any failure below, next to the filter text that caused it.
  SCOPED_TRACE(ve::testing::fuzz::describe(1234));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(1234)));
  for (ve::testing::fuzz::Rounds i_rounds(20000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    const std::string raw = random_text(rng, 24);
    // The second option is there as a witness: a value that swallowed the colon or ended too soon
    // would change interp or the number of options.
    const std::string filter = "lut3d=file=" + quoted_option_value(raw) + ":interp=nearest";
    const ParsedFilter parsed = parse_filter(filter);
    ASSERT_TRUE(parsed.single) << filter;
    ASSERT_EQ(parsed.options.size(), 2u) << filter;
    ASSERT_EQ(parsed.options.at("file"), raw) << filter;
    ASSERT_EQ(parsed.options.at("interp"), "nearest") << filter;
  }
}

TEST(ExportFuzz, DrawtextShowsExactlyTheClipsText) {
  SCOPED_TRACE(ve::testing::fuzz::describe(99));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(99)));
  for (ve::testing::fuzz::Rounds i_rounds(5000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    core::TextClip clip = core::TextClip::create(0, random_text(rng, 20), 0, 1);
    clip.font = random_text(rng, 8);
    clip.color = random_text(rng, 9);
    // Strokes come in every third round and backgrounds in every fifth, so all combinations occur,
    // both together in every fifteenth.
    if (i % 3 == 0) clip.stroke_color = random_text(rng, 9), clip.stroke_width = 2;
    if (i % 5 == 0) clip.background_color = random_text(rng, 9);
    // Steps through 0, 1/6 and so on up to 1, which includes both ends of the range.
    clip.opacity = static_cast<float>(i % 7) / 6.0f;
    const std::string filter = drawtext_filter(clip, 640, 360, clip.text, std::nullopt);
    ParsedFilter parsed = parse_filter(filter);
    ASSERT_TRUE(parsed.single) << filter;
    // Two parsers have already run in `parse_filter`; drawtext's own expansion is the third, and
    // only its result is what the viewer reads.
    const auto shown = drawtext_expand(parsed.options["text"]);
    ASSERT_TRUE(shown) << filter;
    // Broken UTF-8 is replaced before the text is written, so the comparison applies the same
    // replacement. The font below is compared byte for byte.
    ASSERT_EQ(*shown, base::utf8::from_lossy(clip.text)) << filter;
    ASSERT_EQ(parsed.options["font"], clip.font) << filter;
    for (const char* key : {"fontcolor", "bordercolor", "boxcolor"}) {
      if (!parsed.options.count(key)) continue;
      const std::string& c = parsed.options[key];
      // "0x" and eight digits make ten characters. A colour of any other shape could carry syntax
      // into the filter, whatever text the project held.
      ASSERT_EQ(c.size(), 10u) << filter;
      ASSERT_EQ(c.substr(0, 2), "0x") << filter;
      ASSERT_EQ(c.find_first_not_of("0123456789abcdefABCDEF", 2), std::string::npos) << filter;
    }
    // Every other option name has to be plain: a quote, colon or space in one means that part of a
    // value was read as an option.
    for (const auto& [key, value] : parsed.options)
      ASSERT_TRUE(key == "text" || key == "font" || key.find_first_of("'\\:[],; ") == std::string::npos) << filter;
  }
}

TEST(ExportFuzz, CustomEffectsNeverAddFiltersOrTextOptions) {
  SCOPED_TRACE(ve::testing::fuzz::describe(7));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(7)));
  std::uniform_int_distribution<int> coin(0, 2);
  for (ve::testing::fuzz::Rounds i_rounds(20000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    std::string name = random_text(rng, 16);
    // Purely random names would hardly ever be accepted, so a third of them get a real filter in
    // front. Both prefixes can meet in one name, which then has to be refused or pass the same
    // checks.
    if (coin(rng) == 0) name = "eq=" + name;
    if (coin(rng) == 0) name = "gblur=sigma=1" + name;
    const auto filter = allowed_custom_filter(name);
    if (!filter) continue;
    // A name is either refused or passed on unchanged; it is never repaired. That makes the
    // character check below hold for the text ffmpeg receives.
    ASSERT_EQ(*filter, name);
    ASSERT_EQ(filter->find_first_of("[],;'\\ \t\n%{}\"@#/"), std::string::npos) << *filter;
  }
  // A proper filter with two options has to pass, otherwise refusing everything would satisfy the
  // loop.
  EXPECT_EQ(allowed_custom_filter("eq=contrast=1.5:brightness=-0.1"), "eq=contrast=1.5:brightness=-0.1");
}

TEST(ExportFuzz, FfmpegOutputNeverBreaksTheJob) {
  SCOPED_TRACE(ve::testing::fuzz::describe(42));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(42)));
  // One state serves all the rounds, so each line is read on top of whatever the earlier ones left
  // in it.
  ProgressState state;
  for (ve::testing::fuzz::Rounds i_rounds(20000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    std::string line = random_text(rng, 30);
    static const char* prefixes[] = {"frame=", "fps=", "progress=", ""};
    line = prefixes[i % 4] + line;
    const bool block_end = read_progress_line(line, state);
    // The end of a block depends only on the key; any value after "progress=" counts, even a
    // garbled one.
    ASSERT_EQ(block_end, line.starts_with("progress="));
  }
  for (ve::testing::fuzz::Rounds i_rounds(2000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    std::string text;
    for (int k = 0; k < 12; ++k) text += random_text(rng, 12) + (k % 3 ? "\n" : "\r\n");
    const std::string msg = ffmpeg_failure_message(text);
    ASSERT_TRUE(msg.starts_with("FFmpeg export failed"));
    // Six line breaks allow the heading and at most six more lines, however much ffmpeg printed.
    ASSERT_LE(std::count(msg.begin(), msg.end(), '\n'), 6);
  }
}

TEST(ExportFuzz, ColoursAreAlwaysEightHexDigits) {
  SCOPED_TRACE(ve::testing::fuzz::describe(5));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(5)));
  for (ve::testing::fuzz::Rounds i_rounds(20000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    std::string c = random_text(rng, 10);
    // Half of the inputs look like the start of a proper colour, so the digits behind the "#" are
    // examined as well as texts without one.
    if (i % 2) c = "#" + c;
    const std::string out = ffmpeg_color(c);
    ASSERT_EQ(out.size(), 10u) << c;
    ASSERT_EQ(out.find_first_not_of("0123456789abcdefABCDEF", 2), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace ve::tools::export_ops
