#pragma once
#include <gio/gio.h>

#include "platform/gtk/app.hpp"

namespace qm::menu {

// The application's own menu: none, until the page installs one.
GMenuModel *build(shell::App &app);

} // namespace qm::menu
