#pragma once
// The bridge's page-side scripts, kept as the .js files beside this header and embedded at
// build time (qm_embed_text in src/bridge/CMakeLists.txt). Each file is one function
// declaration, which the shell calls with the launch's settings.
#include <string>
#include <string_view>

namespace qm::page {

extern const std::string_view kBridgeJs; // bridge.js: installs window.__quillmarShell
extern const std::string_view kInitJs;   // init.js: the facts the main window's page learns first

// The script that calls a file's function with `config`, the JSON text of an object. The
// parentheses make the declaration an expression, so its name stays out of the page's scope;
// the line break keeps a comment at the file's end from swallowing the call.
inline std::string call(std::string_view file, std::string_view config) {
  std::string s;
  s.reserve(file.size() + config.size() + 6);
  s.append("(").append(file).append("\n)(").append(config).append(");");
  return s;
}

} // namespace qm::page
