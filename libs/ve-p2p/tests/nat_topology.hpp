#pragma once
// Two home networks behind their own masquerading routers and a "public"
// network between the routers that holds a TURN server (coturn), all in network
// namespaces made here; nothing leaves the machine. Needs root, iproute2,
// nftables and coturn; `make` says why not where one is missing.
//
//   host a 10.1.0.2 -- router a 10.1.0.1 | 198.51.100.2 --+-- 198.51.100.1 relay
//   host b 10.2.0.2 -- router b 10.2.0.1 | 198.51.100.3 --+
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ve/p2p/relay.hpp"

extern char** environ;

namespace ve::p2p::testing {

enum class Nat {
  // Linux's masquerade keeps a host's port for every destination; unsolicited
  // packets from outside are dropped.
  EndpointIndependent,
  // A new random port for every destination.
  Symmetric,
};

class NatTopology {
 public:
  static constexpr const char* kRelayUrl = "turn:198.51.100.1:3478";
  static constexpr const char* kRelayUser = "quillaro";
  static constexpr const char* kRelayPassword = "relay-pass-0f3c";

  NatTopology() {
    const auto id = static_cast<unsigned>(::getpid()) % 100000;
    for (auto* n : {"pub", "ra", "rb", "ha", "hb"}) names_.push_back(fmt::format("ve-{}-{}", n, id));
    suffix_ = std::to_string(id);
  }
  ~NatTopology() {
    stop_relay();
    std::error_code ec;
    if (!log_.empty()) {
      std::filesystem::remove(log_, ec);
      std::filesystem::remove(log_.string() + ".pid", ec);
    }
    for (auto& n : names_) run("ip netns del " + n);
  }
  NatTopology(const NatTopology&) = delete;
  NatTopology& operator=(const NatTopology&) = delete;

  const std::string& pub() const { return names_[0]; }
  const std::string& host_a() const { return names_[3]; }
  const std::string& host_b() const { return names_[4]; }
  // Router a's own namespace: a machine on host a's network.
  const std::string& router_a() const { return names_[1]; }
  const std::string& why_not() const { return why_not_; }

  static RelayConfig relay_config() { return RelayConfig{kRelayUrl, kRelayUser, kRelayPassword, RelayAuth::Password}; }

  // Whether this machine can make the topology at all (root and the tools).
  bool available() {
    if (::geteuid() != 0) return fail("needs root to create network namespaces");
    if (!run("ip -V")) return fail("the ip tool (iproute2) is not installed");
    if (!run("nft --version")) return fail("nftables (nft) is not installed");
    if (!run("turnserver --version")) return fail("coturn (turnserver) is not installed");
    // Root in a container may still lack the right to make namespaces.
    const auto probe = names_[0] + "-probe";
    if (!run("ip netns add " + probe)) return fail("ip netns add is not permitted here (no CAP_SYS_ADMIN)");
    run("ip netns del " + probe);
    return true;
  }

  bool make(Nat a, Nat b) {
    for (auto& n : names_)
      if (!run("ip netns add " + n) || !run(fmt::format("ip -n {} link set lo up", n)))
        return fail("ip netns add failed");
    const auto& p = pub();
    if (!run(fmt::format("ip -n {} link add br0 type bridge", p)) || !run(fmt::format("ip -n {} link set br0 up", p)) ||
        !run(fmt::format("ip -n {} addr add 198.51.100.1/24 dev br0", p)))
      return fail("could not make the public network");
    if (!router("a", names_[1], names_[3], "198.51.100.2", "10.1.0", a) ||
        !router("b", names_[2], names_[4], "198.51.100.3", "10.2.0", b))
      return fail("could not make a router: " + last_);
    return true;
  }

  // coturn on 198.51.100.1:3478 with one long-term user; `shared_secret` switches
  // it to the shared-secret mechanism with that secret instead.
  bool start_relay(const std::string& shared_secret = {}) {
    log_ = std::filesystem::temp_directory_path() / fmt::format("ve-turn-{}.log", suffix_);
    std::vector<std::string> args = {"ip",
                                     "netns",
                                     "exec",
                                     pub(),
                                     "turnserver",
                                     "-n",
                                     "--listening-ip=198.51.100.1",
                                     "--relay-ip=198.51.100.1",
                                     "--listening-port=3478",
                                     "--min-port=49152",
                                     "--max-port=49999",
                                     "--realm=quillaro.test",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--no-tcp-relay",
                                     "--simple-log",
                                     "--log-file=" + log_.string(),
                                     "--pidfile=" + (log_.string() + ".pid")};
    if (shared_secret.empty()) {
      args.push_back("--lt-cred-mech");
      args.push_back(fmt::format("--user={}:{}", kRelayUser, kRelayPassword));
    } else {
      args.push_back("--use-auth-secret");
      args.push_back("--static-auth-secret=" + shared_secret);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own start-up chatter goes to its log file only.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&relay_pid_, "ip", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return fail("could not start coturn");
    for (int i = 0; i < 500; ++i) {
      if (run(fmt::format("ip netns exec {} ss -Hnul 'sport = :3478' 2>/dev/null | grep -q 3478", pub()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("coturn did not start listening (its log: " + log_.string() + ")");
  }
  void stop_relay() {
    if (relay_pid_ <= 0) return;
    ::kill(relay_pid_, SIGTERM);
    int status = 0;
    ::waitpid(relay_pid_, &status, 0);
    relay_pid_ = -1;
  }

  // Router a drops everything between the two routers' public addresses from
  // now on, as a NAT that lost its mapping does; both still reach the relay.
  bool cut_direct() {
    const auto& r = names_[1];
    for (auto* dir : {"saddr", "daddr"})
      if (!step(fmt::format("ip netns exec {} nft insert rule inet filter forward ip {} 198.51.100.3 drop", r, dir)))
        return fail("could not cut the direct path: " + last_);
    return true;
  }

  // Runs `fn` on a thread that has entered namespace `ns`; sockets it opens stay there.
  static void in_netns(const std::string& ns, const std::function<void()>& fn) {
    std::thread t([&] {
      int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();
      ::close(fd);
      fn();
    });
    t.join();
  }
  // A thread that enters `ns` first and then runs `fn`.
  static std::thread thread_in(const std::string& ns, std::function<void()> fn) {
    return std::thread([ns, fn = std::move(fn)] {
      int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();
      ::close(fd);
      fn();
    });
  }

  static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  bool fail(std::string why) {
    why_not_ = std::move(why);
    return false;
  }
  bool step(const std::string& cmd) {
    if (run(cmd)) return true;
    last_ = cmd;
    return false;
  }
  bool router(const std::string& side, const std::string& r, const std::string& h, const std::string& wan_ip,
              const std::string& lan, Nat nat) {
    const auto wan = fmt::format("w{}{}", side, suffix_), br = fmt::format("p{}{}", side, suffix_);
    const auto lr = fmt::format("l{}{}", side, suffix_), lh = fmt::format("i{}{}", side, suffix_);
    if (!step(fmt::format("ip link add {} type veth peer name {}", wan, br)) ||
        !step(fmt::format("ip link set {} netns {}", wan, r)) ||
        !step(fmt::format("ip link set {} netns {}", br, pub())) ||
        !step(fmt::format("ip -n {} link set {} master br0 up", pub(), br)) ||
        !step(fmt::format("ip -n {} addr add {}/24 dev {}", r, wan_ip, wan)) ||
        !step(fmt::format("ip -n {} link set {} up", r, wan)) ||
        !step(fmt::format("ip link add {} type veth peer name {}", lr, lh)) ||
        !step(fmt::format("ip link set {} netns {}", lr, r)) || !step(fmt::format("ip link set {} netns {}", lh, h)) ||
        !step(fmt::format("ip -n {} addr add {}.1/24 dev {}", r, lan, lr)) ||
        !step(fmt::format("ip -n {} link set {} up", r, lr)) ||
        !step(fmt::format("ip -n {} addr add {}.2/24 dev {}", h, lan, lh)) ||
        !step(fmt::format("ip -n {} link set {} up", h, lh)) ||
        !step(fmt::format("ip -n {} route add default via {}.1", h, lan)) ||
        !step(fmt::format("ip netns exec {} sysctl -qw net.ipv4.ip_forward=1", r)))
      return false;
    // Unsolicited packets from outside are dropped before their connection
    // tracking entry is kept, as home routers do; a kept entry would make the
    // router pick another port for the host's own packets to that sender.
    const auto rules = fmt::format(
        "table ip nat {{\n"
        "  chain post {{\n    type nat hook postrouting priority 100;\n    oifname \"{0}\" masquerade{1}\n  }}\n"
        "}}\n"
        "table inet filter {{\n"
        "  chain input {{\n    type filter hook input priority 0;\n    iifname \"{0}\" ct state new drop\n  }}\n"
        "  chain forward {{\n    type filter hook forward priority 0;\n    iifname \"{0}\" ct state new drop\n  }}\n"
        "}}\n",
        wan, nat == Nat::Symmetric ? " fully-random" : "");
    const auto file = std::filesystem::temp_directory_path() / fmt::format("ve-nft-{}-{}.nft", side, suffix_);
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fputs(rules.c_str(), f);
      std::fclose(f);
    }
    const bool ok = step(fmt::format("ip netns exec {} nft -f {}", r, file.string()));
    std::filesystem::remove(file);
    return ok;
  }

  std::vector<std::string> names_;
  std::string suffix_, why_not_, last_;
  std::filesystem::path log_;
  pid_t relay_pid_ = -1;
};

}  // namespace ve::p2p::testing
