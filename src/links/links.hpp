#pragma once
// Deep links waiting for the page.
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"

namespace qm::links {

struct PendingLinks {
  std::mutex mu;
  std::vector<std::string> links;
};

// Queues a link the program was opened with, or opened while it runs.
void handle_link(shell::App &app, const std::string &url);

} // namespace qm::links
