#include "bridge/bridge.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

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

// Compared in constant time, so that how long a refusal takes says nothing of how much of a
// guessed secret was right.
bool same_secret(const std::string &given, const std::string &secret) {
  return given.size() == secret.size() && sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The largest integer a JavaScript number holds exactly.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;

// An answer the page's engine can take without parsing JSON: null, a boolean or a number
// that its JSON text would read back as the very same number. Anything else goes as text.
template <class Json> std::optional<ScriptReply::Answer> scalar_answer(const Json &value) {
  using Type = typename Json::value_t;
  switch (value.type()) {
  case Type::null: return ScriptReply::Answer(nullptr);
  case Type::boolean: return ScriptReply::Answer(value.template get<bool>());
  case Type::number_integer: {
    auto n = value.template get<std::int64_t>();
    if (n < -static_cast<std::int64_t>(kMaxSafeInteger) || n > static_cast<std::int64_t>(kMaxSafeInteger))
      return std::nullopt;
    return ScriptReply::Answer(static_cast<double>(n));
  }
  case Type::number_unsigned: {
    auto n = value.template get<std::uint64_t>();
    if (n > kMaxSafeInteger) return std::nullopt;
    return ScriptReply::Answer(static_cast<double>(n));
  }
  case Type::number_float: {
    // The serializer writes the shortest text that reads back as the same double, and null
    // for what is not finite.
    double d = value.template get<double>();
    if (!std::isfinite(d)) return ScriptReply::Answer(nullptr);
    return ScriptReply::Answer(d);
  }
  default: return std::nullopt;
  }
}

// WebKit carries an object to the page without the order of its keys, so everything that is
// not a scalar goes as its JSON text, which the page's bridge parses: a record with a fixed
// order of keys arrives in that order. JSON escapes a NUL, so the text passes as a C string.
JSCValue *to_js(JSCContext *js, const ScriptReply::Answer &answer) {
  if (auto *text = std::get_if<std::string>(&answer)) return jsc_value_new_string(js, text->c_str());
  if (auto *b = std::get_if<bool>(&answer)) return jsc_value_new_boolean(js, *b);
  if (auto *d = std::get_if<double>(&answer)) return jsc_value_new_number(js, *d);
  return jsc_value_new_null(js);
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
  auto scalar = scalar_answer(value);
  answer(scalar ? std::move(*scalar) : Answer(utf8::json_text(value)));
}

void ScriptReply::resolve_in_order(const nlohmann::ordered_json &value) {
  auto scalar = scalar_answer(value);
  answer(scalar ? std::move(*scalar) : Answer(utf8::json_text_in_order(value)));
}

void ScriptReply::answer(Answer value) {
  if (done_.exchange(true)) return;
  if (on_main_thread()) {
    GObjectPtr<JSCValue> v(to_js(js_, value));
    webkit_script_message_reply_return_value(reply_, v.get());
    return;
  }
  auto *reply = webkit_script_message_reply_ref(reply_);
  auto *js = JSC_CONTEXT(g_object_ref(js_));
  app_.run_on_main_thread([reply, js, value = std::move(value)] {
    GObjectPtr<JSCValue> v(to_js(js, value));
    webkit_script_message_reply_return_value(reply, v.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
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

// A call as the bridge's own script sends it, read from the message's JSON text in one step
// rather than property by property. Nothing when the message is anything else (another
// secret, a name that is not a string, arguments that are not an object, a value that JSON
// cannot hold); such a message is read the long way, which words its refusal.
std::optional<Invocation> own_call(JSCValue *value, const std::string &secret) {
  gchar *text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  auto message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object()) return std::nullopt;
  auto s = message.find("secret");
  if (s == message.end() || !s->is_string() || !same_secret(s->get_ref<const std::string &>(), secret))
    return std::nullopt;
  auto n = message.find("name");
  if (n == message.end() || !n->is_string()) return std::nullopt;
  Invocation call;
  call.name = std::move(n->get_ref<std::string &>());
  auto a = message.find("args");
  if (a == message.end() || a->is_null()) call.args = nlohmann::json::object();
  else if (a->is_object()) call.args = std::move(*a);
  else return std::nullopt;
  return call;
}

gboolean on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *raw_reply, gpointer data) {
  auto *bd = static_cast<BridgeData *>(data);
  auto window = bd->window.lock();
  auto reply = std::make_shared<ScriptReply>(*bd->app, raw_reply, jsc_value_get_context(value));
  // Only the application's own page, through its own bridge, may call.
  const bool own_page = window && window->webview() && is_page_address(webkit_web_view_get_uri(window->webview()));
  if (own_page)
    if (auto call = own_call(value, bd->secret)) {
      call->window = std::move(window);
      call->reply = std::move(reply);
      bd->route(*call);
      return TRUE;
    }

  if (!window || !jsc_value_is_object(value)) {
    reply->reject("The call was not understood.");
    return TRUE;
  }
  std::string name = js_string(value, "name");
  if (!own_page || !same_secret(js_string(value, "secret"), bd->secret)) {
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
  std::string signal = "script-message-with-reply-received::";
  signal += kBridgeHandler;
  g_signal_connect_data(
      ucm, signal.c_str(), G_CALLBACK(on_message), bd,
      +[](gpointer d, GClosure *) { delete static_cast<BridgeData *>(d); }, GConnectFlags(0));
}

} // namespace qm::shell
