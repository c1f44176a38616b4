/*
 * Holds the settings of a video, audio or still-frame export as plain value records, together with
 * tables that give their enum choices a text form. Each record carries its data members, a type
 * name and a static fields() tuple pairing a text name with a member pointer, so generic code can
 * go through a record without knowing its type. The enum tables at the end do the same for the
 * codec and image-format values held in those records. A change therefore has to be made in two
 * places: a new member also needs its entry in fields(), and a new enumerator needs its row in the
 * matching table.
 */
#pragma once
// Parameter records of the three export tools and the codec and image-format
// choices they carry. The tool protocol reads and writes these same records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ve/core/fields.hpp"

namespace ve::tools {

enum class VideoCodec { H264, H265, ProRes, Vp9, Av1 };
// Shared by the video and audio records, so a value added here becomes a possible choice in both.
enum class AudioCodec { Aac, Mp3, Flac, Wav, Opus };
enum class FrameImageFormat { Png, Jpeg, Webp, Tiff };
// The export code's own name for the still-image choice.
using ImageFormat = FrameImageFormat;

struct ExportVideoParams {
  std::string output_path;
  // Unset is a state of its own, apart from any enumerator; video_encoder takes the optional as it
  // is, so the choice for an unset codec is made there.
  std::optional<VideoCodec> codec;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;
  std::optional<std::uint32_t> video_bitrate;  // kbit/s
  std::optional<AudioCodec> audio_codec;
  std::optional<std::uint32_t> audio_bitrate;  // kbit/s
  // Unset differs from 0: a start of 0.0 is a stated bound, while an empty optional states none.
  std::optional<double> range_start;           // timeline seconds
  std::optional<double> range_end;

  static constexpr std::string_view type_name = "ExportVideoParams";
  // The tuple's type depends on the member types, hence the auto return; callers unpack it at
  // compile time, for instance with std::apply, not with a run-time loop.
  static constexpr auto fields() {
    using ve::core::field;
    return std::tuple{field("output_path", &ExportVideoParams::output_path),
                      field("codec", &ExportVideoParams::codec),
                      field("width", &ExportVideoParams::width),
                      field("height", &ExportVideoParams::height),
                      field("frame_rate", &ExportVideoParams::frame_rate),
                      field("video_bitrate", &ExportVideoParams::video_bitrate),
                      field("audio_codec", &ExportVideoParams::audio_codec),
                      field("audio_bitrate", &ExportVideoParams::audio_bitrate),
                      field("range_start", &ExportVideoParams::range_start),
                      field("range_end", &ExportVideoParams::range_end)};
  }
  // Compares member by member: an unset width differs from a width of 0, and a NaN frame_rate
  // makes a record unequal even to itself.
  friend bool operator==(const ExportVideoParams&, const ExportVideoParams&) = default;
};

struct ExportAudioParams {
  std::string output_path;
  std::optional<AudioCodec> codec;
  // Named plain "bitrate" here, but "audio_bitrate" in the video record; the two texts are not
  // interchangeable.
  std::optional<std::uint32_t> bitrate;      // kbit/s
  std::optional<std::uint32_t> sample_rate;  // Hz
  std::optional<double> range_start;
  std::optional<double> range_end;

  static constexpr std::string_view type_name = "ExportAudioParams";
  static constexpr auto fields() {
    using ve::core::field;
    return std::tuple{
        field("output_path", &ExportAudioParams::output_path), field("codec", &ExportAudioParams::codec),
        field("bitrate", &ExportAudioParams::bitrate),         field("sample_rate", &ExportAudioParams::sample_rate),
        field("range_start", &ExportAudioParams::range_start), field("range_end", &ExportAudioParams::range_end)};
  }
  friend bool operator==(const ExportAudioParams&, const ExportAudioParams&) = default;
};

struct ExportFrameParams {
  std::string output_path;
  // Not optional, so a record left at its defaults means the frame at 0 seconds.
  double time{};  // timeline seconds
  std::optional<FrameImageFormat> format;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> quality;

  static constexpr std::string_view type_name = "ExportFrameParams";
  static constexpr auto fields() {
    using ve::core::field;
    return std::tuple{
        field("output_path", &ExportFrameParams::output_path), field("time", &ExportFrameParams::time),
        field("format", &ExportFrameParams::format),           field("width", &ExportFrameParams::width),
        field("height", &ExportFrameParams::height),           field("quality", &ExportFrameParams::quality)};
  }
  friend bool operator==(const ExportFrameParams&, const ExportFrameParams&) = default;
};

}  // namespace ve::tools

namespace ve::core {
// Each row gives the enumerator and two texts. The first is not always the second in lower case:
// ProRes has "pro_res", with an underscore.
VE_CORE_DESCRIBE_ENUM(ve::tools::VideoCodec, "VideoCodec", {ve::tools::VideoCodec::H264, "h264", "H264"},
                      {ve::tools::VideoCodec::H265, "h265", "H265"},
                      {ve::tools::VideoCodec::ProRes, "pro_res", "ProRes"}, {ve::tools::VideoCodec::Vp9, "vp9", "Vp9"},
                      {ve::tools::VideoCodec::Av1, "av1", "Av1"});
VE_CORE_DESCRIBE_ENUM(ve::tools::AudioCodec, "AudioCodec", {ve::tools::AudioCodec::Aac, "aac", "Aac"},
                      {ve::tools::AudioCodec::Mp3, "mp3", "Mp3"}, {ve::tools::AudioCodec::Flac, "flac", "Flac"},
                      {ve::tools::AudioCodec::Wav, "wav", "Wav"}, {ve::tools::AudioCodec::Opus, "opus", "Opus"});
VE_CORE_DESCRIBE_ENUM(ve::tools::FrameImageFormat, "FrameImageFormat", {ve::tools::FrameImageFormat::Png, "png", "Png"},
                      {ve::tools::FrameImageFormat::Jpeg, "jpeg", "Jpeg"},
                      {ve::tools::FrameImageFormat::Webp, "webp", "Webp"},
                      {ve::tools::FrameImageFormat::Tiff, "tiff", "Tiff"});
}  // namespace ve::core
