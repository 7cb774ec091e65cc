#pragma once
// Events pushed into the page: each channel is one call of the page's bridge object.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gtk/app.hpp"
#include "platform/gtk/window.hpp"

namespace qm::channels {

enum class Channel { Menu, Update, Mpv, Remote, Download, Nearby, Link };

// The exact script of a channel around the value's compact JSON (object keys in ascending
// order). The link channel takes no value.
std::string script(Channel channel, const nlohmann::json &value);

// Any thread. Looks up the main window; the event is dropped when there is none.
void send(shell::App &app, Channel channel, const nlohmann::json &value);
void send_to(shell::Window &window, Channel channel, const nlohmann::json &value);

} // namespace qm::channels
