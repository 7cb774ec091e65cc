// The window and web-view functions. Positions and sizes are answered in physical pixels,
// as {"x","y"} and {"width","height"}, the screen's origin at the top left.
#include <cctype>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/app.hpp"
#include "builtins/bodies.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell::builtins {

using nlohmann::json;

namespace {

// Takes values that are already scaled and only shapes the answer. Both parameters are doubles, so
// whole numbers go out as JSON floats: 100 is written as 100.0.
json position(double x, double y) { return {{"x", x}, {"y", y}}; }
json size(double w, double h) { return {{"width", w}, {"height", h}}; }

// GTK measures in logical pixels and its scale factor is a whole number, so a width of 800 at
// factor 2 is answered as 1600.
int scale_of(GtkWindow *gw) { return gtk_widget_get_scale_factor(GTK_WIDGET(gw)); }

// A GTK widget has no GdkWindow until it is realized. Throwing here lets callers hand the result
// straight to GDK without a null check of their own.
GdkWindow *shown(GtkWindow *gw) {
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(gw));
  if (!gdk) throw CommandError("The window is not shown.");
  return gdk;
}

// Unlike shown(), an unrealized window is no failure here: it has no state bits, so the flags
// built on this answer false instead of rejecting the call.
GdkWindowState state_of(GtkWindow *gw) {
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(gw));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// No monitor becomes JSON null. GDK gives the geometry and work area in logical pixels, and both
// are multiplied by the monitor's own factor: 1920x1080 at factor 2 is answered as 3840x2160.
json monitor_json(GdkMonitor *m) {
  if (!m) return nullptr;
  int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const char *model = gdk_monitor_get_model(m);
  // A monitor may have no model name. The null test must stay, because building a JSON string from
  // a null char pointer is undefined.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size(geo.width * s, geo.height * s)},
          {"position", position(geo.x * s, geo.y * s)},
          {"scaleFactor", s},
          {"workArea",
           {{"position", position(work.x * s, work.y * s)}, {"size", size(work.width * s, work.height * s)}}}};
}

// Finds the configuration record by the window's label. The result can be null, which the callers
// below take as no restriction.
const config::WindowConfig *config_of(const Call &c, const Window &w) {
  return c.app.context().config.window(w.label());
}

// Where the web view's top left lies on the screen, in the window's own (logical) pixels.
void content_origin(Window &w, int &x, int &y) {
  // Throws before x and y are written if the window is not realized.
  GdkWindow *gdk = shown(w.gtk());
  gdk_window_get_origin(gdk, &x, &y);
  int dx = 0, dy = 0;
  // Adds the web view's offset inside the window, such as the height of a header bar GTK draws
  // itself. With the window at (100, 50) and the web view 40 down, the result is (100, 90).
  // Without a web view the offset stays 0.
  if (w.webview()) gtk_widget_translate_coordinates(GTK_WIDGET(w.webview()), GTK_WIDGET(w.gtk()), 0, 0, &dx, &dy);
  x += dx;
  y += dy;
}

// The one check that a web view exists; bodies that start from here use w->webview() without
// testing it again.
std::shared_ptr<Window> target_webview(const Call &c) {
  auto w = c.target_window();
  if (!w->webview()) throw CommandError("The window " + w->label() + " has no web view.");
  return w;
}

using Flag = bool (*)(const Call &, Window &);

// Wraps a yes-or-no test as a body. Flag is a plain function pointer, so only lambdas without
// captures fit. The local `w` keeps the window alive while the test runs.
void add_flag(Bodies &b, const char *name, Flag f) {
  b[name] = [f](Call &c) -> json {
    auto w = c.target_window();
    return f(c, *w);
  };
}

} // namespace

// Fills the table by command name. Nothing here touches a window until a body is called, and each
// body looks its target up afresh on every call.
void add_window_bodies(Bodies &b) {
  b["window:get_all_windows"] = [](Call &c) -> json {
    // Starts as an array, since a default json is null and an empty list would then be answered as
    // null instead of [].
    json out = json::array();
    for (auto &w : c.app.windows())
      if (w->is_alive()) out.push_back(w->label());
    return out;
  };
  b["window:scale_factor"] = [](Call &c) -> json { return scale_of(c.target_window()->gtk()); };
  b["window:inner_position"] = [](Call &c) -> json {
    auto w = c.target_window();
    int x, y, s = scale_of(w->gtk());
    // Yields logical pixels, hence the scaling afterwards: an origin of (100, 90) at factor 2 is
    // answered as (200, 180).
    content_origin(*w, x, y);
    return position(x * s, y * s);
  };
  b["window:inner_size"] = [](Call &c) -> json {
    auto w = c.target_window();
    int s = scale_of(w->gtk());
    // Called only for its exception. Without it an unrealized window would answer with an
    // allocation that layout never made.
    shown(w->gtk());
    // Measures the web view or, failing that, the window's child, not the window itself, whose own
    // allocation would count a header bar and shadows drawn by GTK.
    GtkWidget *content = w->webview() ? GTK_WIDGET(w->webview()) : gtk_bin_get_child(GTK_BIN(w->gtk()));
    GtkAllocation a;
    gtk_widget_get_allocation(content, &a);
    return size(a.width * s, a.height * s);
  };
  // The outer rectangle is the window as the window system places it, with whatever frame
  // the window manager adds.
  b["window:outer_position"] = [](Call &c) -> json {
    auto w = c.target_window();
    int s = scale_of(w->gtk());
    GdkRectangle r;
    gdk_window_get_frame_extents(shown(w->gtk()), &r);
    return position(r.x * s, r.y * s);
  };
  b["window:outer_size"] = [](Call &c) -> json {
    auto w = c.target_window();
    int s = scale_of(w->gtk());
    GdkRectangle r;
    gdk_window_get_frame_extents(shown(w->gtk()), &r);
    return size(r.width * s, r.height * s);
  };
  b["window:current_monitor"] = [](Call &c) -> json {
    auto w = c.target_window();
    GdkWindow *gdk = shown(w->gtk());
    // GDK picks the monitor that holds the largest part of the window.
    return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  };
  b["window:primary_monitor"] = [](Call &c) -> json {
    auto w = c.target_window();
    GdkDisplay *d = gtk_widget_get_display(GTK_WIDGET(w->gtk()));
    GdkMonitor *m = gdk_display_get_primary_monitor(d);
    // X servers without RandR name no primary monitor; the first one is what they show on.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return monitor_json(m);
  };
  b["window:available_monitors"] = [](Call &c) -> json {
    auto w = c.target_window();
    GdkDisplay *d = gtk_widget_get_display(GTK_WIDGET(w->gtk()));
    json out = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return out;
  };
  b["window:monitor_from_point"] = [](Call &c) -> json {
    double x = c.number("x"), y = c.number("y");
    auto w = c.target_window();
    GdkDisplay *d = gtk_widget_get_display(GTK_WIDGET(w->gtk()));
    // The point comes in physical pixels, so each monitor's rectangle is scaled before the test.
    // Right and bottom edges are exclusive: with two 1920-wide monitors side by side at factor 1,
    // x = 1920 belongs to the second alone. A point on no monitor gives null.
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      GdkMonitor *m = gdk_display_get_monitor(d, i);
      int s = gdk_monitor_get_scale_factor(m);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) return monitor_json(m);
    }
    return nullptr;
  };
  b["window:cursor_position"] = [](Call &c) -> json {
    auto w = c.target_window();
    GdkDisplay *d = gtk_widget_get_display(GTK_WIDGET(w->gtk()));
    GdkSeat *seat = gdk_display_get_default_seat(d);
    // A display can lack a seat, and a seat can lack a pointer, so both are tested before GDK is
    // asked.
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) throw CommandError("There is no pointer to ask for its position.");
    int x = 0, y = 0, s = scale_of(w->gtk());
    // The position is relative to the screen, not to the window, and in logical pixels; the target
    // window's factor turns it into physical ones.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return position(x * s, y * s);
  };
  b["window:title"] = [](Call &c) -> json {
    const char *t = gtk_window_get_title(c.target_window()->gtk());
    // GTK returns null for a title that was never set, and that must not reach the json
    // constructor.
    return t ? t : "";
  };
  b["window:theme"] = [](Call &c) -> json {
    auto w = c.target_window();
    GtkSettings *settings = gtk_widget_get_settings(GTK_WIDGET(w->gtk()));
    gboolean prefer_dark = FALSE;
    gchar *theme = nullptr;
    // g_object_get hands out a fresh copy of the theme name, so it is freed once `name` has its
    // own.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    // Lower case lets "Adwaita-Dark" match too. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values, which bytes beyond ASCII can be.
    for (auto &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The preference alone is enough for dark; otherwise the theme's name decides, by an ending as
    // in "Adwaita-dark" or "Adwaita:dark".
    bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
    return dark ? "dark" : "light";
  };

  add_flag(b, "window:is_fullscreen",
           [](const Call &, Window &w) { return (state_of(w.gtk()) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  add_flag(b, "window:is_minimized",
           [](const Call &, Window &w) { return (state_of(w.gtk()) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  add_flag(b, "window:is_maximized", [](const Call &, Window &w) { return gtk_window_is_maximized(w.gtk()) != 0; });
  add_flag(b, "window:is_focused", [](const Call &, Window &w) { return gtk_window_is_active(w.gtk()) != 0; });
  add_flag(b, "window:is_decorated", [](const Call &, Window &w) { return gtk_window_get_decorated(w.gtk()) != 0; });
  add_flag(b, "window:is_resizable", [](const Call &, Window &w) { return gtk_window_get_resizable(w.gtk()) != 0; });
  // GTK has no per-window maximise, minimise or close switches; the window's record holds them.
  add_flag(b, "window:is_maximizable", [](const Call &c, Window &w) {
    auto *cfg = config_of(c, w);
    return (!cfg || cfg->maximizable) && gtk_window_get_resizable(w.gtk());
  });
  add_flag(b, "window:is_minimizable", [](const Call &c, Window &w) {
    auto *cfg = config_of(c, w);
    return !cfg || cfg->minimizable;
  });
  add_flag(b, "window:is_closable", [](const Call &c, Window &w) {
    auto *cfg = config_of(c, w);
    return (!cfg || cfg->closable) && gtk_window_get_deletable(w.gtk());
  });
  add_flag(b, "window:is_visible",
           [](const Call &, Window &w) { return gtk_widget_get_visible(GTK_WIDGET(w.gtk())) != 0; });
  add_flag(b, "window:is_enabled",
           [](const Call &, Window &w) { return gtk_widget_get_sensitive(GTK_WIDGET(w.gtk())) != 0; });
  // Reads the state the window system reports, not what was last asked of GTK.
  add_flag(b, "window:is_always_on_top",
           [](const Call &, Window &w) { return (state_of(w.gtk()) & GDK_WINDOW_STATE_ABOVE) != 0; });

  // Activities and scenes belong to mobile systems; a desktop window has neither.
  b["window:activity_name"] = [](Call &c) -> json {
    // The result is unused, but the lookup still runs, so a call that target_window() refuses
    // fails here as in the other bodies.
    c.target_window();
    return nullptr;
  };
  b["window:scene_identifier"] = [](Call &c) -> json {
    c.target_window();
    return nullptr;
  };

  b["window:toggle_maximize"] = [](Call &c) -> json {
    auto w = c.target_window();
    GtkWindow *gw = w->gtk();
    auto *cfg = config_of(c, *w);
    // A window that may not be maximized is left as it is, and the call still succeeds with null.
    // The test also covers unmaximizing.
    if ((cfg && !cfg->maximizable) || !gtk_window_get_resizable(gw)) return nullptr;
    // Both calls are requests to the window system, and the answer does not wait for them to take
    // effect.
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return nullptr;
  };
  // The drag is the window system's (or, without a window manager, GDK's own emulation): it
  // follows the pointer from the press that the page reacted to until the button is let go.
  b["window:start_dragging"] = [](Call &c) -> json {
    auto w = c.target_window();
    auto press = w->last_press();
    // Button 0 marks that no press has been recorded.
    if (press.button == 0) throw CommandError("The window has had no pointer press to drag from.");
    GdkWindow *gdk = shown(w->gtk());
    // The page's call can arrive after a quick click has already ended. A drag begun then
    // would hold the pointer until the next click, which the page would never see, so a
    // double click could not zoom the window.
    GdkSeat *seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    // GDK has mask bits for buttons 1 to 5 only. For a higher button, or without a pointer, the
    // check is skipped and the drag begins at once.
    if (GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr; pointer && press.button <= 5) {
      GdkModifierType mask{};
      gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
      // Shifting the first button's mask finds the bit: button 3 shifts by 2 and gives
      // GDK_BUTTON3_MASK. If the button is already up, the call ends quietly with null.
      if (!(mask & (GDK_BUTTON1_MASK << (press.button - 1)))) return nullptr;
    }
    gtk_window_begin_move_drag(w->gtk(), static_cast<gint>(press.button), press.root_x, press.root_y, press.time);
    return nullptr;
  };
}

// A window has at most one web view here, which goes by the window's label; that is why
// webview:get_all gives the same text for both fields.
void add_webview_bodies(Bodies &b) {
  b["webview:get_all"] = [](Call &c) -> json {
    json out = json::array();
    for (auto &w : c.app.windows())
      if (w->is_alive() && w->webview()) out.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
    return out;
  };
  // Relative to the top left of the window's content.
  b["webview:position"] = [](Call &c) -> json {
    auto w = target_webview(c);
    int x = 0, y = 0, s = scale_of(w->gtk());
    GtkWidget *content = gtk_bin_get_child(GTK_BIN(w->gtk()));
    // When the web view is itself the window's child, the translation gives (0, 0).
    if (content) gtk_widget_translate_coordinates(GTK_WIDGET(w->webview()), content, 0, 0, &x, &y);
    return position(x * s, y * s);
  };
  b["webview:size"] = [](Call &c) -> json {
    auto w = target_webview(c);
    int s = scale_of(w->gtk());
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w->webview()), &a);
    return size(a.width * s, a.height * s);
  };
  b["webview:toggle_devtools"] = [](Call &c) -> json {
    auto w = target_webview(c);
    WebKitSettings *settings = webkit_web_view_get_settings(w->webview());
    if (!webkit_settings_get_enable_developer_extras(settings))
      throw CommandError("The developer tools are not enabled in this build.");
    WebKitWebInspector *inspector = webkit_web_view_get_inspector(w->webview());
    // The inspector has a web view of its own only while it is open, so its presence decides
    // between closing and showing.
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return nullptr;
  };
}

} // namespace qm::shell::builtins
