// The event functions: a bus between the pages of the application's windows and the shell's
// own events. A listener belongs to the window whose page registered it; an event reaches it
// by a script that calls the page's handler through the bridge.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"
#include "builtins/areas.hpp"
#include "common/utf8.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {
namespace {

using nlohmann::json;

struct Listener {
  std::uint32_t id;
  std::string event;
  std::string window;                // whose page holds the handler
  std::optional<std::string> target; // none: events for any target
  std::int64_t handler;              // the page's own number for its function
};

struct EventBus {
  std::vector<Listener> listeners;
  std::uint32_t next = 1;
  std::set<std::string> watched; // windows whose page loads are followed
};

EventBus &bus(App &app) {
  auto b = app.state<EventBus>();
  if (!b) {
    b = std::make_shared<EventBus>();
    app.manage(b);
  }
  return *b;
}

bool reaches(const Listener &l, const std::optional<std::string> &target) {
  if (!target) return true;
  return l.target ? *l.target == *target : l.window == *target;
}

// A call into the page's bridge, guarded by the per-launch secret so that nothing but the
// shell can make the bridge run the page's handlers.
std::string bridge_call(App &app, const char *fn, std::int64_t handler, const std::string *text) {
  auto session = app.state<PageSession>();
  std::string s = "window.__quillmarShell&&window.__quillmarShell." + std::string(fn) + "(" +
                  json(session ? session->secret : std::string()).dump() + "," + std::to_string(handler);
  if (text) s += "," + utf8::json_text(*text);
  return s + ");";
}

// A page that loads anew has none of the old page's handlers.
void follow_page_loads(App &app, Window &w) {
  auto &b = bus(app);
  if (!w.webview() || !b.watched.insert(w.label()).second) return;
  struct Watch {
    App *app;
    std::string label;
  };
  g_signal_connect_data(
      w.webview(), "load-changed", G_CALLBACK((+[](WebKitWebView *, WebKitLoadEvent ev, gpointer data) {
        if (ev != WEBKIT_LOAD_COMMITTED) return;
        auto *watch = static_cast<Watch *>(data);
        auto &listeners = bus(*watch->app).listeners;
        std::erase_if(listeners, [&](const Listener &l) { return l.window == watch->label; });
      })),
      new Watch{&app, w.label()}, +[](gpointer d, GClosure *) { delete static_cast<Watch *>(d); }, GConnectFlags(0));
  g_signal_connect_data(
      w.webview(), "destroy", G_CALLBACK((+[](GtkWidget *, gpointer data) {
        auto *watch = static_cast<Watch *>(data);
        auto &b = bus(*watch->app);
        std::erase_if(b.listeners, [&](const Listener &l) { return l.window == watch->label; });
        b.watched.erase(watch->label);
      })),
      new Watch{&app, w.label()}, +[](gpointer d, GClosure *) { delete static_cast<Watch *>(d); }, GConnectFlags(0));
}

// Letters, digits and "-", "/", ":", "_", so that a name reads the same in every page.
std::string event_name(const builtins::Call &c) {
  std::string name = c.string("event");
  bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
    return std::isalnum(ch) || ch == '-' || ch == '/' || ch == ':' || ch == '_';
  });
  if (!ok)
    throw CommandError("Event names hold only letters, digits and the characters -, /, : and _; " + json(name).dump() +
                       " is not one.");
  return name;
}

std::string page_event_name(const builtins::Call &c) {
  std::string name = event_name(c);
  if (name.starts_with(events::kShellPrefix))
    throw CommandError("Events whose names begin with " + std::string(events::kShellPrefix) +
                       " come from the shell alone.");
  return name;
}

// Listeners live in the calling page; its window is the one they belong to.
std::shared_ptr<Window> own_window(const builtins::Call &c) {
  auto w = c.inv.window;
  if (!w || !w->is_alive()) throw CommandError("The window is closed.");
  return w;
}

json payload_of(const builtins::Call &c) {
  const json *p = c.find("payload");
  return p ? *p : json(nullptr);
}

} // namespace

void events::emit(App &app, const std::string &name, const json &payload, const std::optional<std::string> &target) {
  // Copied first: a handler's page may register or drop listeners before the script runs,
  // and the script of each delivery runs later anyway.
  std::vector<Listener> hit;
  for (const auto &l : bus(app).listeners)
    if (l.event == name && reaches(l, target)) hit.push_back(l);
  for (const auto &l : hit) {
    auto w = app.get_window(l.window);
    if (!w || !w->is_alive()) continue;
    std::string text = utf8::json_text({{"event", name}, {"id", l.id}, {"payload", payload}});
    w->eval(bridge_call(app, "deliver", l.handler, &text));
  }
}

namespace builtins {

void add_event_bodies(Bodies &b) {
  // {event, target?: window label, handler} -> the listener's id
  b["event:listen"] = [](Call &c) -> json {
    std::string name = event_name(c);
    auto target = c.optional_string("target");
    const json *h = c.find("handler");
    if (!h || !h->is_number_integer() || h->get<std::int64_t>() < 1)
      throw CommandError("event:listen needs the page's handler as a function.");
    auto w = own_window(c);
    follow_page_loads(c.app, *w);
    auto &bus_ = bus(c.app);
    Listener l{bus_.next++, name, w->label(), target, h->get<std::int64_t>()};
    bus_.listeners.push_back(l);
    return l.id;
  };
  // {event, eventId} -> null; a listener of another window, or one already gone, is left as it is.
  b["event:unlisten"] = [](Call &c) -> json {
    std::string name = event_name(c);
    double id = c.number("eventId");
    auto w = own_window(c);
    auto &listeners = bus(c.app).listeners;
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
      if (it->id != id || it->event != name || it->window != w->label()) continue;
      w->eval(bridge_call(c.app, "forget", it->handler, nullptr));
      listeners.erase(it);
      break;
    }
    return nullptr;
  };
  // {event, payload?} -> null, to every listener of the name.
  b["event:emit"] = [](Call &c) -> json {
    events::emit(c.app, page_event_name(c), payload_of(c));
    return nullptr;
  };
  // {target: window label, event, payload?} -> null
  b["event:emit_to"] = [](Call &c) -> json {
    std::string target = c.string("target");
    events::emit(c.app, page_event_name(c), payload_of(c), target);
    return nullptr;
  };
}

} // namespace builtins
} // namespace qm::shell
