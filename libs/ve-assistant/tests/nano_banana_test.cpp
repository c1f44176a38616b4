/*
 * Tests the Nano Banana image editor: it guesses the type of the input image, turns an edit
 * operation into an instruction, picks an address, and reads the edited image out of the reply.
 * The first tests compare plain return values. ReplyRules sends one operation through a proxy
 * setting again and again with different replies, then inspects the request. The last test uses
 * the key form over TLS, with a certificate it makes itself.
 */
#include "ve/assistant/providers/nano_banana.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace ve::assistant::providers::nano_banana {
namespace {

using testing::Reply;
using testing::TestServer;

// The result points into the given text, which therefore has to live as long as it is used.
base::ByteView bytes(std::string_view s) { return base::as_bytes(s); }

TEST(NanoBanana, DetectsMimeTypeByTheFirstBytes) {
  using namespace std::string_literals;
  // image/png is also the answer for anything not recognised, including empty input. JPEG needs
  // three bytes, so FF D8 alone is not enough. WebP needs RIFF, then WEBP at offset 8, and at
  // least one byte more: the 12-byte input gives image/png, the 13-byte one image/webp. The s
  // suffix keeps the zero byte inside the BM case, where a plain C string would end.
  const std::pair<std::string, std::string_view> cases[] = {
      {""s, "image/png"},
      {"\xFF\xD8"s, "image/png"},
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"\x89PNG\r\n"s, "image/png"},
      {"GIF89a"s, "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBP"s, "image/png"},
      {"RIFF\x01\x02\x03\x04WEBPV"s, "image/webp"},
      {"RIFF\x01\x02\x03\x04WEBX-"s, "image/png"},
      {"BM\x00\x01"s, "image/png"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(detect_mime_type(bytes(input)), expected) << input;
}

TEST(NanoBanana, InstructionsAndBody) {
  EXPECT_EQ(EditOperation::remove_object("red car").to_instruction(), "Remove the red car from the image");
  EXPECT_EQ(EditOperation::change_color("sky", "purple").to_instruction(), "Change the color of the sky to purple");
  EXPECT_EQ(EditOperation::add_text("Hello", "top").to_instruction(), "Add the text 'Hello' at the top of the image");
  EXPECT_EQ(EditOperation::blur_background().to_instruction(), "Blur the background while keeping the subject sharp");
  // Custom text passes through unchanged, even when empty.
  EXPECT_EQ(EditOperation::custom("").to_instruction(), "");
  // The MIME type in the body comes from the image bytes: FF D8 FF is taken for JPEG and is /9j/
  // in base64. An empty instruction still leaves the fixed words "Edit this image: ".
  EXPECT_EQ(
      json::to_string(edit_body(bytes("\xFF\xD8\xFF"), "")).value(),
      R"({"contents":[{"parts":[{"inlineData":{"mimeType":"image/jpeg","data":"/9j/"}},{"text":"Edit this image: "}]}],)"
      R"("generationConfig":{"responseModalities":["IMAGE"],"responseMimeType":"image/png"}})");
}

TEST(NanoBanana, EndpointsAndAuthorisation) {
  const ProxyConfig proxy{"https://proxy.example", "jwt"};
  // Proxy, then project, then key: each client below lacks what the one before it used.
  EXPECT_EQ(endpoint(NanoBananaClient{"k", "p", proxy, {}}, model),
            "https://proxy.example/v1/p/google/v1beta/models/gemini-2.5-flash-preview-image:generateContent");
  // This client has no region field, yet the address names us-central1 in both host and path.
  EXPECT_EQ(endpoint(NanoBananaClient{"k", "p", std::nullopt, {}}, model),
            "https://us-central1-aiplatform.googleapis.com/v1/projects/p/locations/us-central1/publishers/google/"
            "models/gemini-2.5-flash-preview-image:generateContent");
  // The & must be escaped, or the server would read the key as "a" and treat "b" as a further
  // parameter.
  EXPECT_EQ(endpoint(NanoBananaClient{"a&b", std::nullopt, std::nullopt, {}}, model),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash-preview-image:generateContent"
            "?key=a%26b");
}

TEST(NanoBanana, ReplyRules) {
  TestServer server;
  const std::string path = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-image:generateContent";
  // The key is empty because the proxy token is the credential on this route.
  NanoBananaClient client{"", std::nullopt, ProxyConfig{server.base_url(), "jwt"}, {}};
  struct Case {
    Reply reply;
    std::expected<GeneratedImage, std::string> expected;
  };
  auto img = [](std::string_view s, std::string mime) {
    // Both calls view the same characters, so the two iterators bound one range, which is copied
    // into the image.
    return GeneratedImage{base::Bytes(bytes(s).begin(), bytes(s).end()), std::move(mime)};
  };
  const std::string none = "No image data in response";
  // Only the first candidate is searched, so an image in the second gives "No image data in
  // response". Within it, text parts are skipped and the first inlineData decides: if that has no
  // data the result is "No image bytes", even when a later part has some. An error field wins over
  // a valid image, but an error without a message is a parse failure. aW1n decodes to "img"; aW1
  // lacks its padding and is refused.
  const Case cases[] = {
      {Reply::json(
           200,
           R"({"candidates":[{"content":{"parts":[{"text":"here"},{"inlineData":{"mimeType":"image/webp","data":"aW1n"}}]}}]})"),
       img("img", "image/webp")},
      {Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"aW1n"}}]}}]})"),
       img("img", "image/png")},
      {Reply::json(
           200,
           R"({"candidates":[{"content":{"parts":[{"text":"no"}]}},{"content":{"parts":[{"inlineData":{"data":"aW1n"}}]}}]})"),
       std::unexpected(none)},
      {Reply::json(
           200,
           R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png"}},{"inlineData":{"data":"aW1n"}}]}}]})"),
       std::unexpected("No image bytes")},
      {Reply::json(200, R"({"candidates":[]})"), std::unexpected(none)},
      {Reply::json(200, R"({"candidates":[{}]})"), std::unexpected(none)},
      {Reply::json(200, R"({"candidates":[{"content":{}}]})"), std::unexpected(none)},
      {Reply::json(200, R"({})"), std::unexpected(none)},
      {Reply::json(
           200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"aW1n"}}]}}],"error":{"message":"x"}})"),
       std::unexpected("API error: x")},
      {Reply::json(200, R"({"error":{}})"), std::unexpected("Failed to parse response: missing field `message`")},
      {Reply::json(200, R"({"candidates":[["no"]]})"), std::unexpected("Failed to parse response: ")},
      {Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"aW1"}}]}}]})"),
       std::unexpected("Failed to decode: ")},
      {Reply::json(503, "later"), std::unexpected("Nano Banana API error 503 Service Unavailable: later")},
  };
  for (const auto& c : cases) {
    server.on("POST", path, c.reply);
    // The input is the four bytes GIF8, enough to be taken for a GIF; the last check of this test
    // relies on it.
    auto got = apply_operation(client, bytes("GIF8"), EditOperation::remove_people());
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got.has_value());
      // Only the beginning has to match, since some expected texts stop before the parser's or
      // decoder's own detail.
      EXPECT_TRUE(got.error().starts_with(c.expected.error())) << got.error();
    }
  }
  auto requests = server.requests();
  // Guards the index below; each case sends the same body, so the first request is enough.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer jwt");
  EXPECT_NE(requests[0].body.find(R"({"text":"Edit this image: Remove all people from the image"})"),
            std::string::npos);
  EXPECT_NE(requests[0].body.find(R"("mimeType":"image/gif")"), std::string::npos);
}

}  // namespace
}  // namespace ve::assistant::providers::nano_banana

namespace ve::assistant::providers::nano_banana {
namespace {

// The key form over TLS: the Gemini host setting names the loopback TLS server.
TEST(NanoBanana, KeyFormCarriesTheKeyInTheAddressAndNoBearer) {
  // The directory name differs from the one in the Imagen test, so the two do not write to the
  // same place.
  auto cert = testing::TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-nano-banana-tls");
  ASSERT_TRUE(cert.has_value()) << cert.error();
  testing::TestServer server(*cert);
  HttpOptions trusted;
  // Without this the client would reject the server's home-made certificate and nothing would be
  // sent.
  trusted.ca_file = cert->cert;
  GoogleSettings settings;
  settings.gemini_host = fmt::format("127.0.0.1:{}", server.port());
  server.on("POST", "/v1beta/models/gemini-2.5-flash-preview-image:generateContent",
            testing::Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"aW1n"}}]}}]})"));
  // The slash in the key has to arrive as %2F. Proxy and project are both left unset, as either
  // would take precedence over the key form.
  NanoBananaClient client{"k/1", std::nullopt, std::nullopt, HttpClient(trusted)};
  auto got = edit_image(client, base::as_bytes("x"), "brighter", settings);
  ASSERT_TRUE(got.has_value()) << got.error();
  auto r = server.requests().at(0);
  EXPECT_EQ(r.target, "/v1beta/models/gemini-2.5-flash-preview-image:generateContent?key=k%2F1");
  // The key in the address is the whole credential here, so no bearer token may go along with it.
  EXPECT_FALSE(r.header("Authorization").has_value());
}

}  // namespace
}  // namespace ve::assistant::providers::nano_banana
