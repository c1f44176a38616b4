/*
 * Runs one sequence of checks against both credential stores, so they have to behave alike, and
 * tests the fallback to memory. VE_PRIVATE_KEYRING splits the cases: the Secret Service test runs
 * only when it is set, the fallback test only when it isn't.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ve/platform/credentials.hpp"

using namespace ve::platform;

namespace {
void exercise(CredentialStore& store) {
  const std::string service = "com.quillaro.app.test", account = "auth-tokens";
  // Removing first clears what an earlier run may have left in a keyring, and shows that removing
  // an absent entry succeeds.
  ASSERT_TRUE(store.remove(service, account));
  auto missing = store.get(service, account);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  const std::string secret = R"({"access_token":"a","refresh_token":"r"})";
  ASSERT_TRUE(store.set(service, account, secret));
  // A second account under the same service shows that replacing and removing touch only the exact
  // pair.
  ASSERT_TRUE(store.set(service, "other", "x"));
  EXPECT_EQ(store.get(service, account)->value_or(""), secret);
  ASSERT_TRUE(store.set(service, account, "replaced"));
  EXPECT_EQ(store.get(service, account)->value_or(""), "replaced");
  ASSERT_TRUE(store.remove(service, account));
  EXPECT_FALSE(store.get(service, account)->has_value());
  EXPECT_EQ(store.get(service, "other")->value_or(""), "x");
  ASSERT_TRUE(store.remove(service, "other"));
}
}  // namespace

TEST(Credentials, MemoryStore) {
  auto store = make_memory_store();
  EXPECT_FALSE(store->persistent());
  exercise(*store);
}

// Runs inside a private session bus with an unlocked keyring (see CMakeLists.txt).
TEST(Credentials, SecretServiceStore) {
  if (!std::getenv("VE_PRIVATE_KEYRING")) GTEST_SKIP() << "runs only inside the private keyring session";
  auto store = make_secret_service_store();
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE((*store)->persistent());
  exercise(**store);
}

TEST(Credentials, FallsBackToMemoryWithoutABus) {
  if (std::getenv("VE_PRIVATE_KEYRING")) GTEST_SKIP();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_FALSE(make_secret_service_store());
  // Drops any store already chosen, so that credential_store() has to choose again without a bus.
  set_credential_store(nullptr);
  EXPECT_FALSE(credential_store()->persistent());
}
