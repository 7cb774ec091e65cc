/*
 * Picks links of the configured schemes out of launch arguments, and keeps window states across
 * runs in a JSON file. For links, on_launch has to come first, since it loads the schemes that
 * links_in matches against; one mutex guards the launch links and the listeners. For windows, the
 * first on_window_created reads the file into states_, signal handlers then write changes straight
 * into those entries, and the exit event writes the whole map back.
 */
#include "platform/gtk/plugins.hpp"

#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {

std::vector<std::string> DeepLinkPlugin::links_in(const std::vector<std::string> &args) const {
  std::vector<std::string> links;
  // Starts at 1 because args[0] is the program itself. The size test leaves room for the colon:
  // with a scheme "foo", "foo:x" matches, while "foo" alone is too short and "foobar:x" differs at
  // the fourth character.
  for (size_t i = 1; i < args.size(); ++i)
    for (const auto &scheme : schemes_)
      if (args[i].size() > scheme.size() && args[i].compare(0, scheme.size() + 1, scheme + ":") == 0) {
        links.push_back(args[i]);
        // One match is enough; a scheme configured twice would otherwise report the link twice.
        break;
      }
  return links;
}

void DeepLinkPlugin::on_launch(App &app, const std::vector<std::string> &args) {
  const auto &plugins = app.context().config.plugins;
  if (plugins.contains("deep-link")) {
    const auto &schemes = plugins["deep-link"]["desktop"]["schemes"];
    for (const auto &s : schemes) schemes_.push_back(s.get<std::string>());
  }
  std::lock_guard lock(mu_);
  initial_ = links_in(args);
}

void DeepLinkPlugin::on_second_instance(App &, const std::vector<std::string> &args, const std::string &) {
  auto links = links_in(args);
  if (links.empty()) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mu_);
    // The listeners are called from a copy with the lock released, so one that calls current() or
    // on_open_url() does not deadlock on the mutex.
    listeners = listeners_;
  }
  for (auto &l : listeners) l(links);
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mu_);
  return initial_;
}

// A listener hears of later launches only; the links the program was started with have to be read
// through current().
void DeepLinkPlugin::on_open_url(Listener l) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(l));
}

namespace {

// A size or a position from the file. A number no int can hold is refused like a value of the
// wrong type (converting it would be undefined), so the windows then open as configured.
int to_int(const nlohmann::json &n) {
  bool fits = true;
  if (n.is_number_unsigned()) fits = n.get<uint64_t>() <= uint64_t(INT_MAX);
  else if (n.is_number_integer()) fits = n.get<int64_t>() >= INT_MIN && n.get<int64_t>() <= INT_MAX;
  else if (n.is_number_float()) fits = n.get<double>() > INT_MIN - 1.0 && n.get<double>() < INT_MAX + 1.0;
  if (!fits) throw std::out_of_range("the number " + n.dump() + " is not a window size or position");
  return n.get<int>();
}

int int_value(const nlohmann::json &object, const char *key) {
  auto it = object.find(key);
  return it == object.end() ? 0 : to_int(*it);
}

} // namespace

std::map<std::string, WindowStatePlugin::State> WindowStatePlugin::parse(const std::string &text) {
  std::map<std::string, State> out;
  // With exceptions turned off, malformed text gives a discarded value, which is no object, so the
  // result is empty. A field of the wrong type further down does throw, and the caller then gets
  // no states at all.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (auto &[label, v] : doc.items()) {
    if (!v.is_object()) continue;
    State s;
    s.width = int_value(v, "width");
    s.height = int_value(v, "height");
    // A position counts only as a pair of numbers; with just one of them the window is placed as
    // if none had been saved.
    s.has_position = v.contains("x") && v.contains("y") && v["x"].is_number() && v["y"].is_number();
    if (s.has_position) {
      s.x = to_int(v["x"]);
      s.y = to_int(v["y"]);
    }
    s.maximized = v.value("maximized", false);
    s.visible = v.value("visible", true);
    s.decorated = v.value("decorated", true);
    s.fullscreen = v.value("fullscreen", false);
    out[label] = s;
  }
  return out;
}

std::string WindowStatePlugin::serialize(const std::map<std::string, State> &states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (auto &[label, s] : states) {
    nlohmann::ordered_json v;
    v["width"] = s.width;
    v["height"] = s.height;
    if (s.has_position) {
      v["x"] = s.x;
      v["y"] = s.y;
    }
    v["maximized"] = s.maximized;
    v["visible"] = s.visible;
    v["decorated"] = s.decorated;
    v["fullscreen"] = s.fullscreen;
    doc[label] = v;
  }
  return doc.dump(2);
}

std::filesystem::path WindowStatePlugin::path(App &app) const { return app.data_dir() / file_name_; }

void WindowStatePlugin::on_window_created(App &app, Window &w) {
  if (!loaded_) {
    // Set before reading, so a file that fails to load is not tried again for the next window.
    loaded_ = true;
    try {
      std::ifstream in(path(app));
      if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        states_ = parse(ss.str());
      }
    } catch (const std::exception &e) {
      log::error(std::string("window state not restored: ") + e.what());
    }
  }
  GtkWindow *gw = w.gtk();
  auto it = states_.find(w.label());
  if (it != states_.end()) {
    const State &s = it->second;
    // A missing size is parsed as 0, which leaves the configured size in place.
    if (s.width > 0 && s.height > 0) gtk_window_resize(gw, s.width, s.height);
    if (s.has_position) {
      // Drops a centring the builder may have asked for, so that the saved position is the one
      // that counts.
      gtk_window_set_position(gw, GTK_WIN_POS_NONE);
      gtk_window_move(gw, s.x, s.y);
    }
    if (s.maximized) gtk_window_maximize(gw);
    if (s.fullscreen) gtk_window_fullscreen(gw);
    gtk_window_set_decorated(gw, s.decorated);
    w.set_visible_when_built(s.visible);
  }
  // The state is followed while the window lives, since it is gone by the time the
  // application exits.
  State *state = &states_[w.label()];
  g_signal_connect(gw, "configure-event", G_CALLBACK((+[](GtkWidget *widget, GdkEvent *, gpointer p) {
                     auto *s = static_cast<State *>(p);
                     GtkWindow *win = GTK_WINDOW(widget);
                     // Keeps the normal geometry for when the window is restored: once the
                     // maximized flag is set on a 1000x700 window, a 1920x1080 configure event is
                     // ignored and 1000x700 is what gets saved.
                     if (!s->maximized && !s->fullscreen) {
                       gtk_window_get_size(win, &s->width, &s->height);
                       gtk_window_get_position(win, &s->x, &s->y);
                       s->has_position = true;
                     }
                     return FALSE;
                   })),
                   state);
  g_signal_connect(gw, "window-state-event", G_CALLBACK((+[](GtkWidget *widget, GdkEventWindowState *ev, gpointer p) {
                     auto *s = static_cast<State *>(p);
                     s->maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     s->fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                     s->decorated = gtk_window_get_decorated(GTK_WINDOW(widget));
                     return FALSE;
                   })),
                   state);
  g_signal_connect(gw, "delete-event", G_CALLBACK((+[](GtkWidget *widget, GdkEvent *, gpointer p) {
                     // Read while the widget still exists; returning FALSE lets the close go on.
                     static_cast<State *>(p)->visible = gtk_widget_get_visible(widget);
                     return FALSE;
                   })),
                   state);
}

void WindowStatePlugin::on_run_event(App &app, RunEvent e) {
  // If no window was ever created the file was never read, and writing the empty map would wipe
  // the saved states.
  if (e != RunEvent::Exit || !loaded_) return;
  try {
    auto file = path(app);
    std::filesystem::create_directories(file.parent_path());
    auto tmp = file;
    // Written beside the target and then renamed over it, so the old file stays whole while the
    // new text is being written. The inner block closes the stream before the rename.
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << serialize(states_);
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, file);
  } catch (const std::exception &ex) {
    log::error(std::string("window state not saved: ") + ex.what());
  }
}

} // namespace qm::shell
