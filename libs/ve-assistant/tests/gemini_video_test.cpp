/*
 * Drives Gemini video analysis end to end against a local TestServer reached as a proxy. Small
 * videos go inline in the generate request; from inline_limit upwards they take the longer path of
 * upload start, PUT, status checks, generate and delete. The fixture holds the server, the client
 * and a sleeper that records its waits, so tests can check both the request order and the timing.
 * Further tests cover MIME types, file records, model choice by duration, failure messages and the
 * parsing of moments out of the model's answer.
 */
#include "ve/assistant/providers/gemini_video.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "test_server.hpp"
#include "ve/base/log.hpp"

namespace ve::assistant::providers::gemini_video {
namespace {

using testing::Reply;
using testing::TestServer;

constexpr std::string_view kUploadStart = "/v1/p/google/upload/v1beta/files";
constexpr std::string_view kFlash = "/v1/p/google/v1beta/models/gemini-2.0-flash:generateContent";
constexpr std::string_view kPro = "/v1/p/google/v1beta/models/gemini-1.5-pro:generateContent";
// Status checks (GET) and removal (DELETE) share this path, so counts on it must also name the
// method.
constexpr std::string_view kFile = "/v1/p/google/v1beta/files/abc-1";

// The lines this module logs, read back by the test.
struct ModuleLog {
  // The ring keeps the latest 400 messages and drops older ones, so it must stay larger than what
  // one test logs.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(400);
  std::shared_ptr<spdlog::logger> logger = base::logger("ve_assistant::providers::gemini_video");
  ModuleLog() {
    // The logger is shared by name and outlives the test, so the sink is added here and taken off
    // again in the destructor. pop_back removes the right one as long as no other sink is added in
    // between.
    logger->sinks().push_back(sink);
    // Info level is needed because the progress and model-choice lines are searched for; a higher
    // level would drop them before they reach the sink.
    logger->set_level(spdlog::level::info);
  }
  ~ModuleLog() { logger->sinks().pop_back(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // last_raw gives the messages oldest first with the bare payload, free of timestamp and level,
    // so whole lines can be compared.
    for (auto& l : sink->last_raw())
      out.push_back(l.payload.data() ? std::string(l.payload.data(), l.payload.size()) : "");
    return out;
  }
};

// Member order matters: client reads the server's base URL and run takes waits, so server and
// waits must be declared first.
struct GeminiVideoFlow : ::testing::Test {
  TestServer server;
  GeminiVideoClient client{"", ProxyConfig{server.base_url(), "user-jwt"}, {}};
  // Shared with the sleeper in run, which writes each requested delay here for the tests to read
  // back.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  GeminiVideoRun run{Sleeper::recording(waits), {}};

  // Doubled braces are literal ones for fmt. The extra text goes in right after the state, so it
  // must bring its own leading comma.
  static std::string file_json(std::string_view state, std::string_view extra = "") {
    return fmt::format(R"({{"name":"files/abc-1","uri":"https://g/files/abc-1","state":"{}"{}}})", state, extra);
  }
  // The upload start answered with an upload URL on the same server.
  void upload_routes(std::string upload_reply) {
    // The start reply has an empty body; the upload address comes from its header alone. It points
    // at this loopback server, since plain http to another host is refused.
    Reply start = Reply::json(200, "{}");
    start.headers = {{"X-Goog-Upload-URL", server.base_url() + "/upload-target?upload_id=7"}};
    server.on("POST", std::string(kUploadStart), start);
    server.on("PUT", "/upload-target", Reply::json(200, std::move(upload_reply)));
  }
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    // The comparison yields a bool that adds 0 or 1. Requests pile up over a whole test, so
    // repeated calls need a count taken beforehand.
    for (const auto& r : server.requests()) n += r.method == method && r.path() == path;
    return n;
  }
};

TEST(GeminiVideo, MimeTypeByExtension) {
  // The extension is matched without regard to case, and it starts at the last dot of the last
  // path segment: "dir.mov/clip" has none. Missing, empty or unknown extensions fall back to
  // video/mp4, as "a.tar.gz" shows.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/x/Clip.MOV", "video/quicktime"},
      {"x.3GP", "video/3gpp"},
      {"movie.mpg", "video/mpeg"},
      {"a.m4v", "video/mp4"},
      {"b.mkv", "video/x-matroska"},
      {"c.WebM", "video/webm"},
      {"d.avi", "video/x-msvideo"},
      {"e.wmv", "video/x-ms-wmv"},
      {"f.flv", "video/x-flv"},
      {"a.tar.gz", "video/mp4"},
      {"notes", "video/mp4"},
      {".mp4", "video/mp4"},
      {"clip.", "video/mp4"},
      {"dir.mov/clip", "video/mp4"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_from_path(path), mime) << path;
}

TEST(GeminiVideo, FileRecordsWithEveryGapFilled) {
  // Only the name is required. A missing URI is built from it, the state becomes UNKNOWN, the type
  // video/mp4, and the duration stays empty.
  EXPECT_EQ(file_object_to_info(json::from_str<FileObject>(R"({"name":"files/a"})").value()).value(),
            (GeminiFileInfo{"files/a", "https://generativelanguage.googleapis.com/v1beta/files/a", "UNKNOWN",
                            "video/mp4", std::nullopt}));
  // Trailing "s" letters are dropped before parsing, even two of them. Text that gives no finite
  // number leaves the duration empty instead of failing the record; "inf" is ruled out this way.
  const std::pair<std::string_view, std::optional<double>> durations[] = {{"12.5s", 12.5},       {"12.5", 12.5},
                                                                          {"12.5ss", 12.5},      {"", std::nullopt},
                                                                          {"abc", std::nullopt}, {"inf", std::nullopt}};
  for (const auto& [text, want] : durations) {
    FileObject f;
    f.name = "files/a";
    f.video_metadata = VideoMetadataResp{std::string(text)};
    EXPECT_EQ(file_object_to_info(f)->duration_seconds, want) << text;
  }
  EXPECT_EQ(file_object_to_info(FileObject{}).error(), "Missing file name in response");
  EXPECT_FALSE(json::from_str<FileObject>(R"({"name":"a","name":"b"})").has_value());
  // Records may also come as arrays read by position, with null for an absent field. The nested
  // metadata follows the same rule, so ["3s"] sets its duration.
  EXPECT_EQ(json::from_str<FileObject>(R"(["files/x",null,"ACTIVE",null,["3s"]])")->video_metadata->video_duration,
            "3s");
}

TEST_F(GeminiVideoFlow, UploadsInTwoRequestsAndWaitsUntilActive) {
  upload_routes(R"({"file":{"name":"files/abc-1","state":"PROCESSING"}})");
  // The replies are used up in order: two PROCESSING, then ACTIVE with a duration. The upload
  // reply has no URI, so the one sent to generate must come from these status replies.
  server.on("GET", std::string(kFile),
            {Reply::json(200, file_json("PROCESSING")), Reply::json(200, file_json("PROCESSING")),
             Reply::json(200, file_json("ACTIVE", R"(,"videoMetadata":{"videoDuration":"3600s"})"))});
  // Only the gemini-1.5-pro route is set up, so picking the other model could not produce "A".
  server.on("POST", std::string(kPro), Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"A"}]}}]})"));
  server.on("DELETE", std::string(kFile), Reply::json(200, "{}"));
  ModuleLog log;
  const std::string video(inline_limit, 'v');  // exactly 20 MiB: uploaded
  auto answer = analyze_video(client, base::as_bytes(video), "video/quicktime", "what?", 100.0, run);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "A");  // the service's 3600 s chose the long-video model over the caller's 100 s

  const auto seen = server.requests();
  // Seven requests: start, PUT, three status checks, generate, delete. The assertion must stop the
  // test on a mismatch, because the lines below index into the list.
  ASSERT_EQ(seen.size(), 7u);
  const auto& start = seen[0];
  std::vector<std::string> names;
  // Keeps just the headers that matter here, in the order they were sent, so the comparison pins
  // their order and spelling and ignores what the HTTP client adds.
  for (const auto& [name, value] : start.headers)
    if (name.starts_with("Content-Type") || name.starts_with("X-Goog") || name == "Authorization")
      names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Goog-Upload-Protocol", "X-Goog-Upload-Command",
                                             "X-Goog-Upload-Header-Content-Length", "X-Goog-Upload-Header-Content-Type",
                                             "Authorization"}));
  EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Length"), std::to_string(inline_limit));
  EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Type"), "video/quicktime");
  EXPECT_EQ(start.body, R"({"file":{"display_name":"video_analysis"}})");
  const auto& put = seen[1];
  EXPECT_EQ(put.target, "/upload-target?upload_id=7");
  // The PUT goes to an address taken from a reply, not to the proxy, so the user's token must not
  // travel with it.
  EXPECT_FALSE(put.header("Authorization").has_value());
  EXPECT_EQ(put.header("X-Goog-Upload-Command"), "upload, finalize");
  EXPECT_EQ(put.header("X-Goog-Upload-Offset"), "0");
  EXPECT_EQ(put.body.size(), inline_limit);
  EXPECT_EQ(count("GET", kFile), 3u);
  // Three checks but two waits of 5 s: the ACTIVE reply returns at once without sleeping.
  EXPECT_EQ(*waits, (std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(5))));
  // The temperature is 0.3 held as a float; widened to double it prints as 0.30000001192092896.
  // The MIME type is the caller's, since the status replies name none.
  EXPECT_EQ(
      seen[5].body,
      R"({"contents":[{"parts":[{"file_data":{"mime_type":"video/quicktime","file_uri":"https://g/files/abc-1"}},)"
      R"({"text":"what?"}]}],"generationConfig":{"temperature":0.30000001192092896,"maxOutputTokens":8192}})");
  EXPECT_EQ(seen[6].method, "DELETE");
  EXPECT_EQ(seen[6].header("Authorization"), "Bearer user-jwt");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[GeminiVideo] Uploaded files/abc-1 (20971520 bytes), waiting for processing..."),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "[GeminiVideo] Long video (3600s > 3000s threshold), using gemini-1.5-pro"),
      lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[GeminiVideo] File ready: files/abc-1"), lines.end());
}

TEST_F(GeminiVideoFlow, InlineBelowTwentyMebibytesAndTheModelByDuration) {
  server.on("POST", std::string(kFlash), Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"F"}]}}]})"));
  server.on("POST", std::string(kPro), Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"P"}]}}]})"));
  const std::string just_under(inline_limit - 1, 'v');
  // The threshold is strict: exactly 3000 s stays on the flash model and 3000.5 s moves to pro. An
  // unknown duration counts as short.
  const std::pair<std::optional<double>, std::string_view> cases[] = {
      {std::nullopt, "F"}, {3000.0, "F"}, {3000.5, "P"}, {3600.0, "P"}};
  for (const auto& [duration, want] : cases)
    EXPECT_EQ(analyze_video(client, base::as_bytes("abc"), "video/mp4", "q", duration, run), want);
  EXPECT_EQ(server.requests().front().body,
            R"({"contents":[{"parts":[{"inline_data":{"mime_type":"video/mp4","data":"YWJj"}},{"text":"q"}]}],)"
            R"("generationConfig":{"temperature":0.30000001192092896,"maxOutputTokens":8192}})");
  // One byte below the limit still goes inline, which together with the upload test fixes the
  // boundary at exactly inline_limit. The zero count of upload starts confirms it.
  EXPECT_EQ(analyze_video(client, base::as_bytes(just_under), "video/mp4", "q", std::nullopt, run), "F");
  EXPECT_EQ(count("POST", kUploadStart), 0u);
}

TEST_F(GeminiVideoFlow, GenerateReplies) {
  struct Case {
    Reply reply;
    std::expected<std::string, std::string> expected;
  };
  // The answer is the first text part of the first candidate: the part without text is skipped,
  // and "B" and "C" are not appended. An error object wins over candidates. A 400 that speaks of
  // the token maximum is reworded for the user, while other statuses keep the server's text.
  const Case cases[] = {
      {Reply::json(
           200,
           R"({"candidates":[{"content":{"parts":[{"inline":1},{"text":"A"},{"text":"B"}]}},{"content":{"parts":[{"text":"C"}]}}]})"),
       "A"},
      {Reply::json(200, R"({"error":{"message":"bad"},"candidates":[{"content":{"parts":[{"text":"A"}]}}]})"),
       std::unexpected("Gemini error: bad")},
      {Reply::json(200, R"({"candidates":[]})"), std::unexpected("No response from Gemini video analysis")},
      {Reply::json(200, R"({"candidates":[{"content":{}}]})"),
       std::unexpected("No response from Gemini video analysis")},
      {Reply::json(200, "{}"), std::unexpected("No response from Gemini video analysis")},
      {Reply::text(400, "input exceeds the maximum number of tokens"),
       std::unexpected("Video too long for AI analysis. Try trimming the clip first. (API: 400 Bad Request)")},
      {Reply::text(429, "RESOURCE_EXHAUSTED"),
       std::unexpected("Gemini API error 429 Too Many Requests: RESOURCE_EXHAUSTED")},
  };
  for (const auto& c : cases) {
    server.on("POST", std::string(kFlash), c.reply);
    EXPECT_EQ(analyze_video(client, base::as_bytes("v"), "video/mp4", "q", std::nullopt, run), c.expected)
        << c.reply.body;
  }
  // A candidate without content is a parse failure, whereas content without parts, in the table
  // above, merely counts as no response.
  const std::pair<Reply, std::string_view> broken[] = {
      {Reply::json(200, R"({"error":{}})"), "Failed to parse Gemini response: missing field `message`"},
      {Reply::json(200, R"({"candidates":[{}]})"), "Failed to parse Gemini response: missing field `content`"},
      {Reply::json(200, R"({"candidates":[{"content":null}]})"), "Failed to parse Gemini response: "},
      {Reply::dropped(), "Generate request failed: "},
  };
  for (const auto& [reply, prefix] : broken) {
    server.on("POST", std::string(kFlash), reply);
    auto got = analyze_video(client, base::as_bytes("v"), "video/mp4", "q", std::nullopt, run);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
  }
}

TEST_F(GeminiVideoFlow, UploadAndWaitFailures) {
  const std::string big(inline_limit, 'v');
  // Captures by reference and takes no arguments, so each call runs the same analysis against
  // whatever routes are registered at that moment.
  auto analyze = [&] { return analyze_video(client, base::as_bytes(big), "video/mp4", "q", std::nullopt, run); };
  server.on("DELETE", std::string(kFile), Reply::text(404, "gone"));

  // A start reply without the upload URL sends no PUT.
  server.on("POST", std::string(kUploadStart), Reply::json(200, "{}"));
  EXPECT_EQ(analyze().error(), "No upload URL in response headers");
  EXPECT_EQ(count("PUT", "/upload-target"), 0u);
  Reply elsewhere = Reply::json(200, "{}");
  // The lower-case header name is still found, as the failure is about the address and not about a
  // missing URL. Plain http to a host other than loopback is refused before any bytes are sent.
  elsewhere.headers = {{"x-goog-upload-url", "http://upload.example/target"}};
  server.on("POST", std::string(kUploadStart), elsewhere);
  EXPECT_EQ(analyze().error(), "Upload URL is neither https nor loopback");
  server.on("POST", std::string(kUploadStart), Reply::text(403, "no"));
  EXPECT_EQ(analyze().error(), "Upload init error 403 Forbidden: no");

  // Both replies arrive after the PUT went through, yet neither yields a file name, so there is
  // nothing that could be deleted.
  const std::pair<std::string, std::string_view> uploads[] = {
      {"{}", "Failed to parse upload response: missing field `file`"},
      {R"({"file":{}})", "Missing file name in response"},
  };
  for (const auto& [reply, want] : uploads) {
    upload_routes(reply);
    auto got = analyze();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(want)) << got.error();
  }
  EXPECT_EQ(count("DELETE", kFile), 0u);  // nothing was stored

  // After a stored upload every failure still removes the file; a 404 on
  // deletion is only logged and the original error comes back.
  upload_routes(R"({"file":{"name":"files/abc-1"}})");
  ModuleLog log;
  struct Wait {
    std::vector<Reply> status;
    std::string error;
  };
  // A missing state reads as UNKNOWN and ends the wait at once instead of being polled again. The
  // last case gets past the wait with ACTIVE, so its error comes from the generate route, set to
  // 500 below.
  const Wait waits_cases[] = {
      {{Reply::json(200, file_json("FAILED"))}, "File processing failed on server"},
      {{Reply::json(200, R"({"name":"files/abc-1"})")}, "Unknown file state: UNKNOWN"},
      {{Reply::json(200, R"({"name":"files/abc-1","name":"files/abc-1"})")},
       "Failed to parse file status: duplicate field `name`"},
      {{Reply::text(500, "oops")}, "Status check error 500 Internal Server Error: oops"},
      {{Reply::json(200, file_json("ACTIVE"))}, "Gemini API error 500 Internal Server Error: boom"},
  };
  server.on("POST", std::string(kFlash), Reply::text(500, "boom"));
  for (const auto& w : waits_cases) {
    server.on("GET", std::string(kFile), w.status);
    // Taken before the call, because the server's request list also holds the deletions of earlier
    // rounds.
    const std::size_t deletes = count("DELETE", kFile);
    auto got = analyze();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(w.error)) << got.error();
    EXPECT_EQ(count("DELETE", kFile), deletes + 1) << w.error;
  }
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[GeminiVideo] Failed to delete file files/abc-1: Delete error 404 Not Found: gone"),
            lines.end());

  // A name from a reply that would steer the token-carrying request elsewhere.
  upload_routes(R"({"file":{"name":"files/../admin"}})");
  // Counts requests of all methods, so the later check rules out any extra request, not just a
  // GET.
  const std::size_t gets = server.request_count();
  EXPECT_EQ(analyze().error(), "Invalid file name in response");
  EXPECT_EQ(server.request_count(), gets + 2);  // start and PUT only: no GET, no DELETE
}

TEST_F(GeminiVideoFlow, WaitingTimesOutAfterOneHundredTwentyChecks) {
  // This one reply has to answer all 120 checks, so the state never leaves PROCESSING.
  server.on("GET", std::string(kFile), Reply::json(200, file_json("PROCESSING")));
  ModuleLog log;
  // Calls the wait directly, skipping the upload, so the GET count and the recorded waits belong
  // to the polling loop alone.
  auto got =
      wait_for_file_active(client, GeminiFileInfo{"files/abc-1", "", "PROCESSING", "video/mp4", std::nullopt}, run);
  EXPECT_EQ(got.error(), "File processing timed out after 600s");
  EXPECT_EQ(count("GET", kFile), 120u);
  // Each unfinished check is followed by a wait, the last one included: 120 waits of 5 s make the
  // 600 s in the message.
  EXPECT_EQ(waits->size(), 120u);
  std::vector<std::string> progress;
  for (const auto& l : log.lines())
    if (l.starts_with("[GeminiVideo] Still processing")) progress.push_back(l);
  // One line for every sixth check gives 120 / 6 = 20. The last is check 114, and 114 * 5 = 570 s.
  ASSERT_EQ(progress.size(), 20u);  // checks 0, 6, …, 114
  EXPECT_EQ(progress.front(), "[GeminiVideo] Still processing files/abc-1 (0/600s)...");
  EXPECT_EQ(progress.back(), "[GeminiVideo] Still processing files/abc-1 (570/600s)...");
}

TEST_F(GeminiVideoFlow, MomentsFromTheAnswer) {
  // Quotes inside the query are put into the prompt as they are, without escaping.
  EXPECT_EQ(
      moments_prompt(R"(a "goal")"),
      "Search this video for moments matching: \"a \"goal\"\"\n\nReturn a JSON array of moments found. Each moment "
      "must have:\n- \"start\": start time in seconds (number)\n- \"end\": end time in seconds (number)\n- "
      "\"relevance\": relevance score 0.0 to 1.0 (number)\n- \"description\": brief description of what happens "
      "(string)\n\nReturn ONLY a valid JSON array, no other text. If no moments match, return [].");
  auto answer = [&](std::string text) {
    // The text passes through the JSON writer before it is placed in the hand-written body, so its
    // newlines and quotes are escaped and the reply stays valid.
    json::Value::Object part{{"text", json::Value::make_string(std::move(text))}};
    const std::string body = fmt::format(R"({{"candidates":[{{"content":{{"parts":[{}]}}}}]}})",
                                         json::to_string(json::Value::make_object(std::move(part))).value());
    server.on("POST", std::string(kFlash), Reply::json(200, body));
    return search_moments(client, base::as_bytes("v"), "video/mp4", "q", std::nullopt, run);
  };
  EXPECT_EQ(answer("```json\n[]\n```").value(), std::vector<VideoMoment>{});
  // Outer whitespace and repeated opening fences are stripped before parsing. Whole numbers are
  // accepted for the time and relevance fields, and the unknown "confidence" key is ignored.
  EXPECT_EQ(
      answer(
          "  ```json```json\n[{\"start\":1,\"end\":2.5,\"relevance\":1,\"description\":\"d\",\"confidence\":3}]\n``` ")
          .value(),
      (std::vector<VideoMoment>{{1.0, 2.5, 1.0f, "d"}}));
  // Fences are removed only at the ends of the text, so a sentence in front makes the parse fail.
  // The error quotes the answer as received, fences included.
  const std::string sentence = "Here you go:\n```json\n[]\n```";
  auto refused = answer(sentence);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to parse moments JSON: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" \u2014 raw response: " + sentence)) << refused.error();
  // Unlike extra keys, a missing relevance, a number given as a string, and text after the array
  // are each refused.
  for (const std::string bad : {R"([{"start":1,"end":2,"description":"d"}])",
                                R"([{"start":"1","end":2,"relevance":0.5,"description":"d"}])", "[] x"})
    EXPECT_FALSE(answer(bad).has_value()) << bad;
}

}  // namespace
}  // namespace ve::assistant::providers::gemini_video
