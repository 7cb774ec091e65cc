#include "bridge/init_script.hpp"

#include <nlohmann/json.hpp>

namespace qm {
namespace {
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

std::string init_script(bool has_mpv, std::string_view data_dir, const SemVer &version, bool auto_update) {
  std::string s = "window.__QUILLMAR_MPV__ = ";
  s += has_mpv ? "true" : "false";
  s += "; window.__QUILLMAR_DATA_DIR__ = ";
  s += json_string(data_dir);
  s += "; window.__QUILLMAR_VERSION__ = ";
  s += json_string(version.to_string());
  s += "; window.__QUILLMAR_AUTO_UPDATE__ = ";
  s += auto_update ? "true" : "false";
  s += ";";
  return s;
}

} // namespace qm
