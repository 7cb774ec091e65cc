#pragma once
// What the player reports, turned into the page's events on the mpv channel: libmpv's events
// as the translator's plain values, drained on the main thread whenever libmpv wakes it.
#include <memory>

#include <mpv/client.h>
#include <nlohmann/json.hpp>

#include "player/mpv.hpp"
#include "player/translator.hpp"

namespace qm::mpv {

using EventSink = std::function<void(const nlohmann::json &)>;

// libmpv's event as the translator takes it.
PlayerEvent describe(const mpv_event &event);

// The player's properties, read through libmpv.
PropertyReader property_reader(const Mpv &player);
TreeReader tree_reader(const Mpv &player);

// Hands what `translator` makes of every event waiting in libmpv's queue to `send`, without
// waiting for more; false once libmpv has shut down.
bool drain_events(const Mpv &player, EventTranslator &translator, const EventSink &send);

// Main thread. From now on each wakeup of the player queues one drain onto the main thread,
// whose events go to the window's mpv channel, until libmpv shuts down.
void follow_events(shell::App &app, const std::shared_ptr<Mpv> &player, std::shared_ptr<shell::Window> window);

} // namespace qm::mpv
