/*
 * Builds HTTP requests, sends them through libcurl and returns either a response or an error that
 * tells how far the transfer got. The HttpRequest setters fill in headers and a body;
 * HttpClient::send checks them, sets up one curl handle and blocks in curl_easy_perform. Meanwhile
 * on_header, on_body and on_progress write into one Transfer on send's stack, which send reads
 * afterwards to word the result. Copies of a client hold the same Impl, so they share options and
 * curl's caches. A reply with a status such as 404 still counts as a response, not as an
 * HttpError.
 */
#include "ve/assistant/providers/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <cstring>
#include <mutex>

#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/value.hpp"
#include "ve/json/writer.hpp"

namespace ve::assistant::providers {

namespace {

// Ignores case for ASCII letters; other bytes must match exactly. The size test comes first
// because std::equal gets no end for b and could read past it.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Logged addresses lose their query when it carries a key.
std::string loggable_url(std::string_view url) {
  if (url.find("key=") == std::string_view::npos) return std::string(url);
  // The cut is at the first question mark, so /x?key=abc&v=1 loses v=1 as well as the key.
  return fmt::format("{}?<redacted>", url.substr(0, url.find('?')));
}

std::shared_ptr<spdlog::logger> log() {
  static auto l = base::logger("assistant.http");
  return l;
}

void global_init() {
  // curl's global setup has to come before its other calls, and the flag keeps two clients built
  // at once from both running it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string_view method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

// Appends without looking for an earlier header of the same name, so calling it twice sends both.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) { return iequals(h.name, name); });
}

HttpRequest& HttpRequest::json(const json::Value& value) {
  std::string text;
  {
    json::Writer w(text);
    w.value(value);
  }
  return json_text(std::move(text));
}

HttpRequest& HttpRequest::json_text(std::string text) { return bytes(std::move(text), "application/json"); }

HttpRequest& HttpRequest::bytes(std::string data, std::string_view media_type) {
  // A type set earlier wins: after header("content-type", "text/plain"), json_text stores its text
  // but leaves text/plain in place.
  if (!has_header("Content-Type")) header("Content-Type", std::string(media_type));
  body = std::move(data);
  return *this;
}

HttpRequest& HttpRequest::bytes(base::ByteView data, std::string_view media_type) {
  return bytes(std::string(base::as_text(data)), media_type);
}

// Sets no Content-Type, since curl writes that header itself with the boundary it picks.
HttpRequest& HttpRequest::multipart(std::vector<MultipartPart> parts) {
  body = std::move(parts);
  return *this;
}

std::string_view reason_phrase(int status) {
  struct Entry {
    int code;
    std::string_view phrase;
  };
  // Must stay sorted by code, because the binary search below relies on it.
  static constexpr Entry table[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Finds the first row whose code is not below status, which need not be equal: 306 lands on 307
  // and 600 on the end, and both give the unknown text.
  auto it = std::lower_bound(std::begin(table), std::end(table), status,
                             [](const Entry& e, int code) { return e.code < code; });
  if (it != std::end(table) && it->code == status) return it->phrase;
  return "<unknown status code>";
}

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

// Gives the first match when a header is repeated. The view points into this response and must not
// outlive it; a header with an empty value yields an empty view, not nullopt.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string HttpResponse::text() const { return base::utf8::from_lossy(raw_text()); }

// One pool of connections, DNS answers and TLS sessions, shared by the copies
// of one client and locked for use from several threads.
struct HttpClient::Impl {
  HttpOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Impl(HttpOptions o) : options(std::move(o)) {
    global_init();
    share = curl_share_init();
    // Without a share handle the client still works: send skips CURLOPT_SHARE and each transfer
    // uses its own caches.
    if (!share) return;
    // The plus sign turns the lambda into the plain function pointer that a variadic C call needs.
    // The access argument is ignored, so readers take the mutex exclusively too.
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
          static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
          static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
        });
    // Curl hands this pointer back to both lock functions, so the object must keep its address for
    // as long as the share exists.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // The body runs before the members are destroyed, so the mutexes still exist if cleanup calls
  // the lock functions.
  ~Impl() {
    if (share) curl_share_cleanup(share);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

HttpClient::HttpClient() : HttpClient(HttpOptions{}) {}

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

const HttpOptions& HttpClient::options() const { return impl_->options; }

namespace {

// What the callbacks learn during one perform call. progress and sink point into the caller's
// HttpRequest, which has to outlive the blocking send; nothing here owns them.
struct Transfer {
  HttpResponse response;
  bool head_received = false;
  std::optional<std::uint64_t> body_limit;
  bool body_too_large = false;
  const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>* progress = nullptr;
  bool stopped = false;
  const std::function<bool(base::ByteView)>* sink = nullptr;
  bool sink_refused = false;
  // The current reply's body bytes, kept or handed to the sink.
  std::uint64_t body_bytes = 0;
};

// Returning anything but 0 makes curl abort the transfer; stopped records that the caller asked
// for it.
int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // The body's own count: curl's totals restart at each redirect's reply.
  const std::uint64_t received = t.body_bytes;
  std::optional<std::uint64_t> total;
  // Curl gives 0 for an unknown length, and the caller then gets nullopt rather than a false
  // total.
  if (down_total > 0 && down_now <= down_total) total = static_cast<std::uint64_t>(down_total);
  if ((*t.progress)(received, total)) return 0;
  t.stopped = true;
  return 1;
}

// Curl passes one header line at a time without a terminating zero, and treats a return other than
// the full size as a failure. Lines that are skipped therefore report size * count too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx reply) starts the head again.
    t.response.headers.clear();
    t.head_received = false;
    t.body_bytes = t.response.body.size();
    auto sp = line.find(' ');
    // For "HTTP/1.1 200 OK" the three characters after the first space are 200. The std::string
    // copy gives atoi the terminating zero it needs.
    if (sp != std::string_view::npos) t.response.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * count;
  }
  if (line.empty()) {
    // A blank line ends a head, but an interim one such as 103 is not the reply yet, so the flag
    // waits for the next head.
    if (t.response.status >= 200) t.head_received = true;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.head_received = true;
  const std::size_t n = size * count;
  // Checked before the chunk is kept. With a limit of 10 and 8 bytes counted, a chunk of 2 passes
  // and one of 3 is refused whole. This also covers replies that declare no length.
  if (t.body_limit && t.body_bytes + n > *t.body_limit) {
    t.body_too_large = true;
    return 0;  // ends the transfer
  }
  t.body_bytes += n;
  // Success bodies alone go to the sink. An error reply's body lands in response.body, where the
  // caller can read the server's message.
  if (t.sink && t.response.status >= 200 && t.response.status <= 299) {
    if ((*t.sink)(base::ByteView(reinterpret_cast<const std::uint8_t*>(data), n))) return n;
    t.sink_refused = true;
    return 0;
  }
  t.response.body.insert(t.response.body.end(), data, data + n);
  return n;
}

// Frees whatever send had created by the time it returns, on each of its exits. The mime parts
// were made for the easy handle, so they go before it.
struct Handles {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~Handles() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

// Headers reach curl as text lines, so a CR or LF inside one could end it early and start another
// header.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  for (const auto& h : request.headers)
    if (has_line_break(h.name) || has_line_break(h.value))
      return std::unexpected(HttpError{has_line_break(h.name)
                                           ? std::string("a header name holds a line break; request not sent")
                                           : fmt::format("header {} holds a line break; request not sent", h.name),
                                       false, std::nullopt});
  // The HTTPGET option set further down would undo the body options, so the mismatch is reported
  // rather than sent without its body.
  if (request.method == HttpMethod::Get && !std::holds_alternative<std::monostate>(request.body))
    return std::unexpected(HttpError{"a GET request carries no body; request not sent", false, std::nullopt});

  Handles h;
  h.easy = curl_easy_init();
  if (!h.easy) return std::unexpected(HttpError{"could not create a transfer", false, std::nullopt});
  CURL* e = h.easy;
  // Curl writes here during perform. It can stay empty, and the error text then comes from
  // curl_easy_strerror.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // Plain http after https would let anyone on the way alter or read what comes back.
  const bool from_https = request.url.size() >= 8 &&
                          std::equal(request.url.begin(), request.url.begin() + 8, "https://", [](char a, char b) {
                            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                          });
  if (request.follow_redirects) {
    // A request that began on https may be redirected to https alone; one that began on http may
    // go to either.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, from_https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  // on_body checks this limit against the bytes that arrive. A limit of 0 turns off curl's own
  // check below, yet on_body still refuses the first byte. The clamp stops a limit beyond
  // curl_off_t from turning negative.
  t.body_limit = request.max_body_bytes;
  // A declared length above the limit is refused before any body byte is kept.
  if (request.max_body_bytes)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(
                         std::min<std::uint64_t>(*request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  if (impl_->share) curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  // Each time limit below is raised to at least 1, since curl reads 0 as its own default or as no
  // limit.
  const auto& opt = impl_->options;
  if (opt.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, opt.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, opt.connect_timeout.count())));
  // Ends a transfer that stays under 1 byte per second for the stall time, so a slow reply may go
  // on while a silent one is cut off. Curl takes that time in seconds, unlike the millisecond
  // limits around it.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, opt.stall_timeout.count())));
  // A request's own limit wins over the client's.
  if (const auto total = request.timeout ? request.timeout : opt.total_timeout)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, total->count())));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (request.body_sink) t.sink = &request.body_sink;
  if (request.progress) {
    t.progress = &request.progress;
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  for (const auto& hd : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  // A body goes out at once with one Content-Length, never after a 100-continue wait.
  h.headers = curl_slist_append(h.headers, "Expect:");
  // A byte body whose caller names no type goes without one; curl would
  // otherwise call it a form, which it is not.
  if (std::holds_alternative<std::string>(request.body) && !request.has_header("Content-Type"))
    h.headers = curl_slist_append(h.headers, "Content-Type:");
  // Curl keeps a pointer to the list, so h must hold it until perform has returned.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  if (const auto* bytes = std::get_if<std::string>(&request.body)) {
    // The explicit size lets the body contain zero bytes. Curl does not copy the data, so
    // request.body must stay unchanged until perform returns. Setting it also makes the transfer a
    // POST.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, bytes->data());
  } else if (const auto* parts = std::get_if<std::vector<MultipartPart>>(&request.body)) {
    h.mime = curl_mime_init(e);
    for (const auto& p : *parts) {
      curl_mimepart* part = curl_mime_addpart(h.mime);
      if (const auto* f = std::get_if<MultipartFile>(&p)) {
        curl_mime_name(part, f->name.c_str());
        curl_mime_filename(part, f->file_name.c_str());
        curl_mime_type(part, f->media_type.c_str());
        // The bytes are copied into the part, and the given length keeps zero bytes intact.
        curl_mime_data(part, reinterpret_cast<const char*>(f->data.data()), f->data.size());
      } else {
        const auto& tx = std::get<MultipartText>(p);
        curl_mime_name(part, tx.name.c_str());
        curl_mime_data(part, tx.value.data(), tx.value.size());
      }
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, h.mime);
  } else if (request.method == HttpMethod::Post || request.method == HttpMethod::Put) {
    // Sends a Content-Length of 0. Without the empty string curl would try to fetch a body through
    // its read callback.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }
  // The body options above already make the transfer a POST, so Post needs nothing more.
  // CUSTOMREQUEST replaces just the verb: a PUT is that same POST under another name, and a DELETE
  // without a body runs like a GET.
  switch (request.method) {
    case HttpMethod::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::Post: break;
    case HttpMethod::Put: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case HttpMethod::Delete: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }

  const CURLcode rc = curl_easy_perform(e);
  const std::string method(method_name(request.method));
  // A declared length above the limit stops the transfer inside the head; its status line has arrived.
  if (rc == CURLE_FILESIZE_EXCEEDED && t.body_limit) {
    t.body_too_large = true;
    // Curl stops before the blank line that would set this flag. Left false, it would make the
    // message claim that no reply had arrived.
    t.head_received = t.response.status >= 200;
  }
  if (rc != CURLE_OK) {
    // A callback's refusal comes back from curl as a general abort or write error, so the flags
    // are asked before curl's own text.
    const std::string detail = t.stopped        ? std::string("the transfer was stopped")
                               : t.sink_refused ? std::string("the body could not be taken")
                               : t.body_too_large
                                   ? fmt::format("the reply body is larger than {} bytes", *t.body_limit)
                                   : (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    HttpError err;
    // These flags let the caller tell its own stop or refusal from a network failure without
    // parsing the message. The status is filled in below when a head has arrived.
    err.head_received = t.head_received;
    err.stopped = t.stopped;
    err.sink_refused = t.sink_refused;
    // The head test separates this from a first address with a scheme that is not allowed, which
    // fails with the same code before any reply.
    const bool redirect_refused = rc == CURLE_UNSUPPORTED_PROTOCOL && request.follow_redirects && t.head_received &&
                                  t.response.status >= 300 && t.response.status <= 399;
    if (redirect_refused) {
      err.status = t.response.status;
      err.message = from_https ? fmt::format(
                                     "the server redirected ({}) from https to an address that is not https; "
                                     "the redirect is refused",
                                     status_text(t.response.status))
                               : fmt::format(
                                     "the server redirected ({}) to an address that is neither http nor "
                                     "https; the redirect is refused",
                                     status_text(t.response.status));
    } else if (t.head_received) {
      err.status = t.response.status;
      err.message = fmt::format("connection failed after the reply head arrived (status {}): {}",
                                status_text(t.response.status), detail);
    } else {
      err.message = fmt::format("connection failed before any reply arrived: {}", detail);
    }
    log()->debug("{} {} failed: {}", method, loggable_url(request.url), err.message);
    return std::unexpected(std::move(err));
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  t.response.status = static_cast<int>(code);
  log()->debug("{} {} -> {}", method, loggable_url(request.url), t.response.status);
  // A member of a local is not moved implicitly, so without std::move the whole body would be
  // copied. With a sink, a 2xx reply's body is empty here.
  return std::move(t.response);
}

}  // namespace ve::assistant::providers
