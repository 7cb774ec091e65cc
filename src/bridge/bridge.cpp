#include "bridge/bridge.hpp"

#include <sodium.h>

#include "bridge/page/page.hpp"
#include "platform/gtk/app.hpp"
#include "common/gobject.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "common/main_thread.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {
namespace {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

std::string js_string(const JSCValue *obj, const char *prop) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(const_cast<JSCValue *>(obj), prop));
  std::string out;
  if (v && jsc_value_is_string(v.get())) {
    gchar *s = jsc_value_to_string(v.get());
    out = s;
    g_free(s);
  }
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

void ScriptReply::resolve(const nlohmann::json &value) { resolve_text(utf8::json_text(value)); }

void ScriptReply::resolve_in_order(const nlohmann::ordered_json &value) {
  resolve_text(utf8::json_text_in_order(value));
}

void ScriptReply::resolve_text(std::string text) {
  if (done_.exchange(true)) return;
  auto *reply = webkit_script_message_reply_ref(reply_);
  auto *js = JSC_CONTEXT(g_object_ref(js_));
  auto deliver = [reply, js, text = std::move(text)] {
    GObjectPtr<JSCValue> v(jsc_value_new_from_json(js, text.c_str()));
    if (!v) v.reset(jsc_value_new_null(js));
    webkit_script_message_reply_return_value(reply, v.get());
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
  nlohmann::json config = {{"handler", kBridgeHandler},
                           {"secret", secret},
                           {"mediaBase", media_base.empty() ? nlohmann::json(nullptr) : nlohmann::json(media_base)}};
  return page::call(page::kBridgeJs, config.dump());
}

namespace {

struct BridgeData {
  App *app;
  std::weak_ptr<Window> window;
  std::string secret;
  Router route;
};

gboolean on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *raw_reply, gpointer data) {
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
  bool own_page = is_page_address(uri);
  if (!own_page || js_string(value, "secret") != bd->secret) {
    log::debug("refused a call of " + name + " from outside the application's page");
    reply->reject("Command " + name + " not allowed by ACL");
    return TRUE;
  }

  nlohmann::json args = nlohmann::json::object();
  if (GObjectPtr<JSCValue> a{jsc_value_object_get_property(value, "args")}) {
    if (!jsc_value_is_undefined(a.get()) && !jsc_value_is_null(a.get())) {
      gchar *text = jsc_value_to_json(a.get(), 0);
      args = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
      g_free(text);
    }
  }
  if (!args.is_object()) {
    reply->reject("Command " + name + " takes its arguments as one object.");
    return TRUE;
  }

  Invocation inv{std::move(name), std::move(args), window, reply};
  bd->route(inv);
  return TRUE;
}

} // namespace

std::shared_ptr<PageSession> new_page_session(std::string media_base) {
  if (sodium_init() < 0) throw std::runtime_error("the random number source is not available");
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  auto session = std::make_shared<PageSession>();
  session->secret = hex;
  session->media_base = std::move(media_base);
  return session;
}

void attach_bridge(App &app, Window &window, WebKitUserContentManager *ucm, const PageSession &session, Router route) {
  assert_main_thread();
  std::string bridge = bridge_script(session.secret, session.media_base);
  WebKitUserScript *script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageScriptPatterns,
                                                    nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, nullptr);
  auto *bd = new BridgeData{&app, window.weak_from_this(), session.secret, std::move(route)};
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect_data(
      ucm, signal.c_str(), G_CALLBACK(on_message), bd,
      +[](gpointer d, GClosure *) { delete static_cast<BridgeData *>(d); }, GConnectFlags(0));
}

} // namespace qm::shell
