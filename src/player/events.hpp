#pragma once
// What the player reports, turned into the page's events on the mpv channel.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <mpv/client.h>
#include <nlohmann/json.hpp>

#include "player/mpv.hpp"

namespace qm::mpv {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using EventSink = std::function<void(const nlohmann::json &)>;

// "+"? digits; anything else (or overflow) is 0.
unsigned long long parse_count(std::string_view text);
// [+-]? digits; anything else (or overflow) is nothing.
std::optional<long long> parse_integer(std::string_view text);

class EventTranslator {
 public:
  // The first change of each thinned property passes at once.
  EventTranslator(const Mpv &player, SteadyClock clock);

  // The events to send for one libmpv event, in order (often none). Nothing at all on
  // shutdown, which ends the event loop.
  std::optional<std::vector<nlohmann::json>> translate(const mpv_event &event);

  // {"type":"tracks","tracks":[...]} read afresh from the player.
  nlohmann::json tracks_event() const;

 private:
  bool passes(std::chrono::steady_clock::time_point &instant);

  const Mpv &player_;
  SteadyClock clock_;
  std::chrono::steady_clock::time_point time_pos_at_;
  std::chrono::steady_clock::time_point cache_time_at_;
};

// The event thread's body: waits on libmpv without a time-out and hands every event to
// `send`, until libmpv shuts down.
void run_events(const Mpv &player, const EventSink &send, SteadyClock clock = std::chrono::steady_clock::now);

// Starts the detached thread "mpv-events" feeding the main window's mpv channel. The
// program stops when the thread cannot be started.
void start_event_thread(std::shared_ptr<Mpv> player, std::shared_ptr<shell::Window> window);

} // namespace qm::mpv
