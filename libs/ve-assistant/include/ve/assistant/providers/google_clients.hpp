#pragma once
// The records of the Google service clients. Their requests belong to each
// client's own module; these are the fields every client is built with.
#include <optional>
#include <string>

#include "ve/assistant/providers/http_client.hpp"

namespace ve::assistant::providers {

// Access through the AI proxy: its base address and the signed-in user's token.
struct ProxyConfig {
  std::string proxy_base_url;
  std::string auth_jwt;
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// Vertex AI and Google Cloud clients: location, key, project and proxy decide
// the address and the bearer token of every request.
struct VeoClient {
  std::string location;
  std::optional<std::string> api_key;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  bool use_service_account = false;
  friend bool operator==(const VeoClient&, const VeoClient&) = default;
};

struct ImagenClient {
  std::string location;
  std::optional<std::string> api_key;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  bool use_service_account = false;
  friend bool operator==(const ImagenClient&, const ImagenClient&) = default;
};

struct LyriaClient {
  std::string location;
  std::optional<std::string> api_key;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  bool use_service_account = false;
  friend bool operator==(const LyriaClient&, const LyriaClient&) = default;
};

struct VideoIntelligenceClient {
  std::string location;
  std::optional<std::string> api_key;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  bool use_service_account = false;
  friend bool operator==(const VideoIntelligenceClient&, const VideoIntelligenceClient&) = default;
};

struct ChirpClient {
  std::string api_key;
  std::string location;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  friend bool operator==(const ChirpClient&, const ChirpClient&) = default;
};

struct GeminiTtsClient {
  std::string api_key;
  std::string location;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  friend bool operator==(const GeminiTtsClient&, const GeminiTtsClient&) = default;
};

struct NanoBananaClient {
  std::string api_key;
  std::optional<std::string> project_id;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  friend bool operator==(const NanoBananaClient&, const NanoBananaClient&) = default;
};

struct GeminiVideoClient {
  std::string api_key;
  std::optional<ProxyConfig> proxy;
  HttpClient http;
  friend bool operator==(const GeminiVideoClient&, const GeminiVideoClient&) = default;
};

}  // namespace ve::assistant::providers
