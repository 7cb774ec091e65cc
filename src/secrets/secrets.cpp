/*
 * Answers the page's load, set and remove calls from a keyring, with an optional read made ahead
 * on a background thread. That thread and the callers share one State guarded by its mutex:
 * start() launches the read, take() hands its result to the first load, and invalidate() discards
 * it before a write. A load that gets nothing from take() reads the keyring directly.
 */
#include "secrets/secrets.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "bridge/args.hpp"
#include "platform/secret/keyring.hpp"

namespace qm::secrets {

using nlohmann::json;

struct Prefetch::State {
  std::mutex mu;
  std::condition_variable finished;
  bool started = false;
  bool running = false;
  bool stale = false;
  bool taken = false;
  // Empty while running, and when the read threw.
  std::optional<Secrets> result;
};

Prefetch::Prefetch() : state_(std::make_shared<State>()) {}

void Prefetch::start(std::function<Secrets()> read) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->started || state_->taken) return;
    // Both flags are set before the thread exists, so a take() arriving straight after start()
    // waits instead of finding nothing running.
    state_->started = state_->running = true;
  }
  try {
    std::thread([state = state_, read = std::move(read)] {
      std::optional<Secrets> got;
      try {
        got = read();
      } catch (...) {
        // The load reads again and meets the failure itself, as it would have without this.
      }
      {
        std::lock_guard lock(state->mu);
        state->result = std::move(got);
        state->running = false;
      }
      state->finished.notify_all();
    }).detach();
  } catch (const std::system_error &) {
    std::lock_guard lock(state_->mu);
    // With no thread to clear this flag, a later take() would wait forever; the empty result sends
    // the load to the keyring.
    state_->running = false;
  }
}

void Prefetch::invalidate() {
  {
    // Also once taken: a load still waiting for the read must not answer what the write changed.
    std::lock_guard lock(state_->mu);
    state_->stale = true;
  }
  state_->finished.notify_all();
}

std::optional<Prefetch::Secrets> Prefetch::take() {
  std::unique_lock lock(state_->mu);
  if (state_->taken) return std::nullopt;
  // Set before the wait, which releases the mutex: a second load arriving meanwhile returns at
  // once and reads the keyring itself.
  state_->taken = true;
  // Staleness ends the wait too, so a load is not held up by a read whose answer would be thrown
  // away.
  state_->finished.wait(lock, [&] { return !state_->running || state_->stale; });
  if (state_->stale) return std::nullopt;
  auto out = std::move(state_->result);
  state_->result.reset();
  return out;
}

namespace {

std::string read_key(const Args &args) {
  auto key = args.get("key", json_read::string);
  if (key.empty()) throw CommandError("A secret needs a key.");
  return key;
}

Prefetch &program_prefetch() {
  // Never destroyed, like the keyring its read goes to.
  static auto *instance = new Prefetch();
  return *instance;
}

} // namespace

json load_command(Keyring &keyring, Prefetch &prefetch, const json &) {
  auto taken = prefetch.take();
  // An empty outer optional means no usable prefetch; an empty inner one is the keyring's own
  // answer and becomes null below without a second read.
  auto secrets = taken ? std::move(*taken) : keyring.load();
  if (!secrets) return nullptr;
  json out = json::object();
  for (auto &[key, value] : *secrets) out[key] = value;
  return json{{"secrets", std::move(out)}};
}

json set_command(Keyring &keyring, Prefetch &prefetch, const json &args) {
  Args a(args, "secrets_set");
  auto key = read_key(a);
  auto value = a.get("value", json_read::string);
  // Comes after the key is checked, so an empty key leaves the prefetch usable, and before the
  // write, so the old answer cannot be taken once the keyring has changed.
  prefetch.invalidate();
  try {
    keyring.set(key, value);
  } catch (const Unavailable &e) {
    report_unavailable(e.what());
    throw CommandError(std::string("The keyring did not store the secret: ") + e.what());
  }
  return nullptr;
}

json remove_command(Keyring &keyring, Prefetch &prefetch, const json &args) {
  Args a(args, "secrets_remove");
  auto key = read_key(a);
  prefetch.invalidate();
  try {
    keyring.remove(key);
  } catch (const Unavailable &e) {
    report_unavailable(e.what());
    throw CommandError(std::string("The keyring did not remove the secret: ") + e.what());
  }
  return nullptr;
}

json load_command(Keyring &keyring, const json &args) {
  // A prefetch that was never started gives take() nothing to wait for, so this goes straight to
  // the keyring.
  Prefetch none;
  return load_command(keyring, none, args);
}
json set_command(Keyring &keyring, const json &args) {
  Prefetch none;
  return set_command(keyring, none, args);
}
json remove_command(Keyring &keyring, const json &args) {
  Prefetch none;
  return remove_command(keyring, none, args);
}

void prefetch_keyring() {
  program_prefetch().start([] { return keyring().load(); });
}

json secrets_load(shell::App &, shell::Invocation &call) {
  return load_command(keyring(), program_prefetch(), call.args);
}
json secrets_set(shell::App &, shell::Invocation &call) {
  return set_command(keyring(), program_prefetch(), call.args);
}
json secrets_remove(shell::App &, shell::Invocation &call) {
  return remove_command(keyring(), program_prefetch(), call.args);
}

} // namespace qm::secrets
