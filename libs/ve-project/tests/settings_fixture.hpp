#pragma once
// A private configuration folder and credential store for the settings suites.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "ve/platform/credentials.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/folders.hpp"

namespace ve::project::testing_support {

// A credential store whose item and failures a test sets up: missing item,
// corrupt text, refused writes, failing reads or removals.
class FakeStore final : public ve::platform::CredentialStore {
 public:
  std::optional<std::string> item;  // the one item of (service, account) below
  bool refuse_writes = false;
  bool fail_reads = false;
  bool fail_removes = false;
  std::string service, account;  // of the last call
  int writes = 0;

  std::expected<std::optional<std::string>, std::string> get(const std::string& s, const std::string& a) override {
    service = s;
    account = a;
    if (fail_reads) return std::unexpected(std::string("read refused by the test store"));
    return item;
  }
  std::expected<void, std::string> set(const std::string& s, const std::string& a, const std::string& secret) override {
    service = s;
    account = a;
    if (refuse_writes) return std::unexpected(std::string("write refused by the test store"));
    ++writes;
    item = secret;
    return {};
  }
  std::expected<void, std::string> remove(const std::string& s, const std::string& a) override {
    service = s;
    account = a;
    if (fail_removes) return std::unexpected(std::string("removal refused by the test store"));
    item.reset();
    return {};
  }
  bool persistent() const override { return true; }
};

// config_dir() points into a fresh folder and the process-wide credential
// store is a FakeStore, both for the length of one test.
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ve::platform::FolderEnvironment env;
    const std::string home = dir_.path().string();
    env.getenv = [home](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      if (name == "XDG_CONFIG_HOME") return home + "/config";
      return std::nullopt;
    };
    env.passwd_home = [] { return std::nullopt; };
    ve::platform::set_folder_environment(env);
    ve::platform::set_credential_store(store_);
    ASSERT_EQ(config_dir(), dir_.path() / "config" / "quillaro");
  }
  void TearDown() override {
    ve::platform::set_credential_store(ve::platform::make_memory_store());
    ve::platform::set_folder_environment(std::nullopt);
  }

  std::filesystem::path file(const char* name) const { return config_dir() / name; }
  void write_file(const char* name, std::string_view text) const { write_text(file(name), text); }
  std::string read_file(const char* name) const { return read_text(file(name)); }
  std::vector<std::string> config_files() const { return files_below(config_dir()); }

  TempDir dir_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
};

}  // namespace ve::project::testing_support
