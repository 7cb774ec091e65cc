#pragma once
// The page's secrets (access tokens, secret extension settings, a pending invite) kept in the
// desktop's keyring through the Secret Service, one item per key.
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::secrets {

// No Secret Service answered, or it refused the request.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Keyring {
 public:
  // Items are filed under `schema`, a name of the program's own (reverse domain style).
  explicit Keyring(std::string schema);

  // Every secret of this program, by key; nullopt when no Secret Service answered.
  std::optional<std::map<std::string, std::string>> load();
  // Stores or replaces one secret; throws Unavailable.
  void set(const std::string &key, const std::string &value);
  // Removes one secret (nothing when it is not stored); throws Unavailable.
  void remove(const std::string &key);

 private:
  std::string schema_name_;
  std::mutex mu_;
};

// The program's keyring.
Keyring &keyring();

// Says once per process, on standard error, that secrets stay in the page's own storage.
void report_unavailable(const std::string &reason);

} // namespace qm::secrets
