#pragma once
// One clip moved on a host until the joiner's merged project shows it: the
// update of the host's session document from its project (as the editor's
// saver thread makes it), the changes the host thread exports,
// the push, the joiner's connection loop handing it on and the merge into the
// joiner's session document (the editor's part, reported apart as
// apply_median_us; arrive_median_us is the time until the push reaches the
// editor). Shared by the
// loopback and the NAT benchmarks, which differ only in where each side's
// thread runs. Besides the latency it reports the bytes pushed per move and
// what the merge, the editor's part, costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "bench_projects.hpp"
#include "ve/collab/session_threads.hpp"

namespace ve::bench {

inline void report_latency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The project both editors share in the latency benchmarks.
inline core::Project shared_project() { return project_with_clips(200); }

using Spawn = std::function<std::thread(std::function<void()>)>;

struct ClipMoveSides {
  Spawn host = [](std::function<void()> f) { return std::thread(std::move(f)); };
  Spawn joiner = [](std::function<void()> f) { return std::thread(std::move(f)); };
  std::optional<p2p::RelayConfig> relay;
  // The path the joiner must report (relayed or not) before the timing starts.
  std::optional<bool> relayed;
  std::size_t clips = 200;
};

inline void clip_move_host_to_joiner(benchmark::State& state, const ClipMoveSides& sides) {
  using namespace ve::collab;
  using namespace std::chrono_literals;
  auto project = project_with_clips(sides.clips);
  auto host_doc = *SessionDocument::from_project(project);
  auto [host_cmd, host_cmd_rx] = base::Channel<CollabCommand>::bounded(kCommandCapacity);
  auto [host_ev, host_ev_rx] = base::Channel<CollabEvent>::unbounded();
  auto dir = std::filesystem::temp_directory_path() / ("ve-collab-bench-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  HostInputs in;
  in.identity = NodeIdentity::generate();
  in.project_id = project.id.str();
  in.project_folder = dir;
  in.initial_snapshot = *host_doc->ship(project);
  in.commands = std::move(host_cmd_rx);
  in.events = host_ev;
  in.document = host_doc;
  in.relay = sides.relay;
  // The inputs hold move-only channel ends; a thread body must be copyable.
  auto host_in = std::make_shared<HostInputs>(std::move(in));
  std::thread host = sides.host([host_in] { collab_session_thread(std::move(*host_in)); });
  auto stop = [&, stopped = false](std::thread* joiner) mutable {
    if (stopped) return;
    stopped = true;
    (void)host_cmd.send(command::Stop{});
    if (joiner) joiner->join();
    host.join();
    std::filesystem::remove_all(dir);
  };
  auto started = host_ev_rx.recv();
  auto* s = started ? std::get_if<event::SessionStarted>(&*started) : nullptr;
  if (!s) {
    stop(nullptr);
    return state.SkipWithError("host did not start");
  }

  auto joiner_doc = std::make_shared<SessionDocument>();
  auto [join_cmd, join_cmd_rx] = base::Channel<CollabCommand>::bounded(kCommandCapacity);
  auto [join_ev, join_ev_rx] = base::Channel<CollabEvent>::unbounded();
  JoinInputs jin;
  jin.code = s->code;
  jin.log_tag = "collab-joiner";
  jin.commands = std::move(join_cmd_rx);
  jin.events = join_ev;
  jin.document = joiner_doc;
  jin.relay = sides.relay;
  auto join_in = std::make_shared<JoinInputs>(std::move(jin));
  std::thread joiner = sides.joiner([join_in] { collab_join_thread(std::move(*join_in)); });
  auto fail = [&](const char* why) {
    (void)join_cmd.send(command::Stop{});
    stop(&joiner);
    state.SkipWithError(why);
  };
  std::optional<bool> relayed;
  auto next_snapshot = [&](std::chrono::milliseconds limit) -> std::optional<std::vector<std::uint8_t>> {
    for (;;) {
      auto e = join_ev_rx.recv_timeout(limit);
      auto* ev = std::get_if<CollabEvent>(&e);
      if (!ev) return std::nullopt;
      if (auto* path = std::get_if<event::PeerPath>(ev)) relayed = path->relayed;
      if (auto* snap = std::get_if<event::SnapshotPushed>(ev)) return std::move(snap->bytes);
    }
  };
  core::Project seen;
  if (auto first = next_snapshot(30s))
    seen = *joiner_doc->merge(*first);
  else
    return fail("no first snapshot");
  // A session across NATs starts on the relay and may move: time the path asked for.
  for (auto until = std::chrono::steady_clock::now() + 20s; sides.relayed && relayed != sides.relayed;) {
    if (std::chrono::steady_clock::now() > until) return fail("the session did not settle on the path asked for");
    (void)next_snapshot(100ms);
  }

  // The first push to a newly joined peer is whole; the timing is of the moves after it.
  // The editor's part of a shipment, on its saver's copy thread: the host's
  // document takes in what changed, and the session thread is told.
  const auto ship = [&] {
    command::ShipDocument shipped;
    if (auto st = host_doc->apply(project); !st) shipped.failure = st.error().message;
    (void)host_cmd.send(std::move(shipped));
  };
  project.sequences[0].video_clips[7].timeline_start = 999.0;
  ship();
  while (seen.sequences[0].video_clips[7].timeline_start != 999.0) {
    auto snap = next_snapshot(30s);
    if (!snap) return fail("no first push");
    seen = *joiner_doc->merge(*snap, seen);
  }

  std::vector<double> us, apply_us, arrive_us;
  double start = 1000.0;
  std::size_t bytes = 0, moves = 0;
  // Edits come at any moment relative to whatever the session threads are
  // doing, such as their look at the peers' paths every 50 ms.
  std::mt19937 rng(7);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50'000));
    state.ResumeTiming();
    start += 1.0;
    project.sequences[0].video_clips[7].timeline_start = start;
    auto t0 = std::chrono::steady_clock::now();
    ship();
    while (seen.sequences[0].video_clips[7].timeline_start != start) {
      auto snap = next_snapshot(10s);
      if (!snap) return fail("no snapshot");
      bytes += snap->size();
      auto a0 = std::chrono::steady_clock::now();
      arrive_us.push_back(std::chrono::duration<double, std::micro>(a0 - t0).count());
      // The joiner's editor only watches: its project is as the last merge left it.
      auto merged = joiner_doc->merge_into(*snap, seen, SessionDocument::Local::as_merged);
      apply_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a0).count());
      if (!merged) return fail("a push did not merge");
    }
    ++moves;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (sides.relayed && relayed != sides.relayed) state.SkipWithError("the path changed while timing");
  state.counters["bytes"] = moves ? static_cast<double>(bytes) / static_cast<double>(moves) : 0.0;
  (void)join_cmd.send(command::Stop{});
  stop(&joiner);
  if (!apply_us.empty()) {
    std::sort(apply_us.begin(), apply_us.end());
    state.counters["apply_median_us"] = apply_us[apply_us.size() / 2];
    std::sort(arrive_us.begin(), arrive_us.end());
    state.counters["arrive_median_us"] = arrive_us[arrive_us.size() / 2];
  }
  report_latency(state, us);
}

}  // namespace ve::bench
