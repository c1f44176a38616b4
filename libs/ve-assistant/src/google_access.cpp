/*
 * Obtains Google access tokens and builds the model addresses that the clients call.
 * default_google_credentials tries a file named in the environment, then the application-default
 * file, then the metadata server, and returns one object whose token() posts or gets a fresh token
 * on each call; nothing is cached here. from_file checks the optional fields that the credential
 * classes later dereference, so those classes rely on being built through it. The get_access_token
 * overloads sit on top and choose between a proxy token, a Google token and an API key, depending
 * on the client.
 */
#include "ve/assistant/providers/google_access.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

namespace {

// The fields of a credentials file that matter; the rest are skipped.
struct CredentialsFile {
  // The one field without a default, because from_file needs it to decide which of the others must
  // be present. The rest are optional so that one record can hold both kinds of credentials file.
  std::string type;
  std::optional<std::string> client_email;
  std::optional<std::string> private_key;
  std::optional<std::string> private_key_id;
  std::optional<std::string> token_uri;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> refresh_token;

  static constexpr auto json_describe() {
    using json::field;
    using C = CredentialsFile;
    return json::record<C>(
        "CredentialsFile", field("type", &C::type), field("client_email", &C::client_email).defaulted(),
        field("private_key", &C::private_key).defaulted(), field("private_key_id", &C::private_key_id).defaulted(),
        field("token_uri", &C::token_uri).defaulted(), field("client_id", &C::client_id).defaulted(),
        field("client_secret", &C::client_secret).defaulted(), field("refresh_token", &C::refresh_token).defaulted());
  }
};

// access_token has no default, so a reply without it fails to parse and exchange reports an error
// instead of returning an empty token. The token's lifetime is not read.
struct TokenReply {
  std::string access_token;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<TokenReply>("TokenReply", field("access_token", &TokenReply::access_token));
  }
};

struct JwtHeader {
  std::string alg;
  std::string typ;
  // Left out of the JSON entirely, rather than written as null, when the key file names no
  // private_key_id.
  std::optional<std::string> kid;
  static constexpr auto json_describe() {
    using json::field;
    using H = JwtHeader;
    return json::record<H>("JwtHeader", field("alg", &H::alg), field("typ", &H::typ),
                           field("kid", &H::kid).skip_if_none());
  }
};

struct JwtClaims {
  std::string iss;
  std::string scope;
  std::string aud;
  // Both times are whole seconds since the Unix epoch, as JWT expects.
  std::int64_t iat = 0;
  std::int64_t exp = 0;
  static constexpr auto json_describe() {
    using json::field;
    using C = JwtClaims;
    return json::record<C>("JwtClaims", field("iss", &C::iss), field("scope", &C::scope), field("aud", &C::aud),
                           field("iat", &C::iat), field("exp", &C::exp));
  }
};

// Fills in for an authorized_user file that has no token_uri. A service account file must name its
// own.
constexpr std::string_view google_token_uri = "https://oauth2.googleapis.com/token";

// OAuth forms and JWT claims separate scopes with a space, the metadata server with a comma:
// scopes a and b become "a b" or "a,b". An empty list gives an empty string.
std::string join_scopes(const std::vector<std::string>& scopes, char sep) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// Posts a form to a token endpoint and takes "access_token" out of the reply.
// The reply body is never quoted back: it may hold a token or a key hint.
std::expected<std::string, std::string> exchange(const HttpClient& http, const std::string& uri, HttpRequest request) {
  // `uri` serves only the error texts, since the request already carries its own address. Callers
  // must therefore pass a form of it that may be shown in a message.
  auto reply = http.send(request);
  if (!reply) return std::unexpected(fmt::format("token request to {} failed: {}", uri, reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("token endpoint {} answered {}", uri, reply->status_text()));
  auto parsed = json::from_str<TokenReply>(reply->raw_text());
  if (!parsed) return std::unexpected(fmt::format("token endpoint {} sent a reply without an access token", uri));
  return std::move(parsed->access_token);
}

// Builds an application/x-www-form-urlencoded body: {"grant_type", "refresh_token"} and {"scope",
// "a b"} become grant_type=refresh_token&scope=a%20b. Keys and values are escaped separately, so
// an '&' or '=' inside a value cannot split a field.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (auto [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(k);
    out += '=';
    out += percent_encode(v);
  }
  return out;
}

// JWT segments use the URL-safe alphabet without padding, so "a" becomes "YQ" and not "YQ==".
std::string base64url(std::string_view text) {
  return base::base64_encode(base::as_bytes(text), base::Base64Alphabet::UrlSafe, false);
}

// RS256 over `input` with a PEM private key.
std::expected<std::string, std::string> rs256(std::string_view pem, std::string_view input) {
  // The BIO reads the PEM text in place without copying it, so `pem` must stay alive until the key
  // is parsed. The unique_ptrs here free the OpenSSL objects on each early return.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::unexpected("out of memory");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  if (!key) return std::unexpected("the private key is not a PEM private key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t len = 0;
  // With a null output buffer EVP_DigestSign signs nothing and only stores the largest possible
  // signature size in len, for example 256 for a 2048-bit RSA key.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return std::unexpected("the private key cannot sign with RS256");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return std::unexpected("the private key cannot sign with RS256");
  // The second call overwrote len with the size actually written, which may be below the maximum
  // that sized the buffer.
  sig.resize(len);
  return sig;
}

// Signs a short-lived JWT with the account's private key and trades it for an access token at
// token_uri. client_email, private_key and token_uri are dereferenced without a check; from_file
// refuses a file that lacks one of them.
class ServiceAccountCredentials final : public GoogleCredentials {
 public:
  ServiceAccountCredentials(CredentialsFile file, HttpClient http) : file_(std::move(file)), http_(std::move(http)) {}

  std::expected<std::string, std::string> token(const std::vector<std::string>& scopes) const override {
    // Wall-clock time is needed because the token endpoint compares these values with its own
    // clock; a steady clock has no fixed epoch.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    JwtHeader header{"RS256", "JWT", file_.private_key_id};
    // The audience is the same address the request is posted to. The claim lasts an hour: issued
    // at 1000, it expires at 4600.
    JwtClaims claims{*file_.client_email, join_scopes(scopes, ' '), *file_.token_uri, now, now + 3600};
    // The signature covers exactly this text, header and claims joined by a dot. The assertion
    // below therefore reuses the string instead of serialising the records again, as any changed
    // byte would make the signature invalid.
    std::string signing_input =
        base64url(json::to_string(header).value()) + "." + base64url(json::to_string(claims).value());
    auto sig = rs256(*file_.private_key, signing_input);
    if (!sig) return std::unexpected(fmt::format("cannot sign the token request: {}", sig.error()));
    std::string assertion = signing_input + "." + base64url(*sig);
    auto request = HttpRequest::post(*file_.token_uri);
    request.bytes(form({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}}),
                  "application/x-www-form-urlencoded");
    return exchange(http_, *file_.token_uri, std::move(request));
  }
  std::string_view source() const override { return "service account key file"; }

 private:
  CredentialsFile file_;
  HttpClient http_;
};

// Trades the user's stored refresh token for an access token, with no signing involved. from_file
// has already checked the client id, secret and refresh token, and has filled in token_uri if the
// file left it out.
class RefreshTokenCredentials final : public GoogleCredentials {
 public:
  RefreshTokenCredentials(CredentialsFile file, HttpClient http) : file_(std::move(file)), http_(std::move(http)) {}

  std::expected<std::string, std::string> token(const std::vector<std::string>& scopes) const override {
    auto request = HttpRequest::post(*file_.token_uri);
    std::string scope = join_scopes(scopes, ' ');
    request.bytes(form({{"grant_type", "refresh_token"},
                        {"client_id", *file_.client_id},
                        {"client_secret", *file_.client_secret},
                        {"refresh_token", *file_.refresh_token},
                        {"scope", scope}}),
                  "application/x-www-form-urlencoded");
    return exchange(http_, *file_.token_uri, std::move(request));
  }
  std::string_view source() const override { return "application-default credentials"; }

 private:
  CredentialsFile file_;
  HttpClient http_;
};

// Asks the metadata server of the machine it runs on for a token of the default service account,
// so no key or refresh token is held here. base_ goes straight in front of the path, so it needs a
// scheme and no trailing slash.
class MetadataCredentials final : public GoogleCredentials {
 public:
  MetadataCredentials(std::string base, HttpClient http) : base_(std::move(base)), http_(std::move(http)) {}

  std::expected<std::string, std::string> token(const std::vector<std::string>& scopes) const override {
    // The scopes are joined first and escaped afterwards, so the comma between them travels as
    // %2C.
    std::string url = fmt::format("{}/computeMetadata/v1/instance/service-accounts/default/token?scopes={}", base_,
                                  percent_encode(join_scopes(scopes, ',')));
    auto request = HttpRequest::get(url);
    // The metadata server refuses requests that lack this header.
    request.header("Metadata-Flavor", "Google");
    // Cuts the query off for error texts only; the request keeps the full address. The '?' is part
    // of the format above, so find succeeds.
    return exchange(http_, url.substr(0, url.find('?')), std::move(request));
  }
  std::string_view source() const override { return "metadata server"; }

 private:
  std::string base_;
  HttpClient http_;
};

// Reads and checks a credentials file completely before building an object from it, so a missing
// field shows up here with the file's path and not later inside token(). `http` is copied into the
// credentials.
std::expected<std::shared_ptr<const GoogleCredentials>, std::string> from_file(const std::filesystem::path& path,
                                                                               const HttpClient& http) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open the credentials file {}", path.string()));
  std::stringstream text;
  text << in.rdbuf();
  auto file = json::from_str<CredentialsFile>(text.str());
  // The parse error may quote the file's text, which holds the key: name only the file.
  if (!file) return std::unexpected(fmt::format("the credentials file {} is not a credentials record", path.string()));
  if (file->type == "service_account") {
    if (!file->client_email || !file->private_key || !file->token_uri)
      return std::unexpected(
          fmt::format("the service account key file {} lacks client_email, private_key or token_uri", path.string()));
  } else if (file->type == "authorized_user") {
    if (!file->client_id || !file->client_secret || !file->refresh_token)
      return std::unexpected(
          fmt::format("the credentials file {} lacks client_id, client_secret or refresh_token", path.string()));
    // From here on token_uri has a value for both accepted types, which the address check below
    // and the credential classes depend on.
    if (!file->token_uri) file->token_uri = std::string(google_token_uri);
  } else {
    return std::unexpected(
        fmt::format("the credentials file {} has the unsupported type \"{}\"", path.string(), file->type));
  }
  // Runs after the default is filled in and before any credentials exist, so a signed assertion or
  // refresh token is never posted to a refused address.
  if (!carries_token_safely(*file->token_uri))
    return std::unexpected(
        fmt::format("the token address {} of {} is neither https nor loopback", *file->token_uri, path.string()));
  // Each return moves the record away, so the type has to be read before the move.
  if (file->type == "service_account") return std::make_shared<ServiceAccountCredentials>(std::move(*file), http);
  return std::make_shared<RefreshTokenCredentials>(std::move(*file), http);
}

// Gives the path where the file would be, without checking that it exists. A non-empty
// CLOUDSDK_CONFIG replaces the HOME location rather than adding to it, and a variable set to an
// empty string counts as unset. With neither there is no path.
std::optional<std::filesystem::path> adc_file() {
  if (const char* dir = std::getenv("CLOUDSDK_CONFIG"); dir && *dir)
    return std::filesystem::path(dir) / "application_default_credentials.json";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "gcloud" / "application_default_credentials.json";
  return std::nullopt;
}

// Resolves a token through the provider; the error texts name the step that failed.
std::expected<std::string, std::string> provider_token(const GoogleSettings& settings, std::string_view token_failure) {
  // The source is looked up again for each token, so a changed environment variable or file takes
  // effect on the next call. With the metadata server this costs two requests, the probe and the
  // token itself.
  auto provider = default_google_credentials(settings);
  if (!provider) return std::unexpected(fmt::format("Failed to create auth provider: {}", provider.error()));
  auto token = (*provider)->token({std::string(cloud_platform_scope)});
  if (!token) return std::unexpected(fmt::format("{}: {}", token_failure, token.error()));
  return token;
}

// Fetches one token and throws it away, purely to find out whether the credentials work before a
// client is handed out. The client stores no token; use_service_account makes get_access_token
// fetch one when needed. Client must have the location, project_id, http and use_service_account
// members.
template <class Client>
std::expected<Client, std::string> from_service_account(std::string project_id, const GoogleSettings& settings) {
  if (auto token = provider_token(settings, "Failed to get initial token"); !token)
    return std::unexpected(token.error());
  Client c{};
  c.location = "us-central1";
  c.project_id = std::move(project_id);
  // The client starts with a default HttpClient; settings.http is not passed on to it.
  c.http = HttpClient();
  c.use_service_account = true;
  return c;
}

// The first match wins: proxy token, then service account, then API key. A client with both a
// service account and a key gets a Google token, and a failure there is returned instead of
// falling back to the key. With proxy_step false a configured proxy is passed over.
template <class Client>
std::expected<std::string, std::string> proxy_account_or_key(const Client& c, const GoogleSettings& settings,
                                                             bool proxy_step) {
  if (proxy_step && c.proxy) return c.proxy->auth_jwt;
  if (c.use_service_account) return provider_token(settings, "Failed to get access token");
  if (c.api_key) return *c.api_key;
  return std::unexpected("No authentication configured");
}

}  // namespace

std::expected<std::shared_ptr<const GoogleCredentials>, std::string> default_google_credentials(
    const GoogleSettings& settings) {
  HttpClient http(settings.http);
  // A named file settles the matter: if it cannot be read or parsed, that error is returned and
  // the later sources are not tried.
  if (const char* named = std::getenv("GOOGLE_APPLICATION_CREDENTIALS"); named && *named) return from_file(named, http);
  auto adc = adc_file();
  // With an error code, exists() reports a failed lookup as false instead of throwing, so an
  // unreachable path moves on to the metadata server.
  std::error_code ec;
  if (adc && std::filesystem::exists(*adc, ec)) return from_file(*adc, http);
  // Checked before the probe because the same address will later carry the token in its reply.
  if (!carries_token_safely(settings.metadata_address))
    return std::unexpected(fmt::format(
        "no credentials found: GOOGLE_APPLICATION_CREDENTIALS is unset, there is no application-default credentials "
        "file, and the metadata server address {} is neither https nor loopback",
        settings.metadata_address));
  // The metadata server answers its own flavour header; anything else is not one.
  auto probe = http.send(
      HttpRequest::get(settings.metadata_address + "/computeMetadata/v1/").header("Metadata-Flavor", "Google"));
  // The probe's status is not looked at, only the header. A missing header compares unequal to
  // "Google" and ends in the same error as a failed request.
  if (!probe || probe->header("Metadata-Flavor") != std::optional<std::string_view>("Google"))
    return std::unexpected(fmt::format(
        "no credentials found: GOOGLE_APPLICATION_CREDENTIALS is unset, there is no application-default credentials "
        "file, and no metadata server answers at {}",
        settings.metadata_address));
  return std::make_shared<MetadataCredentials>(settings.metadata_address, http);
}

std::expected<std::string, std::string> get_access_token(const VeoClient& client, const GoogleSettings& settings) {
  return proxy_account_or_key(client, settings, true);
}
std::expected<std::string, std::string> get_access_token(const LyriaClient& client, const GoogleSettings& settings) {
  return proxy_account_or_key(client, settings, true);
}
// The Imagen requests send the proxy bearer themselves and never get here with a proxy.
std::expected<std::string, std::string> get_access_token(const ImagenClient& client, const GoogleSettings& settings) {
  return proxy_account_or_key(client, settings, false);
}
// Unlike the other clients, this one has no API key step: without a proxy or a service account it
// returns an error.
std::expected<std::string, std::string> get_access_token(const VideoIntelligenceClient& client,
                                                         const GoogleSettings& settings) {
  if (client.proxy) return client.proxy->auth_jwt;
  if (client.use_service_account) return provider_token(settings, "Failed to get access token");
  return std::unexpected("No service account configured. Use from_service_account() to create client.");
}

std::expected<VeoClient, std::string> veo_from_service_account(std::string project_id, const GoogleSettings& settings) {
  return from_service_account<VeoClient>(std::move(project_id), settings);
}
std::expected<ImagenClient, std::string> imagen_from_service_account(std::string project_id,
                                                                     const GoogleSettings& settings) {
  return from_service_account<ImagenClient>(std::move(project_id), settings);
}
std::expected<LyriaClient, std::string> lyria_from_service_account(std::string project_id,
                                                                   const GoogleSettings& settings) {
  return from_service_account<LyriaClient>(std::move(project_id), settings);
}
std::expected<VideoIntelligenceClient, std::string> video_intelligence_from_service_account(
    std::string project_id, const GoogleSettings& settings) {
  return from_service_account<VideoIntelligenceClient>(std::move(project_id), settings);
}

std::string vertex_address(const VertexAccess& a, std::string_view model, std::string_view method,
                           const GoogleSettings& settings) {
  std::string direct;
  if (a.project_id)
    direct = fmt::format("https://{}-{}/v1/projects/{}/locations/{}/publishers/google/models/{}:{}", a.location,
                         settings.vertex_host, *a.project_id, a.location, model, method);
  else if (a.api_key)
    direct = fmt::format("https://{}/v1beta/models/{}:{}?key={}", settings.gemini_host, model, method,
                         percent_encode(*a.api_key));
  else
    direct =
        fmt::format("https://{}-{}/v1/publishers/google/models/{}:{}", a.location, settings.vertex_host, model, method);
  // The proxy address is derived from the finished direct address, so the choice above applies
  // with a proxy too.
  if (a.proxy) return gcloud_proxy_url(a.proxy->proxy_base_url, direct);
  return direct;
}

// Keeps letters, digits and - . _ ~ and writes every other byte as % with two uppercase hex
// digits: "a/b" becomes "a%2Fb". Since '/', ':' and '&' are escaped as well, pass it single
// components and not a whole address.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The loop variable must be unsigned: with a signed char, bytes from 0x80 up would be negative
  // and index outside `hex`. The UTF-8 bytes C3 A9 come out as %C3%A9.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Reads a duration such as "8s", "1.5" or "+2s" as seconds. All trailing 's' characters are
// dropped, so "8ss" is also 8, while "s" and "8 s" give nullopt. A negative number is accepted, so
// callers must check the range themselves.
std::optional<double> duration_text_seconds(std::string_view text) {
  while (!text.empty() && text.back() == 's') text.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects leftovers such as "8m", where parsing stops after the 8. The isfinite
  // check is needed because from_chars also accepts "inf" and "nan".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace ve::assistant::providers
