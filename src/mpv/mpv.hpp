#pragma once
// The libmpv player as the rest of the shell sees it.
#include <memory>
#include <mutex>

#include "app.hpp"
#include "window.hpp"

namespace qm::mpv {

class Mpv;

// Two slots, each behind its own mutex, held only to copy or store the pointer.
struct MpvState {
  std::mutex player_mu;
  std::shared_ptr<Mpv> player;
  std::mutex view_mu;
  std::shared_ptr<void> view;

  std::shared_ptr<Mpv> get_player() {
    std::lock_guard lock(player_mu);
    return player;
  }
};

class Mpv {
 public:
  // Creates and initialises the player; throws std::runtime_error with the reason.
  static std::shared_ptr<Mpv> create();
};

// Starts the player's event thread and puts the hidden video view under the page.
void attach(shell::App &app, shell::Window &main_window);

// The run-event handler: at exit the player is told to stop.
void stop_on_exit(shell::App &app, shell::RunEvent event);

// The window-event handler: the video view follows the display scale.
void scale_changed(shell::Window &window, const shell::WindowEvent &event);

} // namespace qm::mpv
