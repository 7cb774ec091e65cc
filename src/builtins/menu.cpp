// The menu functions: menus the page builds from items, shown as the application's menu, a
// window's menu, a pop-up menu or a tray icon's menu. A chosen item is announced to the page
// as the event "shell://menu-item".
//
// Each menu and submenu keeps one GMenu that every place showing it follows. Items act
// through actions of the group "qm-menu", which every window carries; a tray builds plain
// GTK menu widgets instead, since the tray's menu export reads widgets, not models.
#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "platform/gtk/app.hpp"
#include "builtins/areas.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell::builtins::menus {

using nlohmann::json;

enum class Kind { Menu, Submenu, Item, Check, Icon, Predefined };
enum class Predef { Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize, Fullscreen, CloseWindow, Quit };

class Node : public Resource {
 public:
  Kind kind = Kind::Item;
  Predef predef = Predef::Separator;
  std::string id, text, accel; // accel in GTK's form, empty for none
  bool enabled = true, checked = false;
  GdkPixbuf *icon = nullptr;
  std::vector<std::shared_ptr<Node>> children;
  GMenu *model = nullptr; // menus and submenus
  std::string action;     // every node the user can choose or open

  ~Node() override {
    if (icon) g_object_unref(icon);
    if (model) g_object_unref(model);
  }
  bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  bool is_separator() const { return kind == Kind::Predefined && predef == Predef::Separator; }
};

namespace {

constexpr const char *kGroup = "qm-menu";

struct PredefInfo {
  const char *name;
  Predef predef;
  const char *text;
};
constexpr PredefInfo kPredefs[] = {
    {"separator", Predef::Separator, ""},        {"undo", Predef::Undo, "Undo"},
    {"redo", Predef::Redo, "Redo"},              {"cut", Predef::Cut, "Cut"},
    {"copy", Predef::Copy, "Copy"},              {"paste", Predef::Paste, "Paste"},
    {"select_all", Predef::SelectAll, "Select All"}, {"minimize", Predef::Minimize, "Minimize"},
    {"maximize", Predef::Maximize, "Maximize"},  {"fullscreen", Predef::Fullscreen, "Toggle Full Screen"},
    {"close_window", Predef::CloseWindow, "Close Window"}, {"quit", Predef::Quit, "Quit"},
};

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

struct Host {
  GSimpleActionGroup *group;
  std::string window;
};

struct TrayMenu {
  GtkMenu *widget; // a reference of ours
  std::weak_ptr<Node> node;
};

struct MenuState {
  std::vector<std::weak_ptr<Node>> nodes;
  std::map<std::string, Host> hosts; // by window label
  std::vector<TrayMenu> trays;
  std::shared_ptr<Node> app_menu;
  std::map<std::string, std::shared_ptr<Node>> window_menus;
  std::shared_ptr<Node> help_menu, windows_menu;
  std::set<std::string> accel_actions;
  std::uint64_t next_action = 1;
  bool tray_refresh_queued = false;
};

MenuState &state(App &app) {
  auto s = app.state<MenuState>();
  if (!s) {
    s = std::make_shared<MenuState>();
    app.manage(s);
  }
  return *s;
}

std::vector<std::shared_ptr<Node>> live_nodes(MenuState &s) {
  std::vector<std::shared_ptr<Node>> out;
  std::erase_if(s.nodes, [&](const std::weak_ptr<Node> &w) {
    auto n = w.lock();
    if (!n) return true;
    out.push_back(std::move(n));
    return false;
  });
  return out;
}

// GTK reads an underscore in a label as the mark of a mnemonic; the page's text is shown as
// it is written.
std::string label_text(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (ch == '_') out += '_';
    out += ch;
  }
  return out;
}

void fill_model(Node &c) {
  g_menu_remove_all(c.model);
  GMenu *section = g_menu_new();
  auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(c.model, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (auto &child : c.children) {
    if (child->is_separator()) {
      flush();
      continue;
    }
    std::string action = std::string(kGroup) + "." + child->action;
    GMenuItem *item;
    if (child->kind == Kind::Submenu) {
      item = g_menu_item_new_submenu(label_text(child->text).c_str(), G_MENU_MODEL(child->model));
      g_menu_item_set_attribute(item, "submenu-action", "s", action.c_str());
    } else {
      item = g_menu_item_new(label_text(child->text).c_str(), action.c_str());
      if (!child->accel.empty()) g_menu_item_set_attribute(item, "accel", "s", child->accel.c_str());
      if (child->icon) g_menu_item_set_icon(item, G_ICON(child->icon));
    }
    g_menu_append_item(section, item);
    g_object_unref(item);
  }
  flush();
  g_object_unref(section);
}

void activate(App &app, const std::shared_ptr<Node> &node, const std::string &window);
void refresh(App &app, bool structure);

struct ActionData {
  App *app;
  std::weak_ptr<Node> node;
  std::string window;
};

GSimpleAction *make_action(App &app, const std::shared_ptr<Node> &n, const std::string &window) {
  GSimpleAction *a;
  if (n->kind == Kind::Check || n->kind == Kind::Submenu)
    a = g_simple_action_new_stateful(n->action.c_str(), nullptr,
                                     g_variant_new_boolean(n->kind == Kind::Check && n->checked));
  else
    a = g_simple_action_new(n->action.c_str(), nullptr);
  g_simple_action_set_enabled(a, n->enabled);
  auto *data = new ActionData{&app, n, window};
  auto free_data = +[](gpointer d, GClosure *) { delete static_cast<ActionData *>(d); };
  if (n->kind == Kind::Submenu) {
    // GTK marks an open submenu through its action's state; nothing else follows from it.
    g_signal_connect_data(a, "change-state", G_CALLBACK((+[](GSimpleAction *act, GVariant *v, gpointer) {
                            g_simple_action_set_state(act, v);
                          })),
                          data, free_data, GConnectFlags(0));
  } else {
    g_signal_connect_data(a, "activate", G_CALLBACK((+[](GSimpleAction *, GVariant *, gpointer d) {
                            auto *ad = static_cast<ActionData *>(d);
                            if (auto node = ad->node.lock()) activate(*ad->app, node, ad->window);
                          })),
                          data, free_data, GConnectFlags(0));
  }
  return a;
}

// Brings every window's action group in line with the live items: new ones added, gone ones
// removed, enabled and checked states copied.
void sync_actions(App &app, MenuState &s, const std::vector<std::shared_ptr<Node>> &nodes) {
  std::set<std::string> alive_windows;
  for (auto &w : app.windows()) {
    if (!w->is_alive()) continue;
    alive_windows.insert(w->label());
    if (s.hosts.count(w->label())) continue;
    GSimpleActionGroup *g = g_simple_action_group_new();
    gtk_widget_insert_action_group(GTK_WIDGET(w->gtk()), kGroup, G_ACTION_GROUP(g));
    s.hosts[w->label()] = {g, w->label()};
  }
  for (auto it = s.hosts.begin(); it != s.hosts.end();) {
    if (alive_windows.count(it->first)) {
      ++it;
      continue;
    }
    g_object_unref(it->second.group);
    it = s.hosts.erase(it);
  }

  std::map<std::string, std::shared_ptr<Node>> by_action;
  for (auto &n : nodes)
    if (!n->action.empty()) by_action[n->action] = n;
  for (auto &[label, host] : s.hosts) {
    GActionMap *map = G_ACTION_MAP(host.group);
    gchar **names = g_action_group_list_actions(G_ACTION_GROUP(host.group));
    for (gchar **a = names; a && *a; ++a)
      if (!by_action.count(*a)) g_action_map_remove_action(map, *a);
    g_strfreev(names);
    for (auto &[name, n] : by_action) {
      GAction *a = g_action_map_lookup_action(map, name.c_str());
      if (!a) {
        GSimpleAction *made = make_action(app, n, label);
        g_action_map_add_action(map, G_ACTION(made));
        g_object_unref(made);
        continue;
      }
      g_simple_action_set_enabled(G_SIMPLE_ACTION(a), n->enabled);
      if (n->kind == Kind::Check) g_simple_action_set_state(G_SIMPLE_ACTION(a), g_variant_new_boolean(n->checked));
    }
  }
}

void collect(const std::shared_ptr<Node> &n, std::set<Node *> &seen, std::vector<Node *> &out) {
  if (!n || !seen.insert(n.get()).second) return;
  out.push_back(n.get());
  for (auto &c : n->children) collect(c, seen, out);
}

// Accelerators work for the items of the menus that are installed: the application's menu
// and the windows' own menus.
void sync_accels(App &app, MenuState &s) {
  std::set<Node *> seen;
  std::vector<Node *> installed;
  collect(s.app_menu, seen, installed);
  for (auto &[label, m] : s.window_menus) collect(m, seen, installed);
  std::set<std::string> now;
  for (Node *n : installed) {
    if (n->accel.empty() || n->action.empty()) continue;
    std::string action = std::string(kGroup) + "." + n->action;
    const char *accels[] = {n->accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app.gtk(), action.c_str(), accels);
    now.insert(action);
  }
  for (auto &old : s.accel_actions)
    if (!now.count(old)) {
      const char *none[] = {nullptr};
      gtk_application_set_accels_for_action(app.gtk(), old.c_str(), none);
    }
  s.accel_actions = std::move(now);
}

GtkWidget *tray_item(App &app, const std::shared_ptr<Node> &n);

void fill_tray(App &app, GtkMenu *menu, const Node &node) {
  GList *old = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  for (auto &c : node.children) gtk_menu_shell_append(GTK_MENU_SHELL(menu), tray_item(app, c));
  gtk_widget_show_all(GTK_WIDGET(menu));
}

GtkWidget *tray_item(App &app, const std::shared_ptr<Node> &n) {
  if (n->is_separator()) return gtk_separator_menu_item_new();
  GtkWidget *item = n->kind == Kind::Check ? gtk_check_menu_item_new_with_label(n->text.c_str())
                                           : gtk_menu_item_new_with_label(n->text.c_str());
  gtk_widget_set_sensitive(item, n->enabled);
  if (n->kind == Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), n->checked);
  if (n->kind == Kind::Submenu) {
    GtkWidget *sub = gtk_menu_new();
    fill_tray(app, GTK_MENU(sub), *n);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    return item;
  }
  auto *data = new ActionData{&app, n, {}};
  g_signal_connect_data(item, "activate", G_CALLBACK((+[](GtkMenuItem *, gpointer d) {
                          auto *ad = static_cast<ActionData *>(d);
                          if (auto node = ad->node.lock()) activate(*ad->app, node, {});
                        })),
                        data, +[](gpointer d, GClosure *) { delete static_cast<ActionData *>(d); }, GConnectFlags(0));
  return item;
}

// Tray menus are rebuilt later: the item being activated is one of the widgets replaced.
void queue_tray_refresh(App &app, MenuState &s) {
  if (s.tray_refresh_queued || s.trays.empty()) return;
  s.tray_refresh_queued = true;
  g_idle_add(+[](gpointer d) -> gboolean {
    auto &app = *static_cast<App *>(d);
    auto &s = state(app);
    s.tray_refresh_queued = false;
    for (auto &t : s.trays)
      if (auto n = t.node.lock()) fill_tray(app, t.widget, *n);
    return G_SOURCE_REMOVE;
  }, &app);
}

void refresh(App &app, bool structure) {
  auto &s = state(app);
  auto nodes = live_nodes(s);
  sync_actions(app, s, nodes);
  if (structure)
    for (auto &n : nodes)
      if (n->is_container()) fill_model(*n);
  sync_accels(app, s);
  queue_tray_refresh(app, s);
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
  case Predef::Fullscreen:
    try {
      w->set_fullscreen(!w->is_fullscreen());
    } catch (const std::exception &) {
    }
    break;
  case Predef::CloseWindow: gtk_window_close(w->gtk()); break;
  default: break;
  }
}

void activate(App &app, const std::shared_ptr<Node> &node, const std::string &window) {
  if (!node->enabled) return;
  if (node->kind == Kind::Predefined) {
    run_predefined(app, node->predef, window);
    return;
  }
  json payload = {{"id", node->id}};
  if (node->kind == Kind::Check) {
    node->checked = !node->checked;
    payload["checked"] = node->checked;
    refresh(app, false);
  }
  events::emit(app, events::kMenuItemEvent, payload,
               window.empty() ? std::nullopt : std::optional<std::string>(window));
}

std::shared_ptr<Node> make_node(App &app, Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  if (n->is_container()) n->model = g_menu_new();
  auto &s = state(app);
  if (kind != Kind::Menu) n->action = "i" + std::to_string(s.next_action++);
  s.nodes.push_back(n);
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
  if (!n->is_container()) throw Failure("The handle " + std::to_string(n->rid()) + " is not a menu or a submenu.");
  return n;
}

std::shared_ptr<Node> kind_arg(const Call &c, Kind want, const char *what) {
  auto n = node_arg(c);
  if (n->kind != want) throw Failure("The handle " + std::to_string(n->rid()) + " is not " + what + ".");
  return n;
}

bool holds(const Node &outer, const Node *inner) {
  for (auto &c : outer.children)
    if (c.get() == inner || holds(*c, inner)) return true;
  return false;
}

// The items to add to a menu: no menu among them, and none that holds the menu itself.
std::vector<std::shared_ptr<Node>> items_arg(const Call &c, const Node &into) {
  const json *v = c.find("items");
  if (!v || !v->is_array()) throw Failure("The items must be given as an array of handles.");
  std::vector<std::shared_ptr<Node>> out;
  for (const auto &e : *v) {
    if (!e.is_number_integer() || e.get<std::int64_t>() < 1 || e.get<std::int64_t>() > UINT32_MAX)
      throw Failure("The items must be given as an array of handles.");
    auto rid = static_cast<std::uint32_t>(e.get<std::int64_t>());
    auto n = resources(c.app).find_as<Node>(rid);
    if (!n) throw Failure("There is no menu item with the id " + std::to_string(rid) + ".");
    if (n->kind == Kind::Menu) throw Failure("A menu cannot be an item of another menu; use a submenu.");
    if (n.get() == &into || holds(*n, &into)) throw Failure("A menu cannot hold itself.");
    out.push_back(std::move(n));
  }
  return out;
}

std::size_t position_arg(const Call &c, std::size_t max) {
  const json *v = c.find("position");
  if (!v) c.number("position");
  if (!v->is_number_integer() || v->get<std::int64_t>() < 0 || v->get<std::uint64_t>() > max)
    throw Failure("The position must be a whole number from 0 to " + std::to_string(max) + ".");
  return v->get<std::size_t>();
}

// "CmdOrCtrl+Shift+K" and the like, in GTK's form ("<Control><Shift>k").
std::string parse_accelerator(const std::string &text) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "+" right after a separator (or at the start) is the plus key itself.
    if (text[i] == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  parts.push_back(cur);
  auto fail = [&]() -> std::string { throw Failure("The accelerator " + json(text).dump() + " is not understood."); };
  if (parts.empty() || parts.back().empty()) return fail();
  std::string mods;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" || m == "commandorctrl" || m == "ctrl" ||
        m == "control" || m == "cmd" || m == "command")
      mods += "<Control>";
    else if (m == "shift") mods += "<Shift>";
    else if (m == "alt" || m == "option") mods += "<Alt>";
    else if (m == "super" || m == "meta") mods += "<Super>";
    else return fail();
  }
  std::string key = parts.back(), lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  static const std::map<std::string, std::string> named = {
      {"enter", "Return"},    {"return", "Return"},       {"esc", "Escape"},      {"escape", "Escape"},
      {"space", "space"},     {"tab", "Tab"},             {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"del", "Delete"},      {"insert", "Insert"},       {"home", "Home"},       {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"},  {"up", "Up"},           {"down", "Down"},
      {"left", "Left"},       {"right", "Right"},         {"arrowup", "Up"},      {"arrowdown", "Down"},
      {"arrowleft", "Left"},  {"arrowright", "Right"},    {"plus", "plus"},       {"minus", "minus"},
  };
  std::string gtk_key;
  if (auto it = named.find(lower); it != named.end()) gtk_key = it->second;
  else if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) gtk_key = lower;
  else if (key.size() == 1) {
    const gchar *name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
    if (!name) return fail();
    gtk_key = name;
  } else if ((lower[0] == 'f') && lower.size() <= 3 && std::all_of(lower.begin() + 1, lower.end(), ::isdigit)) {
    int n = std::stoi(lower.substr(1));
    if (n < 1 || n > 24) return fail();
    gtk_key = "F" + std::to_string(n);
  } else return fail();
  std::string accel = mods + gtk_key;
  guint keyval = 0;
  GdkModifierType m;
  gtk_accelerator_parse(accel.c_str(), &keyval, &m);
  if (keyval == 0) return fail();
  return accel;
}

const PredefInfo *predef_named(const std::string &name) {
  for (const auto &p : kPredefs)
    if (name == p.name) return &p;
  return nullptr;
}

std::shared_ptr<Node> predefined(App &app, Predef p) {
  auto n = make_node(app, Kind::Predefined);
  n->predef = p;
  for (const auto &info : kPredefs)
    if (info.predef == p) {
      n->text = info.text;
      n->id = info.name;
    }
  if (p == Predef::Separator) n->action.clear();
  return n;
}

std::shared_ptr<Node> submenu(App &app, const char *text, std::initializer_list<Predef> items) {
  auto n = make_node(app, Kind::Submenu);
  n->text = text;
  n->id = text;
  for (Predef p : items) n->children.push_back(predefined(app, p));
  return n;
}

void set_icon(const Call &c, Node &n, const char *key) {
  const json *v = c.find(key);
  GdkPixbuf *icon = nullptr;
  if (v) icon = GDK_PIXBUF(g_object_ref(resource_arg<Image>(c, key, "image")->pixbuf()));
  if (n.icon) g_object_unref(n.icon);
  n.icon = icon;
}

} // namespace

std::shared_ptr<Node> container(const std::shared_ptr<Resource> &r) {
  auto n = std::dynamic_pointer_cast<Node>(r);
  return n && n->is_container() ? n : nullptr;
}

GtkMenu *tray_menu(App &app, const std::shared_ptr<Node> &menu) {
  auto &s = state(app);
  GtkMenu *widget = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
  fill_tray(app, widget, *menu);
  s.trays.push_back({GTK_MENU(g_object_ref(widget)), menu});
  // The tray lets go of its menu by destroying it; the rebuild list follows.
  g_signal_connect(widget, "destroy", G_CALLBACK((+[](GtkWidget *w, gpointer d) {
                     auto &trays = state(*static_cast<App *>(d)).trays;
                     std::erase_if(trays, [&](TrayMenu &t) {
                       if (GTK_WIDGET(t.widget) != w) return false;
                       g_object_unref(t.widget);
                       return true;
                     });
                   })),
                   &app);
  return widget;
}

} // namespace qm::shell::builtins::menus

namespace qm::shell::builtins {

using nlohmann::json;
using namespace menus;

void add_menu_bodies(Bodies &b) {
  // {kind: "menu" | "submenu" | "item" | "check" | "icon" | "predefined", id?, text?, enabled?,
  //  checked?, accelerator?, icon?: image rid, items?: rid[], item?: the predefined item's name}
  // -> {rid, id, kind}
  b["menu:new"] = [](Call &c) -> json {
    static const std::map<std::string, Kind> kinds = {{"menu", Kind::Menu}, {"submenu", Kind::Submenu},
                                                      {"item", Kind::Item}, {"check", Kind::Check},
                                                      {"icon", Kind::Icon}, {"predefined", Kind::Predefined}};
    std::string kind_text = c.string("kind");
    auto k = kinds.find(kind_text);
    if (k == kinds.end())
      throw Failure("There is no kind of menu item called " + json(kind_text).dump() +
                    "; the kinds are menu, submenu, item, check, icon and predefined.");
    Kind kind = k->second;
    // Everything is read and checked before anything is made.
    const PredefInfo *pre = nullptr;
    if (kind == Kind::Predefined) {
      std::string name = c.string("item");
      pre = predef_named(name);
      if (!pre) throw Failure("There is no predefined menu item called " + json(name).dump() + ".");
    }
    auto id = c.optional_string("id");
    auto text = c.optional_string("text");
    auto enabled = c.optional_boolean("enabled");
    auto checked = c.optional_boolean("checked");
    auto accel_text = c.optional_string("accelerator");
    std::string accel = accel_text ? parse_accelerator(*accel_text) : std::string();
    if (checked && kind != Kind::Check) throw Failure("Only check items are checked or not.");
    if (c.find("icon") && kind != Kind::Icon) throw Failure("Only icon items have an icon.");
    if (accel_text && (kind == Kind::Menu || kind == Kind::Submenu || (pre && pre->predef == Predef::Separator)))
      throw Failure("Only items that can be chosen have an accelerator.");
    if (c.find("icon")) resource_arg<Image>(c, "icon", "image");
    if (c.find("items") && !(kind == Kind::Menu || kind == Kind::Submenu))
      throw Failure("Only menus and submenus hold items.");

    std::shared_ptr<Node> n = pre ? predefined(c.app, pre->predef) : make_node(c.app, kind);
    if (c.find("items")) n->children = items_arg(c, *n);
    auto rid = resources(c.app).add(n);
    if (id) n->id = *id;
    else if (!pre) n->id = std::string(kind_name(kind)) + "-" + std::to_string(rid);
    if (text) n->text = *text;
    if (enabled) n->enabled = *enabled;
    if (checked) n->checked = *checked;
    n->accel = accel;
    if (kind == Kind::Icon) set_icon(c, *n, "icon");
    refresh(c.app, true);
    return present(c.app, n);
  };
  // {} -> {rid, id, kind}: File, Edit, View and Window submenus of the usual predefined items.
  b["menu:create_default"] = [](Call &c) -> json {
    auto m = make_node(c.app, Kind::Menu);
    m->children = {
        submenu(c.app, "File", {Predef::CloseWindow, Predef::Quit}),
        submenu(c.app, "Edit",
                {Predef::Undo, Predef::Redo, Predef::Separator, Predef::Cut, Predef::Copy, Predef::Paste,
                 Predef::Separator, Predef::SelectAll}),
        submenu(c.app, "View", {Predef::Fullscreen}),
        submenu(c.app, "Window", {Predef::Minimize, Predef::Maximize, Predef::Separator, Predef::CloseWindow}),
    };
    m->id = "default-" + std::to_string(resources(c.app).add(m));
    refresh(c.app, true);
    return present(c.app, m);
  };
  // {rid, items: rid[]} -> null
  b["menu:append"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto items = items_arg(c, *m);
    m->children.insert(m->children.end(), items.begin(), items.end());
    refresh(c.app, true);
    return nullptr;
  };
  b["menu:prepend"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto items = items_arg(c, *m);
    m->children.insert(m->children.begin(), items.begin(), items.end());
    refresh(c.app, true);
    return nullptr;
  };
  // {rid, items: rid[], position} -> null
  b["menu:insert"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto items = items_arg(c, *m);
    auto at = position_arg(c, m->children.size());
    m->children.insert(m->children.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
    refresh(c.app, true);
    return nullptr;
  };
  // {rid, item: rid} -> null; the first place the item has in the menu
  b["menu:remove"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto item = node_arg(c, "item");
    auto it = std::find(m->children.begin(), m->children.end(), item);
    if (it == m->children.end()) throw Failure("The item is not in this menu.");
    m->children.erase(it);
    refresh(c.app, true);
    return nullptr;
  };
  // {rid, position} -> the removed item as {rid, id, kind}, or null past the end
  b["menu:remove_at"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto at = position_arg(c, SIZE_MAX >> 1);
    if (at >= m->children.size()) return nullptr;
    auto item = m->children[at];
    m->children.erase(m->children.begin() + static_cast<std::ptrdiff_t>(at));
    refresh(c.app, true);
    return present(c.app, item);
  };
  // {rid, id} -> the first item of the menu itself with that id as {rid, id, kind}, or null
  b["menu:get"] = [](Call &c) -> json {
    auto m = container_arg(c);
    std::string id = c.string("id");
    for (auto &child : m->children)
      if (child->id == id) return present(c.app, child);
    return nullptr;
  };
  // {rid} -> [{rid, id, kind}]
  b["menu:items"] = [](Call &c) -> json {
    auto m = container_arg(c);
    json out = json::array();
    for (auto &child : m->children) out.push_back(present(c.app, child));
    return out;
  };
  auto labelled = [](const Call &c) {
    auto n = node_arg(c);
    if (n->kind == Kind::Menu || n->is_separator()) throw Failure("The handle " + std::to_string(n->rid()) + " has no text.");
    return n;
  };
  b["menu:text"] = [labelled](Call &c) -> json { return labelled(c)->text; };
  b["menu:set_text"] = [labelled](Call &c) -> json {
    auto n = labelled(c);
    n->text = c.string("text");
    refresh(c.app, true);
    return nullptr;
  };
  b["menu:is_enabled"] = [labelled](Call &c) -> json { return labelled(c)->enabled; };
  b["menu:set_enabled"] = [labelled](Call &c) -> json {
    auto n = labelled(c);
    n->enabled = c.boolean("enabled");
    refresh(c.app, false);
    return nullptr;
  };
  b["menu:is_checked"] = [](Call &c) -> json { return kind_arg(c, Kind::Check, "a check item")->checked; };
  b["menu:set_checked"] = [](Call &c) -> json {
    auto n = kind_arg(c, Kind::Check, "a check item");
    n->checked = c.boolean("checked");
    refresh(c.app, false);
    return nullptr;
  };
  // {rid, accelerator: text | null} -> null
  b["menu:set_accelerator"] = [](Call &c) -> json {
    auto n = node_arg(c);
    if (n->is_container() || n->is_separator())
      throw Failure("Only items that can be chosen have an accelerator.");
    auto text = c.optional_string("accelerator");
    n->accel = text ? parse_accelerator(*text) : std::string();
    refresh(c.app, true);
    return nullptr;
  };
  // {rid, icon: image rid | null} -> null
  b["menu:set_icon"] = [](Call &c) -> json {
    auto n = kind_arg(c, Kind::Icon, "an icon item");
    set_icon(c, *n, "icon");
    refresh(c.app, true);
    return nullptr;
  };
  // {rid, label?: window, at?: {x, y} in the window's page, else where the pointer is} -> null
  b["menu:popup"] = [](Call &c) -> json {
    auto m = container_arg(c);
    auto w = c.target_window();
    std::optional<std::pair<double, double>> at;
    if (const json *p = c.find("at")) {
      if (!p->is_object() || !p->contains("x") || !p->contains("y") || !(*p)["x"].is_number() ||
          !(*p)["y"].is_number())
        throw Failure("The position of a pop-up menu is given as {x, y}.");
      at = {{(*p)["x"].get<double>(), (*p)["y"].get<double>()}};
    }
    refresh(c.app, false); // the window carries the items' actions
    GtkWidget *top = GTK_WIDGET(w->gtk());
    GdkWindow *gdk = gtk_widget_get_window(top);
    if (!gdk || !gtk_widget_get_mapped(top)) throw Failure("The window is not shown.");
    int x = 0, y = 0;
    if (at) {
      int page_x = 0, page_y = 0;
      if (w->webview())
        gtk_widget_translate_coordinates(GTK_WIDGET(w->webview()), top, static_cast<int>(at->first),
                                         static_cast<int>(at->second), &page_x, &page_y);
      x = page_x;
      y = page_y;
    } else {
      GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
      gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
    }
    GtkWidget *menu = gtk_menu_new_from_model(G_MENU_MODEL(m->model));
    gtk_menu_attach_to_widget(GTK_MENU(menu), top, nullptr);
    // The menu goes once it closes; an item's action runs after the close, so not at once.
    g_object_set_data_full(G_OBJECT(menu), "qm-node", new std::shared_ptr<Node>(m),
                           +[](gpointer d) { delete static_cast<std::shared_ptr<Node> *>(d); });
    g_signal_connect(menu, "deactivate", G_CALLBACK((+[](GtkMenuShell *shell, gpointer) {
                       g_idle_add(+[](gpointer w) -> gboolean {
                         gtk_widget_destroy(GTK_WIDGET(w));
                         return G_SOURCE_REMOVE;
                       }, shell);
                     })),
                     nullptr);
    GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(menu)) {
      gtk_widget_destroy(menu);
      throw Failure("The menu could not be opened.");
    }
    return nullptr;
  };
  // {rid} -> null: the menu the windows' menu buttons open, in place of the application's own.
  b["menu:set_as_app_menu"] = [](Call &c) -> json {
    auto m = kind_arg(c, Kind::Menu, "a menu");
    auto &s = state(c.app);
    s.app_menu = m;
    refresh(c.app, false);
    c.app.set_menu(G_MENU_MODEL(m->model));
    return nullptr;
  };
  // {rid, label?: window} -> null: that window's menu button opens this menu.
  b["menu:set_as_window_menu"] = [](Call &c) -> json {
    auto m = kind_arg(c, Kind::Menu, "a menu");
    auto w = c.target_window();
    state(c.app).window_menus[w->label()] = m;
    refresh(c.app, false);
    w->set_own_menu(G_MENU_MODEL(m->model));
    return nullptr;
  };
  // The help and windows menus are a place in the menu bar of macOS; this desktop has no such
  // places, so the choice is kept and changes nothing on screen.
  b["menu:set_as_help_menu"] = [](Call &c) -> json {
    state(c.app).help_menu = kind_arg(c, Kind::Submenu, "a submenu");
    return nullptr;
  };
  b["menu:set_as_windows_menu"] = [](Call &c) -> json {
    state(c.app).windows_menu = kind_arg(c, Kind::Submenu, "a submenu");
    return nullptr;
  };
}

} // namespace qm::shell::builtins
