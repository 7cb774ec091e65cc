#pragma once
#include "app.hpp"
#include "bridge.hpp"

namespace qm {

// The program's own native commands; false when the name is not one of them.
bool dispatch_command(shell::App &app, shell::Invocation &call);

} // namespace qm
