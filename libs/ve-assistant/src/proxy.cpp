/*
 * Builds the addresses and the authorization text for reaching AI services through a proxy, and
 * decides whether a base address may carry the token. ai_proxy_base_url picks the base from the
 * environment or the built-in default and passes either one through the same check. The URL
 * builders do not check the base themselves, so a caller should get it from there.
 */
#include "ve/assistant/providers/proxy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace ve::assistant::providers {

namespace {

// Folds only the ASCII letters, whatever the locale, which is enough for scheme names and
// "localhost".
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// The token may travel only encrypted, or to this machine itself.
bool carries_token_safely(std::string_view base) {
  auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view scheme = base.substr(0, scheme_end);
  if (iequals(scheme, "https")) return true;
  if (!iequals(scheme, "http")) return false;
  std::string_view authority = base.substr(scheme_end + 3);
  // The authority ends at the first slash, question mark or hash; with none of them the whole rest
  // is kept.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Text before an '@' is user information, not the host, and the cut at the first colon below
  // could mistake it for one.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // Only a port may follow the closing bracket.
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return false;
    host = host.substr(0, close + 1);
    return host == "[::1]";
  }
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || iequals(host, "localhost");
}

std::string_view trim_proxy_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// Drops the scheme and host of the direct address and keeps what follows its first slash. For
// host/a/b and route r the result is base/v1/p/r/a/b. An address without a path ends in the slash
// after the route.
std::string proxy_url(std::string_view base, std::string_view route, std::string_view direct_url) {
  std::string_view path;
  if (auto scheme = direct_url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = direct_url.substr(scheme + 3);
    if (auto slash = rest.find('/'); slash != std::string_view::npos) path = rest.substr(slash + 1);
  }
  return fmt::format("{}/v1/p/{}/{}", trim_proxy_base(base), route, path);
}

// Unlike proxy_url this keeps the host as the first path segment: host/a becomes
// base/v1/p/gcloud/host/a.
std::string gcloud_proxy_url(std::string_view base, std::string_view direct_url) {
  std::string_view rest = direct_url;
  if (auto scheme = direct_url.find("://"); scheme != std::string_view::npos) rest = direct_url.substr(scheme + 3);
  return fmt::format("{}/v1/p/gcloud/{}", trim_proxy_base(base), rest);
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

}  // namespace ve::assistant::providers

namespace ve::assistant::providers {

std::expected<void, std::string> check_proxy_base(std::string_view base) {
  if (!carries_token_safely(base))
    return std::unexpected(fmt::format("AI proxy base address must use https: {}", base));
  return {};
}

std::expected<std::string, std::string> ai_proxy_base_url() {
  const char* over = std::getenv("QUILLARO_AI_PROXY_URL");
  // An empty variable counts as unset.
  std::string base = over && *over ? std::string(over) : std::string(default_ai_proxy_base_url);
  if (auto fit = check_proxy_base(base); !fit) return std::unexpected(fit.error());
  return base;
}

}  // namespace ve::assistant::providers
