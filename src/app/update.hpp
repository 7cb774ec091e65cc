#pragma once
// The update flow's shared state, and the offer to move the program to its install place.
#include <mutex>

#include "platform/gtk/app.hpp"

namespace qm::update {

struct PendingUpdate {
  std::mutex mu;
};

// Never fails the start-up; may end the process when the program has been moved.
void offer_move_to_applications(shell::App &app);

} // namespace qm::update
