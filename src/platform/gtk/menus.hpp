#pragma once
// Menus drawn by GTK from a plain description: one GMenu per menu that every place showing it
// follows, the actions of the group "qm-menu" that every window carries, the accelerators of
// the installed menus, pop-up menus, and the plain menu widgets a tray shows (the tray's menu
// export reads widgets, not models). Whoever owns the menus describes them on request and
// hears which action was chosen.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "common/gobject.hpp"

namespace qm::shell {

class App;
class Window;

// One row of a menu.
struct MenuRow {
  enum class Type { Item, Check, Submenu, Separator };
  Type type = Type::Item;
  std::string action; // empty for separators
  std::string text;   // shown as written: an underscore is no mnemonic
  std::string accel;  // GTK's form, empty for none
  bool enabled = true, checked = false;
  GdkPixbuf *icon = nullptr; // borrowed while the description is in use
  std::uint64_t submenu = 0; // the key of a submenu's own rows
};

// An action of the group, for every item that can be chosen or opened.
struct MenuAction {
  enum class Type { Plain, Check, Submenu };
  std::string name;
  Type type = Type::Plain;
  bool enabled = true, checked = false;
};

struct MenuTree {
  std::map<std::uint64_t, std::vector<MenuRow>> menus; // every menu and submenu by key
  std::vector<MenuAction> actions;
  std::vector<std::pair<std::string, std::string>> accels; // action and accelerator
};

class MenuRenderer : public std::enable_shared_from_this<MenuRenderer> {
 public:
  using Describe = std::function<MenuTree()>;
  // The chosen action, and the label of the window it was chosen in (empty for a tray).
  using Activate = std::function<void(const std::string &action, const std::string &window)>;

  static std::shared_ptr<MenuRenderer> create(App &app, Describe describe, Activate activate);
  ~MenuRenderer() = default;
  MenuRenderer(const MenuRenderer &) = delete;
  MenuRenderer &operator=(const MenuRenderer &) = delete;

  // Main thread. Brings every window's actions and the accelerators in line with the
  // description, with `structure` the rows of every menu too; tray menus follow on the next
  // turn of the main loop, since the item being chosen may be one of the widgets replaced.
  void update(bool structure);

  // The model of a menu, owned by the renderer; places that keep it take a reference.
  GMenuModel *model(std::uint64_t key);

  // A widget menu that follows the menu; the caller owns the (floating-free) reference.
  GtkMenu *tray_menu(std::uint64_t key);

  enum class Popup { Shown, WindowNotShown, NotOpened };
  // Opens the menu over the window at a point of its page, else where the pointer is; `keep`
  // stays alive until the menu has closed.
  Popup popup(std::uint64_t key, Window &window, std::optional<std::pair<double, double>> at,
              std::shared_ptr<void> keep);

 private:
  MenuRenderer(App &app, Describe describe, Activate activate)
      : app_(app), describe_(std::move(describe)), activate_(std::move(activate)) {}
  GMenu *menu_of(std::uint64_t key);
  void fill_model(GMenu *menu, const MenuTree &tree, const std::vector<MenuRow> &rows);
  void sync_actions(const MenuTree &tree);
  void sync_accels(const MenuTree &tree);
  void fill_tray(GtkMenu *menu, const MenuTree &tree, const std::vector<MenuRow> &rows);
  GtkWidget *tray_item(const MenuTree &tree, const MenuRow &row);
  void queue_tray_refresh();

  struct Tray {
    GObjectPtr<GtkMenu> widget;
    std::uint64_t key;
  };

  App &app_;
  Describe describe_;
  Activate activate_;
  std::map<std::uint64_t, GObjectPtr<GMenu>> models_;
  std::map<std::string, GObjectPtr<GSimpleActionGroup>> hosts_; // by window label
  std::vector<Tray> trays_;
  std::set<std::string> accel_actions_;
  bool tray_refresh_queued_ = false;
};

// "CmdOrCtrl+Shift+K" and the like in GTK's form ("<Control><Shift>k"); nothing when the text
// is not understood.
std::optional<std::string> gtk_accelerator(const std::string &text);

} // namespace qm::shell
