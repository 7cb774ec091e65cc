/*
 * Packs the launch's settings into one JSON object and wraps the embedded init function in a call
 * that receives it.
 */
#include "bridge/init_script.hpp"

#include <nlohmann/json.hpp>

#include "bridge/page/page.hpp"
#include "common/utf8.hpp"

namespace qm {

std::string init_script(bool has_mpv, std::string_view data_dir, const SemVer &version, bool auto_update,
                        std::string_view invite_site) {
  nlohmann::json config = {{"mpv", has_mpv},
                           {"dataDir", std::string(data_dir)},
                           {"version", version.to_string()},
                           {"autoUpdate", auto_update},
                           {"inviteSite", std::string(invite_site)}};
  // nlohmann's own dump() throws by default on bytes that are not UTF-8, which data_dir may hold.
  return page::call(page::kInitJs, utf8::json_text(config));
}

} // namespace qm
