/*
 * Assembles the application context from compiled-in values and answers small lookups on the
 * result. build_context fills the identity, then the window, security, plugin, build and bundle
 * settings, letting two environment variables replace the updater values before the context is
 * handed over. The updater getters read those values back out of the plugins JSON, so they depend
 * on the key names and nesting written there. The invite and project strings come straight from
 * build macros and need no context.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "config/build_settings.hpp"

namespace qm::config {

TitleBarStyle parse_title_bar_style(std::string_view text) {
  std::string lower(text);
  // Taking the byte as unsigned char matters: tolower is undefined for negative values other than
  // EOF, which a plain char above 0x7F could produce.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "transparent") return TitleBarStyle::Transparent;
  if (lower == "overlay") return TitleBarStyle::Overlay;
  return TitleBarStyle::Visible;
}

// The pointer refers into the windows vector, so it dies with the config or when that vector
// reallocates. With duplicate labels the first record wins.
const WindowConfig *AppConfig::window(std::string_view label) const {
  for (const auto &w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

namespace {

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Quillmar";
  w.width = 1280;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  w.transparent = true;
  w.title_bar_style = parse_title_bar_style("overlay");
  w.hidden_title = true;
  w.traffic_light_position = LogicalPosition{18, 22};
  w.drag_drop_enabled = false;
  w.create = false;
  return w;
}

} // namespace

std::unique_ptr<AppContext> build_context() {
  auto ctx = std::make_unique<AppContext>();

  auto version = SemVer::parse("0.1.2");
  // Guards edits to the literal above: "0.1", for instance, has two parts instead of three and
  // would stop start-up here.
  if (!version) throw std::runtime_error("the application version is not a semantic version");
  ctx->identity = AppIdentity{
      .product_name = kProductName,
      .version = *version,
      .identifier = "com.marovex.quillmar.desktop",
      .package_name = "quillmar-desktop",
      .authors = {},
      .description = "The Quillmar web app in a native desktop window, with libmpv for video",
  };

  auto &cfg = ctx->config;
  cfg.windows = {main_window()};
  cfg.security.asset_protocol_scope = {"$APPDATA/downloads/**"};
  cfg.plugins = nlohmann::ordered_json::object();
  cfg.plugins["deep-link"] = {{"desktop", {{"schemes", {"quillmar"}}}}};
  cfg.plugins["updater"] = {{"endpoints", {QM_UPDATER_ENDPOINT}}, {"pubkey", QM_UPDATER_PUBKEY}};
  // A run may name its own feed and key (a staging feed, a local one) in place of this build's.
  if (const char *endpoint = std::getenv("QUILLMAR_UPDATER_ENDPOINT"); endpoint != nullptr && *endpoint != '\0')
    cfg.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({endpoint});
  // A variable that is set but empty counts as unset, so the built-in key stays.
  if (const char *pubkey = std::getenv("QUILLMAR_UPDATER_PUBKEY"); pubkey != nullptr && *pubkey != '\0')
    cfg.plugins["updater"]["pubkey"] = pubkey;
  cfg.build = {.dev_url = "http://localhost:8082", .frontend_dist = "../../dist"};
  cfg.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

  ctx->default_window_icon = DEFAULT_WINDOW_ICON;
  return ctx;
}

std::string updater_endpoint(const AppConfig &cfg) {
  // Only the first endpoint is used; at() throws if a key is missing or the list is empty.
  return cfg.plugins.at("updater").at("endpoints").at(0).get<std::string>();
}

std::string updater_pubkey(const AppConfig &cfg) { return cfg.plugins.at("updater").at("pubkey").get<std::string>(); }

std::string invite_site() { return QM_INVITE_SITE; }
std::string project_page() { return QM_PROJECT_PAGE; }
std::string project_host() { return QM_PROJECT_HOST; }

} // namespace qm::config
