#include "test_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

extern char** environ;

namespace ve::assistant::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::string_view kReplyHeader = "X-Test-Reply";

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

struct TestServer::Impl {
  bool tls = false;
  std::unique_ptr<httplib::Server> inner;
  int inner_port = 0;
  std::thread inner_thread;

  int front_fd = -1;
  std::thread front_thread;
  std::vector<std::thread> connections;

  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  std::atomic<bool> stopping{false};
  std::map<std::pair<std::string, std::string>, std::vector<Reply>> routes;
  std::map<std::pair<std::string, std::string>, std::size_t> served;
  std::vector<Reply> issued;  // replies chosen by the front, by index
  std::vector<RecordedRequest> recorded;

  // Picks the next reply of a route and counts it; nullopt for an unknown route.
  std::optional<Reply> take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find({method, path});
    if (it == routes.end() || it->second.empty()) return std::nullopt;
    std::size_t& n = served[{method, path}];
    const Reply& r = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return r;
  }

  // Waits that end early when the server stops.
  void nap(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    stop_cv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  void answer(const Reply& reply, httplib::Response& res) {
    if (reply.head_delay.count() > 0) nap(reply.head_delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.cut_after && reply.drip_chunk == 0) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(reply.body);
    const std::size_t limit = reply.cut_after ? std::min(*reply.cut_after, body->size()) : body->size();
    const std::size_t chunk = reply.drip_chunk ? reply.drip_chunk : body->size();
    const auto interval = reply.drip_interval;
    res.set_content_provider(
        body->size(), reply.content_type,
        [this, body, limit, chunk, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= limit) return false;  // cut: close with the body unfinished
          std::size_t n = std::min(chunk, limit - offset);
          if (!sink.write(body->data() + offset, n)) return false;
          if (interval.count() > 0 && offset + n < body->size()) nap(interval);
          return true;
        });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::optional<Reply> reply;
    if (!tls) {
      std::size_t index = std::stoul(req.get_header_value(std::string(kReplyHeader)));
      std::lock_guard lock(mutex);
      if (index < issued.size()) reply = issued[index];
    } else {
      RecordedRequest r{req.method, req.target, {}, req.body};
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(r));
      }
      reply = take(req.method, req.path);
    }
    if (!reply) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    answer(*reply, res);
  }

  // One client connection of the plain server: read and record the request,
  // then relay it to the inner server and its reply back.
  void relay(int client) {
    std::string buf;
    char tmp[16384];
    auto read_more = [&]() {
      while (!stopping) {
        pollfd p{client, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc < 0) return false;
        if (rc == 0) continue;
        ssize_t n = ::recv(client, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
      }
      return false;
    };
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_more() || buf.size() > (1u << 20)) {
        ::close(client);
        return;
      }
    RecordedRequest r;
    std::string_view head(buf.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    r.method = std::string(request_line.substr(0, sp1));
    r.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t content_length = 0;
    while (line_end != std::string_view::npos && line_end < head.size()) {
      std::size_t next = head.find("\r\n", line_end + 2);
      std::string_view line =
          head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
      line_end = next;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (iequals(line.substr(0, colon), "Content-Length")) content_length = std::stoul(std::string(value));
    }
    const std::size_t body_start = head_end + 4;
    while (buf.size() < body_start + content_length)
      if (!read_more()) {
        ::close(client);
        return;
      }
    r.body = buf.substr(body_start, content_length);
    const std::string path = r.path();
    const std::string method = r.method;
    std::string raw_head(buf.substr(0, head_end));
    {
      std::lock_guard lock(mutex);
      recorded.push_back(std::move(r));
    }
    std::optional<Reply> reply = take(method, path);
    if (reply && reply->drop) {
      ::shutdown(client, SHUT_RDWR);
      ::close(client);
      return;
    }
    std::size_t index;
    {
      std::lock_guard lock(mutex);
      index = issued.size();
      issued.push_back(reply.value_or(Reply::text(404, "no route")));
    }
    int upstream = connect_loopback(inner_port);
    if (upstream < 0) {
      ::close(client);
      return;
    }
    std::string forwarded = raw_head + "\r\n" + std::string(kReplyHeader) + ": " + std::to_string(index) + "\r\n\r\n" +
                            buf.substr(body_start, content_length);
    if (send_all(upstream, forwarded)) {
      while (!stopping) {
        pollfd p{upstream, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc < 0) break;
        if (rc == 0) continue;
        ssize_t n = ::recv(upstream, tmp, sizeof tmp, 0);
        if (n <= 0 || !send_all(client, std::string_view(tmp, static_cast<std::size_t>(n)))) break;
      }
    }
    ::close(upstream);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{front_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(front_fd, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, client] { relay(client); });
    }
  }

  void start_inner(int& port) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    inner->Get(".*", handler);
    inner->Post(".*", handler);
    inner->Put(".*", handler);
    inner->Delete(".*", handler);
    inner->set_keep_alive_max_count(1);
    port = inner->bind_to_any_port("127.0.0.1");
    inner_thread = std::thread([this] { inner->listen_after_bind(); });
    while (!inner->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {
  impl_->inner = std::make_unique<httplib::Server>();
  impl_->start_inner(impl_->inner_port);
  impl_->front_fd = listen_loopback(port_);
  impl_->front_thread = std::thread([this] { impl_->accept_loop(); });
}

TestServer::TestServer(const TestCertificate& tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = true;
  impl_->inner = std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
  impl_->start_inner(port_);
}

TestServer::~TestServer() {
  impl_->stopping = true;
  impl_->stop_cv.notify_all();
  if (impl_->front_thread.joinable()) impl_->front_thread.join();
  if (impl_->front_fd >= 0) ::close(impl_->front_fd);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  for (auto& t : connections) t.join();
  impl_->inner->stop();
  if (impl_->inner_thread.joinable()) impl_->inner_thread.join();
}

std::string TestServer::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void TestServer::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(replies);
}

void TestServer::poll(std::string method, std::string path, std::size_t not_done, Reply pending, Reply done) {
  std::vector<Reply> replies(not_done, pending);
  replies.push_back(std::move(done));
  on(std::move(method), std::move(path), std::move(replies));
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t TestServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

int closed_port() {
  int port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

std::expected<TestCertificate, std::string> TestCertificate::make(const std::filesystem::path& dir,
                                                                  const std::vector<std::string>& extra_names) {
  std::filesystem::create_directories(dir);
  TestCertificate c{dir / "cert.pem", dir / "key.pem"};
  const std::string cert = c.cert.string(), key = c.key.string();
  std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  for (const auto& n : extra_names) names += ",DNS:" + n;
  std::vector<std::string> args = {
      "openssl", "req",           "-x509",   "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
      "-nodes",  "-keyout",       key,       "-out",    cert, "-days",    "2",
      "-subj",   "/CN=localhost", "-addext", names};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string("openssl could not be started: ") + std::strerror(rc));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("openssl req failed"));
  return c;
}

}  // namespace ve::assistant::testing
