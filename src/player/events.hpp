#pragma once
// What the player reports, turned into the page's events on the mpv channel: libmpv's events
// as the translator's plain values, and the thread that waits for them.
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

// The event thread's body: waits on libmpv without a time-out and hands every event to
// `send`, until libmpv shuts down.
void run_events(const Mpv &player, const EventSink &send, SteadyClock clock = std::chrono::steady_clock::now);

// Starts the detached thread "mpv-events" feeding the main window's mpv channel. The
// program stops when the thread cannot be started.
void start_event_thread(std::shared_ptr<Mpv> player, std::shared_ptr<shell::Window> window);

} // namespace qm::mpv
