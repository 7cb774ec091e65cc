#pragma once
// The application menu: five menus of standard items and the program's own, and what choosing
// an own item does.
#include <string>

#include <gio/gio.h>

#include "platform/gtk/app.hpp"

namespace qm::menu {

// Main thread, while the application is built. Throws std::runtime_error when the menu cannot
// be made, which fails the building.
GMenuModel *build(shell::App &app);

// Main thread, for every chosen item of the menu: opens the project page, reloads the page, or
// hands the id to the page on the menu channel; standard items' ids change nothing here.
void on_event(shell::App &app, const std::string &id);

} // namespace qm::menu
