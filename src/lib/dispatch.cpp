#include "dispatch.hpp"

namespace qm {

bool dispatch_command(shell::App &, shell::Invocation &) { return false; }

} // namespace qm
