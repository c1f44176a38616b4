/*
 * Keeps secrets under a pair of service and account, either in the desktop's Secret Service
 * through libsecret or in a map that lives as long as the process. Both stores report a missing
 * entry as success with an empty optional, so an error means that the store itself failed.
 * credential_store() picks one on first use, trying the Secret Service first, and shares it
 * through g_store under g_mutex until set_credential_store() replaces it.
 */
#include "ve/platform/credentials.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "ve/base/log.hpp"

namespace ve::platform {

namespace {

// The attribute names here must match the ones passed as name and value pairs in the lookup, store
// and clear calls. The static keeps the schema alive for each later call.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.quillaro.app.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. A null
// error is accepted and gives "unknown error".
std::string take_error(GError* error) {
  std::string msg = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return msg;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& service,
                                                             const std::string& account) override {
    GError* error = nullptr;
    // The final nullptr ends the variadic attribute list; without it libsecret would read past the
    // arguments.
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error));
    // Null without an error means that nothing matched, which is a valid answer and not a failure.
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }
  std::expected<void, std::string> set(const std::string& service, const std::string& account,
                                       const std::string& secret) override {
    GError* error = nullptr;
    std::string label = service + " " + account;
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                   "service", service.c_str(), "account", account.c_str(), nullptr);
    // A false result may come without an error object; take_error copes with the null.
    if (error || !ok) return std::unexpected(take_error(error));
    return {};
  }
  std::expected<void, std::string> remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    // The return value is left alone because it is also false when nothing matched. Only a set
    // error counts, so removing an absent entry succeeds, as it does in MemoryStore.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) return std::unexpected(take_error(error));
    return {};
  }
  bool persistent() const override { return true; }
};

class MemoryStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& service,
                                                             const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> set(const std::string& service, const std::string& account,
                                       const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = secret;
    return {};
  }
  std::expected<void, std::string> remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
    return {};
  }
  bool persistent() const override { return false; }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

std::mutex g_mutex;
std::shared_ptr<CredentialStore> g_store;

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, std::string> make_secret_service_store() {
  // Without a session bus libsecret would try to autolaunch one (and may hang on X).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set but empty counts as no bus.
  if (!bus || !*bus) return std::unexpected(std::string("no D-Bus session bus"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(take_error(error));
  // Only the opening of a session mattered here. The store's calls don't use this object, so the
  // reference is given back at once.
  g_object_unref(service);
  // A round trip proves that the service answers and the default collection is usable.
  auto store = std::make_shared<SecretServiceStore>();
  // The probe entry need not exist: a lookup that finds nothing is still a success, and only an
  // error rejects the store.
  if (auto probe = store->get("com.quillaro.app", "probe"); !probe) return std::unexpected(probe.error());
  return std::shared_ptr<CredentialStore>(store);
}

std::shared_ptr<CredentialStore> make_memory_store() { return std::make_shared<MemoryStore>(); }

std::shared_ptr<CredentialStore> credential_store() {
  // The lock is held while the store is being made, so threads that arrive together wait and then
  // share one store. The fallback to memory is kept too: later calls don't try the Secret Service
  // again.
  std::lock_guard lock(g_mutex);
  if (!g_store) {
    if (auto s = make_secret_service_store()) {
      g_store = *s;
    } else {
      ve::base::logger("ve_platform::credentials")
          ->warn("No Secret Service available ({}); sign-in is kept in memory and will not survive a restart",
                 s.error());
      g_store = make_memory_store();
    }
  }
  return g_store;
}

// Passing nullptr makes the next credential_store() choose afresh. Callers that still hold the old
// store keep it alive through their own shared_ptr.
void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_mutex);
  g_store = std::move(store);
}

}  // namespace ve::platform
