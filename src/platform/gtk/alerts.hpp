#pragma once
// Modal alerts of the application, and the desktop's Trash.
#include <filesystem>
#include <optional>
#include <string>

namespace qm::shell {

struct AlertAnswer {
  bool first_button = false;
  bool suppressed = false; // the suppression box was ticked
};

// Main thread. A question with two buttons and an unticked suppression box; returns once the
// user has answered.
AlertAnswer ask(const std::string &message, const std::string &informative, const std::string &first_button,
                const std::string &second_button, const std::string &suppression);

// Main thread (elsewhere it does nothing): the text with one button "OK"; returns once closed.
void show_message(const std::string &text);

// Moves the item to the desktop's Trash; the error's text when it cannot.
std::optional<std::string> move_to_trash(const std::filesystem::path &path);

} // namespace qm::shell
