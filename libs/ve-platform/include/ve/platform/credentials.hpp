#pragma once
// Where secrets live: the desktop's Secret Service when one answers, otherwise
// memory for this session only. Secrets never go to a plain-text file.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ve::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, nullopt when there is none.
  virtual std::expected<std::optional<std::string>, std::string> get(const std::string& service,
                                                                     const std::string& account) = 0;
  virtual std::expected<void, std::string> set(const std::string& service, const std::string& account,
                                               const std::string& secret) = 0;
  // Removing a missing item succeeds.
  virtual std::expected<void, std::string> remove(const std::string& service, const std::string& account) = 0;
  // True when secrets outlive the process.
  virtual bool persistent() const = 0;
};

// The Secret Service back end, or an error telling why none answers.
std::expected<std::shared_ptr<CredentialStore>, std::string> make_secret_service_store();
std::shared_ptr<CredentialStore> make_memory_store();

// The process-wide store: the Secret Service when one answers, otherwise memory,
// with a warning that sign-in will not survive a restart. Chosen once.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process-wide store (tests).
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace ve::platform
