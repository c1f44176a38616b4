// A browser for the sign-in tests: fetches the address it is given, follows
// redirects and keeps the final page in $VE_TEST_BROWSER_OUT.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* out_path = std::getenv("VE_TEST_BROWSER_OUT");
  CURL* c = curl_easy_init();
  std::string page;
  curl_easy_setopt(c, CURLOPT_URL, argv[1]);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &page);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return 1;
  if (out_path) {
    FILE* f = std::fopen(out_path, "w");
    if (!f) return 1;
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
  }
  return 0;
}
