/*
 * Turns a described tree of menus and actions into GTK's forms: GMenu models, an action group in
 * each live window, application accelerators, and plain GtkMenus for trays. Each pass asks
 * describe_ for a fresh tree, and update() brings actions, models and accelerators in line with it
 * before queueing the tray rebuild. Models are shared by menu key and refilled in place, so menus
 * built from them follow. A choice travels back through a signal handler holding a weak reference
 * to the renderer, which calls activate_ with the action and the window's label.
 */
#include "platform/gtk/menus.hpp"

#include <algorithm>
#include <cctype>

#include "platform/gtk/app.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {

namespace {

constexpr const char *kGroup = "qm-menu";

// The full name under which menu items and accelerators find an action: "open" becomes
// "qm-menu.open". Inside a group the action keeps its bare name.
std::string in_group(const std::string &action) { return std::string(kGroup) + "." + action; }

// GTK reads an underscore in a label as the mark of a mnemonic; the page's text is shown as
// it is written.
std::string label_text(const std::string &text) {
  std::string out;
  for (char ch : text) {
    // Doubling the underscore makes GTK draw one: "my_file" is passed as "my__file".
    if (ch == '_') out += '_';
    out += ch;
  }
  return out;
}

// What a signal handler needs to report a choice: the renderer may be gone by then.
struct Chooser {
  std::weak_ptr<MenuRenderer> renderer;
  // The window is the label of the one whose action group was used, and stays empty for a choice
  // made in a tray.
  std::string action, window;
};

// Runs when GLib drops the handler's closure, so each Chooser is freed together with its
// connection.
void free_chooser(gpointer d, GClosure *) { delete static_cast<Chooser *>(d); }

// An unknown key gives an empty list that lives for the whole process. Otherwise the reference
// points into the tree, which must outlive it.
const std::vector<MenuRow> &rows_of(const MenuTree &tree, std::uint64_t key) {
  static const std::vector<MenuRow> none;
  auto it = tree.menus.find(key);
  return it == tree.menus.end() ? none : it->second;
}

} // namespace

std::shared_ptr<MenuRenderer> MenuRenderer::create(App &app, Describe describe, Activate activate) {
  // The shared_ptr has to exist before any update, because the handlers take their weak references
  // from weak_from_this().
  std::shared_ptr<MenuRenderer> r(new MenuRenderer(app, std::move(describe), std::move(activate)));
  // A window built after the menus carries their actions too, so that their accelerators and
  // its menu button work in it.
  app.on_window_built([weak = std::weak_ptr<MenuRenderer>(r)](Window &) {
    // The weak pointer keeps this hook from prolonging the renderer's life. Passing false leaves
    // the rows of known menus alone, since a new window changes none of them.
    if (auto me = weak.lock()) me->update(false);
  });
  return r;
}

GMenu *MenuRenderer::menu_of(std::uint64_t key) {
  if (auto it = models_.find(key); it != models_.end()) return it->second.get();
  // The model enters the map before it is filled, so a submenu row leading back to this key finds
  // it instead of filling it again. A key the tree lacks gives an empty menu, which the next
  // update drops if the key is still missing.
  GMenu *m = (models_[key] = GObjectPtr<GMenu>(g_menu_new())).get();
  auto tree = describe_();
  fill_model(m, tree, rows_of(tree, key));
  return m;
}

// The pointer is borrowed from the map; a holder that must outlast an update dropping this key
// needs its own reference.
GMenuModel *MenuRenderer::model(std::uint64_t key) { return G_MENU_MODEL(menu_of(key)); }

// Separators become section borders: the rows A, B, separator, C give one section with A and B and
// another with C. Since empty sections are not appended, leading, trailing and doubled separators
// leave no trace.
void MenuRenderer::fill_model(GMenu *menu, const MenuTree &tree, const std::vector<MenuRow> &rows) {
  g_menu_remove_all(menu);
  GObjectPtr<GMenu> section(g_menu_new());
  auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
    section.reset(g_menu_new());
  };
  for (const auto &row : rows) {
    if (row.type == MenuRow::Type::Separator) {
      flush();
      continue;
    }
    std::string action = in_group(row.action);
    GObjectPtr<GMenuItem> item;
    if (row.type == MenuRow::Type::Submenu) {
      auto &sub = models_[row.submenu];
      // Only a missing submenu is filled from here. One that exists is merely linked, its rows
      // being refreshed under its own key by update(); this also ends the recursion where menus
      // refer to each other.
      if (!sub) {
        sub.reset(g_menu_new());
        fill_model(sub.get(), tree, rows_of(tree, row.submenu));
      }
      item.reset(g_menu_item_new_submenu(label_text(row.text).c_str(), G_MENU_MODEL(sub.get())));
      // GTK sets this action's state as the submenu opens and closes, which is why sync_actions
      // gives submenu actions a boolean state.
      g_menu_item_set_attribute(item.get(), "submenu-action", "s", action.c_str());
    } else {
      // Enabled and checked states are not written into the model, as GTK takes them from the
      // action. A change of those alone therefore needs no refill.
      item.reset(g_menu_item_new(label_text(row.text).c_str(), action.c_str()));
      if (!row.accel.empty()) g_menu_item_set_attribute(item.get(), "accel", "s", row.accel.c_str());
      if (row.icon) g_menu_item_set_icon(item.get(), G_ICON(row.icon));
    }
    g_menu_append_item(section.get(), item.get());
  }
  flush();
}

// With structure false, only actions, accelerators and newly seen menus change; pass true when the
// rows of a known menu differ. The whole pass works from one tree, so its parts agree with each
// other.
void MenuRenderer::update(bool structure) {
  MenuTree tree = describe_();
  sync_actions(tree);
  std::erase_if(models_, [&](const auto &m) { return !tree.menus.count(m.first); });
  // A menu seen for the first time gets its rows whatever changed.
  std::set<std::uint64_t> fresh;
  for (auto &[key, rows] : tree.menus)
    if (!models_.count(key)) {
      // All missing models are created empty before any is filled, so fill_model can link every
      // submenu listed in the tree. If menu 1 leads to a new menu 2, then 2 already has its model
      // when 1 is filled, and gets its own rows on its own turn.
      models_[key].reset(g_menu_new());
      fresh.insert(key);
    }
  for (auto &[key, rows] : tree.menus)
    if (structure || fresh.count(key)) fill_model(models_[key].get(), tree, rows);
  sync_accels(tree);
  queue_tray_refresh();
}

// Brings every window's action group in line with the actions: new ones added, gone ones
// removed, enabled and checked states copied.
void MenuRenderer::sync_actions(const MenuTree &tree) {
  std::set<std::string> alive_windows;
  for (auto &w : app_.windows()) {
    if (!w->is_alive()) continue;
    alive_windows.insert(w->label());
    // A window known by its label keeps its group, and with it the actions and handlers already
    // there.
    if (hosts_.count(w->label())) continue;
    GObjectPtr<GSimpleActionGroup> g(g_simple_action_group_new());
    gtk_widget_insert_action_group(GTK_WIDGET(w->gtk()), kGroup, G_ACTION_GROUP(g.get()));
    hosts_[w->label()] = std::move(g);
  }
  // Groups of windows that are closed or no longer alive are let go here, so the loop below
  // touches only live ones.
  std::erase_if(hosts_, [&](const auto &h) { return !alive_windows.count(h.first); });

  std::map<std::string, const MenuAction *> by_name;
  // The pointers lead into the tree and are good only while it lives; of two actions with the same
  // name the later one counts.
  for (const auto &a : tree.actions) by_name[a.name] = &a;
  for (auto &[label, group] : hosts_) {
    GActionMap *map = G_ACTION_MAP(group.get());
    // The list is a copy of the names, so actions can be removed while it is walked.
    gchar **names = g_action_group_list_actions(G_ACTION_GROUP(group.get()));
    for (gchar **a = names; a && *a; ++a)
      if (!by_name.count(*a)) g_action_map_remove_action(map, *a);
    g_strfreev(names);
    for (auto &[name, a] : by_name) {
      GAction *found = g_action_map_lookup_action(map, name.c_str());
      if (found) {
        // An existing action is changed in place, which keeps its handler. Setting the state
        // directly does not activate it, so copying a tick from the tree reports no choice.
        g_simple_action_set_enabled(G_SIMPLE_ACTION(found), a->enabled);
        if (a->type == MenuAction::Type::Check)
          g_simple_action_set_state(G_SIMPLE_ACTION(found), g_variant_new_boolean(a->checked));
        continue;
      }
      // A plain action has no state, a check starts with its tick, and a submenu starts at false
      // whatever its checked field says.
      GObjectPtr<GSimpleAction> made(
          a->type == MenuAction::Type::Plain
              ? g_simple_action_new(name.c_str(), nullptr)
              : g_simple_action_new_stateful(name.c_str(), nullptr,
                                             g_variant_new_boolean(a->type == MenuAction::Type::Check && a->checked)));
      g_simple_action_set_enabled(made.get(), a->enabled);
      if (a->type == MenuAction::Type::Submenu) {
        // GTK marks an open submenu through its action's state; nothing else follows from it.
        g_signal_connect(made.get(), "change-state", G_CALLBACK((+[](GSimpleAction *act, GVariant *v, gpointer) {
                           g_simple_action_set_state(act, v);
                         })),
                         nullptr);
      } else {
        // With a handler on "activate", GIO no longer toggles a boolean action by itself, so a
        // tick moves only when a later update copies the checked value. Each window's action has
        // its own Chooser, which is how the same item reports different labels.
        g_signal_connect_data(made.get(), "activate", G_CALLBACK((+[](GSimpleAction *, GVariant *, gpointer d) {
                                auto *c = static_cast<Chooser *>(d);
                                if (auto r = c->renderer.lock()) r->activate_(c->action, c->window);
                              })),
                              new Chooser{weak_from_this(), name, label}, free_chooser, GConnectFlags(0));
      }
      g_action_map_add_action(map, G_ACTION(made.get()));
    }
  }
}

// Accelerators belong to the application, not to a window, so each is set once. The texts go to
// GTK unchanged and must already be in its notation, such as "<Control>k".
void MenuRenderer::sync_accels(const MenuTree &tree) {
  std::set<std::string> now;
  for (const auto &[name, accel] : tree.accels) {
    std::string action = in_group(name);
    const char *accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app_.gtk(), action.c_str(), accels);
    now.insert(action);
  }
  // Actions that had an accelerator after the last pass but have none now are given an empty list.
  // With a and b before and only b now, a is cleared.
  for (auto &old : accel_actions_)
    if (!now.count(old)) {
      const char *none[] = {nullptr};
      gtk_application_set_accels_for_action(app_.gtk(), old.c_str(), none);
    }
  accel_actions_ = std::move(now);
}

void MenuRenderer::fill_tray(GtkMenu *menu, const MenuTree &tree, const std::vector<MenuRow> &rows) {
  // The list is a copy, so destroying the children does not disturb the walk; only the list itself
  // is freed afterwards.
  GList *old = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  for (const auto &row : rows) gtk_menu_shell_append(GTK_MENU_SHELL(menu), tray_item(tree, row));
  gtk_widget_show_all(GTK_WIDGET(menu));
}

// Builds one widget with its state set directly, as tray items are not tied to the action groups.
// The text needs no doubled underscores because the with_label constructors read no mnemonics.
GtkWidget *MenuRenderer::tray_item(const MenuTree &tree, const MenuRow &row) {
  using Type = MenuRow::Type;
  if (row.type == Type::Separator) return gtk_separator_menu_item_new();
  GtkWidget *item = row.type == Type::Check ? gtk_check_menu_item_new_with_label(row.text.c_str())
                                            : gtk_menu_item_new_with_label(row.text.c_str());
  gtk_widget_set_sensitive(item, row.enabled);
  // Before the handler is connected: setting the state activates the item.
  if (row.type == Type::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
  if (row.type == Type::Submenu) {
    GtkWidget *sub = gtk_menu_new();
    // Each submenu row gets widgets of its own, so a menu reached from two rows is built twice.
    // The recursion needs menus that do not contain themselves.
    fill_tray(GTK_MENU(sub), tree, rows_of(tree, row.submenu));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    // A submenu's item only opens its menu and gets no handler, so it reports no choice.
    return item;
  }
  g_signal_connect_data(item, "activate", G_CALLBACK((+[](GtkMenuItem *, gpointer d) {
                          auto *c = static_cast<Chooser *>(d);
                          if (auto r = c->renderer.lock()) r->activate_(c->action, c->window);
                        })),
                        new Chooser{weak_from_this(), row.action, {}}, free_chooser, GConnectFlags(0));
  return item;
}

// Several updates before the loop is idle lead to one rebuild. The delay also matters when an
// update starts in a tray item's own handler, since rebuilding at once would destroy the item
// whose signal is still running.
void MenuRenderer::queue_tray_refresh() {
  if (tray_refresh_queued_ || trays_.empty()) return;
  tray_refresh_queued_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer d) -> gboolean {
        auto r = static_cast<std::weak_ptr<MenuRenderer> *>(d)->lock();
        if (!r) return G_SOURCE_REMOVE;
        // Lowered before describe_ is called, so an update made from there can queue another
        // rebuild.
        r->tray_refresh_queued_ = false;
        auto tree = r->describe_();
        // A tray whose key has left the tree keeps the rows it last had.
        for (auto &t : r->trays_)
          if (tree.menus.count(t.key)) r->fill_tray(t.widget.get(), tree, tree.menus.at(t.key));
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<MenuRenderer>(weak_from_this()),
      +[](gpointer d) { delete static_cast<std::weak_ptr<MenuRenderer> *>(d); });
}

GtkMenu *MenuRenderer::tray_menu(std::uint64_t key) {
  GtkMenu *widget = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
  auto tree = describe_();
  fill_tray(widget, tree, rows_of(tree, key));
  // Remembers the widget with its key, so that later rebuilds refill this same widget and the
  // pointer handed out stays the right one.
  trays_.push_back({GObjectPtr<GtkMenu>::ref(widget), key});
  // The tray lets go of its menu by destroying it; the rebuild list follows.
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK((+[](GtkWidget *w, gpointer d) {
        auto r = static_cast<std::weak_ptr<MenuRenderer> *>(d)->lock();
        if (!r) return;
        std::erase_if(r->trays_, [&](const Tray &t) { return GTK_WIDGET(t.widget.get()) == w; });
      })),
      new std::weak_ptr<MenuRenderer>(weak_from_this()),
      +[](gpointer d, GClosure *) { delete static_cast<std::weak_ptr<MenuRenderer> *>(d); }, GConnectFlags(0));
  return widget;
}

MenuRenderer::Popup MenuRenderer::popup(std::uint64_t key, Window &w, std::optional<std::pair<double, double>> at,
                                        std::shared_ptr<void> keep) {
  GtkWidget *top = GTK_WIDGET(w.gtk());
  GdkWindow *gdk = gtk_widget_get_window(top);
  // A position inside the window means nothing until it has a GdkWindow and is mapped, so nothing
  // is built before this check.
  if (!gdk || !gtk_widget_get_mapped(top)) return Popup::WindowNotShown;
  int x = 0, y = 0;
  if (at) {
    int page_x = 0, page_y = 0;
    // Page coordinates count from the web view's corner and are shifted to the window's, after
    // their fractions are cut off (12.7 becomes 12). Without a web view the menu opens at 0, 0.
    if (w.webview())
      gtk_widget_translate_coordinates(GTK_WIDGET(w.webview()), top, static_cast<int>(at->first),
                                       static_cast<int>(at->second), &page_x, &page_y);
    x = page_x;
    y = page_y;
  } else {
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
  }
  GtkWidget *menu = gtk_menu_new_from_model(model(key));
  // Attaching lets the items find the "qm-menu" group inserted in this window, without which they
  // would have no action.
  gtk_menu_attach_to_widget(GTK_MENU(menu), top, nullptr);
  // The menu goes once it closes; an item's action runs after the close, so not at once.
  g_object_set_data_full(
      G_OBJECT(menu), "qm-keep", new std::shared_ptr<void>(std::move(keep)),
      +[](gpointer d) { delete static_cast<std::shared_ptr<void> *>(d); });
  g_signal_connect(menu, "deactivate", G_CALLBACK((+[](GtkMenuShell *shell, gpointer) {
                     g_idle_add(
                         +[](gpointer m) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   })),
                   nullptr);
  // The one-pixel rectangle and the two north-west anchors put the menu's top left corner on the
  // point.
  GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // A menu that did not open has no closing to wait for, so it is destroyed here, and keep goes
  // with it.
  if (!gtk_widget_get_visible(menu)) {
    gtk_widget_destroy(menu);
    return Popup::NotOpened;
  }
  return Popup::Shown;
}

// Splits at "+", turns every part but the last into a modifier and the last into a key, then lets
// GTK check the result: "CmdOrCtrl+Shift+K" gives "<Control><Shift>k". One unknown part makes the
// whole text nullopt.
std::optional<std::string> gtk_accelerator(const std::string &text) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "+" right after a separator (or at the start) is the plus key itself.
    if (text[i] == '+' && !cur.empty()) {
      // In "Ctrl++" the first plus ends "Ctrl" and the second, met with nothing collected, becomes
      // the key, giving "<Control>plus". "Ctrl+" leaves an empty last part and is refused below.
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  parts.push_back(cur);
  if (parts.empty() || parts.back().empty()) return std::nullopt;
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
    else return std::nullopt;
  }
  std::string key = parts.back(), lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  static const std::map<std::string, std::string> named = {
      {"enter", "Return"},        {"return", "Return"},      {"esc", "Escape"},
      {"escape", "Escape"},       {"space", "space"},        {"tab", "Tab"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},      {"del", "Delete"},
      {"insert", "Insert"},       {"home", "Home"},          {"end", "End"},
      {"pageup", "Page_Up"},      {"pagedown", "Page_Down"}, {"up", "Up"},
      {"down", "Down"},           {"left", "Left"},          {"right", "Right"},
      {"arrowup", "Up"},          {"arrowdown", "Down"},     {"arrowleft", "Left"},
      {"arrowright", "Right"},    {"plus", "plus"},          {"minus", "minus"},
  };
  std::string gtk_key;
  if (auto it = named.find(lower); it != named.end()) gtk_key = it->second;
  else if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) gtk_key = lower;
  else if (key.size() == 1) {
    // Only single-byte punctuation comes here, as letters and digits were taken above; a character
    // of several UTF-8 bytes is longer than one and ends in nullopt.
    const gchar *name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
    if (!name) return std::nullopt;
    gtk_key = name;
  } else if ((lower[0] == 'f') && lower.size() <= 3 && std::all_of(lower.begin() + 1, lower.end(), ::isdigit)) {
    // At most two digits follow the letter, and a lone "f" was taken as a letter above, so stoi
    // has a number that fits. "F05" becomes "F5", while "F0" and "F25" are refused.
    int n = std::stoi(lower.substr(1));
    if (n < 1 || n > 24) return std::nullopt;
    gtk_key = "F" + std::to_string(n);
  } else return std::nullopt;
  std::string accel = mods + gtk_key;
  guint keyval = 0;
  GdkModifierType m;
  // GTK reports text it cannot parse through a key value of 0, so names it does not know are
  // caught here.
  gtk_accelerator_parse(accel.c_str(), &keyval, &m);
  if (keyval == 0) return std::nullopt;
  return accel;
}

} // namespace qm::shell
