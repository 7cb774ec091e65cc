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

// Its calls may come from any thread; they run one at a time. Unit tests put a keyring of their
// own in its place where no Secret Service is wanted.
class Keyring {
 public:
  // Items are filed under `schema`, a name of the program's own (reverse domain style).
  explicit Keyring(std::string schema);
  virtual ~Keyring() = default;
  Keyring(const Keyring &) = delete;
  Keyring &operator=(const Keyring &) = delete;

  // Every secret of this program, by key; nullopt when no Secret Service answered.
  virtual std::optional<std::map<std::string, std::string>> load();
  // Stores or replaces one secret; throws Unavailable.
  virtual void set(const std::string &key, const std::string &value);
  // Removes one secret (nothing when it is not stored); throws Unavailable.
  virtual void remove(const std::string &key);

 private:
  std::string schema_name_;
  std::mutex mu_;
};

// The program's keyring. It is never destroyed: a read started at launch may still be waiting on
// the Secret Service when the process ends.
Keyring &keyring();

// Says once per process, on standard error, that secrets stay in the page's own storage.
void report_unavailable(const std::string &reason);

} // namespace qm::secrets
