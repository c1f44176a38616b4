/*
 * Checks the pure string functions that turn a provider's direct address into one on the proxy.
 * proxy_url drops the scheme and host and puts the route word in their place, while
 * gcloud_proxy_url drops only the scheme and keeps the host as the first part of the path. Both
 * put /v1/p/ after the base, and the query is carried over unchanged.
 */
#include "ve/assistant/providers/proxy.hpp"

#include <gtest/gtest.h>

using namespace ve::assistant::providers;

TEST(ProxyUrl, FormsOfBothFunctions) {
  struct Case {
    const char* what;
    std::string_view base;
    std::string_view direct;
    std::string_view routed;  // proxy_url with the route "google"
    std::string_view gcloud;
  };
  // Trailing slashes of the base are removed, so "///" becomes empty and the result starts at /v1.
  // With no path, proxy_url still ends in "/", but the gcloud form adds nothing after the host.
  // Without "://", proxy_url finds no path and even /a/b is lost. Only the first "://" is cut, so
  // an address inside the query stays whole.
  const Case cases[] = {
      {"plain", "https://p.example", "https://g.host/v1beta/models/m:generateContent",
       "https://p.example/v1/p/google/v1beta/models/m:generateContent",
       "https://p.example/v1/p/gcloud/g.host/v1beta/models/m:generateContent"},
      {"one trailing slash", "https://p.example/", "https://g.host/a/b", "https://p.example/v1/p/google/a/b",
       "https://p.example/v1/p/gcloud/g.host/a/b"},
      {"several trailing slashes", "https://p.example///", "https://g.host/a", "https://p.example/v1/p/google/a",
       "https://p.example/v1/p/gcloud/g.host/a"},
      {"base of only slashes", "///", "https://g.host/a", "/v1/p/google/a", "/v1/p/gcloud/g.host/a"},
      {"no path", "https://p.example", "https://g.host", "https://p.example/v1/p/google/",
       "https://p.example/v1/p/gcloud/g.host"},
      {"host and a bare slash", "https://p.example", "https://g.host/", "https://p.example/v1/p/google/",
       "https://p.example/v1/p/gcloud/g.host/"},
      {"no scheme", "https://p.example", "g.host/a/b", "https://p.example/v1/p/google/",
       "https://p.example/v1/p/gcloud/g.host/a/b"},
      {"query kept", "https://p.example", "https://g.host/v1/x?alt=sse&key=k",
       "https://p.example/v1/p/google/v1/x?alt=sse&key=k", "https://p.example/v1/p/gcloud/g.host/v1/x?alt=sse&key=k"},
      {"second scheme in the query", "https://p.example", "https://g.host/cb?next=https://other/x",
       "https://p.example/v1/p/google/cb?next=https://other/x",
       "https://p.example/v1/p/gcloud/g.host/cb?next=https://other/x"},
      {"project placeholder", "https://p.example", "https://us-central1-aiplatform.host/v1/projects/__PROJECT__/x",
       "https://p.example/v1/p/google/v1/projects/__PROJECT__/x",
       "https://p.example/v1/p/gcloud/us-central1-aiplatform.host/v1/projects/__PROJECT__/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_url(c.base, "google", c.direct), c.routed) << c.what;
    EXPECT_EQ(gcloud_proxy_url(c.base, c.direct), c.gcloud) << c.what;
  }
}

// The blank, slash and question mark of "a b/c?" arrive as they are, so a caller must pass a route
// word that already fits in a URL.
TEST(ProxyUrl, RouteWordGoesInUnescaped) {
  EXPECT_EQ(proxy_url("https://p", "a b/c?", "https://h/x"), "https://p/v1/p/a b/c?/x");
  EXPECT_EQ(proxy_url("https://p", "elevenlabs", "https://api.el/v1/text-to-speech/voice"),
            "https://p/v1/p/elevenlabs/v1/text-to-speech/voice");
  EXPECT_EQ(proxy_url("https://p", "sarvam", "https://api.sarvam/translate"), "https://p/v1/p/sarvam/translate");
  EXPECT_EQ(bearer("tok"), "Bearer tok");
}
