#pragma once
// The shell's own application menu. It is drawn, chosen and given accelerators like the page's
// menus; each choice made in it goes to the shell's handler, never to the page's menu event.
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace qm::shell {
class App;
}

namespace qm::shell::builtins::app_menu {

struct Entry {
  enum class Kind { Item, Standard, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;           // own items; a standard item is known by its name
  std::string text;         // a standard item's own text when empty
  std::string accelerator;  // in the menus' notation ("CmdOrCtrl+R"); empty for none
  std::string standard;     // the predefined item's name ("undo", "quit", ...)
  std::vector<Entry> items; // a submenu's
};

inline Entry item(std::string id, std::string text, std::string accelerator = {}) {
  return {Entry::Kind::Item, std::move(id), std::move(text), std::move(accelerator), {}, {}};
}
inline Entry standard(std::string name, std::string text = {}, std::string accelerator = {}) {
  return {Entry::Kind::Standard, {}, std::move(text), std::move(accelerator), std::move(name), {}};
}
inline Entry separator() { return {Entry::Kind::Separator, {}, {}, {}, {}, {}}; }
inline Entry submenu(std::string text, std::vector<Entry> items) {
  return {Entry::Kind::Submenu, {}, std::move(text), {}, {}, std::move(items)};
}

// Receives the id of every item chosen in the menu (a standard item's name, after its deed).
using Handler = std::function<void(App &, const std::string &id)>;

// Main thread. Makes the menu of the entries the application's menu and answers its model, with
// a reference for the caller. Throws std::runtime_error for an accelerator or a standard item
// that is not understood.
GMenuModel *install(App &app, const std::vector<Entry> &menus, Handler on_event);

} // namespace qm::shell::builtins::app_menu
