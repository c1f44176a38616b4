#pragma once
// The assistant's actions that bring media in (generated files saved under
// the project's "generated" folder), hand clip pictures out (a frame, the
// whole file, an outpainted copy) and answer analysis requests from the
// cached transcript. The pure parts live here so they can be tested alone;
// the App methods that use them are in generated_media.cpp,
// clip_media_actions.cpp and transcript_answers.cpp.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/veo.hpp"
#include "ve/base/encoding.hpp"
#include "ve/core/project.hpp"
#include "ve/project/transcript_cache.hpp"
#include "ve/tools/tool_result.hpp"
#include "assistant/ai_actions.hpp"
#include "shell_utils.hpp"

namespace ve::app {

// What a media action answers, and whether the caller must skip its preview
// rebuild (only the import's folder and file-write failures return early).
struct MediaActionOutcome {
  tools::ToolResponse response;
  bool skip_preview_rebuild = false;
};

// The answers of these actions: a failure with its text, or a success with its result.
inline tools::ToolResponse action_succeeded(tools::ToolResult result) {
  return {true, std::move(result), std::nullopt, std::nullopt};
}
// The text of the last system error (errno), "Input/output error" when none is set.
std::string errno_text();

// ---- generated media files

// "audio" → "wav", "image" → "png", anything else "mp4" (case-sensitive).
std::string_view extension_for_media_type(std::string_view media_type);

// The extension a download URL names: the text after the last "." of the
// URL's part before the first "?", when it is 1 to 5 ASCII letters or digits.
std::optional<std::string> url_extension(std::string_view url);

// Milliseconds of the system clock since the Unix epoch; 0 before it.
std::uint64_t unix_millis(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A stem made into one plain file name: every "/" becomes "_". Refused when
// it holds a NUL byte, or when the name would not stay directly inside
// `folder` ("." and ".." and the empty text included).
std::expected<std::filesystem::path, std::string> generated_file_path(const std::filesystem::path& folder,
                                                                      std::string_view stem, std::uint64_t millis,
                                                                      std::string_view extension);

// "generated" in the project folder, else in the current folder.
std::filesystem::path generated_media_folder(const std::optional<std::filesystem::path>& project_folder);

struct DownloadLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::uint64_t max_body_bytes = 2ull << 30;  // 2 GiB
  // Trust only this CA bundle instead of the system store (tests).
  std::optional<std::filesystem::path> ca_file;
};

// A blocking GET of http or https (redirects followed, to http or https only;
// from https to https only, so that nobody on the way can alter the file).
// Errors are the action's texts: "URL fetch failed: …" or "Failed to read URL body: …".
std::expected<base::Bytes, std::string> fetch_url(const std::string& url, const DownloadLimits& limits = {});

// Where a clip sits on the timeline (`ClipPlacement`, shell_utils.hpp).
std::optional<ClipPlacement> find_video_clip_placement(const core::Sequence& sequence, std::string_view clip_id);
std::optional<ClipPlacement> find_audio_clip_placement(const core::Sequence& sequence, std::string_view clip_id);

// ---- clip frames, clip video and outpainting

// The first video clip of the active sequence with this id.
const core::VideoClip* find_video_clip(const core::Project& project, std::string_view clip_id);
// The source time of timeline time t in the clip, never below 0.
double clip_source_time(const core::VideoClip& clip, double t);
// The media file of the video clip with this id, when both are there.
std::optional<std::filesystem::path> clip_media_path(const core::Project& project, std::string_view clip_id);

// Media read whole into memory and handed to the model in base64 stops here.
inline constexpr std::uint64_t kMaxClipVideoBytes = 200ull << 20;  // 200 MiB

// "16:9"; "9:16" or "portrait"; "1:1" or "square"; "4:3"; anything else 16:9.
assistant::providers::VeoAspectRatio outpaint_aspect_ratio(std::string_view text);

// ---- transcript answers

// "[mm:ss] S{n}: text\n": minutes without an hours field, seconds of the
// whole part of `start` (negative gives 0).
std::string format_transcript_line(double start, std::optional<std::uint32_t> speaker, std::string_view text);

inline constexpr std::size_t kTranscriptTextCap = 40'000;  // bytes

// Lines of words of one speaker within 8 s of the line's first word; after a
// written line that brings the text to `cap` bytes or more, the truncation
// line ends it.
std::string transcript_text(const std::vector<project::transcript_cache::TranscriptWord>& words,
                            std::size_t cap = kTranscriptTextCap);

}  // namespace ve::app
