/*
 * Keeps menus as nodes that hold one another and turns a chosen action name back into its node.
 * Creating a node gives it a serial and an action but announces nothing; the caller fills it in
 * and then calls added(). Later edits go through the model, which changes the node first and then
 * reports Change::Structure or Change::State. The checks are separate functions that throw
 * CommandError, and callers must run them first, since insert and the setters check nothing. The
 * model's own list holds nodes weakly, so a node lives only while something else holds it.
 */
#include "builtins/menu_model.hpp"

#include <algorithm>
#include <set>

#include "builtins/bodies.hpp"

namespace qm::shell::builtins::menus {

using nlohmann::json;

namespace {

struct PredefInfo {
  const char *name;
  Predef predef;
  const char *text;
};
// The first column is both the name looked up and the new item's id; the last is its initial text,
// which the caller may replace.
constexpr PredefInfo kPredefs[] = {
    {"separator", Predef::Separator, ""},
    {"undo", Predef::Undo, "Undo"},
    {"redo", Predef::Redo, "Redo"},
    {"cut", Predef::Cut, "Cut"},
    {"copy", Predef::Copy, "Copy"},
    {"paste", Predef::Paste, "Paste"},
    {"select_all", Predef::SelectAll, "Select All"},
    {"minimize", Predef::Minimize, "Minimize"},
    {"maximize", Predef::Maximize, "Maximize"},
    {"fullscreen", Predef::Fullscreen, "Toggle Full Screen"},
    {"close_window", Predef::CloseWindow, "Close Window"},
    {"quit", Predef::Quit, "Quit"},
};

constexpr Kind kKinds[] = {Kind::Menu, Kind::Submenu, Kind::Item, Kind::Check, Kind::Icon, Kind::Predefined};

[[noreturn]] void fail_handle(const Node &n, const std::string &rest) {
  throw CommandError("The handle " + std::to_string(n.rid()) + " " + rest);
}

// Searches the whole subtree. The recursion ends because check_item refuses an item that would
// close a cycle.
bool holds(const Node &outer, const Node *inner) {
  for (auto &c : outer.children)
    if (c.get() == inner || holds(*c, inner)) return true;
  return false;
}

// The seen set spans all the menus of one walk, so a node shared by two of them is listed once. An
// unset menu is skipped.
void collect(const std::shared_ptr<Node> &n, std::set<const Node *> &seen, std::vector<const Node *> &out) {
  if (!n || !seen.insert(n.get()).second) return;
  out.push_back(n.get());
  for (auto &c : n->children) collect(c, seen, out);
}

} // namespace

const char *kind_name(Kind k) {
  switch (k) {
  case Kind::Menu: return "menu";
  case Kind::Submenu: return "submenu";
  case Kind::Item: return "item";
  case Kind::Check: return "check";
  case Kind::Icon: return "icon";
  case Kind::Predefined: return "predefined";
  }
  return "item";
}

std::optional<Kind> kind_named(std::string_view name) {
  for (Kind k : kKinds)
    if (name == kind_name(k)) return k;
  return std::nullopt;
}

std::optional<Predef> predef_named(std::string_view name) {
  for (const auto &p : kPredefs)
    if (name == p.name) return p.predef;
  return std::nullopt;
}

// Answers null for a null resource, another kind of resource or a node that holds no items, where
// require_container would throw.
std::shared_ptr<Node> container(const std::shared_ptr<Resource> &r) {
  auto n = std::dynamic_pointer_cast<Node>(r);
  return n && n->is_container() ? n : nullptr;
}

void require_container(const Node &n) {
  if (!n.is_container()) fail_handle(n, "is not a menu or a submenu.");
}

void require_kind(const Node &n, Kind kind, const char *what) {
  if (n.kind != kind) fail_handle(n, "is not " + std::string(what) + ".");
}

void require_text(const Node &n) {
  if (n.kind == Kind::Menu || n.is_separator()) fail_handle(n, "has no text.");
}

void require_choosable(const Node &n) {
  if (n.is_container() || n.is_separator()) throw CommandError("Only items that can be chosen have an accelerator.");
}

// The flags tell whether a field was given, not its value: {checked: false} on a plain item is
// refused too.
void check_new(Kind kind, std::optional<Predef> predef, bool checked, bool icon, bool accelerator) {
  if (checked && kind != Kind::Check) throw CommandError("Only check items are checked or not.");
  if (icon && kind != Kind::Icon) throw CommandError("Only icon items have an icon.");
  if (accelerator && (kind == Kind::Menu || kind == Kind::Submenu || predef == Predef::Separator))
    throw CommandError("Only items that can be chosen have an accelerator.");
}

void check_holds_items(Kind kind) {
  if (kind != Kind::Menu && kind != Kind::Submenu) throw CommandError("Only menus and submenus hold items.");
}

// If submenu A holds B, adding A to B is refused, at whatever depth B lies. The same item may
// still stand in several menus, or twice in one.
void check_item(const Node &item, const Node &into) {
  if (item.kind == Kind::Menu) throw CommandError("A menu cannot be an item of another menu; use a submenu.");
  if (&item == &into || holds(item, &into)) throw CommandError("A menu cannot hold itself.");
}

std::shared_ptr<Node> MenuModel::make(Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->serial = next_serial_++;
  // A menu itself is never chosen, so its action stays empty.
  if (kind != Kind::Menu) n->action = "i" + std::to_string(next_action_++);
  nodes_.push_back(n);
  return n;
}

std::shared_ptr<Node> MenuModel::make_predefined(Predef p) {
  auto n = make(Kind::Predefined);
  n->predef = p;
  for (const auto &info : kPredefs)
    if (info.predef == p) {
      n->text = info.text;
      n->id = info.name;
    }
  // A separator cannot be chosen; with no action it gets no entry among the renderer's actions.
  if (p == Predef::Separator) n->action.clear();
  return n;
}

// Close Window appears under both File and Window as two nodes, with the same id but different
// actions.
std::shared_ptr<Node> MenuModel::make_default() {
  auto submenu = [this](const char *text, std::initializer_list<Predef> items) {
    auto n = make(Kind::Submenu);
    n->text = text;
    n->id = text;
    for (Predef p : items) n->children.push_back(make_predefined(p));
    return n;
  };
  auto m = make(Kind::Menu);
  m->children = {
      submenu("File", {Predef::CloseWindow, Predef::Quit}),
      submenu("Edit", {Predef::Undo, Predef::Redo, Predef::Separator, Predef::Cut, Predef::Copy, Predef::Paste,
                       Predef::Separator, Predef::SelectAll}),
      submenu("View", {Predef::Fullscreen}),
      submenu("Window", {Predef::Minimize, Predef::Maximize, Predef::Separator, Predef::CloseWindow}),
  };
  return m;
}

// The position must not exceed the number of children: in a menu of three, 0 prepends and 3
// appends.
void MenuModel::insert(Node &menu, std::size_t at, const std::vector<std::shared_ptr<Node>> &items) {
  menu.children.insert(menu.children.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  changed(Change::Structure);
}

// Takes out only the first occurrence; a duplicate further down stays.
void MenuModel::remove(Node &menu, const Node &item) {
  auto it = std::find_if(menu.children.begin(), menu.children.end(), [&](auto &c) { return c.get() == &item; });
  if (it == menu.children.end()) throw CommandError("The item is not in this menu.");
  menu.children.erase(it);
  changed(Change::Structure);
}

std::shared_ptr<Node> MenuModel::remove_at(Node &menu, std::size_t at) {
  if (at >= menu.children.size()) return nullptr;
  auto item = menu.children[at];
  menu.children.erase(menu.children.begin() + static_cast<std::ptrdiff_t>(at));
  changed(Change::Structure);
  return item;
}

std::shared_ptr<Node> MenuModel::child(const Node &menu, std::string_view id) {
  for (auto &c : menu.children)
    if (c->id == id) return c;
  return nullptr;
}

void MenuModel::set_text(Node &n, std::string text) {
  n.text = std::move(text);
  changed(Change::Structure);
}

void MenuModel::set_enabled(Node &n, bool enabled) {
  n.enabled = enabled;
  changed(Change::State);
}

void MenuModel::set_checked(Node &n, bool checked) {
  n.checked = checked;
  changed(Change::State);
}

void MenuModel::set_accelerator(Node &n, std::string accel) {
  n.accel = std::move(accel);
  changed(Change::Structure);
}

void MenuModel::set_icon(Node &n, std::shared_ptr<Resource> icon) {
  n.icon = std::move(icon);
  changed(Change::Structure);
}

// The rows stay the same, but accelerators are gathered from installed menus only, so the change
// must still be announced.
void MenuModel::set_app_menu(std::shared_ptr<Node> menu) {
  app_menu_ = std::move(menu);
  changed(Change::State);
}

void MenuModel::set_window_menu(const std::string &label, std::shared_ptr<Node> menu) {
  window_menus_[label] = std::move(menu);
  changed(Change::State);
}

std::shared_ptr<Node> MenuModel::find(std::string_view action) {
  // Menus and separators have empty actions, so an empty name would otherwise match one of them.
  if (action.empty()) return nullptr;
  for (auto &n : live())
    if (n->action == action) return n;
  return nullptr;
}

// An unknown or disabled item gives the empty choice. A predefined one is returned for the caller
// to run, with nothing changed here.
Choice MenuModel::choose(std::string_view action) {
  auto node = find(action);
  if (!node || !node->enabled) return {};
  if (node->kind == Kind::Predefined) return node->predef;
  json payload = {{"id", node->id}};
  if (node->kind == Kind::Check) {
    // Flipped before the payload is filled, so the page hears the new state: an unchecked item
    // reports checked as true.
    node->checked = !node->checked;
    payload["checked"] = node->checked;
    changed(Change::State);
  }
  return payload;
}

// Drops the entries of nodes that have died while collecting the rest. The returned pointers keep
// those nodes alive for as long as the caller holds them.
std::vector<std::shared_ptr<Node>> MenuModel::live() {
  std::vector<std::shared_ptr<Node>> out;
  std::erase_if(nodes_, [&](const std::weak_ptr<Node> &w) {
    auto n = w.lock();
    if (!n) return true;
    out.push_back(std::move(n));
    return false;
  });
  return out;
}

// The plain pointers own nothing and are good only while the installed menus still hold these
// nodes.
std::vector<const Node *> MenuModel::installed() const {
  std::set<const Node *> seen;
  std::vector<const Node *> out;
  collect(app_menu_, seen, out);
  for (auto &[label, m] : window_menus_) collect(m, seen, out);
  return out;
}

} // namespace qm::shell::builtins::menus
