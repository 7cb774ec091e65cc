#include "secrets/secrets.hpp"

#include "bridge/args.hpp"
#include "platform/secret/keyring.hpp"

namespace qm::secrets {

using nlohmann::json;

namespace {
std::string read_key(const Args &args) {
  auto key = args.get("key", json_read::string);
  if (key.empty()) throw CommandError("A secret needs a key.");
  return key;
}
} // namespace

json load_command(Keyring &keyring, const json &) {
  auto secrets = keyring.load();
  if (!secrets) return nullptr;
  json out = json::object();
  for (auto &[key, value] : *secrets) out[key] = value;
  return json{{"secrets", std::move(out)}};
}

json set_command(Keyring &keyring, const json &args) {
  Args a(args, "secrets_set");
  auto key = read_key(a);
  auto value = a.get("value", json_read::string);
  try {
    keyring.set(key, value);
  } catch (const Unavailable &e) {
    report_unavailable(e.what());
    throw CommandError(std::string("The keyring did not store the secret: ") + e.what());
  }
  return nullptr;
}

json remove_command(Keyring &keyring, const json &args) {
  Args a(args, "secrets_remove");
  auto key = read_key(a);
  try {
    keyring.remove(key);
  } catch (const Unavailable &e) {
    report_unavailable(e.what());
    throw CommandError(std::string("The keyring did not remove the secret: ") + e.what());
  }
  return nullptr;
}

json secrets_load(shell::App &, shell::Invocation &call) { return load_command(keyring(), call.args); }
json secrets_set(shell::App &, shell::Invocation &call) { return set_command(keyring(), call.args); }
json secrets_remove(shell::App &, shell::Invocation &call) { return remove_command(keyring(), call.args); }

} // namespace qm::secrets
