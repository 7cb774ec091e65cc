#include "app/menu.hpp"

namespace qm::menu {

GMenuModel *build(shell::App &) { return nullptr; }

} // namespace qm::menu
