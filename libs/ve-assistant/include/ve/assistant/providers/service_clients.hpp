#pragma once
// The records of the other AI service clients. Each carries the proxy base
// address and the user's token as two fields of its own; their operations
// belong to each client's module.
#include <optional>
#include <string>

#include "ve/assistant/providers/http_client.hpp"

namespace ve::assistant::providers {

// The chat model.
struct KimiClient {
  std::string account_id;
  std::string api_token;
  std::string model;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;
  friend bool operator==(const KimiClient&, const KimiClient&) = default;
};

struct DeepgramClient {
  std::string api_key;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;
  friend bool operator==(const DeepgramClient&, const DeepgramClient&) = default;
};

struct ElevenLabsClient {
  std::string api_key;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;
  friend bool operator==(const ElevenLabsClient&, const ElevenLabsClient&) = default;
};

struct SarvamClient {
  std::string api_key;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;
  friend bool operator==(const SarvamClient&, const SarvamClient&) = default;
};

// Segmentation; always called directly, its key travels in the request body.
struct RoboflowClient {
  std::string api_key;
  std::string workspace;
  std::string workflow;
  HttpClient http;
  friend bool operator==(const RoboflowClient&, const RoboflowClient&) = default;
};

// The Workers AI model runner.
struct CloudflareAiClient {
  std::string account_id;
  std::string api_token;
  std::string gateway_id;
  std::optional<std::string> proxy_base_url;
  std::optional<std::string> auth_jwt;
  HttpClient http;
  friend bool operator==(const CloudflareAiClient&, const CloudflareAiClient&) = default;
};

}  // namespace ve::assistant::providers
