#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/gtk/app.hpp"

namespace qm::assets {
class MediaServer;
}

namespace qm::shell {

// What every window's web view shares: the web context with the application's URL
// schemes and storage, the loopback media server, and the bridge's per-launch secret.
struct App::WebContext {
  WebKitWebContext *ctx = nullptr;
  std::filesystem::path data_dir;
  std::string secret;
  std::unique_ptr<assets::MediaServer> media;
  std::string media_base; // empty when the media server could not start
  bool automation = false;
  ~WebContext();
};

std::unique_ptr<App::WebContext> create_web_context(App &app);

inline constexpr const char *kPageScheme = "app";
inline constexpr const char *kPageOrigin = "app://localhost";
inline constexpr const char *kLocalFileScheme = "asset";

} // namespace qm::shell
