/*
 * Turns a fixed table of functions into permissions and answers whether a given caller may use one
 * of them. The table is expanded into manifests, and the capability's identifiers are resolved
 * against those into a flat list of grants. The check reads both: the manifests tell whether a
 * function exists at all, the grants whether this window, web view and origin may call it, so an
 * unknown name and a refused one get different answers. The shared set is built on first use and
 * handed out as const, so a change to the table or the capability takes effect only with a new
 * build of the set.
 */
#include "builtins/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace qm::permissions {
namespace {

// A function of an area and whether the area's default set allows it.
struct Fn {
  // Snake case, as in the second half of a called name; the permission identifiers are derived
  // from it by kebab().
  const char *name;
  // False still leaves the function known: it gets its allow and deny permissions, and a call
  // without a grant ends as NotAllowed, not as UnknownFunction.
  bool in_default;
};

struct AreaTable {
  const char *area;
  std::vector<Fn> functions;
};

// The areas in the order the manifests are kept. The default sets hold the functions a page
// needs for reading state and for the shell's own page-side helpers; everything that changes
// a window, a web view or the application stays outside them.
std::vector<AreaTable> area_tables() {
  // A row here is all that build_manifests() needs to know a function. Names must stay unique
  // within an area: a repeated row would yield two equal grants, of which lookups see only the
  // first.
  return {
      {"app",
       {{"version", true},
        {"name", true},
        {"identifier", true},
        {"shell_version", true},
        {"bundle_type", true},
        {"supports_multiple_windows", true},
        {"register_listener", true},
        {"remove_listener", true},
        {"exit", false},
        {"hide", false},
        {"show", false},
        {"default_window_icon", false},
        {"set_theme", false},
        {"set_dock_visibility", false},
        {"list_data_stores", false},
        {"remove_data_store", false}}},
      {"event", {{"listen", true}, {"unlisten", true}, {"emit", true}, {"emit_to", true}}},
      {"image", {{"new", true}, {"from_bytes", true}, {"from_path", true}, {"rgba", true}, {"size", true}}},
      {"menu",
       {{"new", true},
        {"create_default", true},
        {"append", true},
        {"prepend", true},
        {"insert", true},
        {"remove", true},
        {"remove_at", true},
        {"get", true},
        {"items", true},
        {"text", true},
        {"set_text", true},
        {"is_enabled", true},
        {"set_enabled", true},
        {"is_checked", true},
        {"set_checked", true},
        {"set_accelerator", true},
        {"set_icon", true},
        {"popup", true},
        {"set_as_app_menu", true},
        {"set_as_window_menu", true},
        {"set_as_help_menu", true},
        {"set_as_windows_menu", true}}},
      {"path",
       {{"resolve_directory", true},
        {"resolve", true},
        {"normalize", true},
        {"join", true},
        {"dirname", true},
        {"basename", true},
        {"extname", true},
        {"is_absolute", true}}},
      {"resources", {{"close", true}}},
      {"tray",
       {{"new", true},
        {"get_by_id", true},
        {"remove_by_id", true},
        {"set_icon", true},
        {"set_icon_as_template", true},
        {"set_menu", true},
        {"set_show_menu_on_left_click", true},
        {"set_menu_on_left_click", true},
        {"set_title", true},
        {"set_tooltip", true},
        {"set_visible", true},
        {"set_temp_dir_path", true}}},
      {"webview",
       {{"get_all", true},
        {"position", true},
        {"size", true},
        {"toggle_devtools", true},
        {"create", false},
        {"create_window", false},
        {"close", false},
        {"show", false},
        {"hide", false},
        {"set_size", false},
        {"set_position", false},
        {"set_focus", false},
        {"set_zoom", false},
        {"set_background_color", false},
        {"set_auto_resize", false},
        {"reparent", false},
        {"print", false},
        {"clear_all_browsing_data", false}}},
      {"window",
       {{"get_all_windows", true},
        {"scale_factor", true},
        {"inner_position", true},
        {"outer_position", true},
        {"inner_size", true},
        {"outer_size", true},
        {"current_monitor", true},
        {"primary_monitor", true},
        {"available_monitors", true},
        {"monitor_from_point", true},
        {"cursor_position", true},
        {"title", true},
        {"theme", true},
        {"is_fullscreen", true},
        {"is_minimized", true},
        {"is_maximized", true},
        {"is_focused", true},
        {"is_decorated", true},
        {"is_resizable", true},
        {"is_maximizable", true},
        {"is_minimizable", true},
        {"is_closable", true},
        {"is_visible", true},
        {"is_enabled", true},
        {"is_always_on_top", true},
        {"activity_name", true},
        {"scene_identifier", true},
        {"toggle_maximize", true},
        // Granted on its own by the capability, so that dragging stays a deliberate grant.
        {"start_dragging", false},
        {"create", false},
        {"close", false},
        {"destroy", false},
        {"show", false},
        {"hide", false},
        {"center", false},
        {"maximize", false},
        {"unmaximize", false},
        {"minimize", false},
        {"unminimize", false},
        {"request_user_attention", false},
        {"set_title", false},
        {"set_size", false},
        {"set_min_size", false},
        {"set_max_size", false},
        {"set_size_constraints", false},
        {"set_position", false},
        {"set_fullscreen", false},
        {"set_simple_fullscreen", false},
        {"set_focus", false},
        {"set_focusable", false},
        {"set_enabled", false},
        {"set_resizable", false},
        {"set_maximizable", false},
        {"set_minimizable", false},
        {"set_closable", false},
        {"set_decorations", false},
        {"set_shadow", false},
        {"set_effects", false},
        {"set_always_on_top", false},
        {"set_always_on_bottom", false},
        {"set_visible_on_all_workspaces", false},
        {"set_content_protected", false},
        {"set_skip_taskbar", false},
        {"set_cursor_grab", false},
        {"set_cursor_visible", false},
        {"set_cursor_icon", false},
        {"set_cursor_position", false},
        {"set_ignore_cursor_events", false},
        {"start_resize_dragging", false},
        {"set_progress_bar", false},
        {"set_badge_count", false},
        {"set_badge_label", false},
        {"set_overlay_icon", false},
        {"set_icon", false},
        {"set_title_bar_style", false},
        {"set_traffic_light_position", false},
        {"set_theme", false},
        {"set_background_color", false},
        {"set_opacity", false}}},
      {"deep-link", {{"get_current", true}, {"register", false}, {"unregister", false}, {"is_registered", true}}},
      {"updater", {{"check", true}, {"download", true}, {"install", true}, {"download_and_install", true}}},
      {"window-state", {{"save_window_state", true}, {"restore_state", true}, {"filename", true}}},
  };
}

// The areas whose default sets make up the core default set.
constexpr const char *kCoreAreas[] = {"app",       "event", "image",   "menu",  "path",
                                      "resources", "tray",  "webview", "window"};

// Turns set_min_size into set-min-size, the spelling of permission identifiers. The allow and deny
// lists and the called names keep the underscores, so the two forms must not be mixed in
// comparisons.
std::string kebab(std::string_view function) {
  std::string out(function);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "window:allow-set-title" gives "window". Without a colon the result is empty, which is no
// manifest's area, so resolve() rejects such an identifier.
std::string area_of(std::string_view identifier) {
  auto colon = identifier.find(':');
  return std::string(identifier.substr(0, colon == std::string_view::npos ? 0 : colon));
}

// One fitting pattern is enough. An empty list matches nothing, so a caller that takes empty to
// mean any has to test for that first, as check() does for web views.
bool glob_matches(const std::vector<std::string> &patterns, std::string_view text) {
  // fnmatch() reads up to a terminating null, which a string_view does not promise, hence the
  // copy.
  std::string s(text);
  for (const auto &p : patterns)
    if (fnmatch(p.c_str(), s.c_str(), 0) == 0) return true;
  return false;
}

} // namespace

// Compares exactly: "set_title" is found, "set-title" is not.
bool Manifest::lists(std::string_view function) const {
  return std::find(functions.begin(), functions.end(), function) != functions.end();
}

// The pointer leads into the vector and holds only while that vector is neither changed nor
// destroyed.
const Manifest *PermissionManifests::find(std::string_view area) const {
  for (const auto &m : manifests)
    if (m.area == area) return &m;
  return nullptr;
}

// Takes the full name with its area. Nothing found means no grant; whether the function exists is
// settled by check() beforehand from the manifests.
const CommandPermission *CommandPermissions::find(std::string_view name) const {
  for (const auto &e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

PermissionManifests build_manifests() {
  PermissionManifests out;
  // This manifest has no functions, only a default set that names other default sets, so a call to
  // "core:version" ends as UnknownFunction while "app:version" is found.
  Manifest core;
  core.area = "core";
  core.default_set.identifier = "core:default";
  for (const char *area : kCoreAreas) core.default_set.permissions.push_back(std::string(area) + ":default");
  out.manifests.push_back(std::move(core));

  // Areas missing from kCoreAreas, such as updater, get a manifest here too. Their functions are
  // therefore known, but "core:default" alone does not grant them.
  for (auto &table : area_tables()) {
    Manifest m;
    m.area = table.area;
    m.default_set.identifier = m.area + ":default";
    for (const auto &fn : table.functions) {
      m.functions.emplace_back(fn.name);
      // For set_title in window this makes "window:allow-set-title", whose allow list holds
      // "set_title"; the deny twin below fills the other list.
      m.permissions.push_back({m.area + ":allow-" + kebab(fn.name), {fn.name}, {}});
      m.permissions.push_back({m.area + ":deny-" + kebab(fn.name), {}, {fn.name}});
      if (fn.in_default) m.default_set.permissions.push_back(m.area + ":allow-" + kebab(fn.name));
    }
    out.manifests.push_back(std::move(m));
  }
  return out;
}

// The window pattern has no wildcard, so it fits the label "main" alone.
Capability main_capability() { return {"main-capability", {"main"}, {"core:default", "window:allow-start-dragging"}}; }

CommandPermissions resolve(const PermissionManifests &manifests, const Capability &capability,
                           const std::vector<std::string> &origins) {
  // The first two hold full names with the area, because names such as close and show occur in
  // several areas.
  std::set<std::string> allowed, denied, seen;
  std::function<void(const std::string &)> expand = [&](const std::string &id) {
    // Marked before it is expanded, so an identifier reached by two ways counts once and sets
    // naming each other cannot recurse without end.
    if (!seen.insert(id).second) return;
    const Manifest *m = manifests.find(area_of(id));
    if (!m) throw std::runtime_error("the permission " + id + " belongs to no known area");
    // Members of a set may be sets themselves: "core:default" leads to "window:default", that to
    // "window:allow-title", and only this last one puts "window:title" into allowed.
    if (m->default_set.identifier == id) {
      for (const auto &inner : m->default_set.permissions) expand(inner);
      return;
    }
    for (const auto &p : m->permissions)
      if (p.identifier == id) {
        for (const auto &f : p.allow) allowed.insert(m->area + ":" + f);
        for (const auto &f : p.deny) denied.insert(m->area + ":" + f);
        return;
      }
    throw std::runtime_error("the permission " + id + " is not defined");
  };
  for (const auto &id : capability.permissions) expand(id);

  // Listed in manifest order, so the list reads like the manifests.
  CommandPermissions out;
  for (const auto &m : manifests.manifests)
    for (const auto &f : m.functions) {
      std::string name = m.area + ":" + f;
      // Both sets are complete by now, so a deny outweighs an allow whatever their order in the
      // capability. The web view list stays empty, which leaves the grant open to any web view of
      // a matching window.
      if (allowed.count(name) && !denied.count(name)) out.entries.push_back({name, origins, capability.windows, {}});
    }
  return out;
}

PermissionSet build_permission_set() {
  PermissionSet set;
  set.manifests = build_manifests();
  set.capability = main_capability();
  // Only the application's own origin is passed, so pages from elsewhere are refused every
  // function.
  set.commands = resolve(set.manifests, set.capability, {std::string(kAppOrigin)});
  return set;
}

Access PermissionSet::check(std::string_view name, std::string_view window_label, std::string_view webview_label,
                            std::string_view origin) const {
  // Existence is settled before permission: no colon gives UnknownFunction, a strange area
  // UnknownArea, and "window:set_title" without a grant gets as far as NotAllowed.
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return Access::UnknownFunction;
  const Manifest *m = manifests.find(name.substr(0, colon));
  if (!m) return Access::UnknownArea;
  if (!m->lists(name.substr(colon + 1))) return Access::UnknownFunction;
  const CommandPermission *grant = commands.find(name);
  if (!grant) return Access::NotAllowed;
  // Origins are compared whole, without patterns, and an empty origin fails even if the list held
  // an empty entry.
  bool origin_ok = !origin.empty() &&
                   std::find(grant->origins.begin(), grant->origins.end(), origin) != grant->origins.end();
  bool window_ok = glob_matches(grant->windows, window_label);
  bool webview_ok = grant->webviews.empty() || glob_matches(grant->webviews, webview_label);
  return origin_ok && window_ok && webview_ok ? Access::Granted : Access::NotAllowed;
}

std::string refusal_text(Access access, std::string_view name) {
  switch (access) {
  case Access::Granted: return {};
  case Access::UnknownArea: return "plugin " + std::string(name.substr(0, name.find(':'))) + " not found";
  case Access::UnknownFunction: return "Command " + std::string(name) + " not found";
  case Access::NotAllowed: return "Command " + std::string(name) + " not allowed by ACL";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return {};
}

const PermissionSet &permission_set() {
  // The language makes this initialization run once even with several threads calling; if building
  // throws, the next call tries again.
  static const PermissionSet set = build_permission_set();
  return set;
}

} // namespace qm::permissions
