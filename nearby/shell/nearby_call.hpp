#pragma once
// The shell's half of the nearby module: the nearby_call command hands each call to the
// module as a JSON text and waits for the reply that comes back through the module's
// callback; the same callback brings the module's events, which go to the page.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"
#include "qlm_nearby.h"
#include "common/task_runtime.hpp"

namespace qm::nearby {

// The body of the nearby_call command, on the blocking worker the dispatcher gave it: the
// module's reply value, or CommandError with the text the page's promise is rejected with.
// The module's command and the wait for its reply (at most the one-minute limit) both run on
// that one worker, so a full pool cannot leave a call waiting for a second worker.
nlohmann::json call(shell::App &app, std::string cmd, nlohmann::json args);

namespace imp {

// The module's entry points; the opener is given to the module with its callback.
struct Module {
  void (*init)(qlm_nearby_callback callback);
  void (*call)(const char *text);
  void (*set_opener)(qlm_nearby_opener opener) = nullptr;
};

// What a call ends with: the reply's value, or a failure text for the page.
struct Outcome {
  bool ok = false;
  nlohmann::json value;
  std::string error;
  static Outcome success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static Outcome failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// The calls waiting on one module.
class Transport {
 public:
  using EventSink = std::function<void(const nlohmann::json &event)>;

  // on_message is the plain function registered with the module; it must lead to this
  // object's on_message. The opener, if any, is registered along with it.
  Transport(Module module, qlm_nearby_callback on_message, std::chrono::milliseconds limit, EventSink events,
            qlm_nearby_opener opener = nullptr);

  // Runs the module's initialisation once, however many first calls race.
  void ensure_init();

  struct Prepared {
    uint64_t id;
    std::future<Outcome> reply;
    std::string text;
  };
  // A fresh id, its entry in the table of waiting calls, and the call text.
  Prepared prepare(const std::string &cmd, const nlohmann::json &args);
  // Hands the text to the module on this thread and waits for the reply.
  Outcome call_blocking(Prepared &call, const std::string &cmd);

  // One message from the module, on any thread.
  void on_message(const char *text);

  size_t waiting() const;

 private:
  Module module_;
  qlm_nearby_callback callback_;
  qlm_nearby_opener opener_;
  std::chrono::milliseconds limit_;
  EventSink events_;
  std::once_flag INIT;
  std::atomic<uint64_t> NEXT_ID{1};
  mutable std::mutex pending_mu_;
  std::unordered_map<uint64_t, std::promise<Outcome>> pending;
};

// Steps from an id to the answer, all on the calling thread (a blocking worker).
Outcome run(Transport &transport, std::string cmd, const nlohmann::json &args);
// run on a blocking worker of the runtime; done runs there.
void start(shell::TaskRuntime &runtime, Transport &transport, std::string cmd, const nlohmann::json &args,
           std::function<void(Outcome)> done);

// The application handle the module's events reach the page through; set by the first call.
extern std::atomic<shell::App *> APP;

// The callback registered with the module.
void on_message(const char *text);

// The opener registered with the module: the address opens on the main thread of APP.
void open_address(const char *address);

} // namespace imp
} // namespace qm::nearby
