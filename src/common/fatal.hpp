#pragma once
#include <string_view>

namespace qm {

// Ends the program at once: writes the line as it is to standard error, then leaves with
// status 101 without unwinding or running exit handlers, as a failed start-up does.
[[noreturn]] void fatal(std::string_view message);

} // namespace qm
