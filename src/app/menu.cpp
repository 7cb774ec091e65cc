#include "app/menu.hpp"

namespace qm::menu {

GMenuModel *build(shell::App &) { return nullptr; }

void on_event(shell::App &, const std::string &) {}

} // namespace qm::menu
