// One assistant turn against the loopback chat model, beside plain libcurl
// POSTs of the same body to the same server: what the turn adds around the
// exchange (writing the 100-message conversation with the launch tools,
// reading the reply, the bookkeeping of the loop).
//
//   build/bench/bench_chat_turn --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "test_server.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/providers/kimi.hpp"
#include "ve/base/log.hpp"

namespace {

using namespace ve::assistant;
using orchestrator::Brain;
using orchestrator::ConversationMessage;

constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";
constexpr const char* reply =
    R"({"choices":[{"message":{"role":"assistant","content":"Done, the clip is split."},"finish_reason":"stop"}]})";
constexpr const char* prompt = "And the next one.";

// The system message and 99 messages of a realistic length after it.
std::vector<ConversationMessage> conversation() {
  std::vector<ConversationMessage> m;
  m.push_back({"system", std::string(orchestrator::system_prompt()), std::nullopt, std::nullopt, std::nullopt});
  for (int i = 1; i < 100; ++i)
    m.push_back({i % 2 ? "user" : "assistant",
                 "Split the clip on track " + std::to_string(i) + " at the next shot change " + std::string(120, 'x'),
                 std::nullopt, std::nullopt, std::nullopt});
  return m;
}

struct Fixture {
  testing::TestServer server;
  Brain brain;
  std::vector<ConversationMessage> start = conversation();
  std::string body;  // what the turn sends, for the plain POSTs
  std::string url = server.base_url() + chat_path;

  Fixture() : brain(Brain::create({server.base_url(), std::string("bench-token")}).value()) {
    for (const char* name : {"assistant.brain", "assistant.http"})
      ve::base::logger(name)->set_level(spdlog::level::warn);
    server.on("POST", chat_path, testing::Reply::json(200, reply));
    brain.messages = start;
    (void)brain.send_message(prompt);
    body = server.requests().back().body;
  }
  static Fixture& get() {
    static Fixture f;
    return f;
  }
};

void BM_TurnAgainstLoopback(benchmark::State& state) {
  auto& f = Fixture::get();
  for (auto _ : state) {
    state.PauseTiming();
    f.brain.messages = f.start;
    state.ResumeTiming();
    auto r = f.brain.send_message(prompt);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["body_bytes"] = static_cast<double>(f.body.size());
}
BENCHMARK(BM_TurnAgainstLoopback)->Unit(benchmark::kMicrosecond)->Iterations(1000);

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CurlPost {
  curl_slist* headers = nullptr;
  std::string got;
  CurlPost() {
    headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
  }
  ~CurlPost() { curl_slist_free_all(headers); }
  void set(CURL* h, const std::string& url, const std::string& body) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  }
};

// The same body, headers and server through one reused handle.
void BM_PlainCurlPost(benchmark::State& state) {
  auto& f = Fixture::get();
  CurlPost post;
  CURL* h = curl_easy_init();
  post.set(h, f.url, f.body);
  for (auto _ : state) {
    post.got.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(post.got.data());
  }
  curl_easy_cleanup(h);
}
BENCHMARK(BM_PlainCurlPost)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// As a one-off program posts: a new handle each time, connections reused
// through a share handle as the project's client does.
void BM_PlainCurlPostFreshHandle(benchmark::State& state) {
  auto& f = Fixture::get();
  CurlPost post;
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  for (auto _ : state) {
    post.got.clear();
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    post.set(h, f.url, f.body);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    curl_easy_cleanup(h);
    benchmark::DoNotOptimize(post.got.data());
  }
  curl_share_cleanup(share);
}
BENCHMARK(BM_PlainCurlPostFreshHandle)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The project's HTTP client alone with the same body: splits the turn's
// extra time into the client's share and the loop's.
void BM_HttpClientPost(benchmark::State& state) {
  auto& f = Fixture::get();
  const providers::HttpClient& http = f.brain.kimi.http;
  for (auto _ : state) {
    auto r =
        http.send(providers::HttpRequest::post(f.url).header("Authorization", "Bearer bench-token").json_text(f.body));
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HttpClientPost)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Writing the request body alone, the largest share of the turn's own work.
void BM_WriteChatRequest(benchmark::State& state) {
  auto& f = Fixture::get();
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    auto written = providers::write_chat_request(buffer, f.brain.kimi.model, f.start, f.brain.tools, 1.0f);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_WriteChatRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
