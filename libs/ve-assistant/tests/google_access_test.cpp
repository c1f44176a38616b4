/*
 * Checks how Google clients obtain bearer tokens and build request addresses, from key files,
 * application default credentials, the metadata server, API keys and proxies. Each test prepares a
 * credentials source through the environment or the settings, creates a client with a
 * *_from_service_account function or by hand, and then asks for tokens. Local test servers play
 * the token endpoint and the metadata server, and their recorded requests are decoded and checked,
 * including the RSA signatures. The environment variables are shared by the whole process, so the
 * fixture saves them before a test and restores them afterwards.
 */
#include "ve/assistant/providers/google_access.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "test_server.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {
namespace {

using testing::Reply;
using testing::TestServer;
namespace fs = std::filesystem;

// Splits a form-encoded body into decoded names and values; "a=c+s&b=%2F" gives a → "c s" and b →
// "/". A name without '=' gets an empty value, and a repeated name keeps its last value.
std::map<std::string, std::string> read_form(std::string_view body) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Two characters must follow the '%'; a cut-off escape at the end is copied literally.
      // Non-hex digits make std::stoi throw.
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Splitting happens before decoding, so an escaped '&' or '=' inside a value cannot be taken
    // for a separator.
    auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
  }
  return out;
}

// One RSA key for the whole suite: its private half goes into key files, its
// public half checks the assertions the token endpoint receives.
struct TestKey {
  std::string private_pem;
  std::string public_pem;
};

// Creates the key on first use and keeps it for the process, because generating RSA keys is slow
// and signer and verifier need the same pair.
const TestKey& test_key() {
  static const TestKey key = [] {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    auto pem = [&](bool priv) {
      BIO* bio = BIO_new(BIO_s_mem());
      if (priv)
        PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
      else
        PEM_write_bio_PUBKEY(bio, pkey);
      char* data = nullptr;
      // The data pointer refers to memory owned by the BIO, so the text is copied into a string
      // before BIO_free.
      long n = BIO_get_mem_data(bio, &data);
      std::string out(data, static_cast<std::size_t>(n));
      BIO_free(bio);
      return out;
    };
    TestKey k{pem(true), pem(false)};
    EVP_PKEY_free(pkey);
    return k;
  }();
  return key;
}

// Checks an RS256 signature, RSA with SHA-256, over the exact bytes given. The key is parsed from
// its PEM text on each call, and everything allocated here is freed before returning.
bool signature_valid(std::string_view signing_input, const base::Bytes& sig, const std::string& public_pem) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL returns 1 for success, while a mismatch gives 0 and other errors may be negative, so
  // the results are compared with 1 and not used as booleans.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(signing_input.data()),
                             signing_input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pub);
  return ok;
}

// Turns one dot-separated part of a JWT into JSON. These parts use the URL-safe base64 alphabet,
// with '-' and '_' in place of '+' and '/'.
json::Value decode_segment(std::string_view seg) {
  auto bytes = base::base64_decode(seg, base::Base64Alphabet::UrlSafe);
  EXPECT_TRUE(bytes.has_value());
  auto v = json::parse(base::as_text(*bytes));
  EXPECT_TRUE(v.has_value());
  return *v;
}

// Returns a pointer into v, so v must outlive it; null means the key is absent. With duplicate
// keys the first one wins.
const json::Value* member(const json::Value& v, std::string_view key) {
  for (const auto& m : v.as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

// Every test runs with its own credentials environment: no key file named,
// an empty configuration folder, and a metadata address nothing answers on.
class GoogleAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"GOOGLE_APPLICATION_CREDENTIALS", "CLOUDSDK_CONFIG"}) {
      const char* v = std::getenv(name);
      // nullopt records that the variable was not set, which differs from being set to an empty
      // string; TearDown needs this to choose between setenv and unsetenv.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // The process id separates test processes running at the same time, and the counter separates
    // tests within one process.
    dir_ = fs::temp_directory_path() / fmt::format("ve-google-access-{}-{}", ::getpid(), counter_++);
    fs::create_directories(dir_ / "gcloud");
    ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    ::setenv("CLOUDSDK_CONFIG", (dir_ / "gcloud").c_str(), 1);
    settings_.metadata_address = fmt::format("http://127.0.0.1:{}", testing::closed_port());
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v)
        ::setenv(name.c_str(), v->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(dir_);
  }

  // The temporary stream is closed at the end of its statement, so the file is complete when the
  // path is returned. The name may include the gcloud folder, which SetUp has created.
  fs::path write_file(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Writes a key file with the suite's private key, so that test_key().public_pem verifies what is
  // signed with it. It takes effect once the caller points GOOGLE_APPLICATION_CREDENTIALS at the
  // returned path.
  fs::path service_account_file(const std::string& token_uri) {
    json::Value::Object o;
    o.push_back({"type", json::Value::make_string("service_account")});
    o.push_back({"project_id", json::Value::make_string("proj")});
    o.push_back({"private_key_id", json::Value::make_string("kid-1")});
    o.push_back({"private_key", json::Value::make_string(test_key().private_pem)});
    o.push_back({"client_email", json::Value::make_string("robot@proj.iam.gserviceaccount.com")});
    o.push_back({"token_uri", json::Value::make_string(token_uri)});
    return write_file("key.json", json::to_string(json::Value(std::move(o))).value());
  }

  GoogleSettings settings_;
  fs::path dir_;
  // Values of the credential variables from before the test.
  std::map<std::string, std::optional<std::string>> saved_;
  static inline int counter_ = 0;
};

// Pins the precedence between token sources. For Veo and Video Intelligence the proxy's token is
// used even with the service account flag set, and for Veo also over an API key. Video
// Intelligence does not accept an API key as a token, and for Imagen a proxy alone counts as no
// authentication.
TEST_F(GoogleAccess, BearerTokenFollowsEachClientsRule) {
  // A provider that would be asked fails loudly: the key file does not exist.
  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", (dir_ / "missing.json").c_str(), 1);
  const ProxyConfig proxy{"https://proxy.example", "user-jwt"};
  const std::optional<std::string> key = "AIza-key";

  EXPECT_EQ(
      get_access_token(VideoIntelligenceClient{"us-central1", key, std::nullopt, std::nullopt, {}, false}, settings_)
          .error(),
      "No service account configured. Use from_service_account() to create client.");
  EXPECT_EQ(
      get_access_token(VideoIntelligenceClient{"us-central1", std::nullopt, std::nullopt, proxy, {}, true}, settings_)
          .value(),
      "user-jwt");
  EXPECT_EQ(get_access_token(VeoClient{"us-central1", key, std::nullopt, std::nullopt, {}, false}, settings_).value(),
            "AIza-key");
  EXPECT_EQ(get_access_token(VeoClient{"us-central1", key, std::nullopt, proxy, {}, true}, settings_).value(),
            "user-jwt");
  EXPECT_EQ(get_access_token(LyriaClient{"us-central1", std::nullopt, std::nullopt, std::nullopt, {}, false}, settings_)
                .error(),
            "No authentication configured");
  EXPECT_EQ(
      get_access_token(ImagenClient{"us-central1", std::nullopt, std::nullopt, proxy, {}, false}, settings_).error(),
      "No authentication configured");
  EXPECT_EQ(
      get_access_token(ImagenClient{"us-central1", key, std::nullopt, std::nullopt, {}, false}, settings_).value(),
      "AIza-key");

  // With the service account flag set and no proxy, the provider is preferred to the API key. The
  // missing file proves it: falling back to the key would have returned a value instead of this
  // error.
  auto asked = get_access_token(VeoClient{"us-central1", key, "p", std::nullopt, {}, true}, settings_);
  ASSERT_FALSE(asked.has_value());
  EXPECT_TRUE(asked.error().starts_with("Failed to create auth provider: cannot open the credentials file "))
      << asked.error();
}

// A project selects the regional Vertex address even when an API key is present. A key without a
// project selects the Gemini host, with the key percent-encoded in the query so that '&', '=' or
// '+' cannot alter it. Behind a proxy the Vertex host moves into the path, and the slash ending
// the proxy's URL must not be doubled.
TEST_F(GoogleAccess, AddressForms) {
  struct Case {
    std::optional<std::string> api_key, project_id;
    std::optional<ProxyConfig> proxy;
    std::string expected;
  };
  const ProxyConfig proxy{"https://proxy.example/", "jwt"};
  const Case cases[] = {
      {std::nullopt, "my-proj", std::nullopt,
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my-proj/locations/us-central1/publishers/google/"
       "models/m:predict"},
      {"k", "my-proj", std::nullopt,
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my-proj/locations/us-central1/publishers/google/"
       "models/m:predict"},
      {"a b&c=d/+", std::nullopt, std::nullopt,
       "https://generativelanguage.googleapis.com/v1beta/models/m:predict?key=a%20b%26c%3Dd%2F%2B"},
      {std::nullopt, std::nullopt, std::nullopt,
       "https://us-central1-aiplatform.googleapis.com/v1/publishers/google/models/m:predict"},
      {std::nullopt, "__PROJECT__", proxy,
       "https://proxy.example/v1/p/gcloud/us-central1-aiplatform.googleapis.com/v1/projects/__PROJECT__/locations/"
       "us-central1/publishers/google/models/m:predict"},
      {std::nullopt, std::nullopt, proxy,
       "https://proxy.example/v1/p/gcloud/us-central1-aiplatform.googleapis.com/v1/publishers/google/models/m:predict"},
  };
  for (const auto& c : cases) {
    VeoClient veo{"us-central1", c.api_key, c.project_id, c.proxy, {}, false};
    EXPECT_EQ(vertex_address(veo, "m", "predict"), c.expected);
  }
  // Host overrides replace the domain, but the location prefix is still added to the Vertex host:
  // "eu" and "vertex.test" give "eu-vertex.test". The Gemini host gets no prefix.
  GoogleSettings hosts;
  hosts.vertex_host = "vertex.test";
  hosts.gemini_host = "gemini.test";
  EXPECT_EQ(vertex_address(VeoClient{"eu", std::nullopt, std::nullopt, std::nullopt, {}, false}, "m", "x", hosts),
            "https://eu-vertex.test/v1/publishers/google/models/m:x");
  EXPECT_EQ(vertex_address(VeoClient{"eu", "k", std::nullopt, std::nullopt, {}, false}, "m", "x", hosts),
            "https://gemini.test/v1beta/models/m:x?key=k");
}

TEST_F(GoogleAccess, NoCredentialsSourceFailsBeforeAnyTokenRequest) {
  TestServer metadata;  // answers nothing but 404, without the flavour header
  settings_.metadata_address = metadata.base_url();
  auto veo = veo_from_service_account("proj", settings_);
  ASSERT_FALSE(veo.has_value());
  EXPECT_TRUE(veo.error().starts_with("Failed to create auth provider: no credentials found")) << veo.error();
  // The probe of the root path may happen, but without the flavour header in the answer the server
  // is not taken for a metadata server, so no token path may be requested.
  for (const auto& r : metadata.requests()) EXPECT_EQ(r.path(), "/computeMetadata/v1/");

  // A plain http address outside loopback is refused by the address rule itself, and the error
  // must say so.
  settings_.metadata_address = "http://169.254.169.254";
  auto plain = imagen_from_service_account("proj", settings_);
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().find("neither https nor loopback"), std::string::npos) << plain.error();
}

TEST_F(GoogleAccess, ServiceAccountKeyFileSignsEveryTokenRequest) {
  TestServer token;
  // Replies are served in order, one per request. The third has no expires_in and a different
  // member order, and its token must be accepted all the same.
  token.on("POST", "/token",
           {Reply::json(200, R"({"access_token":"tok-1","expires_in":3599,"token_type":"Bearer"})"),
            Reply::json(200, R"({"access_token":"tok-2","expires_in":3599,"token_type":"Bearer"})"),
            Reply::json(200, R"({"token_type":"Bearer","access_token":"tok-3"})")});
  const std::string uri = token.base_url() + "/token";
  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", service_account_file(uri).c_str(), 1);
  std::ostringstream captured;
  // The sink writes into the local stream and the level is lowered to trace, so that even the most
  // detailed HTTP log lines are captured for the check below.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto http_log = base::logger("assistant.http");
  http_log->sinks().push_back(sink);
  http_log->set_level(spdlog::level::trace);

  auto veo = veo_from_service_account("my-proj", settings_);
  ASSERT_TRUE(veo.has_value()) << veo.error();
  EXPECT_EQ(veo->location, "us-central1");
  EXPECT_EQ(veo->project_id, "my-proj");
  EXPECT_FALSE(veo->api_key || veo->proxy);
  EXPECT_TRUE(veo->use_service_account);
  // Creating the client already fetches one token, tok-1, so bad credentials show up at creation
  // and not at first use.
  ASSERT_EQ(token.request_count(), 1u);

  // Each call sends a fresh request although the earlier tokens have nearly an hour left; tokens
  // are not reused between calls.
  EXPECT_EQ(get_access_token(*veo, settings_).value(), "tok-2");
  EXPECT_EQ(get_access_token(*veo, settings_).value(), "tok-3");

  // The sink refers to the local stream, so it has to leave the shared logger before this test
  // ends.
  http_log->sinks().pop_back();
  http_log->set_level(spdlog::level::info);
  EXPECT_NE(captured.str().find("/token"), std::string::npos);                 // the requests were logged ...
  // "eyJ" is how base64 text starts when it encodes a JSON object beginning with a brace and a
  // quote, so it would reveal a logged JWT even without its field name.
  for (std::string_view secret : {"tok-", "assertion", "eyJ", "PRIVATE KEY"})  // ... but nothing they carried
    EXPECT_EQ(captured.str().find(secret), std::string::npos) << secret;

  auto requests = token.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    auto f = read_form(r.body);
    EXPECT_EQ(f["grant_type"], "urn:ietf:params:oauth:grant-type:jwt-bearer");
    const std::string& jwt = f["assertion"];
    // A JWT is header.claims.signature. With no dot or just one, both searches give the same
    // position and the assertion stops the test before any slicing.
    auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
    ASSERT_NE(dot1, dot2);
    auto sig = base::base64_decode(std::string_view(jwt).substr(dot2 + 1), base::Base64Alphabet::UrlSafe);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(signature_valid(std::string_view(jwt).substr(0, dot2), *sig, test_key().public_pem));
    // Counter-check: one extra character in the signed text must make verification fail, which
    // shows that the positive result above means something.
    EXPECT_FALSE(signature_valid(jwt.substr(0, dot2) + "x", *sig, test_key().public_pem));

    auto header = decode_segment(std::string_view(jwt).substr(0, dot1));
    EXPECT_EQ(member(header, "alg")->as_string(), "RS256");
    EXPECT_EQ(member(header, "kid")->as_string(), "kid-1");
    // The length leaves out both dots: with dots at 10 and 30 the claims are the 19 characters
    // from position 11.
    auto claims = decode_segment(std::string_view(jwt).substr(dot1 + 1, dot2 - dot1 - 1));
    EXPECT_EQ(member(claims, "iss")->as_string(), "robot@proj.iam.gserviceaccount.com");
    EXPECT_EQ(member(claims, "scope")->as_string(), "https://www.googleapis.com/auth/cloud-platform");
    EXPECT_EQ(member(claims, "aud")->as_string(), uri);
    // The issue time depends on the clock, so the lifetime of one hour is checked as a difference.
    EXPECT_EQ(member(claims, "exp")->to_f64() - member(claims, "iat")->to_f64(), 3600);
  }
}

TEST_F(GoogleAccess, TokenEndpointFailuresNameTheStepButNotTheReply) {
  TestServer token;
  token.on("POST", "/token", Reply::json(400, R"({"error":"invalid_grant","error_description":"secret-detail"})"));
  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", service_account_file(token.base_url() + "/token").c_str(), 1);

  auto veo = veo_from_service_account("p", settings_);
  ASSERT_FALSE(veo.has_value());
  // Comparing the whole message also proves that nothing from the reply body, such as
  // "secret-detail", gets into the error.
  EXPECT_EQ(veo.error(), fmt::format("Failed to get initial token: token endpoint {}/token answered 400 Bad Request",
                                     token.base_url()));

  // Built by hand because creation would fail on its own token request; this reaches the later
  // step, whose errors start with "Failed to get access token".
  VeoClient built{"us-central1", std::nullopt, "p", std::nullopt, {}, true};
  EXPECT_EQ(
      get_access_token(built, settings_).error(),
      fmt::format("Failed to get access token: token endpoint {}/token answered 400 Bad Request", token.base_url()));

  // A 200 answer without access_token is still a failure and is blamed on the endpoint.
  token.on("POST", "/token", Reply::json(200, R"({"token_type":"Bearer"})"));
  auto missing = get_access_token(built, settings_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to get access token: token endpoint ")) << missing.error();

  // When the connection is dropped there is no answer to describe, so the message speaks of the
  // token request instead of the endpoint.
  token.on("POST", "/token", Reply::dropped());
  auto dropped = get_access_token(built, settings_);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().starts_with("Failed to get access token: token request to ")) << dropped.error();
}

TEST_F(GoogleAccess, UnusableCredentialFilesAreRefusedWhenTheProviderIsObtained) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"not json " + test_key().private_pem, "is not a credentials record"},
      {R"({"type":"service_account","client_email":"a@b"})", "lacks client_email, private_key or token_uri"},
      {R"({"type":"external_account"})", "has the unsupported type \"external_account\""},
      {R"({"type":"service_account","client_email":"a@b","private_key":"k","token_uri":"http://evil.example/token"})",
       "the token address http://evil.example/token of "},
      {R"({"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"r",
           "token_uri":"http://127.0.0.1@evil.example/"})",
       "is neither https nor loopback"},
  };
  for (const auto& c : cases) {
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", write_file("bad.json", c.text).c_str(), 1);
    auto veo = veo_from_service_account("p", settings_);
    ASSERT_FALSE(veo.has_value());
    EXPECT_TRUE(veo.error().starts_with("Failed to create auth provider: ")) << veo.error();
    EXPECT_NE(veo.error().find(c.reason), std::string::npos) << veo.error();
    EXPECT_EQ(veo.error().find("PRIVATE KEY"), std::string::npos);
  }
}

// With no key file named, the credentials come from the configuration folder that SetUp set
// through CLOUDSDK_CONFIG. The secret "c s" and the token "1//r+t" contain characters that need
// form encoding: an unescaped '+' would be read back as a space.
TEST_F(GoogleAccess, ApplicationDefaultCredentialsUseTheRefreshToken) {
  TestServer token;
  token.on("POST", "/oauth/token", Reply::json(200, R"({"access_token":"from-refresh"})"));
  // The doubled braces are fmt escapes for literal ones; the single {} receives the server's base
  // URL.
  write_file("gcloud/application_default_credentials.json",
             fmt::format(R"({{"type":"authorized_user","client_id":"cid","client_secret":"c s","refresh_token":"1//r+t",
                             "token_uri":"{}/oauth/token","quota_project_id":"q"}})",
                         token.base_url()));
  auto lyria = lyria_from_service_account("p", settings_);
  ASSERT_TRUE(lyria.has_value()) << lyria.error();
  auto r = token.requests().at(0);
  auto f = read_form(r.body);
  EXPECT_EQ(f["grant_type"], "refresh_token");
  EXPECT_EQ(f["client_id"], "cid");
  EXPECT_EQ(f["client_secret"], "c s");
  EXPECT_EQ(f["refresh_token"], "1//r+t");
  EXPECT_EQ(f["scope"], "https://www.googleapis.com/auth/cloud-platform");
  EXPECT_EQ(get_access_token(*lyria, settings_).value(), "from-refresh");
}

// The metadata server is the last source left, as there is neither a key file nor a default
// credentials file. Both replies carry the Metadata-Flavor header, which identifies a real
// metadata server.
TEST_F(GoogleAccess, MetadataServerGivesTheInstanceToken) {
  TestServer metadata;
  Reply flavoured = Reply::text(200, "instance/\n");
  flavoured.headers = {{"Metadata-Flavor", "Google"}};
  metadata.on("GET", "/computeMetadata/v1/", flavoured);
  Reply token = Reply::json(200, R"({"access_token":"meta-tok","expires_in":100,"token_type":"Bearer"})");
  token.headers = {{"Metadata-Flavor", "Google"}};
  metadata.on("GET", "/computeMetadata/v1/instance/service-accounts/default/token", token);
  settings_.metadata_address = metadata.base_url();

  auto vi = video_intelligence_from_service_account("p", settings_);
  ASSERT_TRUE(vi.has_value()) << vi.error();
  EXPECT_EQ(get_access_token(*vi, settings_).value(), "meta-tok");
  auto requests = metadata.requests();
  // Creating the client and the later token call each probe first and then fetch, so index 1 is
  // the first token request. Its scope travels percent-encoded in the query, while the reply was
  // registered for the bare path.
  ASSERT_EQ(requests.size(), 4u);  // probe and token, twice
  EXPECT_EQ(requests[1].target,
            "/computeMetadata/v1/instance/service-accounts/default/token?scopes="
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcloud-platform");
  for (const auto& r : requests) EXPECT_EQ(r.header("Metadata-Flavor"), "Google");
}

}  // namespace
}  // namespace ve::assistant::providers
