#pragma once
#include "platform/gtk/app.hpp"

namespace qm {

// Puts the rest of the shell in place once the event loop is ready; throws on failure.
void setup_app(shell::App &app);

} // namespace qm
