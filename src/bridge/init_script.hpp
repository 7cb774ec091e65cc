#pragma once
#include <string>
#include <string_view>

#include "config/semver.hpp"

namespace qm {

// The main window's initialisation script: the five facts the page learns before its own
// scripts run. The data folder is taken as raw bytes; what is not UTF-8 becomes U+FFFD.
std::string init_script(bool has_mpv, std::string_view data_dir, const SemVer &version, bool auto_update,
                        std::string_view invite_site);

} // namespace qm
