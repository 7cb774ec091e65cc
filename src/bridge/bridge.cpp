#include "bridge/bridge.hpp"

#include "platform/gtk/app.hpp"
#include "common/log.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {
namespace {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

std::string js_string(const JSCValue *obj, const char *prop) {
  JSCValue *v = jsc_value_object_get_property(const_cast<JSCValue *>(obj), prop);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    gchar *s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

} // namespace

ScriptReply::ScriptReply(App &app, WebKitScriptMessageReply *reply, JSCContext *js)
    : app_(app), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

ScriptReply::~ScriptReply() {
  auto *reply = reply_;
  auto *js = js_;
  bool answered = done_.load();
  auto finish = [reply, js, answered] {
    // A call must never leave the page's promise pending.
    if (!answered) webkit_script_message_reply_return_error_message(reply, "The command ended without an answer.");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (on_main_thread()) finish();
  else app_.run_on_main_thread(finish);
}

void ScriptReply::resolve(const nlohmann::json &value) {
  if (done_.exchange(true)) return;
  auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto *reply = webkit_script_message_reply_ref(reply_);
  auto *js = JSC_CONTEXT(g_object_ref(js_));
  auto deliver = [reply, js, text = std::move(text)] {
    JSCValue *v = jsc_value_new_from_json(js, text.c_str());
    if (!v) v = jsc_value_new_null(js);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (on_main_thread()) deliver();
  else app_.run_on_main_thread(std::move(deliver));
}

void ScriptReply::reject(std::string message) {
  if (done_.exchange(true)) return;
  auto *reply = webkit_script_message_reply_ref(reply_);
  auto deliver = [reply, message = std::move(message)] {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
    webkit_script_message_reply_unref(reply);
  };
  if (on_main_thread()) deliver();
  else app_.run_on_main_thread(std::move(deliver));
}

std::string bridge_script(const std::string &secret, const std::string &media_base) {
  nlohmann::json base = media_base.empty() ? nlohmann::json(nullptr) : nlohmann::json(media_base);
  // The secret stays inside this closure: only calls made through invoke() carry it, so a
  // frame that reaches the message handler directly cannot pass as the page.
  return std::string(R"JS((function () {
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.)JS") +
         kBridgeHandler + R"JS(;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var secret = )JS" + nlohmann::json(secret).dump() +
         R"JS(;
  function message(e) {
    return e !== null && typeof e === "object" && "message" in e ? e.message : e;
  }
  // A function given as a call's "handler" stays here under a number, and the shell names
  // that number when it calls back. The numbers of each page start at a random point, so a
  // late call meant for an earlier page finds nothing.
  var callbacks = Object.create(null);
  var nextCallback = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 1) * 2097152 + 1;
  var parse = JSON.parse;
  function invoke(name, args) {
    if (args === undefined || args === null) args = {};
    var registered = null;
    if (typeof args === "object" && typeof args.handler === "function") {
      registered = nextCallback++;
      callbacks[registered] = args.handler;
      args = Object.assign({}, args, { handler: registered });
    }
    var request = { secret: secret, name: String(name), args: args };
    var pending;
    try {
      pending = post(request);
    } catch (e) {
      if (registered !== null) delete callbacks[registered];
      return Promise.reject(message(e));
    }
    return pending.then(function (v) { return v === undefined ? null : v; },
                        function (e) {
                          if (registered !== null) delete callbacks[registered];
                          throw message(e);
                        });
  }
  // Called by the shell's own scripts only: without the secret nothing runs.
  function deliver(token, handler, text) {
    if (token !== secret) return;
    var fn = callbacks[handler];
    if (typeof fn !== "function") return;
    var value;
    try { value = parse(text); } catch (e) { return; }
    try { fn(value); } catch (e) { setTimeout(function () { throw e; }, 0); }
  }
  function forget(token, handler) {
    if (token === secret) delete callbacks[handler];
  }
  Object.defineProperty(window, "__quillmarShell", {
    value: Object.freeze({ invoke: invoke, deliver: deliver, forget: forget, mediaBase: )JS" +
         base.dump() + R"JS( }),
    enumerable: false, configurable: false, writable: false
  });
  // Elements marked as drag regions move the window, and zoom it on a double click. Only
  // the element the press lands on counts, so controls inside a drag strip stay usable.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0) return;
    var target = e.target;
    if (!target || typeof target.getAttribute !== "function") return;
    var region = target.getAttribute("data-shell-drag-region");
    if (region === null || region === "false") return;
    invoke(e.detail === 2 ? "window:toggle_maximize" : "window:start_dragging", {}).catch(function () {});
  }, true);
})();)JS";
}

namespace {

struct BridgeData {
  App *app;
  std::weak_ptr<Window> window;
  std::string secret;
};

gboolean on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *raw_reply,
                    gpointer data) {
  auto *bd = static_cast<BridgeData *>(data);
  auto window = bd->window.lock();
  auto reply = std::make_shared<ScriptReply>(*bd->app, raw_reply, jsc_value_get_context(value));
  if (!window || !jsc_value_is_object(value)) {
    reply->reject("The call was not understood.");
    return TRUE;
  }
  std::string name = js_string(value, "name");

  // Only the application's own page, through its own bridge, may call.
  const gchar *uri = window->webview() ? webkit_web_view_get_uri(window->webview()) : nullptr;
  bool own_page = uri && g_str_has_prefix(uri, "app://localhost/");
  if (!own_page || js_string(value, "secret") != bd->secret) {
    log::debug("refused a call of " + name + " from outside the application's page");
    reply->reject("Command " + name + " not allowed by ACL");
    return TRUE;
  }

  nlohmann::json args = nlohmann::json::object();
  if (JSCValue *a = jsc_value_object_get_property(value, "args")) {
    if (!jsc_value_is_undefined(a) && !jsc_value_is_null(a)) {
      gchar *text = jsc_value_to_json(a, 0);
      args = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
      g_free(text);
    }
    g_object_unref(a);
  }
  if (!args.is_object()) {
    reply->reject("Command " + name + " takes its arguments as one object.");
    return TRUE;
  }

  Invocation inv{std::move(name), std::move(args), window, reply};
  bd->app->handle_invocation(inv);
  return TRUE;
}

} // namespace

void attach_bridge(App &app, Window &window, WebKitUserContentManager *ucm, const std::string &secret) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, nullptr);
  auto *bd = new BridgeData{&app, window.weak_from_this(), secret};
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_message), bd,
                        +[](gpointer d, GClosure *) { delete static_cast<BridgeData *>(d); }, GConnectFlags(0));
}

} // namespace qm::shell
