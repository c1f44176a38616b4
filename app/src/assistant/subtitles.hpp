#pragma once
// Captions for every video clip of the active sequence, from Deepgram's
// utterances over each clip's stretch of audio.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ve/core/timeline.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::editor::handler_args {
struct Subtitles;
}

namespace ve::app::subtitles {

struct CaptionStyle {
  std::string color = "#00FF00";
  double font_size = 48.0;
  std::uint64_t track_index = 0;
  std::optional<std::string> font;
  bool bold = false;
  std::optional<std::string> background_color;
  friend bool operator==(const CaptionStyle&, const CaptionStyle&) = default;
};

// The style the action's arguments ask for, over the editor's defaults.
CaptionStyle caption_style(const assistant::editor::handler_args::Subtitles& args);

// Where an utterance of the clip's stretch (seconds from `source_in`) lands
// on the timeline: its start and duration, through the clip's speed and keep
// ranges and cut at the clip's end. None when nothing of it plays.
std::optional<std::pair<double, double>> caption_span(const core::VideoClip& clip, double start, double end);

// ffmpeg's arguments for the clip's stretch as 16 kHz mono WAV.
std::vector<std::string> ffmpeg_args(const std::filesystem::path& media, double source_in, double duration,
                                     const std::filesystem::path& wav);

// The listen address setting: QUILLARO_DEEPGRAM_LISTEN_URL when set and not
// empty, else Deepgram's own; the key rides in a header, so only https or a
// loopback http address is taken.
std::expected<std::string, std::string> listen_url();

// The query of every request, in this order.
inline constexpr std::string_view listen_query = "model=nova-2&smart_format=true&punctuate=true&utterances=true";

}  // namespace ve::app::subtitles
