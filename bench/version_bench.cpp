// The version history at the size of a long-lived project: 1,000 commits of
// 200 KB states, then walking the log and the reachable set.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ve/base/log.hpp"
#include "ve/project/commit_record.hpp"
#include "ve/project/storage.hpp"
#include "ve/project/version.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;

// Measures a VersionControl repository on disk: adding commits, listing them, walking back from
// the branch head, fetching a state, and encoding a single record. BM_Commit1000States makes a new
// repository for each pass with the clock paused. The three reading benchmarks share the one from
// history(), which is built on first use and before their timed loops, so its cost stays out of
// their results. quiet_env gives both kinds a counting clock and a fixed author, so commits do not
// depend on the time or user of the run.
constexpr std::size_t kStateSize = 200 * 1024;
constexpr int kCommits = 1000;

// The process id separates runs and the counter separates calls within one run, so even a repeated
// tag gives a new, empty directory.
fs::path fresh_dir(const char* tag) {
  static int counter = 0;
  auto dir = fs::temp_directory_path() /
             ("ve-version-bench-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A project-sized JSON-like text; `n` makes each state distinct.
std::string state_text(int n) {
  std::string s;
  s.reserve(kStateSize);
  s += "{\"revision\":" + std::to_string(n) + ",\"clips\":[";
  int i = 0;
  // Stopping 64 bytes short leaves room for one more entry, which takes about 28 to 35 bytes.
  while (s.size() + 64 < kStateSize) {
    s += "{\"id\":\"clip-" + std::to_string(i) + "\",\"start\":" + std::to_string(n + i) + ".5},";
    ++i;
  }
  // Pads with spaces so that the two closing characters bring each state to exactly 204,800 bytes,
  // whatever the width of its numbers.
  s.resize(kStateSize - 2, ' ');
  s += "]}";
  return s;
}

version::Environment quiet_env() {
  // Static, so time moves on by one second per reading across all repositories of the process and
  // never repeats.
  static std::int64_t clock = 1700000000;
  return {[] { return clock++; }, [] { return std::string("bench"); }};
}

void BM_Commit1000States(benchmark::State& st) {
  // Messages below warning level are turned off, since writing one per commit would be counted in
  // the time.
  ve::base::logger("ve_project::version")->set_level(spdlog::level::warn);
  std::vector<std::string> states;
  for (int i = 0; i < kCommits; ++i) states.push_back(state_text(i));
  for (auto _ : st) {
    st.PauseTiming();
    auto dir = fresh_dir("commit");
    auto vc = VersionControl::init(dir, quiet_env());
    st.ResumeTiming();
    for (const auto& s : states) benchmark::DoNotOptimize(vc->commit("Edit", s));
    st.PauseTiming();
    fs::remove_all(dir);
    st.ResumeTiming();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kCommits * kStateSize);
  st.counters["commits/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()) * kCommits, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Commit1000States)->Unit(benchmark::kMillisecond)->Iterations(3);

// One history shared by the walking benchmarks.
struct LongHistory {
  // Members are built in the order they are declared, and vc needs dir, so dir must stay first.
  fs::path dir = fresh_dir("log");
  VersionControl vc = *VersionControl::init(dir, quiet_env());
  LongHistory() {
    ve::base::logger("ve_project::version")->set_level(spdlog::level::warn);
    for (int i = 0; i < kCommits; ++i) (void)vc.commit("Edit " + std::to_string(i), state_text(i));
  }
  ~LongHistory() { fs::remove_all(dir); }
};
// The history is built by the first benchmark that asks for it, and its directory is removed when
// the process ends.
LongHistory& history() {
  static LongHistory h;
  return h;
}

void BM_Log1000Commits(benchmark::State& st) {
  auto& h = history();
  for (auto _ : st) {
    auto log = h.vc.log();
    // Exactly 1,000 entries are expected, so init must not add a commit of its own.
    if (!log || log->size() != kCommits) st.SkipWithError("log is incomplete");
    benchmark::DoNotOptimize(log);
  }
  st.counters["commits/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()) * kCommits, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Log1000Commits)->Unit(benchmark::kMillisecond);

void BM_Reachable1000Commits(benchmark::State& st) {
  auto& h = history();
  for (auto _ : st) benchmark::DoNotOptimize(h.vc.reachable_commits("main"));
}
BENCHMARK(BM_Reachable1000Commits)->Unit(benchmark::kMillisecond);

void BM_StateAtHead(benchmark::State& st) {
  auto& h = history();
  // Looked up once outside the loop, so only fetching the state is timed.
  auto head = *h.vc.head_commit_id_for_branch("main");
  for (auto _ : st) benchmark::DoNotOptimize(h.vc.state_at_commit(head));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kStateSize);
}
BENCHMARK(BM_StateAtHead)->Unit(benchmark::kMicrosecond);

void BM_CommitRecordEncodeDecode(benchmark::State& st) {
  version::Commit c;
  // The id is made from a one-letter text; encoding takes just the record, so no such parent has
  // to be stored.
  c.parent = storage::object_id(ve::base::as_bytes(std::string_view("p")));
  c.message = "Trim the interview and add the title card";
  c.timestamp = 1700000000;
  c.author = "alexandra";
  for (auto _ : st) {
    auto bytes = commit_record::encode(c);
    benchmark::DoNotOptimize(commit_record::decode(*bytes));
  }
}
BENCHMARK(BM_CommitRecordEncodeDecode);

}  // namespace
