// Starting the player before the main window and putting it in place once the window exists,
// and the window's and the page's requests to its video view.
#include "player/mpv.hpp"

#include "bridge/args.hpp"
#include "common/log.hpp"
#include "player/events.hpp"
#include "platform/gl/video_view.hpp"

namespace qm::mpv {

// The player is made before player_mu is taken, so code that needs the lock does not wait while
// libmpv loads and initialises. Without an MpvState in the application it returns false and
// records no reason.
bool start(shell::App &app, std::filesystem::path downloads) {
  auto state = app.state<MpvState>();
  if (!state) return false;
  try {
    auto player = Mpv::create(std::move(downloads));
    std::lock_guard lock(state->player_mu);
    state->player = std::move(player);
    return true;
  } catch (const std::exception &e) {
    log::plain(std::string("[mpv] ") + e.what());
    std::lock_guard lock(state->player_mu);
    state->failure = e.what();
    return false;
  }
}

void attach(shell::App &app, shell::Window &main_window) {
  auto state = app.state<MpvState>();
  if (!state) return;
  std::shared_ptr<Mpv> player;
  {
    std::lock_guard lock(state->player_mu);
    player = state->player;
  }
  if (!player) return;
  // Connected before the view is tried, so events reach the page even when no view comes back.
  follow_events(app, player, main_window.shared_from_this());
  // The function holds its own share of the player, which therefore lives at least as long as any
  // copy of it.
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
  if (!view) {
    // A start that failed says why there is no view.
    std::lock_guard lock(state.player_mu);
    // With a player, or with no recorded failure, the text is "no video view"; after a failed
    // start it is that failure's text.
    throw CommandError(state.player || state.failure.empty() ? "no video view" : state.failure);
  }
  try {
    // The queued call owns a share of the view, so the view still exists when it runs.
    app.run_on_main_thread([view, visible] { view->set_visible(visible); });
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
}

// Handles scale changes alone and ignores them until a view is stored. Unlike set_video_visible,
// it drops a failure to queue, as no command is waiting for an answer.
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
