/*
 * Has a Gemini model answer a prompt about a video, and builds a search for moments on top of
 * that. Small videos travel inside the request as base64; larger ones are uploaded, polled until
 * the service has processed them, referred to by URI and deleted afterwards. API requests get
 * their address from one helper and their proxy token from another, and errors are passed up as
 * text. search_moments wraps the query in a prompt asking for JSON, runs the same analysis and
 * parses the cleaned answer.
 */
#include "ve/assistant/providers/gemini_video.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/log.hpp"

namespace ve::assistant::providers::gemini_video {

namespace {

std::shared_ptr<spdlog::logger> log() {
  // The logger is looked up on the first call and shared by later ones; initialisation of a local
  // static is thread-safe.
  static auto l = base::logger("ve_assistant::providers::gemini_video");
  return l;
}

// The request of a direct URL: the key appended without a proxy, the proxy
// form and the user's bearer with one.
HttpRequest addressed(const GeminiVideoClient& c, HttpMethod method, const std::string& direct) {
  // Only the method and URL are filled in here. The key is appended after a bare "?", so direct
  // must not already contain a query string.
  HttpRequest r{
      method,
      c.proxy ? proxy_url(c.proxy->proxy_base_url, "google", direct) : fmt::format("{}?key={}", direct, c.api_key),
      {},
      {},
      {}};
  return r;
}

// Goes together with addressed: a request sent through the proxy needs this header as well as the
// proxy address. Without a proxy it does nothing, because the key is already in the URL.
void authorize(const GeminiVideoClient& c, HttpRequest& r) {
  if (c.proxy) r.header("Authorization", bearer(c.proxy->auth_jwt));
}

std::string files_base(const GoogleSettings& s) { return fmt::format("https://{}/v1beta", s.gemini_host); }

// A name from a reply goes into the path of a request that carries the
// user's token, so it must be exactly "files/" and an identifier.
bool valid_file_name(std::string_view name) {
  constexpr std::string_view prefix = "files/";
  // The size test rejects a bare "files/", which all_of would otherwise accept, being true for an
  // empty range. "files/ab-1" passes, while "files/a/b" and "files/a?x" fail on the slash and the
  // question mark.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
  });
}

bool header_value_usable(std::string_view v) {
  // Accepts tab and printable ASCII, so line breaks, other control characters and bytes above 0x7e
  // are refused. Whether char is signed does not matter: such high bytes are then either negative
  // or above the limit. An empty value passes.
  return std::all_of(v.begin(), v.end(), [](char ch) { return ch == '\t' || (ch >= 0x20 && ch <= 0x7e); });
}

// Changes only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace

// Picks the type from the last extension, ignoring case: "clip.MOV" gives video/quicktime. Unknown
// extensions fall back to video/mp4, as do names without a dot or with only a leading one, such as
// ".mov".
std::string_view mime_type_from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "video/mp4";
  const std::string ext = lower_ascii(std::string_view(name).substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},      {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
      {"mkv", "video/x-matroska"}, {"wmv", "video/x-ms-wmv"}, {"flv", "video/x-flv"},     {"mpg", "video/mpeg"},
      {"mpeg", "video/mpeg"},      {"3gp", "video/3gpp"},     {"webm", "video/webm"},
  };
  for (const auto& [e, mime] : table)
    if (e == ext) return mime;
  return "video/mp4";
}

// Turns a file record, from an upload or a status check, into the form the rest of the code uses.
// Only the name is required, since polling and deletion address the file by it; the other fields
// have fallbacks, and the duration stays unset when the record has none.
std::expected<GeminiFileInfo, std::string> file_object_to_info(FileObject record, const GoogleSettings& settings) {
  if (!record.name) return std::unexpected("Missing file name in response");
  GeminiFileInfo info;
  // The fallback URI is built from the name, so this must come before the name is moved out on the
  // next line.
  info.uri = record.uri ? std::move(*record.uri) : fmt::format("{}/{}", files_base(settings), *record.name);
  info.name = std::move(*record.name);
  // A record without a state becomes "UNKNOWN", which wait_for_file_active reports as an error
  // instead of polling on.
  info.state = record.state.value_or("UNKNOWN");
  info.mime_type = record.mime_type.value_or("video/mp4");
  if (record.video_metadata && record.video_metadata->video_duration)
    info.duration_seconds = duration_text_seconds(*record.video_metadata->video_duration);
  return info;
}

// Uploads in two steps of the resumable protocol. The first request announces size, type and
// display name and is answered with an upload address in a header; the second sends all the bytes
// there and finalizes at once. The returned file may still be processing, so wait_for_file_active
// has to follow before it is used.
std::expected<GeminiFileInfo, std::string> upload_file(const GeminiVideoClient& c, base::ByteView video,
                                                       std::string_view mime_type, std::string_view display,
                                                       const GeminiVideoRun& run) {
  auto start = addressed(c, HttpMethod::Post, fmt::format("https://{}/upload/v1beta/files", run.settings.gemini_host));
  start.header("Content-Type", "application/json");
  start.header("X-Goog-Upload-Protocol", "resumable");
  start.header("X-Goog-Upload-Command", "start");
  // Size and type describe the video to come, not this request, whose own body is the small JSON
  // object below.
  start.header("X-Goog-Upload-Header-Content-Length", std::to_string(video.size()));
  start.header("X-Goog-Upload-Header-Content-Type", std::string(mime_type));
  authorize(c, start);
  json::Value::Object file;
  file.push_back({"display_name", json::Value::make_string(display)});
  json::Value::Object body;
  body.push_back({"file", json::Value::make_object(std::move(file))});
  start.json(json::Value::make_object(std::move(body)));
  auto started = c.http.send(start);
  if (!started) return std::unexpected(fmt::format("Upload init failed: {}", started.error().message));
  if (!started->ok())
    return std::unexpected(fmt::format("Upload init error {}: {}", started->status_text(), started->text()));
  const auto url = started->header("x-goog-upload-url");
  // A header with unusable characters is treated like a missing one, before the address goes into
  // a new request.
  if (!url || !header_value_usable(*url)) return std::unexpected("No upload URL in response headers");
  // The bytes go without the user's token, but an address the reply names
  // must still not send them in the clear over the network.
  if (!carries_token_safely(*url)) return std::unexpected("Upload URL is neither https nor loopback");

  // Built directly and not through addressed, so neither the API key nor the proxy form is applied
  // to the address the service handed out.
  HttpRequest put = HttpRequest::put(std::string(*url));
  put.header("Content-Length", std::to_string(video.size()));
  put.header("X-Goog-Upload-Offset", "0");
  // Both commands in one request: the whole video is sent from offset 0 as a single chunk, and the
  // upload ends with it.
  put.header("X-Goog-Upload-Command", "upload, finalize");
  // Copies the video into the request body, so a second copy of it is in memory during the upload.
  put.body = std::string(base::as_text(video));
  auto uploaded = c.http.send(put);
  if (!uploaded) return std::unexpected(fmt::format("Upload failed: {}", uploaded.error().message));
  if (!uploaded->ok())
    return std::unexpected(fmt::format("Upload error {}: {}", uploaded->status_text(), uploaded->text()));
  auto parsed = json::from_str<UploadResponse>(uploaded->raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse upload response: {}", parsed.error().to_string()));
  return file_object_to_info(std::move(parsed->file), run.settings);
}

// Polls the file until it leaves PROCESSING. ACTIVE returns the latest record, whose URI and
// duration the caller uses; FAILED, a state not handled here or any failed check ends the wait at
// once, with no retry. The loop is bounded by max_status_checks, and the pause goes through
// run.sleeper, so the caller decides how waiting is done.
std::expected<GeminiFileInfo, std::string> wait_for_file_active(const GeminiVideoClient& c, const GeminiFileInfo& file,
                                                                const GeminiVideoRun& run) {
  std::string name = file.name;
  for (int i = 0; i < max_status_checks; ++i) {
    // Checked in every round and not just once, because the name is replaced below by the one in
    // the latest reply.
    if (!valid_file_name(name)) return std::unexpected("Invalid file name in response");
    auto request = addressed(c, HttpMethod::Get, fmt::format("{}/{}", files_base(run.settings), name));
    authorize(c, request);
    auto reply = c.http.send(request);
    if (!reply) return std::unexpected(fmt::format("Status check failed: {}", reply.error().message));
    if (!reply->ok())
      return std::unexpected(fmt::format("Status check error {}: {}", reply->status_text(), reply->text()));
    auto parsed = json::from_str<FileObject>(reply->raw_text());
    if (!parsed) return std::unexpected(fmt::format("Failed to parse file status: {}", parsed.error().to_string()));
    auto info = file_object_to_info(std::move(*parsed), run.settings);
    if (!info) return std::unexpected(info.error());
    if (info->state == "PROCESSING") {
      // Logs on every sixth check only, starting with the first, so the elapsed figure printed
      // goes 0, 30, 60.
      if (i % 6 == 0)
        log()->info("[GeminiVideo] Still processing {} ({}/{}s)...", info->name, i * 5, waiting_limit_seconds);
      name = info->name;
      run.sleeper.sleep_for(status_pause);
      continue;
    }
    if (info->state == "ACTIVE") {
      log()->info("[GeminiVideo] File ready: {}", info->name);
      return info;
    }
    if (info->state == "FAILED") return std::unexpected("File processing failed on server");
    return std::unexpected(fmt::format("Unknown file state: {}", info->state));
  }
  return std::unexpected(fmt::format("File processing timed out after {}s", waiting_limit_seconds));
}

std::expected<void, std::string> delete_file(const GeminiVideoClient& c, std::string_view name,
                                             const GeminiVideoRun& run) {
  // The name came from a reply and ends up in the path of a DELETE request, so it has to pass the
  // same check as in polling.
  if (!valid_file_name(name)) return std::unexpected("Invalid file name in response");
  auto request = addressed(c, HttpMethod::Delete, fmt::format("{}/{}", files_base(run.settings), name));
  authorize(c, request);
  auto reply = c.http.send(request);
  if (!reply) return std::unexpected(fmt::format("Delete failed: {}", reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("Delete error {}: {}", reply->status_text(), reply->text()));
  return {};
}

// Writes the request by hand into the JSON layout of the API. Each entry of contents becomes an
// object with a "parts" array, and the parts keep their order. A part gets exactly one member,
// "text", "file_data" or "inline_data", depending on which alternative the variant holds.
json::Value request_json(const GeminiVideoRequest& request) {
  using json::Value;
  Value::Array contents;
  for (const auto& parts : request.contents) {
    Value::Array written;
    for (const auto& part : parts) {
      Value::Object one;
      if (const auto* t = std::get_if<TextPart>(&part)) {
        one.push_back({"text", Value::make_string(t->text)});
      } else if (const auto* f = std::get_if<FileDataPart>(&part)) {
        one.push_back({"file_data", Value::make_object({{"mime_type", Value::make_string(f->mime_type)},
                                                        {"file_uri", Value::make_string(f->file_uri)}})});
      } else {
        // The remaining alternative is fetched with std::get, which throws if a new part type is
        // added to the variant without a branch here.
        const auto& d = std::get<InlineDataPart>(part);
        one.push_back({"inline_data", Value::make_object({{"mime_type", Value::make_string(d.mime_type)},
                                                          {"data", Value::make_string(d.data)}})});
      }
      written.push_back(Value::make_object(std::move(one)));
    }
    contents.push_back(Value::make_object({{"parts", Value::make_array(std::move(written))}}));
  }
  Value::Object config;
  config.push_back({"temperature", Value::make_f64(static_cast<double>(request.temperature))});
  config.push_back({"maxOutputTokens", Value::make_u64(request.max_output_tokens)});
  // Left out entirely when unset, rather than written as null.
  if (request.response_mime_type)
    config.push_back({"responseMimeType", Value::make_string(*request.response_mime_type)});
  return Value::make_object({{"contents", Value::make_array(std::move(contents))},
                             {"generationConfig", Value::make_object(std::move(config))}});
}

std::string_view choose_model(std::optional<double> duration) {
  // The comparison is strict, so a video exactly at the threshold stays on the default model, as
  // does one of unknown duration.
  if (duration && *duration > long_video_seconds) {
    log()->info("[GeminiVideo] Long video ({:.0f}s > {:.0f}s threshold), using {}", *duration, long_video_seconds,
                model_long);
    return model_long;
  }
  return model_default;
}

// Sends one generate request and returns the text of the answer. An error may arrive as a
// transport failure, an HTTP status or an error object in a successful reply, and each is reported
// with its own wording.
std::expected<std::string, std::string> generate_content(const GeminiVideoClient& c, std::string_view model,
                                                         const GeminiVideoRequest& request, const GeminiVideoRun& run) {
  auto http_request = addressed(
      c, HttpMethod::Post, fmt::format("https://{}/v1beta/models/{}:generateContent", run.settings.gemini_host, model));
  http_request.header("Content-Type", "application/json");
  authorize(c, http_request);
  http_request.json(request_json(request));
  auto reply = c.http.send(http_request);
  if (!reply) return std::unexpected(fmt::format("Generate request failed: {}", reply.error().message));
  if (!reply->ok()) {
    const std::string body = reply->text();
    // A body containing one of these words is taken to mean the video is too large for the model,
    // and the user gets advice to trim it instead of the raw body.
    for (std::string_view word : {"exceeds", "too many tokens", "resource_exhausted"})
      if (body.find(word) != std::string::npos)
        return std::unexpected(fmt::format("Video too long for AI analysis. Try trimming the clip first. (API: {})",
                                           reply->status_text()));
    return std::unexpected(fmt::format("Gemini API error {}: {}", reply->status_text(), body));
  }
  auto parsed = json::from_str<GenerateResponse>(reply->raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse Gemini response: {}", parsed.error().to_string()));
  if (parsed->error) return std::unexpected(fmt::format("Gemini error: {}", parsed->error->message));
  // Takes the first part that has text from the first candidate, skipping parts without any. Later
  // text parts are not joined to it.
  if (parsed->candidates && !parsed->candidates->empty() && parsed->candidates->front().content.parts)
    for (auto& part : *parsed->candidates->front().content.parts)
      if (part.text) return std::move(*part.text);
  return std::unexpected("No response from Gemini video analysis");
}

namespace {

GeminiVideoRequest one_content(GeminiVideoPart media, std::string_view prompt) {
  GeminiVideoRequest r;
  // The media part comes first and the prompt second, and request_json keeps that order.
  r.contents.push_back({std::move(media), TextPart{std::string(prompt)}});
  return r;
}

}  // namespace

// Answers one prompt about one video, choosing the route by size. The inline route is a single
// request and leaves no file behind; the upload route runs upload, wait, generate and delete in
// that order. The caller's duration only serves to choose the model and may be empty.
std::expected<std::string, std::string> analyze_video(const GeminiVideoClient& c, base::ByteView video,
                                                      std::string_view mime_type, std::string_view prompt,
                                                      std::optional<double> duration, const GeminiVideoRun& run) {
  // The limit is compared with the raw size, while the request carries base64, which is a third
  // larger: 3 bytes become 4 characters. A video of exactly inline_limit bytes is uploaded.
  if (video.size() < inline_limit) {
    const std::string_view model = choose_model(duration);
    return generate_content(
        c, model, one_content(InlineDataPart{std::string(mime_type), base::base64_encode(video)}, prompt), run);
  }
  auto uploaded = upload_file(c, video, mime_type, display_name, run);
  if (!uploaded) return std::unexpected(uploaded.error());
  log()->info("[GeminiVideo] Uploaded {} ({} bytes), waiting for processing...", uploaded->name, video.size());
  // Once the file is on the service it is removed whatever happens next.
  auto remove = [&](std::expected<std::string, std::string> result) {
    // A failed deletion is only logged, so it neither hides an answer already received nor
    // replaces the error that is being returned.
    if (auto gone = delete_file(c, uploaded->name, run); !gone)
      log()->warn("[GeminiVideo] Failed to delete file {}: {}", uploaded->name, gone.error());
    return result;
  };
  auto ready = wait_for_file_active(c, *uploaded, run);
  // A file that failed or timed out in processing is still on the service, so this exit goes
  // through remove too.
  if (!ready) return remove(std::unexpected(ready.error()));
  // The duration measured by the service is preferred, and the caller's value is used only when
  // the service gave none.
  const std::string_view model = choose_model(ready->duration_seconds ? ready->duration_seconds : duration);
  // The argument is evaluated before remove runs, so the file is deleted only after the model has
  // finished with it.
  return remove(generate_content(c, model, one_content(FileDataPart{std::string(mime_type), ready->uri}, prompt), run));
}

// The field names and the demand for a bare array have to match what search_moments parses into
// VideoMoment. The query is inserted as it is, without escaping quotes in it.
std::string moments_prompt(std::string_view query) {
  return fmt::format(
      "Search this video for moments matching: \"{}\"\n"
      "\n"
      "Return a JSON array of moments found. Each moment must have:\n"
      "- \"start\": start time in seconds (number)\n"
      "- \"end\": end time in seconds (number)\n"
      "- \"relevance\": relevance score 0.0 to 1.0 (number)\n"
      "- \"description\": brief description of what happens (string)\n"
      "\n"
      "Return ONLY a valid JSON array, no other text. If no moments match, return [].",
      query);
}

namespace {

std::string_view trim_space(std::string_view s) {
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Models often wrap JSON in a Markdown code fence even when told not to, so the fence is stripped
// before parsing. An answer of "```json", a line break, "[]", a line break and "```" comes out as
// "[]". Text before or after the fence is not removed and makes the parse fail.
std::string clean_moments_answer(std::string_view answer) {
  constexpr std::string_view fence = "```";
  // Trimmed first because the fence tests look only at the very ends. The longer "```json" has to
  // go before the plain fence, or the word "json" would be left in front of the array.
  std::string_view s = trim_space(answer);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with(fence)) s.remove_prefix(fence.size());
  while (s.ends_with(fence)) s.remove_suffix(fence.size());
  return std::string(trim_space(s));
}

// Runs analyze_video with the moments prompt and parses the answer as a list. An empty array is a
// success with no moments, not an error.
std::expected<std::vector<VideoMoment>, std::string> search_moments(const GeminiVideoClient& c, base::ByteView video,
                                                                    std::string_view mime_type, std::string_view query,
                                                                    std::optional<double> duration,
                                                                    const GeminiVideoRun& run) {
  auto answer = analyze_video(c, video, mime_type, moments_prompt(query), duration, run);
  if (!answer) return std::unexpected(answer.error());
  auto moments = json::from_str<std::vector<VideoMoment>>(clean_moments_answer(*answer));
  // The message quotes the answer as the model gave it, before cleaning, so that what it really
  // wrote can be seen.
  if (!moments)
    return std::unexpected(
        fmt::format("Failed to parse moments JSON: {} \u2014 raw response: {}", moments.error().to_string(), *answer));
  return std::move(*moments);
}

}  // namespace ve::assistant::providers::gemini_video
