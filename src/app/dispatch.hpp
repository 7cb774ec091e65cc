#pragma once
#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"

namespace qm {

// The program's own native commands; false when the name is not one of them. Main thread: a
// synchronous command that would wait (the download and file commands) is queued for the task
// runtime and answers from there; the asynchronous ones run there anyway.
bool dispatch_command(shell::App &app, shell::Invocation &call);

// Every call from a page: a built-in function's name goes to the built-in functions, any
// other to the commands; a name that is neither is refused.
void route_call(shell::App &app, shell::Invocation &call);

// Whether a name is exactly one of the program's commands.
bool is_command(std::string_view name);

} // namespace qm
