/*
 * Base for history tests, each with its own temporary folder. init() starts a history there and
 * reopen() loads the same one again from disk, both with the environment from env().
 */
#pragma once
// A fresh project folder with a history whose clock and user are fixed.

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "ve/project/version.hpp"

namespace ve::project::testing_support {

class HistoryTest : public ::testing::Test {
 protected:
  // The closures read now and user through this at each call, so a test moves the clock by
  // assigning now, even after init().
  version::Environment env() {
    return {[this] { return now; }, [this] { return user; }};
  }
  VersionControl init() {
    auto vc = VersionControl::init(dir.path(), env());
    EXPECT_TRUE(vc) << vc.error();
    return std::move(*vc);
  }
  VersionControl reopen() {
    auto vc = VersionControl::open(dir.path(), env());
    EXPECT_TRUE(vc) << vc.error();
    return std::move(*vc);
  }
  ObjectId commit(VersionControl& vc, std::string_view message, std::string_view state) {
    auto id = vc.commit(message, state);
    EXPECT_TRUE(id) << id.error();
    // On failure the test is marked failed and goes on with a default id.
    return id ? *id : ObjectId{};
  }
  std::filesystem::path root() const { return dir / ".quillaro"; }
  std::filesystem::path ref(std::string_view branch) const { return root() / "refs" / "heads" / std::string(branch); }
  std::string hex(const ObjectId& id) const { return storage::hash_to_hex(id); }

  TempDir dir;
  std::int64_t now = 1700000000;
  std::string user = "alice";
};

}  // namespace ve::project::testing_support
