// Putting the player in place after the main window exists, and the window's and the
// page's requests to its video view.
#include "player/mpv.hpp"

#include "bridge/args.hpp"
#include "common/log.hpp"
#include "player/events.hpp"
#include "platform/gl/video_view.hpp"

namespace qm::mpv {

namespace {

void start_player(shell::App &app, MpvState &state, const std::weak_ptr<shell::Window> &window,
                  const std::filesystem::path &downloads) {
  std::shared_ptr<Mpv> player;
  try {
    player = Mpv::create(downloads);
  } catch (const std::exception &e) {
    log::plain(std::string("[mpv] ") + e.what());
    std::lock_guard lock(state.player_mu);
    state.failure = e.what();
    return;
  }
  {
    std::lock_guard lock(state.player_mu);
    state.player = player;
  }
  auto main_window = window.lock();
  if (!main_window) return;
  follow_events(app, player, main_window);
  auto render = [player](mpv_render_param *params) { return player->render_context(params); };
  if (auto view = VideoView::attach(std::move(render), *main_window)) {
    std::lock_guard lock(state.view_mu);
    state.view = std::move(view);
  }
}

} // namespace

void prepare(shell::App &app, shell::Window &main_window, std::filesystem::path downloads) {
  auto state = app.state<MpvState>();
  if (!state) return;
  std::weak_ptr<shell::Window> window = main_window.shared_from_this();
  std::lock_guard lock(state->player_mu);
  state->start = [&app, window = std::move(window), downloads = std::move(downloads)](MpvState &s) {
    start_player(app, s, window, downloads);
  };
}

void set_video_visible(shell::App &app, MpvState &state, bool visible) {
  if (!visible && state.waiting_to_start()) return;
  auto current_view = [&state] {
    std::lock_guard lock(state.view_mu);
    return state.view;
  };
  auto view = current_view();
  if (!view && state.started()) view = current_view();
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
