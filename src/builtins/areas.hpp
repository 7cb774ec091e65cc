#pragma once
// What the event, image, menu and tray functions share with each other and with the rest of
// the shell: the event bus, the image handle and the page's menus as a tray shows them.
#include <memory>
#include <optional>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "builtins/bodies.hpp"
#include "common/gobject.hpp"
#include "builtins/resources.hpp"

namespace qm::shell {

namespace events {
// Event names the shell emits itself begin with this; the page may listen to them but not
// emit them.
inline constexpr std::string_view kShellPrefix = "shell://";
// A page-built menu's item was chosen: {"id": the item's id, "checked": its new state, for
// check items only}, addressed to the window it was chosen in (no target for a tray menu).
inline constexpr const char *kMenuItemEvent = "shell://menu-item";

// Main thread. Delivers to every listener the event reaches: with no target every listener
// of the name; with a target the listeners that asked for that target, and those of the
// target's own window that asked for no target.
void emit(App &app, const std::string &name, const nlohmann::json &payload,
          const std::optional<std::string> &target = std::nullopt);
} // namespace events

namespace builtins {

// An image handle: always 8-bit RGBA without row padding.
class Image : public Resource {
 public:
  explicit Image(GObjectPtr<GdkPixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {}
  GdkPixbuf *pixbuf() const { return pixbuf_.get(); }

 private:
  GObjectPtr<GdkPixbuf> pixbuf_;
};

// The handle named by an argument, of the kind asked for; fails naming what was expected.
template <class T> std::shared_ptr<T> resource_arg(const Call &c, const char *key, const char *what) {
  auto rid = c.rid(key);
  auto r = resources(c.app).find_as<T>(rid);
  if (!r) throw CommandError("There is no " + std::string(what) + " with the id " + std::to_string(rid) + ".");
  return r;
}

// Resolves a page-given path to a canonical path inside the application data folder,
// following links; fails when the result lies outside the folder. With must_exist false the
// last component may be missing.
std::string path_in_data_dir(App &app, const std::string &path, bool must_exist);

namespace menus {
class Node;
// A native menu that follows the page's menu; chosen items are announced with no target.
// The caller owns the (floating-free) widget reference.
GtkMenu *tray_menu(App &app, const std::shared_ptr<Node> &menu);
} // namespace menus

} // namespace builtins
} // namespace qm::shell
