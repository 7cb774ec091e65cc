#pragma once
#include <atomic>
#include <memory>
#include <set>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"

namespace qm::shell {

class App;

// Whether an address is a page of the application's own scheme: the only pages a window
// shows, gives the shell's scripts, and lets talk to the shell.
bool is_page_address(const char *uri);

// The origin of an http or https address as a page states it ("http://host:port", the port only
// when it is not the scheme's own), or "" for any other address.
std::string web_origin(const char *uri);

// The patterns of webkit_user_script_new's allow-list that match those pages.
extern const gchar *const kPageScriptPatterns[];

// A window of the application: a GtkOverlay whose base layer is free for native content
// (the video view) and whose overlay is the transparent web view and the window buttons.
class Window : public std::enable_shared_from_this<Window> {
 public:
  ~Window();
  const std::string &label() const { return label_; }
  App &app() const { return app_; }

  // Main thread only; nullptr once the window is gone.
  GtkWindow *gtk() const { return window_; }
  WebKitWebView *webview() const { return webview_; }
  GtkOverlay *overlay() const { return overlay_; }

  // Any thread: runs a script in the page's main frame later, on the main thread.
  // Dropped when the window is gone by then.
  void eval(std::string script);

  // Main thread. Window operations; false/throws where noted.
  bool is_fullscreen() const;
  void set_fullscreen(bool on);
  void unminimize();
  void show();
  void set_focus();
  // Unminimises, shows and focuses the window; each step is tried even when the one before
  // it failed.
  void bring_forward() noexcept;
  bool is_alive() const { return window_ != nullptr; }
  // While the window is being built (a plugin's on_window_created): whether it is shown once
  // built, the configuration's choice unless changed here.
  void set_visible_when_built(bool visible) { visible_when_built_ = visible; }

  // Main thread. The menu the window's menu button opens: the window's own when it has
  // one, else the application's; the button shows only while that menu has items.
  void set_own_menu(GMenuModel *menu);
  void refresh_menu_button();

  // The last pointer press on the page, which a drag or a zoom of the window refers to.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  };
  Press last_press() const { return last_press_; }

  // Main thread. An origin (as web_origin states it) whose pages the page shows in frames of
  // its own, which then load in the window rather than in the desktop's browser. The window
  // itself still shows the application's pages only.
  void allow_frame_origin(std::string origin) { frame_origins_.insert(std::move(origin)); }
  bool frame_origin_allowed(const std::string &origin) const { return frame_origins_.contains(origin); }

 private:
  friend class WindowBuilder;
  Window(App &app, std::string label) : app_(app), label_(std::move(label)) {}
  std::set<std::string> frame_origins_;
  static void on_destroy(GtkWidget *, gpointer self);

  App &app_;
  std::string label_;
  GtkWindow *window_ = nullptr;
  GtkOverlay *overlay_ = nullptr;
  WebKitWebView *webview_ = nullptr;
  GtkWidget *menu_button_ = nullptr;
  GMenuModel *own_menu_ = nullptr;   // a reference of ours
  GMenuModel *shown_menu_ = nullptr; // a reference of ours
  gulong shown_menu_changed_ = 0;
  Press last_press_;
  bool visible_when_built_ = true;
  gint64 reloaded_at_ = 0; // g_get_monotonic_time of the last reload after a crash, or 0
  static void on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer self);
};

class WindowBuilder {
 public:
  WindowBuilder(App &app, config::WindowConfig cfg);
  WindowBuilder &initialization_script(std::string script);
  // Main thread. Throws std::runtime_error when the settings are refused or building fails.
  std::shared_ptr<Window> build();

 private:
  App &app_;
  config::WindowConfig cfg_;
  std::string init_script_;
};

} // namespace qm::shell
