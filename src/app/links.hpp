#pragma once
// Deep links: accepted links wait here until the page takes them.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/app.hpp"

namespace qm::links {

struct PendingLinks {
  std::mutex mu;
  std::vector<std::string> links;
};

// The rule for links the shell keeps: "quillmar://join" and at most 8192 bytes in all.
bool accepts(std::string_view text);

// Registers the queue, queues the launch links and follows the ones opened later.
void setup(shell::App &app);

// Queues an accepted link once, brings the main window forward and tells the page.
void handle_link(shell::App &app, const std::string &text);

// Moves the whole queue out, oldest first.
std::vector<std::string> take(PendingLinks &pending);

} // namespace qm::links
