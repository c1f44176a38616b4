// Text clips as drawtext filters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using core::TextAlign;
using core::TextClip;
using core::VerticalAlign;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The defaults produce the 'between(t,0,5)' window that the exact string comparisons below expect.
TextClip text(std::string t = "Hello", double start = 0, double duration = 5) {
  return TextClip::create(0, std::move(t), start, duration);
}

// The frame is fixed at 1920x1080, so the pixel offsets expected below are fractions of that size.
std::string draw(const TextClip& c) { return drawtext_filter(c, 1920, 1080, c.text, std::nullopt); }

TEST(ExportFfmpegColor, AcceptsOnlyHashAndHexDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Six digits gain an opaque FF alpha, and eight digits pass through with their letter case kept.
  // Everything else becomes opaque white, including "#FF80:0", which has the right length but
  // holds the colon that separates drawtext options.
  const Case cases[] = {
      {"#FF8000", "0xFF8000FF"}, {"#ff800080", "0xff800080"}, {"red", "0xFFFFFFFF"},
      {"#FFF", "0xFFFFFFFF"},    {"#GGGGGG", "0xFFFFFFFF"},   {"##FF8000", "0xFFFFFFFF"},
      {"FF8000", "0xFFFFFFFF"},  {"#FF80:0", "0xFFFFFFFF"},   {"", "0xFFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_color(c.in), c.out) << c.in;
}

TEST(ExportDrawtext, PlainCentredText) {
  // The whole string is compared, so the order of the options is part of the expectation too.
  EXPECT_EQ(draw(text()),
            "drawtext=text='Hello':font='Arial':fontsize=48:fontcolor=0xFFFFFFFF:x=(w-text_w)/2+0:"
            "y=(h-text_h)/2+0:enable='between(t,0,5)'");
}

TEST(ExportDrawtext, SpecialCharactersAreEscapedForEveryParser) {
  const std::string f = draw(text("It's 50% \\ done: ok"));
  // The C++ literal doubles each backslash. In the filter itself a backslash becomes four, a
  // percent sign gets two in front and a colon gets one. The apostrophe becomes a backslash, a
  // closing quote, an escaped quote and a reopening quote, because a backslash does not escape
  // anything inside ffmpeg's single quotes.
  EXPECT_THAT(f, StartsWith("drawtext=text='It\\'\\''s 50\\\\% \\\\\\\\ done\\: ok':font='Arial':"));
}

TEST(ExportDrawtext, PositionStrokeShadowBoxAndAlpha) {
  TextClip right = text();
  right.align = TextAlign::Right;
  right.position_x = 1;
  right.vertical_align = VerticalAlign::Bottom;
  right.position_y = 0.5f;
  // Positions run from -1 to 1 across the frame. The right margin is (1 - 1) * 960 = 0 and the
  // bottom margin is (1 - 0.5) * 540 = 270.
  EXPECT_THAT(draw(right), HasSubstr(":x=w-text_w-0:y=h-text_h-270:"));

  TextClip left = text();
  left.align = TextAlign::Left;
  left.position_x = -0.5f;
  left.vertical_align = VerticalAlign::Top;
  left.position_y = -2;
  // x is (-0.5 + 1) * 960 = 480. For y, (-2 + 1) * 540 would be -540, and the expected value is
  // held at 0.
  EXPECT_THAT(draw(left), HasSubstr(":x=480:y=0:"));

  TextClip styled = text();
  styled.stroke_color = "#000000";
  styled.stroke_width = 3.7f;
  styled.shadow = true;
  styled.opacity = 0.5f;
  styled.color = "#FF0000";
  styled.background_color = "#00000080";
  // Fractions are cut off: a stroke of 3.7 gives 3, and 0.5 * 255 = 127.5 gives alpha 7F. The
  // opacity changes the font colour but leaves the box's own alpha of 80 alone. The translucent
  // font colour also comes after the shadow options, not before x as in the plain case.
  EXPECT_EQ(draw(styled),
            "drawtext=text='Hello':font='Arial':fontsize=48:x=(w-text_w)/2+0:y=(h-text_h)/2+0:borderw=3:"
            "bordercolor=0x000000FF:shadowcolor=0x00000080:shadowx=2:shadowy=2:fontcolor=0xFF00007F:box=1:"
            "boxcolor=0x00000080:boxborderw=5:enable='between(t,0,5)'");

  TextClip named = text();
  named.color = "red";
  named.opacity = 0.5f;
  // A colour that falls back to white stays fully opaque, even with an opacity of 0.5.
  EXPECT_THAT(draw(named), HasSubstr(":fontcolor=0xFFFFFFFF:"));
}

TEST(ExportTextChain, LabelsFromInputToFinal) {
  const std::vector<TextClip> clips{text("A", 0, 1), text("B", 1, 1)};
  std::vector<std::string> filters;
  std::string label = "[vbase]";
  // The label is both input and output: it names the pad to read from and afterwards the pad that
  // holds the result.
  append_text_clip_filters(filters, label, clips, 1920, 1080, "[outv]");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_THAT(filters[0], StartsWith("[vbase]drawtext=text='A'"));
  EXPECT_THAT(filters[0], EndsWith("[vt0_0]"));
  EXPECT_THAT(filters[1], StartsWith("[vt0_0]drawtext=text='B'"));
  EXPECT_THAT(filters[1], EndsWith("[outv]"));
  EXPECT_EQ(label, "[outv]");
}

TEST(ExportTextChain, EmptyTextsDrawNothingButTheChainStillEnds) {
  TextClip masked = text("");
  // The empty clip comes last and has a mask, so the final label must go to the clip before it on
  // the masked path as well.
  masked.mask = core::TextMask{{{{0, 0}, {1, 0}, {1, 1}}}, false, 0, "person", false, {}};
  const std::vector<TextClip> clips{text("A", 0, 1), masked};
  std::vector<std::string> filters;
  std::string label = "[vpre]";
  append_text_clip_filters(filters, label, clips, 1920, 1080, "[outv]");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_THAT(filters[0], StartsWith("[vpre]drawtext=text='A'"));
  EXPECT_THAT(filters[0], EndsWith("[outv]"));

  filters.clear();
  label = "[vpre]";
  append_text_clip_filters(filters, label, std::vector<TextClip>{text("")}, 1920, 1080, "[outv]");
  // With nothing to draw, a null filter still joins input to output; otherwise [outv] would not
  // exist for later use.
  EXPECT_EQ(filters, std::vector<std::string>{"[vpre]null[outv]"});
}

TEST(ExportTextChain, MaskedTextIsDrawnCharacterByCharacter) {
  // The mask covers the right half of the frame: characters there are faint.
  TextClip c = text("ABCDE");
  c.font_size = 100;
  // Mask points are fractions of the frame, so x from 0.5 to 1 is 500 to 1000 pixels here.
  c.mask = core::TextMask{{{{0.5f, 0}, {1, 0}, {1, 1}, {0.5f, 1}}}, false, 0, "person", false, {}};
  std::vector<std::string> filters;
  std::string label = "[vbase]";
  append_text_clip_filters(filters, label, std::vector<TextClip>{c}, 1000, 1000, "[outv]");
  ASSERT_EQ(filters.size(), 5u);
  // cw = 55: the first left edge is (1000 - 275) / 2 = 362.5; centres 390, 445, 500, 555, 610.
  const char* xs[] = {"x=363:", "x=418:", "x=473:", "x=528:", "x=583:"};
  // C is centred at exactly 500, on the edge of the mask, and counts as covered.
  const char* colors[] = {"fontcolor=0xFFFFFFFF", "fontcolor=0xFFFFFFFF", "fontcolor=0xFFFFFF3C",
                          "fontcolor=0xFFFFFF3C", "fontcolor=0xFFFFFF3C"};
  const char* chars[] = {"'A'", "'B'", "'C'", "'D'", "'E'"};
  for (int j = 0; j < 5; ++j) {
    EXPECT_THAT(filters[j], HasSubstr(std::string("text=") + chars[j])) << j;
    EXPECT_THAT(filters[j], HasSubstr(xs[j])) << j;
    EXPECT_THAT(filters[j], HasSubstr(":y=500:")) << j;
    EXPECT_THAT(filters[j], HasSubstr(colors[j])) << j;
    // The second number of the label counts characters within the clip, and the last character
    // takes the final label.
    EXPECT_THAT(filters[j], EndsWith(j == 4 ? "[outv]" : "[vt0_" + std::to_string(j) + "]")) << j;
  }

  // Inverting makes the left half the covered one, so A turns faint and E opaque. The list and
  // label are reset first because the call changes both.
  c.mask->inverted = true;
  filters.clear();
  label = "[vbase]";
  append_text_clip_filters(filters, label, std::vector<TextClip>{c}, 1000, 1000, "[outv]");
  EXPECT_THAT(filters[0], HasSubstr("fontcolor=0xFFFFFF3C"));
  EXPECT_THAT(filters[4], HasSubstr("fontcolor=0xFFFFFFFF"));
  EXPECT_THAT(filters[4], Not(HasSubstr("0xFFFFFF3C")));
}

}  // namespace
}  // namespace ve::tools::export_ops
