/*
 * Chooses where requests to the AI and speech services go and which credential they carry. A set
 * proxy_base_url sends a client through the proxy with the user's JWT; otherwise the request goes
 * straight to the provider with its own token or key. For the two speech clients the address and
 * the credential come from separate methods, url and add_auth, which test the same field, so a
 * request must be built with both from the same client.
 */
#include "ve/assistant/providers/service_clients.hpp"

#include <fmt/format.h>

#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::providers {

namespace {

constexpr std::string_view elevenlabs_api_base = "https://api.elevenlabs.io";
constexpr std::string_view sarvam_api_base = "https://api.sarvam.ai";
constexpr std::string_view cloudflare_accounts_base = "https://api.cloudflare.com/client/v4/accounts";
constexpr std::string_view cloudflare_gateway_base = "https://gateway.ai.cloudflare.com/v1";

// One credential header, or the refusal when its value could smuggle a header in.
std::expected<HttpRequest, std::string> with_credential(HttpRequest request, std::string name,
                                                        std::string_view credential, std::string value) {
  // The raw credential is tested instead of the finished value, because a standard Bearer value
  // has a space after its scheme and a space fails the range test.
  if (!is_header_safe_credential(credential)) return std::unexpected(std::string(invalid_credential));
  request.header(std::move(name), std::move(value));
  return request;
}

}  // namespace

// Accepts visible ASCII, 0x21 to 0x7e. Space, CR, LF, DEL and bytes from 0x80 up are refused, and
// so is an empty credential.
bool is_header_safe_credential(std::string_view credential) {
  if (credential.empty()) return false;
  for (unsigned char c : credential)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

Endpoint KimiClient::endpoint() const {
  if (proxy_base_url)
    return {fmt::format("{}/v1/p/cloudflare/ai/v1/chat/completions", trim_proxy_base(*proxy_base_url)),
            bearer(auth_jwt)};
  return {fmt::format("{}/{}/ai/v1/chat/completions", cloudflare_accounts_base, account_id), bearer(api_token)};
}

// The proxy test comes first, so the model prefix matters only on direct calls. There a name
// starting with "@cf/" goes to the account's ai/run route, and any other name goes through the
// gateway named by gateway_id.
std::expected<Endpoint, std::string> CloudflareAiClient::model_endpoint(std::string_view model) const {
  if (proxy_base_url) {
    if (!auth_jwt) return std::unexpected(std::string("AI proxy needs a signed-in user"));
    return Endpoint{fmt::format("{}/v1/ai/run/{}", trim_proxy_base(*proxy_base_url), model), bearer(*auth_jwt)};
  }
  if (model.starts_with("@cf/"))
    return Endpoint{fmt::format("{}/{}/ai/run/{}", cloudflare_accounts_base, account_id, model), bearer(api_token)};
  return Endpoint{fmt::format("{}/{}/{}/workers-ai/{}", cloudflare_gateway_base, account_id, gateway_id, model),
                  bearer(api_token)};
}

// The path must start with a slash, as it is joined directly to a base that ends without one. The
// direct address is built even for the proxy, which takes it as the target.
std::string ElevenLabsClient::url(std::string_view path) const {
  std::string direct = fmt::format("{}{}", elevenlabs_api_base, path);
  return proxy_base_url ? proxy_url(*proxy_base_url, "elevenlabs", direct) : direct;
}

// On refusal the request is dropped and the error text returned, so callers must test the result
// before sending.
std::expected<HttpRequest, std::string> ElevenLabsClient::add_auth(HttpRequest request) const {
  if (proxy_base_url) return with_credential(std::move(request), "Authorization", auth_jwt, bearer(auth_jwt));
  return with_credential(std::move(request), "xi-api-key", api_key, api_key);
}

std::string SarvamClient::url(std::string_view path) const {
  std::string direct = fmt::format("{}{}", sarvam_api_base, path);
  return proxy_base_url ? proxy_url(*proxy_base_url, "sarvam", direct) : direct;
}

std::expected<HttpRequest, std::string> SarvamClient::add_auth(HttpRequest request) const {
  if (proxy_base_url) return with_credential(std::move(request), "Authorization", auth_jwt, bearer(auth_jwt));
  return with_credential(std::move(request), "api-subscription-key", api_key, api_key);
}

}  // namespace ve::assistant::providers
