// Number texts, escaping, encoder names and the codec enumerations.

#include <gtest/gtest.h>

#include <limits>

#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

TEST(ExportNumberText, ShortestRoundTripWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The text has the fewest digits that read back as the same value, always written out in full as
  // far as 1e-7 and 1e21 here. Minus zero loses its sign.
  const Case cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {10.0, "10"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {-0.0, "0"},
      {12.3456789, "12.3456789"},
      {29.97002997002997, "29.97002997002997"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
  // A 32-bit value is written at its own width: 0.1f is "0.1", not its double widening.
  EXPECT_EQ(number_text(0.1f), "0.1");
  EXPECT_EQ(number_text(0.8f), "0.8");
  // Widening before the call loses the knowledge that the value was a float, so all the digits of
  // the nearest double appear.
  EXPECT_EQ(number_text(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(ExportEscaping, OptionValuesSurviveBothParsers) {
  struct Case {
    const char* raw;
    const char* quoted;
  };
  // The filter graph parser strips the first level of quoting, the option parser the second. For
  // "it's" the first pass closes the quote after the backslash, takes an escaped quote and opens a
  // new one, leaving it\'s; the second pass turns that into it's. Outer spaces get a backslash
  // because the second parser would otherwise trim them.
  const Case cases[] = {
      {"Arial", "'Arial'"},
      {"Hello World", "'Hello World'"},
      {"a:b", "'a\\:b'"},
      {"it's", "'it\\'\\''s'"},
      {"back\\slash", "'back\\\\slash'"},
      {"[x],y;z", "'[x],y;z'"},
      {" padded ", "'\\ padded\\ '"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_option_value(c.raw), c.quoted) << c.raw;
  // This is a third level, for drawtext alone, where a bare percent sign could start an expansion.
  EXPECT_EQ(escape_drawtext_expansion("50% \\ off"), "50\\% \\\\ off");
  EXPECT_EQ(escape_graph_level("a'b[c],d;e\\f"), "a\\'b\\[c\\]\\,d\\;e\\\\f");
}

TEST(ExportEncoders, PlatformTablesAndDefaults) {
  using P = EncoderPlatform;
  struct Case {
    std::optional<VideoCodec> codec;
    const char* mac;
    const char* other;
  };
  // No codec means H.264. The platform matters only for the first three codecs; VP9 and AV1 use
  // the same encoder on both.
  const Case video[] = {
      {std::nullopt, "h264_videotoolbox", "libx264"},     {VideoCodec::H264, "h264_videotoolbox", "libx264"},
      {VideoCodec::H265, "hevc_videotoolbox", "libx265"}, {VideoCodec::ProRes, "prores_videotoolbox", "prores_ks"},
      {VideoCodec::Vp9, "libvpx-vp9", "libvpx-vp9"},      {VideoCodec::Av1, "libaom-av1", "libaom-av1"},
  };
  for (const auto& c : video) {
    EXPECT_EQ(video_encoder(c.codec, P::MacOs), c.mac);
    EXPECT_EQ(video_encoder(c.codec, P::Other), c.other);
  }
  EXPECT_EQ(audio_encoder(std::nullopt), "aac");
  EXPECT_EQ(audio_encoder(AudioCodec::Mp3), "libmp3lame");
  EXPECT_EQ(audio_encoder(AudioCodec::Flac), "flac");
  EXPECT_EQ(audio_encoder(AudioCodec::Wav), "pcm_s16le");
  EXPECT_EQ(audio_encoder(AudioCodec::Opus), "libopus");
  EXPECT_EQ(image_encoder(std::nullopt, P::Other), "png");
  EXPECT_EQ(image_encoder(FrameImageFormat::Jpeg, P::Other), "mjpeg");
  EXPECT_EQ(image_encoder(FrameImageFormat::Tiff, P::Other), "tiff");
  EXPECT_EQ(image_encoder(FrameImageFormat::Webp, P::MacOs), "webp");
  // WebP is the one still format checked on both platforms, since its encoder name differs between
  // them.
  EXPECT_EQ(image_encoder(FrameImageFormat::Webp, P::Other), "libwebp");
  // This expectation depends on the machine: it holds only where the build counts as Other.
  EXPECT_EQ(current_encoder_platform(), P::Other);
}

TEST(ExportEnums, IndicesAndNames) {
  using core::enum_index;
  using core::json_name;
  // The indices follow the order of the enumerators, so inserting one in the middle shifts those
  // behind it and fails here.
  EXPECT_EQ(enum_index(VideoCodec::H264), 0u);
  EXPECT_EQ(enum_index(VideoCodec::Av1), 4u);
  EXPECT_EQ(json_name(VideoCodec::ProRes), "pro_res");
  EXPECT_EQ(enum_index(AudioCodec::Wav), 3u);
  EXPECT_EQ(enum_index(AudioCodec::Opus), 4u);
  EXPECT_EQ(json_name(AudioCodec::Opus), "opus");
  EXPECT_EQ(enum_index(FrameImageFormat::Tiff), 3u);
  EXPECT_EQ(json_name(FrameImageFormat::Jpeg), "jpeg");
  // Names are matched exactly: the enumerator's own spelling in capitals is not accepted.
  EXPECT_EQ(core::enum_from_json_name<VideoCodec>("H264"), std::nullopt);
}

}  // namespace
}  // namespace ve::tools::export_ops
