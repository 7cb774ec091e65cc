#pragma once
// The GTK stylesheet of the shell's windows (the floating window buttons and the decoration),
// kept as window.css beside this header and embedded at build time.
#include <string_view>

namespace qm::shell {

extern const std::string_view kWindowCss;

} // namespace qm::shell
