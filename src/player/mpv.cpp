// Putting the player in place after the main window exists, and the window's and the
// page's requests to its video view.
#include "player/mpv.hpp"

#include "bridge/args.hpp"
#include "player/events.hpp"
#include "platform/gl/video_view.hpp"

namespace qm::mpv {

void attach(shell::App &app, shell::Window &main_window) {
  auto state = app.state<MpvState>();
  if (!state) return;
  std::shared_ptr<Mpv> player;
  {
    std::lock_guard lock(state->player_mu);
    player = state->player;
  }
  if (!player) return;
  follow_events(app, player, main_window.shared_from_this());
  auto render = [player](mpv_render_param *params) { return player->render_context(params); };
  if (auto view = VideoView::attach(std::move(render), main_window)) {
    std::lock_guard lock(state->view_mu);
    state->view = std::move(view);
  }
}

void set_video_visible(shell::App &app, MpvState &state, bool visible) {
  std::shared_ptr<VideoView> view;
  {
    std::lock_guard lock(state.view_mu);
    view = state.view;
  }
  if (!view) throw CommandError("no video view");
  try {
    app.run_on_main_thread([view, visible] { view->set_visible(visible); });
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
}

void scale_changed(shell::Window &window, const shell::WindowEvent &event) {
  if (event.kind != shell::WindowEvent::Kind::ScaleFactorChanged) return;
  auto state = window.app().state<MpvState>();
  if (!state) return;
  std::lock_guard lock(state->view_mu);
  if (!state->view) return;
  try {
    window.app().run_on_main_thread([view = state->view] { view->scale_changed(); });
  } catch (const std::exception &) {
  }
}

} // namespace qm::mpv
