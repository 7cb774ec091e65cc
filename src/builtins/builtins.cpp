/*
 * Answers the page's calls to built-in functions. handle_builtin asks the permission set first,
 * then looks the name up in a table built once and runs the body with a Call around the
 * invocation. Bodies read arguments through Call, whose readers throw on bad input, and
 * handle_builtin turns the exception into a rejection. A body either returns the value to send or
 * takes the reply through answer_later.
 */
#include "builtins/builtins.hpp"

#include "platform/gtk/app.hpp"
#include "bridge/args.hpp"
#include "bridge/bridge.hpp"
#include "builtins/bodies.hpp"
#include "builtins/permissions.hpp"
#include "common/log.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {
namespace builtins {
namespace {

using nlohmann::json;

// The built-in functions' words for values and what was expected: "number `3`", "sequence",
// "expected a number", "expected a sequence of strings".
constexpr json_args::Wording kWords{.number_kinds = false,
                                    .sequence = "sequence",
                                    .map = "map",
                                    .number = "a number",
                                    .strings = "a sequence of strings"};

// The shell's reader and message forms; a null argument counts as missing.
Args args(const Call &c) { return Args(c.inv.args, c.name(), true); }

// Built on the first use; a local static is initialised once even when threads race. A name added
// twice keeps the later body.
const Bodies &bodies() {
  static const Bodies all = [] {
    Bodies b;
    add_app_bodies(b);
    add_path_bodies(b);
    add_resource_bodies(b);
    add_window_bodies(b);
    add_webview_bodies(b);
    add_event_bodies(b);
    add_image_bodies(b);
    add_menu_bodies(b);
    add_tray_bodies(b);
    return b;
  }();
  return all;
}

// "scheme://host[:port]" of the page the web view shows, or empty.
std::string page_origin(const Window &w) {
  // WebKit answers null before anything is loaded, which gives an empty origin just as a missing
  // web view does.
  const gchar *uri = w.webview() ? webkit_web_view_get_uri(w.webview()) : nullptr;
  if (!uri) return {};
  GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string out;
  const char *scheme = g_uri_get_scheme(parsed), *host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    out = std::string(scheme) + "://" + host;
    if (int port = g_uri_get_port(parsed); port != -1) out += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return out;
}

} // namespace

const std::string &Call::name() const { return inv.name; }

const json *Call::find(const char *key) const { return args(*this).find(key); }

std::string Call::string(const char *key) const {
  return args(*this).get(key, [](const json &v) { return json_args::string(v, kWords); });
}

std::optional<std::string> Call::optional_string(const char *key) const {
  return args(*this).optional(key, [](const json &v) { return json_args::string(v, kWords); });
}

double Call::number(const char *key) const {
  return args(*this).get(key, [](const json &v) { return json_args::number(v, kWords); });
}

bool Call::boolean(const char *key) const {
  return args(*this).get(key, [](const json &v) { return json_args::boolean(v, kWords); });
}

std::optional<bool> Call::optional_boolean(const char *key) const {
  return args(*this).optional(key, [](const json &v) { return json_args::boolean(v, kWords); });
}

std::uint32_t Call::rid(const char *key) const {
  return args(*this).get(key, [](const json &v) {
    // Accepts 1 to 4294967295. An unsigned value too large for int64 turns negative in the
    // conversion and fails the lower bound.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 1 || v.get<std::int64_t>() > UINT32_MAX)
      json_args::invalid_value(v, "a resource id", kWords);
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  });
}

std::vector<std::string> Call::strings(const char *key) const {
  return args(*this).get(key, [](const json &v) { return json_args::strings(v, kWords); });
}

std::shared_ptr<Window> Call::target_window() const {
  std::shared_ptr<Window> w = inv.window;
  // A given label replaces the calling window; when no window has it, the call fails rather than
  // falling back.
  if (auto label = optional_string("label")) {
    w = app.get_window(*label);
    if (!w) throw CommandError("There is no window labelled " + *label + ".");
  }
  // Covers a call that came without a window as well as a window closed since.
  if (!w || !w->is_alive()) throw CommandError("The window is closed.");
  return w;
}

// Must be called before the body returns, since handle_builtin reads the flag then to decide
// whether to resolve the reply itself.
std::shared_ptr<Reply> Call::answer_later() {
  answered_later = true;
  return inv.reply;
}

} // namespace builtins

bool is_builtin_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

void handle_builtin(App &app, Invocation &call) {
  std::string label = call.window ? call.window->label() : std::string();
  std::string origin = call.window ? builtins::page_origin(*call.window) : std::string();
  // A window has one web view, which carries the window's label.
  auto access = permissions::permission_set().check(call.name, label, label, origin);
  // Refusal comes before the lookup, so a name that is not granted gets the refusal text even when
  // no body has it.
  if (access != permissions::Access::Granted) {
    log::debug("refused " + call.name + " for window " + label + " at " + origin);
    call.reply->reject(permissions::refusal_text(access, call.name));
    return;
  }

  const auto &all = builtins::bodies();
  auto it = all.find(call.name);
  if (it == all.end()) {
    call.reply->reject("The function " + call.name + " is not available in this version yet.");
    return;
  }
  builtins::Call c{app, call};
  try {
    auto value = it->second(c);
    if (!c.answered_later) call.reply->resolve(value);
  } catch (const std::exception &e) {
    // A body that has handed its reply on must not throw afterwards, as the reply would be
    // rejected here too.
    call.reply->reject(e.what());
  }
}

} // namespace qm::shell
