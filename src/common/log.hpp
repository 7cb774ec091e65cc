#pragma once
#include <string_view>

namespace qm::log {

// Debug lines are written only when QUILLMAR_LOG=debug is set; the others always.
void debug(std::string_view message);
void info(std::string_view message);
void error(std::string_view message);
// A line as it is, always written: for messages with a prefix of their own ("[mpv] ...",
// "[nearby] ...") or none.
void plain(std::string_view line);

} // namespace qm::log
