#pragma once
// The native commands behind the page's secret store.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"

namespace qm::secrets {

class Keyring;

// The keyring read once at launch, so that the page's first load finds its secrets ready: the
// Secret Service is started over D-Bus on first use, which would otherwise hold up the page's
// start. The read runs on a thread of its own; the first load takes its result, waiting while
// it runs. A write that comes before the result is taken makes it stale, and that load reads
// the keyring again.
class Prefetch {
 public:
  using Secrets = std::optional<std::map<std::string, std::string>>;

  Prefetch();

  // Starts `read` on a thread of its own; nothing once a read was started or a load came first.
  // The thread keeps what it needs alive, so the prefetch may go before the read ends.
  void start(std::function<Secrets()> read);
  // A write is about to reach the keyring: a read already made or under way no longer holds.
  void invalidate();
  // The launch read's answer, the first time only; nothing when no read was started, it failed,
  // or a write came before it was taken (the caller then reads the keyring itself).
  std::optional<Secrets> take();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// {"secrets": {key: value, ...}} when a Secret Service answered, else null (the page then keeps
// its secrets in its own storage). The first load answers from `prefetch` where it can.
nlohmann::json load_command(Keyring &keyring, Prefetch &prefetch, const nlohmann::json &args);
// {key, value}: stores one secret; fails with the Secret Service's message.
nlohmann::json set_command(Keyring &keyring, Prefetch &prefetch, const nlohmann::json &args);
// {key}: removes one secret.
nlohmann::json remove_command(Keyring &keyring, Prefetch &prefetch, const nlohmann::json &args);

// The same, with no read made ahead.
nlohmann::json load_command(Keyring &keyring, const nlohmann::json &args);
nlohmann::json set_command(Keyring &keyring, const nlohmann::json &args);
nlohmann::json remove_command(Keyring &keyring, const nlohmann::json &args);

// Starts reading the program's keyring for the page's first load; called once at launch.
void prefetch_keyring();

// The same, as dispatcher bodies over the program's keyring.
nlohmann::json secrets_load(shell::App &, shell::Invocation &call);
nlohmann::json secrets_set(shell::App &, shell::Invocation &call);
nlohmann::json secrets_remove(shell::App &, shell::Invocation &call);

} // namespace qm::secrets
