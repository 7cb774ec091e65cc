#include "app/menu.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "bridge/channels.hpp"
#include "builtins/app_menu.hpp"
#include "platform/gtk/window.hpp"

namespace qm::menu {

namespace {

namespace am = shell::builtins::app_menu;

// The ids the page acts on itself: it navigates, or starts an update check.
constexpr std::array<std::string_view, 7> kPageIds = {"home",    "back",     "music",        "search",
                                                      "library", "settings", "check-updates"};

} // namespace

GMenuModel *build(shell::App &app) {
  const auto &name = app.context().identity.product_name;
  // Standard items that macOS handles by itself (Services, Hide, Hide Others, Show All) have no
  // counterpart on this desktop and are left out.
  std::vector<am::Entry> menus = {
      am::submenu(name, {am::item("check-updates", "Check for Updates\u2026"), am::separator(),
                         am::item("settings", "Settings\u2026", "CmdOrCtrl+,"), am::separator(),
                         am::standard("quit", {}, "CmdOrCtrl+Q")}),
      am::submenu("Edit", {am::standard("undo"), am::standard("redo"), am::separator(), am::standard("cut"),
                           am::standard("copy"), am::standard("paste"), am::standard("select_all")}),
      am::submenu("View", {am::item("search", "Search", "CmdOrCtrl+F"), am::item("home", "Home", "CmdOrCtrl+1"),
                           am::item("library", "Library", "CmdOrCtrl+2"), am::item("music", "Music", "CmdOrCtrl+3"),
                           am::separator(), am::item("back", "Back", "CmdOrCtrl+["),
                           am::item("reload", "Reload", "CmdOrCtrl+R"), am::separator(),
                           am::standard("fullscreen", {}, "F11")}),
      am::submenu("Window", {am::standard("minimize"), am::standard("maximize", "Zoom"), am::separator(),
                             am::standard("close_window")}),
      am::submenu("Help", {am::item("help", name + " on " + config::project_host())}),
  };
  return am::install(app, menus, on_event);
}

void on_event(shell::App &app, const std::string &id) {
  auto w = app.get_window("main");
  if (!w) return;
  if (id == "help") {
    app.open_uri(config::project_page());
  } else if (std::find(kPageIds.begin(), kPageIds.end(), id) != kPageIds.end()) {
    try {
      w->set_focus();
    } catch (const std::exception &) {
    }
    channels::send_to(*w, channels::Channel::Menu, id);
  } else if (id == "reload") {
    // Natively, so that a page whose bridge is gone can still be reloaded.
    w->eval("window.location.reload()");
  }
}

} // namespace qm::menu
