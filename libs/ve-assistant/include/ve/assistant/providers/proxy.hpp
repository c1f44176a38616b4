#pragma once
// Addresses of the AI proxy. A client forms the address it would use against
// the service itself and hands it to one of these:
//
//   proxy_url("https://proxy.example/", "google", "https://host/v1beta/models/m:generateContent")
//     == "https://proxy.example/v1/p/google/v1beta/models/m:generateContent"
//   gcloud_proxy_url("https://proxy.example", "https://host/v1/videos:annotate")
//     == "https://proxy.example/v1/p/gcloud/host/v1/videos:annotate"
//
// Both are pure and cannot fail; slashes at the end of the base are dropped.
#include <expected>
#include <string>
#include <string_view>

namespace ve::assistant::providers {

// The base without its trailing slashes.
std::string_view trim_proxy_base(std::string_view base);

// Names the service by its route word and forwards only the path and query.
std::string proxy_url(std::string_view base, std::string_view route, std::string_view direct_url);

// Keeps the direct address's host in the path, so one route serves every Google Cloud host.
std::string gcloud_proxy_url(std::string_view base, std::string_view direct_url);

// https anywhere, or http to 127.0.0.1, [::1] or localhost (any port, no userinfo):
// the only addresses a token may be sent to.
bool carries_token_safely(std::string_view address);

// The user's token travels only encrypted or to this machine: https, or http to
// 127.0.0.1, [::1] or localhost. Otherwise "AI proxy base address must use https: {base}".
std::expected<void, std::string> check_proxy_base(std::string_view base);

inline constexpr std::string_view default_ai_proxy_base_url = "https://ai.quillaro.app";

// The AI proxy base URL setting: QUILLARO_AI_PROXY_URL when set and not empty,
// else the built-in default; refused by check_proxy_base's rule.
std::expected<std::string, std::string> ai_proxy_base_url();

// The value of the "Authorization" header of every proxy request.
std::string bearer(std::string_view token);

}  // namespace ve::assistant::providers
