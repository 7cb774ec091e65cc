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

// Ends a start-up that the program cannot get past: `line` on standard error, then, on the main
// thread and where a display can be opened, `reason` in an error dialog titled `title` (a desktop
// user sees no terminal), and exit status 101 once that is closed.
[[noreturn]] void fail_start(const std::string &title, const std::string &line, const std::string &reason);

// Moves the item to the desktop's Trash; the error's text when it cannot.
std::optional<std::string> move_to_trash(const std::filesystem::path &path);

} // namespace qm::shell
