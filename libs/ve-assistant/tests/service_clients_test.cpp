/*
 * Checks which address each service client builds and which credential goes with it. A client
 * given a proxy base yields a proxy route with the user's token; without one it yields the
 * service's own address with the service's own key. The first test really sends its requests to a
 * local TestServer and inspects what arrived, while the others look only at the URL, headers or
 * error that the client returns. Requests come back as std::expected, so a refused credential or a
 * missing token shows up as an error before anything is sent.
 */
#include "ve/assistant/providers/service_clients.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_server.hpp"
#include "ve/assistant/providers/proxy.hpp"

using namespace ve::assistant::providers;
using namespace ve::assistant::testing;

namespace {

// The request is a function of the base URL because each row gets its own server, whose address is
// known only once the loop has started it.
struct Row {
  std::string name;
  std::function<std::expected<HttpRequest, std::string>(const std::string& base)> request;
  std::string path;  // as the proxy receives it
};

// Some clients hand out a URL and an authorization value instead of a finished request. Wrapping
// the pair in a POST with an empty JSON object lets them go through the same loop as the clients
// that have add_auth.
std::expected<HttpRequest, std::string> from_endpoint(const Endpoint& e) {
  return HttpRequest::post(e.url).header("Authorization", e.authorization).json_text("{}");
}

}  // namespace

// Every proxy-mode request reaches its route with the user's token as its one credential.
TEST(ServiceClientAddresses, ProxyModeSendsEachRouteWithOnlyTheBearerToken) {
  const std::string jwt = "user.jwt.token";
  std::vector<Row> rows = {
      {"chat model",
       [&](const std::string& b) {
         // The extra slashes must be trimmed from the base, otherwise the path received would not
         // equal the route in the row.
         return from_endpoint(KimiClient{"acct", "cf-token", "m", b + "//", jwt, {}}.endpoint());
       },
       "/v1/p/cloudflare/ai/v1/chat/completions"},
      {"model runner",
       [&](const std::string& b) -> std::expected<HttpRequest, std::string> {
         // Unlike the endpoint() calls in this table, model_endpoint can fail, so its error is
         // passed on for the loop's ASSERT_TRUE to print. Its route sits directly under
         // /v1/ai/run, without the /v1/p/ prefix of the other rows.
         auto e = CloudflareAiClient{"acct", "cf-token", "default", b + "/", jwt, {}}.model_endpoint(
             "@cf/black-forest-labs/flux-2-dev");
         if (!e) return std::unexpected(e.error());
         return from_endpoint(*e);
       },
       "/v1/ai/run/@cf/black-forest-labs/flux-2-dev"},
      {"deepgram",
       [&](const std::string& b) {
         return from_endpoint(DeepgramClient{"dg-key", b, jwt, {}}.endpoint());
       },
       "/v1/p/deepgram/v1/listen"},
      {"elevenlabs",
       [&](const std::string& b) {
         ElevenLabsClient c{"xi-key", b, jwt, {}};
         return c.add_auth(HttpRequest::post(c.url("/v1/text-to-speech/voice42")).json_text("{}"));
       },
       "/v1/p/elevenlabs/v1/text-to-speech/voice42"},
  };
  // The lambda outlives the iteration that creates it, so it copies sarvam; a reference would
  // dangle by the time the rows run. The token can stay a reference because it lives as long as
  // the test.
  for (std::string sarvam : {"/speech-to-text", "/text-to-speech", "/translate", "/transliterate"})
    rows.push_back({"sarvam " + sarvam,
                    [&, sarvam](const std::string& b) {
                      SarvamClient c{"sv-key", b, jwt, {}};
                      return c.add_auth(HttpRequest::post(c.url(sarvam)).json_text("{}"));
                    },
                    "/v1/p/sarvam" + sarvam});

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh server for each row means the request count below covers that row alone.
    TestServer server;
    server.on("POST", row.path, Reply::json(200, "{}"));
    auto request = row.request(server.base_url());
    ASSERT_TRUE(request) << request.error();
    auto reply = HttpClient().send(*request);
    ASSERT_TRUE(reply) << reply.error().message;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, row.path);
    EXPECT_EQ(seen[0].header_count("Authorization"), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + jwt);
    // One Authorization header is not enough proof, since a service key could travel in a header
    // of its own or in the body. Both places are searched.
    for (const char* key : {"xi-api-key", "api-subscription-key"}) EXPECT_EQ(seen[0].header_count(key), 0u) << key;
    for (const char* secret : {"cf-token", "dg-key", "xi-key", "sv-key"})
      EXPECT_EQ(seen[0].body.find(secret), std::string::npos);
  }
}

TEST(ServiceClientAddresses, DirectModeFormsAndCredentialHeaders) {
  KimiClient kimi{"acct", "cf-token", "m", std::nullopt, "", {}};
  EXPECT_EQ(kimi.endpoint(),
            (Endpoint{"https://api.cloudflare.com/client/v4/accounts/acct/ai/v1/chat/completions", "Bearer cf-token"}));

  // The model name selects the host: "@cf/meta/m" goes to the account's run address, while
  // "openai/gpt-image" goes to the gateway, where "default" becomes a path segment. Both lookups
  // are made on the same client.
  CloudflareAiClient cf{"acct", "cf-token", "default", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(cf.model_endpoint("@cf/meta/m")->url,
            "https://api.cloudflare.com/client/v4/accounts/acct/ai/run/@cf/meta/m");
  EXPECT_EQ(cf.model_endpoint("openai/gpt-image")->url,
            "https://gateway.ai.cloudflare.com/v1/acct/default/workers-ai/openai/gpt-image");
  EXPECT_EQ(cf.model_endpoint("@cf/meta/m")->authorization, "Bearer cf-token");

  // Called directly, this service gets the "Token" scheme; through the proxy the same client sends
  // "Bearer" with the user's token.
  DeepgramClient dg{"dg-key", std::nullopt, "", {}};
  EXPECT_EQ(dg.endpoint(), (Endpoint{"https://api.deepgram.com/v1/listen", "Token dg-key"}));

  ElevenLabsClient xi{"xi-key", std::nullopt, "", {}};
  EXPECT_EQ(xi.url("/v1/text-to-speech/v"), "https://api.elevenlabs.io/v1/text-to-speech/v");
  auto xr = xi.add_auth(HttpRequest::post(xi.url("/v1/text-to-speech/v")));
  ASSERT_TRUE(xr);
  // Comparing the whole header list shows that add_auth adds this one header and nothing else, in
  // particular no Authorization.
  EXPECT_EQ(xr->headers, (std::vector<HttpHeader>{{"xi-api-key", "xi-key"}}));

  SarvamClient sv{"sv-key", std::nullopt, "", {}};
  EXPECT_EQ(sv.url("/translate"), "https://api.sarvam.ai/translate");
  EXPECT_EQ(sv.add_auth(HttpRequest::post(sv.url("/translate")))->headers,
            (std::vector<HttpHeader>{{"api-subscription-key", "sv-key"}}));
}

TEST(ServiceClientAddresses, ProxyFormsAgreeWithTheSharedProxyUrl) {
  // Three trailing slashes must give the same URL as none, both in the clients and in proxy_url.
  const std::string base = "https://proxy.example///";
  EXPECT_EQ(ElevenLabsClient({"", base, "j", {}}).url("/v1/text-to-speech/v"),
            proxy_url(base, "elevenlabs", "https://api.elevenlabs.io/v1/text-to-speech/v"));
  EXPECT_EQ(SarvamClient({"", base, "j", {}}).url("/translate"), "https://proxy.example/v1/p/sarvam/translate");
  EXPECT_EQ(DeepgramClient({"", "https://proxy.example//", "j", {}}).endpoint().url,
            "https://proxy.example/v1/p/deepgram/v1/listen");
}

// A token that could end a header line or carry control bytes never leaves the machine.
TEST(ServiceClientAddresses, CredentialsUnfitForAHeaderAreRefused) {
  // The last entry needs its explicit length of 5, since a plain literal would end at the embedded
  // NUL and become the harmless "nul". The entry before it holds the two UTF-8 bytes of é, which
  // are outside ASCII.
  for (std::string bad : {std::string(""), std::string("a\r\nX-Evil: 1"), std::string("tab\there"),
                          std::string("sp ace"), std::string("caf\xc3\xa9"), std::string("nul\0x", 5)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_header_safe_credential(bad));
    // The bad value is tried as the user's token in proxy mode here, and below as the service key
    // in direct mode, so both sources of a credential pass through the check.
    auto r = ElevenLabsClient{"", "https://p", bad, {}}.add_auth(HttpRequest::get("https://p/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid credential");
    EXPECT_FALSE(SarvamClient({bad, std::nullopt, "", {}}).add_auth(HttpRequest::get("https://p/x")));
  }
  EXPECT_TRUE(is_header_safe_credential("eyJhbGciOi.J9-_~x"));
}

TEST(ServiceClientAddresses, ProxyModelRunnerWithoutUserTokenFailsBeforeSending) {
  // The client does hold a token of its own, yet with a proxy base and no user token it must fail
  // instead of falling back to that one.
  CloudflareAiClient cf{"acct", "cf-token", "default", "https://p", std::nullopt, {}};
  auto e = cf.model_endpoint("@cf/x/y");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "AI proxy needs a signed-in user");
}
