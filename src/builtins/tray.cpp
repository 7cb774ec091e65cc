// The tray functions: icons in the desktop's status-notifier tray, through libayatana-
// appindicator. The tray reads an icon as a file of an icon folder, so each image shown is
// written as a PNG file into the tray's folder inside the application data folder.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "platform/gtk/app.hpp"
#include "builtins/areas.hpp"
#include "common/gobject.hpp"
#include "builtins/menu_model.hpp"

namespace qm::shell::builtins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";

// A tray needs a watcher on the session bus with a host (a panel) behind it; without one
// the icon would be nowhere to see.
bool tray_host_present() {
  GError *err = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant *r = g_dbus_connection_call_sync(bus.get(), kWatcher, "/StatusNotifierWatcher",
                                            "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                                            &err);
  bus.reset();
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  GVariant *v = nullptr;
  g_variant_get(r, "(v)", &v);
  bool yes = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  if (v) g_variant_unref(v);
  g_variant_unref(r);
  return yes;
}

class Tray : public Resource {
 public:
  std::string id;
  AppIndicator *indicator = nullptr;
  std::shared_ptr<Image> icon; // none: the application's own icon
  std::shared_ptr<menus::Node> menu;
  GtkMenu *menu_widget = nullptr;
  fs::path folder;
  fs::path icon_file;
  std::uint64_t icon_serial = 0;
  bool as_template = false;

  ~Tray() override { remove(); }
  void on_close(App &app) override;
  void remove() {
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
      indicator = nullptr;
    }
    if (menu_widget) {
      gtk_widget_destroy(GTK_WIDGET(menu_widget));
      g_object_unref(menu_widget);
      menu_widget = nullptr;
    }
    if (!icon_file.empty()) {
      std::error_code ec;
      fs::remove(icon_file, ec);
      icon_file.clear();
    }
  }
};

struct TrayState {
  std::map<std::string, std::shared_ptr<Tray>> by_id;
};

TrayState &trays(App &app) {
  auto s = app.state<TrayState>();
  if (!s) {
    s = std::make_shared<TrayState>();
    app.manage(s);
  }
  return *s;
}

void Tray::on_close(App &app) {
  trays(app).by_id.erase(id);
  remove();
}

GdkPixbuf *default_icon(App &app) {
  const auto &icon = app.context().default_window_icon;
  if (icon.rgba.empty()) throw CommandError("The application has no icon to show in the tray.");
  GObjectPtr<GdkPixbuf> view(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                      icon.height, icon.width * 4, nullptr, nullptr));
  return gdk_pixbuf_copy(view.get());
}

fs::path make_folder(const fs::path &folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec))
    throw CommandError("The tray's folder " + folder.string() + " cannot be made.");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return folder;
}

// Writes the icon under a new name each time: the tray keeps what it read under a name.
void show_icon(App &app, Tray &t) {
  auto pix = t.icon ? GObjectPtr<GdkPixbuf>::ref(t.icon->pixbuf()) : GObjectPtr<GdkPixbuf>(default_icon(app));
  std::string name = "tray-" + std::to_string(t.rid()) + "-" + std::to_string(++t.icon_serial);
  fs::path file = t.folder / (name + ".png");
  fs::path part = t.folder / (name + ".png.part");
  GError *err = nullptr;
  bool ok = gdk_pixbuf_save(pix.get(), part.c_str(), "png", &err, nullptr);
  pix.reset();
  std::error_code ec;
  if (ok) fs::rename(part, file, ec);
  if (!ok || ec) {
    std::string why = err ? err->message : ec.message();
    g_clear_error(&err);
    fs::remove(part, ec);
    throw CommandError("The tray icon's image cannot be written: " + why);
  }
  app_indicator_set_icon_theme_path(t.indicator, t.folder.c_str());
  app_indicator_set_icon_full(t.indicator, name.c_str(), t.id.c_str());
  if (!t.icon_file.empty() && t.icon_file != file) fs::remove(t.icon_file, ec);
  t.icon_file = file;
}

void show_menu(App &app, Tray &t) {
  GtkMenu *widget = t.menu ? menus::tray_menu(app, t.menu) : GTK_MENU(g_object_ref_sink(gtk_menu_new()));
  if (!t.menu) gtk_widget_show_all(GTK_WIDGET(widget));
  app_indicator_set_menu(t.indicator, widget);
  if (t.menu_widget) {
    gtk_widget_destroy(GTK_WIDGET(t.menu_widget));
    g_object_unref(t.menu_widget);
  }
  t.menu_widget = widget;
}

std::shared_ptr<Tray> tray_arg(const Call &c) { return resource_arg<Tray>(c, "rid", "tray icon"); }

std::shared_ptr<menus::Node> menu_arg(const Call &c, const char *key) {
  if (!c.find(key)) return nullptr;
  auto n = menus::container(resource_arg<Resource>(c, key, "menu"));
  if (!n) throw CommandError("The handle " + c.find(key)->dump() + " is not a menu or a submenu.");
  return n;
}

std::shared_ptr<Image> icon_arg(const Call &c, const char *key) {
  return c.find(key) ? resource_arg<Image>(c, key, "image") : nullptr;
}

// The status-notifier tray decides itself what a click does, and every tray host opens the
// menu on a left click.
void left_click(const Call &c, const char *key) {
  if (auto on_left = c.optional_boolean(key); on_left && !*on_left)
    throw CommandError("This desktop's tray always opens the menu on a left click.");
}

fs::path folder_arg(const Call &c, const char *key) {
  auto path = c.optional_string(key);
  if (!path) return c.app.data_dir() / "tray";
  return path_in_data_dir(c.app, *path, false);
}

json present(App &app, const std::shared_ptr<Tray> &t) { return {{"rid", resources(app).add(t)}, {"id", t->id}}; }

} // namespace

void add_tray_bodies(Bodies &b) {
  // {id?, icon?: image rid, menu?: menu rid, tooltip?, title?, showMenuOnLeftClick?,
  //  menuOnLeftClick?, iconAsTemplate?, tempDirPath?} -> {rid, id}
  b["tray:new"] = [](Call &c) -> json {
    auto id = c.optional_string("id");
    auto icon = icon_arg(c, "icon");
    auto menu = menu_arg(c, "menu");
    auto tooltip = c.optional_string("tooltip");
    auto title = c.optional_string("title");
    left_click(c, "showMenuOnLeftClick");
    left_click(c, "menuOnLeftClick");
    auto as_template = c.optional_boolean("iconAsTemplate");
    fs::path folder = folder_arg(c, "tempDirPath");
    auto &state = trays(c.app);
    if (id && state.by_id.count(*id)) throw CommandError("A tray icon with the id " + *id + " exists already.");
    if (!tray_host_present()) throw CommandError("There is no system tray on this desktop.");

    auto t = std::make_shared<Tray>();
    auto rid = resources(c.app).add(t);
    t->id = id ? *id : "tray-" + std::to_string(rid);
    t->icon = icon;
    t->menu = menu;
    t->as_template = as_template.value_or(false);
    try {
      t->folder = make_folder(folder);
      std::string indicator_id = c.app.context().identity.identifier + "-tray-" + std::to_string(rid);
      t->indicator = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_title(t->indicator, tooltip ? tooltip->c_str() : c.app.context().identity.product_name.c_str());
      if (title) app_indicator_set_label(t->indicator, title->c_str(), title->c_str());
      show_icon(c.app, *t);
      show_menu(c.app, *t);
      app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    } catch (...) {
      resources(c.app).close(c.app, rid);
      throw;
    }
    state.by_id[t->id] = t;
    return present(c.app, t);
  };
  // {id} -> {rid, id} or null
  b["tray:get_by_id"] = [](Call &c) -> json {
    auto &state = trays(c.app);
    auto it = state.by_id.find(c.string("id"));
    return it == state.by_id.end() ? json(nullptr) : present(c.app, it->second);
  };
  // {id} -> whether there was such a tray icon
  b["tray:remove_by_id"] = [](Call &c) -> json {
    auto &state = trays(c.app);
    auto it = state.by_id.find(c.string("id"));
    if (it == state.by_id.end()) return false;
    auto t = it->second;
    state.by_id.erase(it);
    t->remove();
    resources(c.app).close(c.app, t->rid());
    return true;
  };
  // {rid, icon: image rid | null (the application's icon)} -> null
  b["tray:set_icon"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    auto icon = icon_arg(c, "icon");
    auto before = t->icon;
    t->icon = icon;
    try {
      show_icon(c.app, *t);
    } catch (...) {
      t->icon = before;
      throw;
    }
    return nullptr;
  };
  // Template icons are a macOS convention (the system recolours them); this tray shows the
  // image as it is, so the choice is kept and changes nothing on screen.
  b["tray:set_icon_as_template"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    t->as_template = c.boolean("asTemplate");
    return nullptr;
  };
  // {rid, menu: menu rid | null} -> null
  b["tray:set_menu"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    t->menu = menu_arg(c, "menu");
    show_menu(c.app, *t);
    return nullptr;
  };
  b["tray:set_show_menu_on_left_click"] = [](Call &c) -> json {
    tray_arg(c);
    c.boolean("onLeft");
    left_click(c, "onLeft");
    return nullptr;
  };
  b["tray:set_menu_on_left_click"] = [](Call &c) -> json {
    tray_arg(c);
    c.boolean("onLeft");
    left_click(c, "onLeft");
    return nullptr;
  };
  // {rid, title: text | null} -> null: the text shown beside the icon
  b["tray:set_title"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    auto title = c.optional_string("title").value_or("");
    app_indicator_set_label(t->indicator, title.c_str(), title.c_str());
    return nullptr;
  };
  // {rid, tooltip: text | null} -> null. The tray library has no tool tip of its own; the
  // item's title is what tray hosts show when the pointer rests on the icon.
  b["tray:set_tooltip"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    auto tip = c.optional_string("tooltip").value_or(c.app.context().identity.product_name);
    app_indicator_set_title(t->indicator, tip.c_str());
    return nullptr;
  };
  // {rid, visible} -> null
  b["tray:set_visible"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    bool visible = c.boolean("visible");
    app_indicator_set_status(t->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return nullptr;
  };
  // {rid, path: folder inside the application data folder | null (its "tray" folder)} -> null
  b["tray:set_temp_dir_path"] = [](Call &c) -> json {
    auto t = tray_arg(c);
    fs::path folder = make_folder(folder_arg(c, "path"));
    auto before = t->folder;
    t->folder = folder;
    try {
      show_icon(c.app, *t);
    } catch (...) {
      t->folder = before;
      throw;
    }
    return nullptr;
  };
}

} // namespace qm::shell::builtins
