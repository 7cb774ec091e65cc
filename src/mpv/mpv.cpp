/*
 * Creating a player always ends in std::runtime_error, never a null pointer; the three shell hooks
 * return without touching their arguments.
 */
#include "mpv.hpp"

#include <stdexcept>

namespace qm::mpv {

std::shared_ptr<Mpv> Mpv::create() { throw std::runtime_error("video playback through libmpv is not built yet"); }

void attach(shell::App &, shell::Window &) {}

void stop_on_exit(shell::App &, shell::RunEvent) {}

void scale_changed(shell::Window &, const shell::WindowEvent &) {}

} // namespace qm::mpv
