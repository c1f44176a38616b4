#pragma once
// A stand-in for an outside HTTP service, on 127.0.0.1 with an ephemeral port.
//
//   TestServer server;
//   server.on("POST", "/v1/p/google/v1beta/models/m:predict", Reply::json(200, R"({"ok":true})"));
//   server.on("GET", "/op", {Reply::json(200, R"({"done":false})"), Reply::json(200, R"({"done":true})")});
//   server.poll("POST", "/op", 3, Reply::json(200, R"({"done":false})"), Reply::json(200, R"({"done":true})"));
//   ... client talks to server.base_url() ...
//   auto seen = server.requests();   // method, path with query, headers in order, body
//
// Replies of a route are used in order and the last one repeats. A reply can
// hold back its head, drip its body, cut it off or drop the connection. A
// route without replies answers 404 "no route".
//
// The plain server records the header block as it came off the wire (its
// order and case); the TLS server (built with a TestCertificate) serves the
// same routes through httplib::SSLServer and records headers by name only.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ve::assistant::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path with query, as sent
  Headers headers;
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name, any case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds head_delay{0};     // silence before the status line
  std::size_t drip_chunk = 0;                  // body in pieces of this size ...
  std::chrono::milliseconds drip_interval{0};  // ... with this pause between them
  std::optional<std::size_t> cut_after;        // announce the whole body, send this much, close
  bool drop = false;                           // close the connection without any reply

  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply text(int status, std::string body) {
    Reply r = json(status, std::move(body));
    r.content_type = "text/plain";
    return r;
  }
  static Reply dropped() {
    Reply r;
    r.drop = true;
    return r;
  }
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl program.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
  // `extra_names` are further DNS names the certificate is good for.
  static std::expected<TestCertificate, std::string> make(const std::filesystem::path& dir,
                                                          const std::vector<std::string>& extra_names = {});
};

class TestServer {
 public:
  TestServer();
  explicit TestServer(const TestCertificate& tls);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;
  int port() const { return port_; }

  void on(std::string method, std::string path, std::vector<Reply> replies);
  void on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
  }
  // `not_done` copies of `pending`, then `done` for every later request.
  void poll(std::string method, std::string path, std::size_t not_done, Reply pending, Reply done);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port();

}  // namespace ve::assistant::testing
