#include "ve/base/thread.hpp"

#include <gtest/gtest.h>

#include <future>

using ve::base::thread_name_for_os;

TEST(Thread, NamesAreCutToFifteenBytesOnCharacterBoundaries) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ges-engine", "ges-engine"},
      {"thumb-on-demand-0", "thumb-on-demand"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"welcome-thumb-éé", "welcome-thumb-"},  // é would straddle byte 15
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_name_for_os(c.in), c.out) << c.in;
}

TEST(Thread, SpawnNamedRunsDetachedWithItsName) {
  std::promise<std::string> name;
  auto f = name.get_future();
  ve::base::spawn_named("waveform-extract", [&] { name.set_value(ve::base::current_thread_name()); });
  EXPECT_EQ(f.get(), "waveform-extrac");
}
