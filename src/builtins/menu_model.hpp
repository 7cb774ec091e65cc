#pragma once
// The page's menus as data: menus, submenus and their items, the rules the menu functions keep
// when they change them, and a notice after every change to whoever shows them. Nothing here
// knows how a menu is drawn.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtins/resources.hpp"

namespace qm::shell::builtins::menus {

enum class Kind { Menu, Submenu, Item, Check, Icon, Predefined };
enum class Predef {
  Separator,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen,
  CloseWindow,
  Quit
};

// The page's names for kinds and predefined items.
const char *kind_name(Kind k);
std::optional<Kind> kind_named(std::string_view name);
std::optional<Predef> predef_named(std::string_view name);

class Node : public Resource {
 public:
  Kind kind = Kind::Item;
  Predef predef = Predef::Separator;
  std::string id, text;
  std::string accel; // in the form the menus are drawn with, empty for none
  bool enabled = true, checked = false;
  std::shared_ptr<Resource> icon; // an image handle, for icon items
  std::vector<std::shared_ptr<Node>> children;
  std::uint64_t serial = 0; // tells menus apart for as long as the program runs
  std::string action;       // what a chosen item is known by; empty for menus and separators
  bool own = false;         // the shell's own menu: its choices go to the shell, not the page

  bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  bool is_separator() const { return kind == Kind::Predefined && predef == Predef::Separator; }
};

// The node behind a handle when it is a menu or a submenu, else nothing.
std::shared_ptr<Node> container(const std::shared_ptr<Resource> &r);

// The checks of the menu functions, each failing with the page's text.
void require_container(const Node &n);
void require_kind(const Node &n, Kind kind, const char *what); // what: "a check item"
void require_text(const Node &n);                              // nodes that have a text
void require_choosable(const Node &n);                         // nodes that take an accelerator
// A new node's options, before anything is made.
void check_new(Kind kind, std::optional<Predef> predef, bool checked, bool icon, bool accelerator);
void check_holds_items(Kind kind);
// An item about to go into `into`.
void check_item(const Node &item, const Node &into);

// What choosing an item comes to: nothing, a predefined item's deed, or the payload of the
// page's event.
using Choice = std::variant<std::monostate, Predef, nlohmann::json>;

class MenuModel {
 public:
  // Structure: menus changed shape or text; State: only enabled and checked states or the
  // places menus are shown in.
  enum class Change { Structure, State };
  using Listener = std::function<void(Change)>;

  void on_change(Listener listener) { listener_ = std::move(listener); }

  // A new node, filled in by the caller and announced with added().
  std::shared_ptr<Node> make(Kind kind);
  std::shared_ptr<Node> make_predefined(Predef p);
  // File, Edit, View and Window submenus of the usual predefined items.
  std::shared_ptr<Node> make_default();
  void added() { changed(Change::Structure); }

  // Items go in at a position from 0 to the number of items.
  void insert(Node &menu, std::size_t at, const std::vector<std::shared_ptr<Node>> &items);
  // The first place the item has in the menu.
  void remove(Node &menu, const Node &item);
  // Nothing past the end.
  std::shared_ptr<Node> remove_at(Node &menu, std::size_t at);
  // The first item of the menu itself with the id.
  static std::shared_ptr<Node> child(const Node &menu, std::string_view id);

  void set_text(Node &n, std::string text);
  void set_enabled(Node &n, bool enabled);
  void set_checked(Node &n, bool checked);
  void set_accelerator(Node &n, std::string accel);
  void set_icon(Node &n, std::shared_ptr<Resource> icon);

  // The menus that have a place: the application's, each window's by label, and the help and
  // windows menus (which this desktop has no place for, so they are only kept).
  void set_app_menu(std::shared_ptr<Node> menu);
  void set_window_menu(const std::string &label, std::shared_ptr<Node> menu);
  void set_help_menu(std::shared_ptr<Node> menu) { help_menu_ = std::move(menu); }
  void set_windows_menu(std::shared_ptr<Node> menu) { windows_menu_ = std::move(menu); }

  // The item with the action was chosen: a check item turns over.
  Choice choose(std::string_view action);
  // The live node with the action, or nullptr.
  std::shared_ptr<Node> find(std::string_view action);

  // Every node still alive, oldest first.
  std::vector<std::shared_ptr<Node>> live();
  // The nodes of the application's and the windows' menus, each once: their accelerators work.
  std::vector<const Node *> installed() const;

 private:
  void changed(Change c) {
    if (listener_) listener_(c);
  }

  Listener listener_;
  std::vector<std::weak_ptr<Node>> nodes_;
  std::uint64_t next_serial_ = 1, next_action_ = 1;
  std::shared_ptr<Node> app_menu_;
  std::map<std::string, std::shared_ptr<Node>> window_menus_;
  std::shared_ptr<Node> help_menu_, windows_menu_;
};

} // namespace qm::shell::builtins::menus
