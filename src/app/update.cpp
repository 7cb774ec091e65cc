#include "app/update.hpp"

namespace qm::update {

void offer_move_to_applications(shell::App &) {}

} // namespace qm::update
