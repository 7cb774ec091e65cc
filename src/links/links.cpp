/*
 * Appends links to the app's PendingLinks under its mutex, dropping them if none exists.
 */
#include "links.hpp"

namespace qm::links {

void handle_link(shell::App &app, const std::string &url) {
  auto pending = app.state<PendingLinks>();
  if (!pending) return;
  std::lock_guard lock(pending->mu);
  pending->links.push_back(url);
}

} // namespace qm::links
