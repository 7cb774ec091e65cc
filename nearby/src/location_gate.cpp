/*
 * Queues actions while the authorisation is undetermined and releases them together, on an answer
 * or a time-out.
 */
#include "location_gate.hpp"

namespace qlm::nearby {

void LocationGate::whenAuthorized(Action action) {
  if (!manager_) manager_ = makeAuthoriser_(*this);
  if (manager_->status() != LocationAuthorisation::notDetermined) {
    action();
    return;
  }
  waiters_.push_back(std::move(action));
  // The first waiter asks and sets the time-out; later ones share both.
  if (waiters_.size() > 1) return;
  int64_t asked = ++round_;
  manager_->requestWhenInUse();
  schedule_(kWaitLimit, [this, asked] {
    // If this question was round 1, a flush has made it 2 and the time-out does nothing.
    if (round_ == asked) flush();
  });
}

void LocationGate::flush() {
  ++round_;
  // Taken first: an action may queue another join.
  auto actions = std::move(waiters_);
  waiters_.clear();
  for (auto &action : actions) action();
}

void LocationGate::authorisationChanged() {
  if (manager_ && manager_->status() != LocationAuthorisation::notDetermined) flush();
}

} // namespace qlm::nearby
