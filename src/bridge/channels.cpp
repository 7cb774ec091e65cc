/*
 * Turns shell events into JavaScript run in a page. script builds the text, send_to evaluates it
 * in one window, and send finds the main window and hands over to send_to. No result is read back.
 */
#include "bridge/channels.hpp"

#include "common/utf8.hpp"

namespace qm::channels {

std::string script(Channel channel, const nlohmann::json &value) {
  if (channel == Channel::Link) return "window.__quillmarLink && window.__quillmarLink()";
  const char *open = "";
  switch (channel) {
  case Channel::Menu: open = "window.__quillmarDesktop&&window.__quillmarDesktop.menu("; break;
  case Channel::Update: open = "window.__quillmarDesktop&&window.__quillmarDesktop.update("; break;
  case Channel::Mpv: open = "window.__quillmarDesktop&&window.__quillmarDesktop.mpv("; break;
  // The function is tested as well as the object, so a page whose bridge lacks it skips the call.
  case Channel::Remote:
    open = "window.__quillmarDesktop&&window.__quillmarDesktop.remote&&window.__quillmarDesktop.remote(";
    break;
  case Channel::Download:
    open = "window.__quillmarDesktop&&window.__quillmarDesktop.download&&window.__quillmarDesktop.download(";
    break;
  case Channel::Nearby:
    open = "window.__quillmarDesktop && window.__quillmarDesktop.nearby && window.__quillmarDesktop.nearby(";
    break;
  case Channel::Link: break;
  }
  // Closes the call begun in open: Mpv with {"a":1} ends in .mpv({"a":1}).
  return open + utf8::json_text(value) + ")";
}

void send(shell::App &app, Channel channel, const nlohmann::json &value) {
  if (auto w = app.get_window("main")) send_to(*w, channel, value);
}

void send_to(shell::Window &window, Channel channel, const nlohmann::json &value) {
  window.eval(script(channel, value));
}

} // namespace qm::channels
