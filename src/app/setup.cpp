#include "app/setup.hpp"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "common/log.hpp"
#include "downloads/downloads.hpp"
#include "bridge/init_script.hpp"
#include "app/links.hpp"
#include "config/app_config.hpp"
#include "player/libmpv.hpp"
#include "player/mpv.hpp"
#include "platform/gtk/plugins.hpp"
#include "secrets/secrets.hpp"
#include "app/update.hpp"
#include "platform/gtk/window.hpp"

namespace qm {

void setup_app(shell::App &app) {
  // The keyring's first read waits for the Secret Service to start; it goes on while the window
  // and the page load, and the page's first ask for its secrets takes what it found.
  secrets::prefetch_keyring();

  update::offer_move_to_applications(app);

  links::setup(app);

  auto data_dir = app.data_dir();
  app.manage(downloads::Downloads::create(data_dir));

  // The page plays video through libmpv only where the player exists; where it could not start,
  // the page plays in its own video element.
  bool has_mpv = libmpv::available() && mpv::start(app, data_dir / "downloads");

  const auto *cfg = app.context().config.window("main");
  // Thrown, not ended here: the application reports a failed setup in a window.
  if (!cfg) throw std::runtime_error("the main window's configuration is missing");
  auto script = init_script(has_mpv, data_dir.native(), app.context().identity.version, true, config::invite_site());
  auto window = shell::WindowBuilder(app, *cfg).initialization_script(std::move(script)).build();

  if (has_mpv) mpv::attach(app, *window);
}

} // namespace qm
