// The menu functions: menus the page builds from items, shown as the application's menu, a
// window's menu, a pop-up menu or a tray icon's menu. A chosen item is announced to the page
// as the event "shell://menu-item".
//
// The menus themselves are the model's; the renderer draws them with GTK and hears about
// every change through the model's notice.
#include <vector>

#include "builtins/app_menu.hpp"
#include "builtins/areas.hpp"
#include "builtins/menu_model.hpp"
#include "platform/gtk/app.hpp"
#include "platform/gtk/menus.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell::builtins::menus {

using nlohmann::json;

namespace {

struct MenuState {
  MenuModel model;
  std::shared_ptr<MenuRenderer> renderer;
  std::shared_ptr<Node> own_menu; // the shell's application menu, kept while the program runs
  app_menu::Handler own_handler;
};

MenuRow row_of(const Node &n) {
  MenuRow row;
  if (n.is_separator()) row.type = MenuRow::Type::Separator;
  else if (n.kind == Kind::Submenu) row.type = MenuRow::Type::Submenu;
  else if (n.kind == Kind::Check) row.type = MenuRow::Type::Check;
  row.action = n.action;
  row.text = n.text;
  row.accel = n.accel;
  row.enabled = n.enabled;
  row.checked = n.checked;
  if (auto image = std::dynamic_pointer_cast<Image>(n.icon)) row.icon = image->pixbuf();
  row.submenu = n.serial;
  return row;
}

MenuTree describe(MenuModel &model) {
  MenuTree tree;
  for (auto &n : model.live()) {
    if (n->is_container()) {
      auto &rows = tree.menus[n->serial];
      for (auto &c : n->children) rows.push_back(row_of(*c));
    }
    if (n->action.empty()) continue;
    auto type = n->kind == Kind::Check     ? MenuAction::Type::Check
                : n->kind == Kind::Submenu ? MenuAction::Type::Submenu
                                           : MenuAction::Type::Plain;
    tree.actions.push_back({n->action, type, n->enabled, n->checked});
  }
  for (const Node *n : model.installed())
    if (!n->accel.empty() && !n->action.empty()) tree.accels.emplace_back(n->action, n->accel);
  return tree;
}

void chosen(App &app, const std::string &action, const std::string &window);

MenuState &state(App &app) {
  auto s = app.state<MenuState>();
  if (!s) {
    s = std::make_shared<MenuState>();
    MenuState *raw = s.get();
    s->renderer = MenuRenderer::create(
        app, [raw] { return describe(raw->model); },
        [&app](const std::string &action, const std::string &window) { chosen(app, action, window); });
    s->model.on_change([raw](MenuModel::Change c) { raw->renderer->update(c == MenuModel::Change::Structure); });
    app.manage(s);
  }
  return *s;
}

std::shared_ptr<Window> window_for(App &app, const std::string &label) {
  auto w = label.empty() ? nullptr : app.get_window(label);
  if (!w || !w->is_alive()) w = app.get_window("main");
  if (!w || !w->is_alive())
    for (auto &any : app.windows())
      if (any->is_alive()) return any;
  return w && w->is_alive() ? w : nullptr;
}

void run_predefined(App &app, Predef p, const std::string &label) {
  if (p == Predef::Quit) {
    app.exit(0);
    return;
  }
  auto w = window_for(app, label);
  if (!w) return;
  auto edit = [&](const char *command) {
    if (w->webview()) webkit_web_view_execute_editing_command(w->webview(), command);
  };
  switch (p) {
  case Predef::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
  case Predef::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
  case Predef::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
  case Predef::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
  case Predef::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
  case Predef::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
  case Predef::Minimize: gtk_window_iconify(w->gtk()); break;
  case Predef::Maximize:
    if (gtk_window_is_maximized(w->gtk())) gtk_window_unmaximize(w->gtk());
    else gtk_window_maximize(w->gtk());
    break;
  case Predef::Fullscreen: try { w->set_fullscreen(!w->is_fullscreen());
    } catch (const std::exception &) {
    }
    break;
  case Predef::CloseWindow: gtk_window_close(w->gtk()); break;
  default: break;
  }
}

void chosen(App &app, const std::string &action, const std::string &window) {
  auto &s = state(app);
  auto node = s.model.find(action);
  auto choice = s.model.choose(action);
  if (std::holds_alternative<std::monostate>(choice)) return;
  if (auto *p = std::get_if<Predef>(&choice)) run_predefined(app, *p, window);
  if (node && node->own) {
    if (s.own_handler) s.own_handler(app, node->id);
    return;
  }
  if (auto *payload = std::get_if<json>(&choice))
    events::emit(app, events::kMenuItemEvent, *payload,
                 window.empty() ? std::nullopt : std::optional<std::string>(window));
}

std::shared_ptr<Node> own_node(MenuModel &model, const app_menu::Entry &e) {
  using K = app_menu::Entry::Kind;
  std::shared_ptr<Node> n;
  switch (e.kind) {
  case K::Separator: n = model.make_predefined(Predef::Separator); break;
  case K::Standard: {
    auto p = predef_named(e.standard);
    if (!p) throw std::runtime_error("the menu has no standard item called " + e.standard);
    n = model.make_predefined(*p);
    if (!e.text.empty()) n->text = e.text;
    break;
  }
  case K::Item:
    n = model.make(Kind::Item);
    n->id = e.id;
    n->text = e.text;
    break;
  case K::Submenu:
    n = model.make(Kind::Submenu);
    n->id = e.text;
    n->text = e.text;
    for (const auto &child : e.items) n->children.push_back(own_node(model, child));
    break;
  }
  if (!e.accelerator.empty()) {
    auto accel = gtk_accelerator(e.accelerator);
    if (!accel) throw std::runtime_error("the menu's accelerator " + e.accelerator + " is not understood");
    n->accel = *accel;
  }
  n->own = true;
  return n;
}

// The page's view of a node, its handle opened (again) if it was closed.
json present(App &app, const std::shared_ptr<Node> &n) {
  auto rid = resources(app).add(n);
  return {{"rid", rid}, {"id", n->id}, {"kind", kind_name(n->kind)}};
}

std::shared_ptr<Node> node_arg(const Call &c, const char *key = "rid") {
  return resource_arg<Node>(c, key, "menu or menu item");
}

std::shared_ptr<Node> container_arg(const Call &c) {
  auto n = node_arg(c);
  require_container(*n);
  return n;
}

std::shared_ptr<Node> kind_arg(const Call &c, Kind want, const char *what) {
  auto n = node_arg(c);
  require_kind(*n, want, what);
  return n;
}

std::shared_ptr<Node> labelled_arg(const Call &c) {
  auto n = node_arg(c);
  require_text(*n);
  return n;
}

// The items to add to a menu: no menu among them, and none that holds the menu itself.
std::vector<std::shared_ptr<Node>> items_arg(const Call &c, const Node &into) {
  const json *v = c.find("items");
  if (!v || !v->is_array()) throw CommandError("The items must be given as an array of handles.");
  std::vector<std::shared_ptr<Node>> out;
  for (const auto &e : *v) {
    if (!e.is_number_integer() || e.get<std::int64_t>() < 1 || e.get<std::int64_t>() > UINT32_MAX)
      throw CommandError("The items must be given as an array of handles.");
    auto rid = static_cast<std::uint32_t>(e.get<std::int64_t>());
    auto n = resources(c.app).find_as<Node>(rid);
    if (!n) throw CommandError("There is no menu item with the id " + std::to_string(rid) + ".");
    check_item(*n, into);
    out.push_back(std::move(n));
  }
  return out;
}

std::size_t position_arg(const Call &c, std::size_t max) {
  const json *v = c.find("position");
  if (!v) c.number("position");
  if (!v->is_number_integer() || v->get<std::int64_t>() < 0 || v->get<std::uint64_t>() > max)
    throw CommandError("The position must be a whole number from 0 to " + std::to_string(max) + ".");
  return v->get<std::size_t>();
}

std::string accelerator(const std::string &text) {
  auto accel = gtk_accelerator(text);
  if (!accel) throw CommandError("The accelerator " + json(text).dump() + " is not understood.");
  return *accel;
}

std::shared_ptr<Image> icon_arg(const Call &c) {
  return c.find("icon") ? resource_arg<Image>(c, "icon", "image") : nullptr;
}

} // namespace

GtkMenu *tray_menu(App &app, const std::shared_ptr<Node> &menu) { return state(app).renderer->tray_menu(menu->serial); }

} // namespace qm::shell::builtins::menus

namespace qm::shell::builtins::app_menu {

GMenuModel *install(App &app, const std::vector<Entry> &menus, Handler on_event) {
  auto &s = menus::state(app);
  auto root = s.model.make(menus::Kind::Menu);
  for (const auto &e : menus) root->children.push_back(menus::own_node(s.model, e));
  root->own = true;
  s.own_menu = root;
  s.own_handler = std::move(on_event);
  s.model.added();
  s.model.set_app_menu(root);
  return G_MENU_MODEL(g_object_ref(s.renderer->model(root->serial)));
}

} // namespace qm::shell::builtins::app_menu

namespace qm::shell::builtins {

using nlohmann::json;
using namespace menus;

void add_menu_bodies(Bodies &b) {
  // {kind: "menu" | "submenu" | "item" | "check" | "icon" | "predefined", id?, text?, enabled?,
  //  checked?, accelerator?, icon?: image rid, items?: rid[], item?: the predefined item's name}
  // -> {rid, id, kind}
  b["menu:new"] = [](Call &c) -> json {
    std::string kind_text = c.string("kind");
    auto kind = kind_named(kind_text);
    if (!kind)
      throw CommandError("There is no kind of menu item called " + json(kind_text).dump() +
                         "; the kinds are menu, submenu, item, check, icon and predefined.");
    // Everything is read and checked before anything is made.
    std::optional<Predef> pre;
    if (*kind == Kind::Predefined) {
      std::string name = c.string("item");
      pre = predef_named(name);
      if (!pre) throw CommandError("There is no predefined menu item called " + json(name).dump() + ".");
    }
    auto id = c.optional_string("id");
    auto text = c.optional_string("text");
    auto enabled = c.optional_boolean("enabled");
    auto checked = c.optional_boolean("checked");
    auto accel_text = c.optional_string("accelerator");
    std::string accel = accel_text ? accelerator(*accel_text) : std::string();
    check_new(*kind, pre, checked.has_value(), c.find("icon") != nullptr, accel_text.has_value());
    auto icon = icon_arg(c);
    if (c.find("items")) check_holds_items(*kind);

    auto &model = state(c.app).model;
    std::shared_ptr<Node> n = pre ? model.make_predefined(*pre) : model.make(*kind);
    if (c.find("items")) n->children = items_arg(c, *n);
    auto rid = resources(c.app).add(n);
    if (id) n->id = *id;
    else if (!pre) n->id = std::string(kind_name(*kind)) + "-" + std::to_string(rid);
    if (text) n->text = *text;
    if (enabled) n->enabled = *enabled;
    if (checked) n->checked = *checked;
    n->accel = accel;
    if (*kind == Kind::Icon) n->icon = icon;
    model.added();
    return present(c.app, n);
  };
  // {} -> {rid, id, kind}: File, Edit, View and Window submenus of the usual predefined items.
  b["menu:create_default"] = [](Call &c) -> json {
    auto &model = state(c.app).model;
    auto m = model.make_default();
    m->id = "default-" + std::to_string(resources(c.app).add(m));
    model.added();
    return present(c.app, m);
  };
  // {rid, items: rid[]} -> null
  b["menu:append"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto items = items_arg(c, *m);
    state(c.app).model.insert(*m, m->children.size(), items);
    return nullptr;
  };
  b["menu:prepend"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto items = items_arg(c, *m);
    state(c.app).model.insert(*m, 0, items);
    return nullptr;
  };
  // {rid, items: rid[], position} -> null
  b["menu:insert"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto items = items_arg(c, *m);
    auto at = position_arg(c, m->children.size());
    state(c.app).model.insert(*m, at, items);
    return nullptr;
  };
  // {rid, item: rid} -> null; the first place the item has in the menu
  b["menu:remove"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto item = node_arg(c, "item");
    state(c.app).model.remove(*m, *item);
    return nullptr;
  };
  // {rid, position} -> the removed item as {rid, id, kind}, or null past the end
  b["menu:remove_at"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto at = position_arg(c, SIZE_MAX >> 1);
    auto item = state(c.app).model.remove_at(*m, at);
    return item ? present(c.app, item) : json(nullptr);
  };
  // {rid, id} -> the first item of the menu itself with that id as {rid, id, kind}, or null
  b["menu:get"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto item = MenuModel::child(*m, c.string("id"));
    return item ? present(c.app, item) : json(nullptr);
  };
  // {rid} -> [{rid, id, kind}]
  b["menu:items"] = [](Call &c) -> json {
    auto m = container_arg(c);
    json out = json::array();
    for (auto &child : m->children) out.push_back(present(c.app, child));
    return out;
  };
  b["menu:text"] = [](Call &c) -> json { return labelled_arg(c)->text; };
  b["menu:set_text"] = [](Call &c) -> json {
    auto n = labelled_arg(c);
    state(c.app).model.set_text(*n, c.string("text"));
    return nullptr;
  };
  b["menu:is_enabled"] = [](Call &c) -> json { return labelled_arg(c)->enabled; };
  b["menu:set_enabled"] = [](Call &c) -> json {
    auto n = labelled_arg(c);
    state(c.app).model.set_enabled(*n, c.boolean("enabled"));
    return nullptr;
  };
  b["menu:is_checked"] = [](Call &c) -> json { return kind_arg(c, Kind::Check, "a check item")->checked; };
  b["menu:set_checked"] = [](Call &c) -> json {
    auto n = kind_arg(c, Kind::Check, "a check item");
    state(c.app).model.set_checked(*n, c.boolean("checked"));
    return nullptr;
  };
  // {rid, accelerator: text | null} -> null
  b["menu:set_accelerator"] = [](Call &c) -> json {
    auto n = node_arg(c);
    require_choosable(*n);
    auto text = c.optional_string("accelerator");
    state(c.app).model.set_accelerator(*n, text ? accelerator(*text) : std::string());
    return nullptr;
  };
  // {rid, icon: image rid | null} -> null
  b["menu:set_icon"] = [](Call &c) -> json {
    auto n = kind_arg(c, Kind::Icon, "an icon item");
    state(c.app).model.set_icon(*n, icon_arg(c));
    return nullptr;
  };
  // {rid, label?: window, at?: {x, y} in the window's page, else where the pointer is} -> null
  b["menu:popup"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto w = c.target_window();
    std::optional<std::pair<double, double>> at;
    if (const json *p = c.find("at")) {
      if (!p->is_object() || !p->contains("x") || !p->contains("y") || !(*p)["x"].is_number() || !(*p)["y"].is_number())
        throw CommandError("The position of a pop-up menu is given as {x, y}.");
      at = {{(*p)["x"].get<double>(), (*p)["y"].get<double>()}};
    }
    auto &s = state(c.app);
    s.renderer->update(false); // the window carries the items' actions
    switch (s.renderer->popup(m->serial, *w, at, m)) {
    case MenuRenderer::Popup::WindowNotShown: throw CommandError("The window is not shown.");
    case MenuRenderer::Popup::NotOpened: throw CommandError("The menu could not be opened.");
    case MenuRenderer::Popup::Shown: break;
    }
    return nullptr;
  };
  // {rid} -> null: the menu the windows' menu buttons open, in place of the application's own.
  b["menu:set_as_app_menu"] = [](Call &c) -> json {
    auto m = kind_arg(c, Kind::Menu, "a menu");
    auto &s = state(c.app);
    s.model.set_app_menu(m);
    c.app.set_menu(s.renderer->model(m->serial));
    return nullptr;
  };
  // {rid, label?: window} -> null: that window's menu button opens this menu.
  b["menu:set_as_window_menu"] = [](Call &c) -> json {
    auto m = kind_arg(c, Kind::Menu, "a menu");
    auto w = c.target_window();
    auto &s = state(c.app);
    s.model.set_window_menu(w->label(), m);
    w->set_own_menu(s.renderer->model(m->serial));
    return nullptr;
  };
  // The help and windows menus are a place in the menu bar of macOS; this desktop has no such
  // places, so the choice is kept and changes nothing on screen.
  b["menu:set_as_help_menu"] = [](Call &c) -> json {
    state(c.app).model.set_help_menu(kind_arg(c, Kind::Submenu, "a submenu"));
    return nullptr;
  };
  b["menu:set_as_windows_menu"] = [](Call &c) -> json {
    state(c.app).model.set_windows_menu(kind_arg(c, Kind::Submenu, "a submenu"));
    return nullptr;
  };
}

} // namespace qm::shell::builtins
