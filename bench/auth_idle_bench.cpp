// CPU used by the sign-in task while nothing happens, before a sign-in and
// after one has completed: the process's CPU time over 3 s of idling.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <thread>

#include "auth/auth_task.hpp"
#include "auth/form_codec.hpp"
#include "ve/assistant/providers/http_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace auth = ve::app::auth;

// CPU time of every thread but the measuring one (from schedstat, in ns).
double cpu_seconds() {
  const std::string self = std::to_string(gettid());
  double ns = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    if (e.path().filename() == self) continue;
    std::ifstream in(e.path() / "schedstat");
    double v = 0;
    if (in >> v) ns += v;
  }
  return ns / 1e9;
}

void BM_IdleSignInTask(benchmark::State& state) {
  auto [ctx, crx] = ve::base::Channel<ve::app::AuthCommand>::unbounded();
  auto [etx, erx] = ve::base::Channel<auth::AuthEvent>::unbounded();
  std::string url;
  auth::AuthTaskServices s;
  s.service = {"https://accounts.test", "https://accounts.test"};
  s.open_browser = [&](const std::string& u) -> std::expected<void, std::string> {
    url = u;
    return {};
  };
  std::thread task([crx = std::move(crx), etx = std::move(etx), s]() mutable {
    auth::run_auth_task(std::move(crx), std::move(etx), std::move(s));
  });
  const bool after_sign_in = state.range(0) == 1;
  if (after_sign_in) {
    (void)ctx.send(ve::app::auth_command::StartLogin{});
    (void)erx.recv_timeout(5s);
    auto q = url.find("%3A", url.find("127.0.0.1"));
    int port = std::stoi(url.substr(q + 3));
    std::string st = url.substr(url.find("&state=") + 7);
    ve::assistant::providers::HttpClient http;
    (void)http.send(ve::assistant::providers::HttpRequest::get(
        "http://127.0.0.1:" + std::to_string(port) + "/callback?access_token=a&refresh_token=r&user=" +
        auth::percent_encode(R"({"clerk_id":"u","email":"e","plan":"p"})") + "&state=" + st));
    (void)erx.recv_timeout(5s);
    std::this_thread::sleep_for(700ms);  // the server thread ends
  }
  std::this_thread::sleep_for(500ms);  // the task has built its HTTP client
  for (auto _ : state) {
    double before = cpu_seconds();
    std::this_thread::sleep_for(3s);
    state.counters["cpu_ms_per_3s"] = (cpu_seconds() - before) * 1000.0;
  }
  ctx = {};
  task.join();
}
BENCHMARK(BM_IdleSignInTask)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
