#pragma once
// How the page's calls reach the shell and their answers go back.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace qm::shell {

class App;
class Window;

// Exactly one answer per call; any thread may answer, delivery happens on the main thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const nlohmann::json &value) = 0;
  // For answers whose objects have a fixed order of keys; by default the keys are sorted.
  virtual void resolve_in_order(const nlohmann::ordered_json &value) { resolve(nlohmann::json(value)); }
  virtual void reject(std::string message) = 0;
};

// The answer to a call from a web view's page.
class ScriptReply : public Reply {
 public:
  ScriptReply(App &app, WebKitScriptMessageReply *reply, JSCContext *js);
  ~ScriptReply() override;
  void resolve(const nlohmann::json &value) override;
  void resolve_in_order(const nlohmann::ordered_json &value) override;
  void reject(std::string message) override;

  // An answer as it goes to the page: JSON text, which the page's bridge parses, or a null,
  // boolean or number as such.
  using Answer = std::variant<std::string, std::nullptr_t, bool, double>;

 private:
  void answer(Answer value);
  App &app_;
  WebKitScriptMessageReply *reply_;
  JSCContext *js_;
  std::atomic<bool> done_{false};
};

struct Invocation {
  std::string name;
  nlohmann::json args; // always an object
  std::shared_ptr<Window> window;
  std::shared_ptr<Reply> reply;
};

// Where a call that passed the bridge's checks goes; it answers through the call's reply.
using Router = std::function<void(Invocation &)>;

// What the pages of one launch share with the shell: the secret that every call through the
// bridge carries, and the loopback media server's base (empty when it did not start).
struct PageSession {
  std::string secret;
  std::string media_base;
};

// A session with a fresh random secret; throws when there is no random source.
std::shared_ptr<PageSession> new_page_session(std::string media_base);

// The script that installs window.__quillmarShell in the top frame, before any other script.
std::string bridge_script(const std::string &secret, const std::string &media_base);

// Main thread. Adds the bridge script to a web view's content manager and installs its
// message handler, which hands each accepted call to `route`.
void attach_bridge(App &app, Window &window, WebKitUserContentManager *ucm, const PageSession &session, Router route);

inline constexpr const char *kBridgeHandler = "quillmarShell";

} // namespace qm::shell
