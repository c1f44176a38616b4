#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ve/platform/browser.hpp"

namespace ve::platform {
namespace {

namespace fs = std::filesystem;

// xdg-open in its generic mode: no desktop detected, no installed handler
// found, so it hands the address to $BROWSER.
class GenericXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ve-browser-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "config");
    for (const char* v : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
                          "XDG_SESSION_DESKTOP", "MATE_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS"})
      unsetenv(v);
    setenv("XDG_DATA_DIRS", (dir_ / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("BROWSER");
    fs::remove_all(dir_);
  }
  // A browser that records its arguments, one a line, and exits with `status`.
  void browser(int status) {
    auto script = dir_ / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (dir_ / "args").string() << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("BROWSER", script.c_str(), 1);
  }
  std::string args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(GenericXdgOpen, HandsTheAddressOverAsOneArgument) {
  browser(0);
  // Shell metacharacters stay inside the one argument.
  const std::string url = "http://127.0.0.1:1/auth/desktop?a=1&b=$(touch x);c='d' e";
  auto r = open_url(url);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(args(), url + "\n");
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(GenericXdgOpen, AFailingBrowserIsReportedWithTheExitStatus) {
  browser(1);
  auto r = open_url("http://127.0.0.1:1/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("xdg-open exited with status ")) << r.error();
  EXPECT_NE(r.error(), "xdg-open exited with status 0");
}

}  // namespace
}  // namespace ve::platform
