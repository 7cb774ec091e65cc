#pragma once
#include <string>

#include <gio/gio.h>

#include "platform/gtk/app.hpp"

namespace qm::menu {

// The application menu, and what choosing one of its items does.
GMenuModel *build(shell::App &app);
void on_event(shell::App &app, const std::string &id);

} // namespace qm::menu
