#include <cstdio>

#include "app_main.hpp"

int main() {
  auto result = ve::app::app_main();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
