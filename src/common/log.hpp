#pragma once
#include <string_view>

namespace qm::log {

// Debug lines are written only when QUILLMAR_LOG=debug is set; the others always.
void debug(std::string_view message);
void info(std::string_view message);
void error(std::string_view message);

} // namespace qm::log
