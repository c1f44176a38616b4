#pragma once
// How the Vertex AI clients reach Google: through the AI proxy (the user's
// token), with a service account (a token from the credentials provider for
// every request), or with a Gemini API key. Every request decides from the
// fields that are set; a client never stores which way it uses.
//
//   auto veo = VeoClient::from_service_account("my-project");   // provider found, one token tried
//   auto token = get_access_token(*veo);                          // a fresh token each time
//   auto url = vertex_address(*veo, "veo-2.0-generate-001", "predictLongRunning");
//
// The credentials provider looks, in order, at the key file named by
// GOOGLE_APPLICATION_CREDENTIALS, the command-line tool's application-default
// credentials file, and the instance metadata server. Tokens, keys and
// token-endpoint replies never reach a log or an error text.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/google_clients.hpp"
#include "ve/assistant/providers/http_client.hpp"

namespace ve::assistant::providers {

// Where the Google services live. The defaults are Google's public hosts.
struct GoogleSettings {
  std::string vertex_host = "aiplatform.googleapis.com";
  std::string gemini_host = "generativelanguage.googleapis.com";
  // The cloud project used where a client names none.
  std::string default_project;
  // The instance metadata server; it must be https or loopback to be used.
  std::string metadata_address = "http://metadata.google.internal";
  // The HTTP settings of token requests (tests point `ca_file` at their CA).
  HttpOptions http;
};

inline constexpr std::string_view cloud_platform_scope = "https://www.googleapis.com/auth/cloud-platform";

// A source of access tokens; each call asks its source anew.
class GoogleCredentials {
 public:
  virtual ~GoogleCredentials() = default;
  virtual std::expected<std::string, std::string> token(const std::vector<std::string>& scopes) const = 0;
  // "service account key file", "application-default credentials", "metadata server".
  virtual std::string_view source() const = 0;
};

// The first source that is present. Fails when none is, or when the one found
// is unusable (unreadable file, token address neither https nor loopback).
std::expected<std::shared_ptr<const GoogleCredentials>, std::string> default_google_credentials(
    const GoogleSettings& settings = {});

// The bearer token of one request, by each client's rule.
std::expected<std::string, std::string> get_access_token(const VeoClient& client, const GoogleSettings& settings = {});
std::expected<std::string, std::string> get_access_token(const LyriaClient& client,
                                                         const GoogleSettings& settings = {});
std::expected<std::string, std::string> get_access_token(const ImagenClient& client,
                                                         const GoogleSettings& settings = {});
std::expected<std::string, std::string> get_access_token(const VideoIntelligenceClient& client,
                                                         const GoogleSettings& settings = {});

// A client of the project that takes its tokens from the credentials provider.
// One token is fetched and dropped to prove the credentials work.
std::expected<VeoClient, std::string> veo_from_service_account(std::string project_id,
                                                               const GoogleSettings& settings = {});
std::expected<ImagenClient, std::string> imagen_from_service_account(std::string project_id,
                                                                     const GoogleSettings& settings = {});
std::expected<LyriaClient, std::string> lyria_from_service_account(std::string project_id,
                                                                   const GoogleSettings& settings = {});
std::expected<VideoIntelligenceClient, std::string> video_intelligence_from_service_account(
    std::string project_id, const GoogleSettings& settings = {});

// The address of a model method by the common rule: the project form, the
// key form (key percent-encoded), or the location form; rewritten for the
// proxy when one is set.
struct VertexAccess {
  std::string_view location;
  const std::optional<std::string>& api_key;
  const std::optional<std::string>& project_id;
  const std::optional<ProxyConfig>& proxy;
};
std::string vertex_address(const VertexAccess& access, std::string_view model, std::string_view method,
                           const GoogleSettings& settings = {});
template <class Client>
std::string vertex_address(const Client& c, std::string_view model, std::string_view method,
                           const GoogleSettings& settings = {}) {
  return vertex_address(VertexAccess{c.location, c.api_key, c.project_id, c.proxy}, model, method, settings);
}

// RFC 3986 unreserved characters kept, every other byte as %XX.
std::string percent_encode(std::string_view text);

// A Google duration text in seconds: "1.500s", "12.5ss" and "12.5" are 1.5,
// 12.5 and 12.5 (every trailing "s" goes, a leading "+" is allowed); anything
// that is not a finite decimal number is none.
std::optional<double> duration_text_seconds(std::string_view text);

}  // namespace ve::assistant::providers
