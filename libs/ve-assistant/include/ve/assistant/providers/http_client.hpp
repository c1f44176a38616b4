#pragma once
// The one HTTP layer of every AI service client: blocking requests over
// libcurl, each client with its own connection pool.
//
//   HttpClient http;                                    // 30 s to connect, 10 min of silence at most
//   auto reply = http.send(HttpRequest::post(url)
//                              .header("Authorization", bearer)
//                              .json(body));            // adds Content-Type: application/json
//   if (!reply) return fmt::format("Request failed: {}", reply.error().message);
//   if (!reply->ok()) return fmt::format("API error {}: {}", reply->status_text(), reply->text());
//
// Headers go out in the order given; curl's own Host and Accept come first.
// There is no total time limit (uploads and slow generations are legitimate);
// only a connection that takes too long to open or stays silent too long is
// given up. Redirects are returned unless a request asks for them to be
// followed; a request that starts on https never follows one off it. TLS peers are verified
// against the system store, or against `ca_file` when one is set.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve/base/encoding.hpp"

namespace ve::json {
class Value;
}

namespace ve::assistant::providers {

enum class HttpMethod { Get, Post, Put, Delete };
std::string_view method_name(HttpMethod m);

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// One part of a multipart/form-data body.
struct MultipartFile {
  std::string name;
  std::string file_name;
  std::string media_type;
  base::Bytes data;
};
struct MultipartText {
  std::string name;
  std::string value;
};
using MultipartPart = std::variant<MultipartFile, MultipartText>;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  // No body, a byte body, or multipart parts.
  std::variant<std::monostate, std::string, std::vector<MultipartPart>> body;
  // A limit on the whole exchange, connection to last body byte, for services that promise one.
  std::optional<std::chrono::milliseconds> timeout;
  // Redirects followed (http and https targets only, and https only when the
  // request is https) instead of returned.
  bool follow_redirects = false;
  // A reply body above this many bytes ends the transfer with an error.
  std::optional<std::uint64_t> max_body_bytes;
  // Told the reply body's bytes so far and, when the peer declared it, the
  // whole length; called at least about once a second while the transfer
  // lasts, on the sending thread. Returning false ends the transfer (an
  // error that says it was stopped).
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
  // Takes a success (2xx) reply's body piece by piece as it arrives, in
  // place of `HttpResponse::body`, so that a large body is never held whole;
  // other replies' bodies are kept as usual. Returning false ends the
  // transfer (an error whose `sink_refused` is set).
  std::function<bool(base::ByteView piece)> body_sink;

  static HttpRequest get(std::string url) { return with(HttpMethod::Get, std::move(url)); }
  static HttpRequest post(std::string url) { return with(HttpMethod::Post, std::move(url)); }
  static HttpRequest put(std::string url) { return with(HttpMethod::Put, std::move(url)); }
  static HttpRequest del(std::string url) { return with(HttpMethod::Delete, std::move(url)); }

  HttpRequest& header(std::string name, std::string value);
  // Compact JSON text; Content-Type application/json unless one is already set.
  HttpRequest& json(const json::Value& value);
  HttpRequest& json_text(std::string text);
  // Raw bytes with their media type (Content-Type unless one is already set).
  HttpRequest& bytes(std::string data, std::string_view media_type);
  HttpRequest& bytes(base::ByteView data, std::string_view media_type);
  HttpRequest& multipart(std::vector<MultipartPart> parts);
  HttpRequest& time_limit(std::chrono::milliseconds limit) {
    timeout = limit;
    return *this;
  }
  HttpRequest& redirects_followed() {
    follow_redirects = true;
    return *this;
  }
  HttpRequest& body_limit(std::uint64_t bytes) {
    max_body_bytes = bytes;
    return *this;
  }

  HttpRequest& on_progress(std::function<bool(std::uint64_t, std::optional<std::uint64_t>)> fn) {
    progress = std::move(fn);
    return *this;
  }
  HttpRequest& body_to(std::function<bool(base::ByteView)> sink) {
    body_sink = std::move(sink);
    return *this;
  }

  bool has_header(std::string_view name) const;

 private:
  static HttpRequest with(HttpMethod method, std::string url) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    return r;
  }
};

// "404 Not Found": the code and its standard reason phrase, never the phrase
// the peer sent; "<unknown status code>" for a code without one.
std::string_view reason_phrase(int status);
std::string status_text(int status);

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // in arrival order
  base::Bytes body;

  bool ok() const { return status >= 200 && status <= 299; }
  std::string status_text() const { return providers::status_text(status); }
  // The first header of this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as UTF-8, each invalid sequence replaced by U+FFFD.
  std::string text() const;
  std::string_view raw_text() const { return base::as_text(body); }
};

// A request that produced no usable reply. The message says whether the reply
// head had arrived; it never holds a header value or a request body.
struct HttpError {
  std::string message;
  bool head_received = false;
  std::optional<int> status;  // when the head had arrived
  bool stopped = false;       // the request's progress hook ended it
  bool sink_refused = false;  // the request's body sink ended it
};

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Given up when no byte moves for this long (whole seconds, at least one).
  std::chrono::seconds stall_timeout{std::chrono::minutes(10)};
  // The whole exchange, connection to last byte; none for no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Trust only this CA bundle instead of the system store (tests).
  std::optional<std::filesystem::path> ca_file;
};

class HttpClient {
 public:
  HttpClient();
  explicit HttpClient(HttpOptions options);

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  const HttpOptions& options() const;
  // Copies share one connection pool; clients built separately never do.
  friend bool operator==(const HttpClient& a, const HttpClient& b) { return a.impl_ == b.impl_; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ve::assistant::providers
