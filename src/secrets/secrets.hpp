#pragma once
// The native commands behind the page's secret store.
#include <nlohmann/json.hpp>

#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"

namespace qm::secrets {

class Keyring;

// {"secrets": {key: value, ...}} when a Secret Service answered, else null (the page then keeps
// its secrets in its own storage).
nlohmann::json load_command(Keyring &keyring, const nlohmann::json &args);
// {key, value}: stores one secret; fails with the Secret Service's message.
nlohmann::json set_command(Keyring &keyring, const nlohmann::json &args);
// {key}: removes one secret.
nlohmann::json remove_command(Keyring &keyring, const nlohmann::json &args);

// The same, as dispatcher bodies over the program's keyring.
nlohmann::json secrets_load(shell::App &, shell::Invocation &call);
nlohmann::json secrets_set(shell::App &, shell::Invocation &call);
nlohmann::json secrets_remove(shell::App &, shell::Invocation &call);

} // namespace qm::secrets
