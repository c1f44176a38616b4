/*
 * Converts a STUN or TURN relay URL between its text form and a RelayUrl, and looks up the socket
 * address behind it. Parsing cuts the text from the outside in: scheme, query, host and port, then
 * the query's parameters, and the first problem ends it with an error string. It does no name
 * lookup; that happens in resolve(), which blocks in getaddrinfo until the system resolver
 * answers.
 */
#include "ve/p2p/relay.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace ve::p2p {

std::string RelayUrl::to_string() const {
  // A colon inside the host can only be an IPv6 literal, which needs brackets to keep its colons
  // apart from the port's: host ::1 with port 3478 becomes turn:[::1]:3478?transport=udp.
  const bool literal_v6 = host.find(':') != std::string::npos;
  auto text = fmt::format("{}:{}:{}", turn ? "turn" : "stun", literal_v6 ? "[" + host + "]" : host, port);
  if (turn) text += "?transport=udp";
  if (peer) text += "&peer=" + peer->to_string();
  return text;
}

std::expected<SocketAddr, std::string> RelayUrl::resolve() const {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  const auto service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0)
    return std::unexpected(fmt::format("could not look up {}: {}", host, gai_strerror(rc)));
  std::optional<SocketAddr> found;
  // IPv4 first: a dual-stack socket reaches it as well, and more home networks have it.
  for (int pass = 0; pass < 2 && !found; ++pass)
    for (auto* i = list; i; i = i->ai_next) {
      // Pass 0 takes only IPv4 entries and pass 1 only the others, so an IPv6 address is used just
      // when no IPv4 entry could be converted.
      if ((pass == 0) != (i->ai_family == AF_INET)) continue;
      sockaddr_storage ss{};
      std::memcpy(&ss, i->ai_addr, i->ai_addrlen);
      if ((found = SocketAddr::from_sockaddr(ss))) break;
    }
  ::freeaddrinfo(list);
  if (!found) return std::unexpected(fmt::format("{} has no address", host));
  return *found;
}

std::expected<RelayUrl, std::string> parse_relay_url(const std::string& text) {
  RelayUrl u;
  std::string_view rest(text);
  if (rest.starts_with("turn:")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("stun:")) {
    u.turn = false;
    rest.remove_prefix(5);
  } else if (rest.starts_with("turns:") || rest.starts_with("stuns:")) {
    return std::unexpected("only relays over UDP are supported (turn: or stun:, not over TLS)");
  } else {
    return std::unexpected("a relay URL starts with turn: or stun:");
  }
  if (rest.starts_with("//")) rest.remove_prefix(2);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view port_text;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed [ in the host");
    // The brackets are dropped here and put back by to_string().
    u.host = std::string(rest.substr(1, close - 1));
    auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("unexpected text after the host");
      port_text = after.substr(1);
    }
  } else {
    // The last colon splits host from port, so an IPv6 literal has to be written in brackets.
    // Without a colon, substr(0, npos) takes the whole text as host.
    auto colon = rest.rfind(':');
    u.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (u.host.empty()) return std::unexpected("the URL names no host");
  for (char c : u.host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
      return std::unexpected(fmt::format("the host holds the character '{}'", c));
  // Without a port, the default in RelayUrl stays. The ends_with test catches "host:", whose empty
  // port text would otherwise pass as no port given; from_chars then rejects it.
  if (!port_text.empty() || rest.ends_with(":")) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Comparing p with the end rejects trailing text: "3478x" parses as 3478 but stops one
    // character early.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return std::unexpected("the port is not a number from 1 to 65535");
    u.port = static_cast<std::uint16_t>(port);
  }
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    // Cuts off one pair per round: "transport=udp&peer=..." yields the transport pair first and
    // leaves "peer=..." for the next. With no & left the query becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = pair.substr(0, eq), value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key == "transport") {
      if (value != "udp") return std::unexpected("only relays over UDP are supported (transport=udp)");
    } else if (key == "peer") {
      auto peer = SocketAddr::parse(std::string(value));
      if (!peer) return std::unexpected("the peer is not an address with a port");
      u.peer = *peer;
    }
    // Other parameters are for other clients.
  }
  return u;
}

}  // namespace ve::p2p
