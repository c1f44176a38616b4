/*
 * Checks the Imagen provider from the outside: the exact JSON it writes, the address it picks, and
 * how each kind of reply becomes an image or an error text. The body and endpoint tests compare
 * returned strings and need no server. The others send real requests to a loopback TestServer, or
 * to a closed local port, and look at the result and at what the server recorded. A reply has to
 * be registered with on() before the call that is meant to receive it.
 */
#include "ve/assistant/providers/imagen.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace ve::assistant::providers::imagen {
namespace {

using testing::Reply;
using testing::TestServer;

// Gives a view, not a copy, so the text must outlive the result; the string literals used here do.
base::ByteView bytes(std::string_view s) { return base::as_bytes(s); }

TEST(ImagenBodies, AreWrittenExactly) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Bodies are compared as text, so key order matters as much as content. An unset option is left
  // out but an empty one is written: nullopt gives no negativePrompt, "" gives
  // "negativePrompt":"". Image bytes travel as base64, so "img" becomes aW1n and "m" becomes bQ==.
  // Replacing a background sends no mask image; it asks for maskMode background and otherwise uses
  // the edit mode and step count of an insertion.
  const Case cases[] = {
      {json::to_string(generate_body("cat", std::nullopt, std::nullopt)).value(),
       R"({"instances":[{"prompt":"cat"}],"parameters":{"sampleCount":1,"personGeneration":"allow_adult"}})"},
      {json::to_string(generate_body("cat", ImagenAspectRatio::Ratio3x2, "")).value(),
       R"({"instances":[{"prompt":"cat"}],"parameters":{"sampleCount":1,"aspectRatio":"3:2","negativePrompt":"",)"
       R"("personGeneration":"allow_adult"}})"},
      {json::to_string(inpaint_insert_request(bytes("img"), bytes("m"), "a hat")).value(),
       R"({"instances":[{"prompt":"a hat","image":{"bytesBase64Encoded":"aW1n"},"mask":{"bytesBase64Encoded":"bQ=="}}],)"
       R"("parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":35}})"},
      {json::to_string(inpaint_remove_request(bytes("img"), bytes("m"))).value(),
       R"({"instances":[{"prompt":"Remove the masked area and fill naturally","image":{"bytesBase64Encoded":"aW1n"},)"
       R"("mask":{"bytesBase64Encoded":"bQ=="}}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove","editSteps":20}})"},
      {json::to_string(replace_background_request(bytes("img"), "a beach")).value(),
       R"({"instances":[{"prompt":"a beach","image":{"bytesBase64Encoded":"aW1n"},)"
       R"("mask":{"maskMode":"background","dilation":0.01}}],)"
       R"("parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":35}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body, c.expected);
}

TEST(ImagenEndpoint, ProxyFirstThenTheCommonForms) {
  const ProxyConfig proxy{"https://proxy.example", "jwt"};
  // The proxy wins although a key and a project are set as well.
  EXPECT_EQ(endpoint(ImagenClient{"us-central1", "k", "p", proxy, {}, false}, generate_model, "predict"),
            "https://proxy.example/v1/p/google/v1beta/models/imagen-3.0-generate-001:predict");
  // Without a proxy the project decides, and the key stays out of the address. The region appears
  // both in the host and in the path.
  EXPECT_EQ(endpoint(ImagenClient{"us-central1", "k", "p", std::nullopt, {}, false}, edit_model, "predict"),
            "https://us-central1-aiplatform.googleapis.com/v1/projects/p/locations/us-central1/publishers/google/"
            "models/imagen-3.0-capability-001:predict");
  // With neither proxy nor project, the key form remains and the key goes into the query.
  EXPECT_EQ(endpoint(ImagenClient{"us-central1", "k", std::nullopt, std::nullopt, {}, false}, edit_model, "predict"),
            "https://generativelanguage.googleapis.com/v1beta/models/imagen-3.0-capability-001:predict?key=k");
}

class ImagenRequests : public ::testing::Test {
 protected:
  const std::string path = "/v1/p/google/v1beta/models/imagen-3.0-generate-001:predict";
  // Must stay declared before client_, whose initialiser calls base_url() on it; members are built
  // in declaration order.
  TestServer server_;
  ImagenClient client_{"us-central1", "key-not-sent", std::nullopt, ProxyConfig{server_.base_url(), "jwt"}, {}, false};
};

TEST_F(ImagenRequests, ReplyRules) {
  struct Case {
    Reply reply;
    std::expected<GeneratedImage, std::string> expected;
  };
  auto img = [](std::string_view s, std::string mime) {
    return GeneratedImage{base::Bytes(bytes(s).begin(), bytes(s).end()), std::move(mime)};
  };
  // An error field outranks a usable image in the same reply. Only the first prediction counts:
  // when it has no bytes the result is "No image data", even if the second has some. A missing or
  // null MIME type becomes image/png. Objects may also arrive as arrays read by position, but then
  // all elements must be there, so [[]] fails with length 1 instead of 2. cG5n decodes to "png";
  // cG4 lacks its padding and is refused.
  const Case cases[] = {
      {Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"cG5n","mimeType":"image/jpeg"}]})"),
       img("png", "image/jpeg")},
      {Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"cG5n"}],"extra":[1,2]})"), img("png", "image/png")},
      {Reply::json(200, R"([[["cG5n",null]],null])"), img("png", "image/png")},
      {Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"cG5n"}],"error":{"message":"blocked"}})"),
       std::unexpected("API error: blocked")},
      {Reply::json(200, R"({"predictions":[]})"), std::unexpected("No image generated")},
      {Reply::json(200, R"({"predictions":null})"), std::unexpected("No image generated")},
      {Reply::json(200, R"({"predictions":[{"mimeType":"image/png"},{"bytesBase64Encoded":"cG5n"}]})"),
       std::unexpected("No image data")},
      {Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"cG4"}]})"), std::unexpected("Failed to decode: ")},
      {Reply::json(200, R"({"error":{"code":7}})"),
       std::unexpected("Failed to parse response: missing field `message`")},
      {Reply::json(200, R"([[]])"),
       std::unexpected("Failed to parse response: invalid length 1, expected struct ImagenResponse with 2 elements")},
      {Reply::json(429, ""), std::unexpected("Imagen API error 429 Too Many Requests: ")},
      {Reply::text(500, "boom"), std::unexpected("Imagen API error 500 Internal Server Error: boom")},
      {Reply::dropped(), std::unexpected("Request failed: connection failed before any reply arrived")},
  };
  for (const auto& c : cases) {
    // The cases share one path, so each relies on the newest registration being the one that
    // answers.
    server_.on("POST", path, c.reply);
    auto got = generate(client_, "cat", std::nullopt, std::nullopt);
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got.has_value());
      // Comparing only the start leaves the wording after "Failed to decode: " open.
      EXPECT_TRUE(got.error().starts_with(c.expected.error())) << got.error();
    }
  }
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer jwt");
    // The client holds a key too; behind the proxy it must not show up in the address.
    EXPECT_EQ(r.target.find("key="), std::string::npos);
  }
}

TEST_F(ImagenRequests, DirectClientsSendOnlyWithACredential) {
  ImagenClient direct{"us-central1", "the-key", "p", std::nullopt, {}, false};
  // A key is enough to send (here to a refused port); a project alone is not.
  GoogleSettings settings;
  // Nothing listens on this port, so "Request failed: " shows that the call got past the
  // credential check and tried to connect.
  settings.vertex_host = fmt::format("127.0.0.1:{}", testing::closed_port());
  auto got = inpaint_remove(direct, bytes("i"), bytes("m"), settings);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Request failed: ")) << got.error();
  ImagenClient none{"us-central1", std::nullopt, "p", std::nullopt, {}, false};
  EXPECT_EQ(inpaint_remove(none, bytes("i"), bytes("m")).error(), "No authentication configured");
}

}  // namespace
}  // namespace ve::assistant::providers::imagen

namespace ve::assistant::providers::imagen {
namespace {

// The key form over TLS: the Gemini host setting names the loopback TLS server.
TEST(ImagenKeyForm, CarriesTheKeyInTheAddressAndNoBearer) {
  auto cert = testing::TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-imagen-tls");
  ASSERT_TRUE(cert.has_value()) << cert.error();
  testing::TestServer server(*cert);
  HttpOptions trusted;
  // The client has to trust the certificate made above, or the TLS handshake would fail before any
  // request is recorded.
  trusted.ca_file = cert->cert;
  GoogleSettings settings;
  settings.gemini_host = fmt::format("127.0.0.1:{}", server.port());
  server.on("POST", "/v1beta/models/imagen-3.0-capability-001:predict",
            testing::Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"aW1n"}]})"));
  // The "=" in the key makes the escaping visible: k=1 must arrive as k%3D1. No project is set,
  // since that would select the Vertex address instead.
  ImagenClient client{"us-central1", "k=1", std::nullopt, std::nullopt, HttpClient(trusted), false};
  auto got = replace_background(client, base::as_bytes("x"), "a beach", settings);
  ASSERT_TRUE(got.has_value()) << got.error();
  auto r = server.requests().at(0);
  EXPECT_EQ(r.target, "/v1beta/models/imagen-3.0-capability-001:predict?key=k%3D1");
  EXPECT_FALSE(r.header("Authorization").has_value());
}

}  // namespace
}  // namespace ve::assistant::providers::imagen
