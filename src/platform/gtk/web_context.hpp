#pragma once
#include <filesystem>
#include <memory>

#include <webkit2/webkit2.h>

#include "platform/gtk/app.hpp"

namespace qm::shell {

// What every window's web view shares: the web context with the application's URL schemes
// and the page's storage.
struct App::WebContext {
  WebKitWebContext *ctx = nullptr;
  std::filesystem::path data_dir;
  bool automation = false;
  ~WebContext();
};

std::unique_ptr<App::WebContext> create_web_context(App &app);

} // namespace qm::shell
