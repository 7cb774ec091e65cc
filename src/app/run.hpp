#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/app.hpp"
#include "config/app_config.hpp"

namespace qm {

// Builds and runs the shell; the process ends when its event loop does.
[[noreturn]] void run();

// Runs the context builder on a thread of its own with an 8 MiB stack and waits for it.
// A builder that fails, or a thread that cannot be made, throws std::runtime_error with the
// line that says why; run() shows it as a start-up failure.
std::unique_ptr<config::AppContext> build_context_on_thread(
    const std::function<std::unique_ptr<config::AppContext>()> &builder);

// The single-instance callback: a later launch brings the main window forward.
void on_second_instance(shell::App &app, const std::vector<std::string> &args, const std::string &cwd);

} // namespace qm
