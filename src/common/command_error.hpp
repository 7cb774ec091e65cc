#pragma once
#include <stdexcept>

namespace qm {

// A failure a command answers with; its text is what the page's promise is rejected with,
// unchanged. The shell's commands, its built-in functions and the nearby module's commands
// all throw it.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace qm
