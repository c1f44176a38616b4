#pragma once
// Questions about a video to a Gemini model. A video under 20 MiB travels
// inside the request; a larger one is put into the Gemini file service with
// the resumable-upload protocol, referred to by URI, and deleted afterwards.
//
//   auto answer = gemini_video::analyze_video(client, bytes, gemini_video::mime_type_from_path(path),
//                                             "What happens here?", duration);
//   auto moments = gemini_video::search_moments(client, bytes, "video/mp4", "a goal", std::nullopt);
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/assistant/providers/sleeper.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers::gemini_video {

inline constexpr std::string_view display_name = "video_analysis";
inline constexpr int max_status_checks = 120;
inline constexpr std::chrono::seconds status_pause{5};
inline constexpr int waiting_limit_seconds = 600;
inline constexpr std::size_t inline_limit = 20 * 1024 * 1024;  // fewer bytes than this go inline
inline constexpr double long_video_seconds = 3000.0;
inline constexpr std::string_view model_default = "gemini-2.0-flash";
inline constexpr std::string_view model_long = "gemini-1.5-pro";

struct VideoMetadataResp {
  std::optional<std::string> video_duration;
  static constexpr auto json_describe() {
    return json::record<VideoMetadataResp>("VideoMetadataResp",
                                           json::field("videoDuration", &VideoMetadataResp::video_duration));
  }
};
struct FileObject {
  std::optional<std::string> name;
  std::optional<std::string> uri;
  std::optional<std::string> state;
  std::optional<std::string> mime_type;
  std::optional<VideoMetadataResp> video_metadata;
  static constexpr auto json_describe() {
    using json::field;
    using F = FileObject;
    return json::record<F>("FileObject", field("name", &F::name), field("uri", &F::uri), field("state", &F::state),
                           field("mimeType", &F::mime_type), field("videoMetadata", &F::video_metadata));
  }
};
struct UploadResponse {
  FileObject file;
  static constexpr auto json_describe() {
    return json::record<UploadResponse>("UploadResponse", json::field("file", &UploadResponse::file));
  }
};

// A file record with every gap filled.
struct GeminiFileInfo {
  std::string name;
  std::string uri;
  std::string state;
  std::string mime_type;
  std::optional<double> duration_seconds;
  friend bool operator==(const GeminiFileInfo&, const GeminiFileInfo&) = default;
};

// What a call needs besides the client: the pause between status checks and the hosts.
struct GeminiVideoRun {
  Sleeper sleeper;
  GoogleSettings settings;
};

// By the extension of the last path component, in any case; "video/mp4" otherwise.
std::string_view mime_type_from_path(const std::filesystem::path& path);

std::expected<GeminiFileInfo, std::string> file_object_to_info(FileObject record, const GoogleSettings& settings = {});

std::expected<GeminiFileInfo, std::string> upload_file(const GeminiVideoClient& c, base::ByteView video,
                                                       std::string_view mime_type, std::string_view display,
                                                       const GeminiVideoRun& run = {});
std::expected<GeminiFileInfo, std::string> wait_for_file_active(const GeminiVideoClient& c, const GeminiFileInfo& file,
                                                                const GeminiVideoRun& run = {});
std::expected<void, std::string> delete_file(const GeminiVideoClient& c, std::string_view name,
                                             const GeminiVideoRun& run = {});

// The request: one content of parts, then the generation settings.
struct TextPart {
  std::string text;
};
struct FileDataPart {
  std::string mime_type;
  std::string file_uri;
};
struct InlineDataPart {
  std::string mime_type;
  std::string data;  // Base64
};
using GeminiVideoPart = std::variant<TextPart, FileDataPart, InlineDataPart>;
struct GeminiVideoRequest {
  std::vector<std::vector<GeminiVideoPart>> contents;  // each content's parts
  float temperature = 0.3f;
  std::uint32_t max_output_tokens = 8192;
  std::optional<std::string> response_mime_type;
};
json::Value request_json(const GeminiVideoRequest& request);

struct ResponsePart {
  std::optional<std::string> text;
  static constexpr auto json_describe() {
    return json::record<ResponsePart>("ResponsePart", json::field("text", &ResponsePart::text));
  }
};
struct CandidateContent {
  std::optional<std::vector<ResponsePart>> parts;
  static constexpr auto json_describe() {
    return json::record<CandidateContent>("CandidateContent", json::field("parts", &CandidateContent::parts));
  }
};
struct Candidate {
  CandidateContent content;
  static constexpr auto json_describe() {
    return json::record<Candidate>("Candidate", json::field("content", &Candidate::content));
  }
};
struct ApiError {
  std::string message;
  static constexpr auto json_describe() {
    return json::record<ApiError>("ApiError", json::field("message", &ApiError::message));
  }
};
struct GenerateResponse {
  std::optional<std::vector<Candidate>> candidates;
  std::optional<ApiError> error;
  static constexpr auto json_describe() {
    return json::record<GenerateResponse>("GenerateResponse", json::field("candidates", &GenerateResponse::candidates),
                                          json::field("error", &GenerateResponse::error));
  }
};

struct VideoMoment {
  double start = 0.0;
  double end = 0.0;
  float relevance = 0.0f;
  std::string description;
  static constexpr auto json_describe() {
    using json::field;
    using M = VideoMoment;
    return json::record<M>("VideoMoment", field("start", &M::start), field("end", &M::end),
                           field("relevance", &M::relevance), field("description", &M::description));
  }
  friend bool operator==(const VideoMoment&, const VideoMoment&) = default;
};

// The model by the video's length, with its log line for a long one.
std::string_view choose_model(std::optional<double> duration);

std::expected<std::string, std::string> generate_content(const GeminiVideoClient& c, std::string_view model,
                                                         const GeminiVideoRequest& request,
                                                         const GeminiVideoRun& run = {});
std::expected<std::string, std::string> analyze_video(const GeminiVideoClient& c, base::ByteView video,
                                                      std::string_view mime_type, std::string_view prompt,
                                                      std::optional<double> duration, const GeminiVideoRun& run = {});

std::string moments_prompt(std::string_view query);
// Fences (with or without "json") and white space trimmed from both ends.
std::string clean_moments_answer(std::string_view answer);
std::expected<std::vector<VideoMoment>, std::string> search_moments(const GeminiVideoClient& c, base::ByteView video,
                                                                    std::string_view mime_type, std::string_view query,
                                                                    std::optional<double> duration,
                                                                    const GeminiVideoRun& run = {});

}  // namespace ve::assistant::providers::gemini_video
