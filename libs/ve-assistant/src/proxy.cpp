#include "ve/assistant/providers/proxy.hpp"

#include <fmt/format.h>

namespace ve::assistant::providers {

std::string_view trim_proxy_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

std::string proxy_url(std::string_view base, std::string_view route, std::string_view direct_url) {
  std::string_view path;
  if (auto scheme = direct_url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = direct_url.substr(scheme + 3);
    if (auto slash = rest.find('/'); slash != std::string_view::npos) path = rest.substr(slash + 1);
  }
  return fmt::format("{}/v1/p/{}/{}", trim_proxy_base(base), route, path);
}

std::string gcloud_proxy_url(std::string_view base, std::string_view direct_url) {
  std::string_view rest = direct_url;
  if (auto scheme = direct_url.find("://"); scheme != std::string_view::npos) rest = direct_url.substr(scheme + 3);
  return fmt::format("{}/v1/p/gcloud/{}", trim_proxy_base(base), rest);
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

}  // namespace ve::assistant::providers
