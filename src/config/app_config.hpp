#pragma once
// The application's compiled-in configuration: identity, the one window, security,
// plugin, build and bundle settings. Nothing here is read from a file or changes at run time.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/semver.hpp"

namespace qm::config {

// The product's name, also for what is said before the context exists.
inline constexpr const char *kProductName = "Quillmar";

struct AppIdentity {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> authors;
  std::string description;
};

enum class TitleBarStyle { Visible = 0, Transparent = 1, Overlay = 2 };
// Read case-insensitively; anything unknown is Visible.
TitleBarStyle parse_title_bar_style(std::string_view text);

struct LogicalPosition {
  double x = 0, y = 0;
};

// One window record, with the shell's defaults for every key the configuration leaves alone.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool transparent = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
  bool drag_drop_enabled = true;
  bool create = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, accept_first_mouse = false;
  bool zoom_hotkeys_enabled = false, incognito = false, javascript_disabled = false;
  bool link_previews_enabled = true;
};

struct SecuritySettings {
  std::optional<std::string> csp, dev_csp; // none configured
  bool freeze_prototype = false;
  std::vector<std::string> capabilities; // none: the resolved permission list decides
  std::vector<std::string> asset_protocol_scope;
};

struct BuildSettings {
  std::string dev_url;
  std::string frontend_dist;
};

struct BundleSettings {
  std::vector<std::string> icons;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  nlohmann::ordered_json plugins; // one object per plugin, keyed by plugin name
  BuildSettings build;
  BundleSettings bundle;

  // The window record with this label, or nullptr.
  const WindowConfig *window(std::string_view label) const;
};

struct Icon {
  std::span<const uint8_t> rgba;
  uint32_t width, height;
};

// 32x32 RGBA pixels.
extern const Icon DEFAULT_WINDOW_ICON;

struct AppContext {
  AppIdentity identity;
  AppConfig config;
  Icon default_window_icon;
};

// Builds the application context. Runs once, on the start-up thread.
std::unique_ptr<AppContext> build_context();

// The updater's settings of this build.
std::string updater_endpoint(const AppConfig &);
std::string updater_pubkey(const AppConfig &);

// The project's page on its code host, and that host's name.
/// The invite web page that invite links point at; the page reads it from the init script.
std::string invite_site();
std::string project_page();
std::string project_host();

} // namespace qm::config
