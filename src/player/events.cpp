// The only reader of libmpv's event queue, on the main thread.
#include "player/events.hpp"

#include <atomic>

#include "bridge/channels.hpp"
#include "common/main_thread.hpp"

namespace qm::mpv {
namespace {

using nlohmann::json;

EndReason end_reason(int reason) {
  switch (reason) {
  case MPV_END_FILE_REASON_EOF: return EndReason::Eof;
  case MPV_END_FILE_REASON_QUIT: return EndReason::Quit;
  case MPV_END_FILE_REASON_ERROR: return EndReason::Error;
  case MPV_END_FILE_REASON_REDIRECT: return EndReason::Redirect;
  // Covers an explicit stop as well as any reason this switch does not know.
  default: return EndReason::Stop;
  }
}

// Copies the value out of libmpv's memory, which lasts only until the next mpv_wait_event on the
// handle. Missing data, as for an unavailable property, and unlisted formats give an empty value.
PropertyValue property_value(const mpv_event_property &p) {
  if (!p.data) return {};
  switch (p.format) {
  case MPV_FORMAT_STRING: {
    const char *s = *static_cast<char **>(p.data);
    return s ? PropertyValue(std::string(s)) : PropertyValue();
  }
  // libmpv passes a flag as an int, so it is converted to bool to stay distinct from a number.
  case MPV_FORMAT_FLAG: return *static_cast<int *>(p.data) != 0;
  case MPV_FORMAT_INT64: return *static_cast<int64_t *>(p.data);
  case MPV_FORMAT_DOUBLE: return *static_cast<double *>(p.data);
  default: return {};
  }
}

} // namespace

PlayerEvent describe(const mpv_event &event) {
  using Type = PlayerEvent::Type;
  PlayerEvent out;
  switch (event.event_id) {
  case MPV_EVENT_SHUTDOWN: out.type = Type::Shutdown; break;
  case MPV_EVENT_START_FILE: out.type = Type::StartFile; break;
  case MPV_EVENT_FILE_LOADED: out.type = Type::FileLoaded; break;
  case MPV_EVENT_SEEK: out.type = Type::Seek; break;
  case MPV_EVENT_PLAYBACK_RESTART: out.type = Type::PlaybackRestart; break;
  case MPV_EVENT_END_FILE: {
    out.type = Type::EndFile;
    const auto *end = static_cast<const mpv_event_end_file *>(event.data);
    out.reason = end ? end_reason(static_cast<int>(end->reason)) : EndReason::Stop;
    // The error code has meaning only for this end reason.
    if (out.reason == EndReason::Error) out.error = mpv_error_string(end->error);
    break;
  }
  case MPV_EVENT_PROPERTY_CHANGE: {
    const auto *p = static_cast<const mpv_event_property *>(event.data);
    // Without a name the event keeps its default type, like the events not listed here.
    if (!p || !p->name) break;
    out.type = Type::PropertyChange;
    out.name = p->name;
    out.value = property_value(*p);
    break;
  }
  default: break;
  }
  return out;
}

// The reader holds a plain reference, so the player must outlive each call to it.
PropertyReader property_reader(const Mpv &player) {
  return [&player](std::string_view name) { return player.get_property(std::string(name)); };
}

TreeReader tree_reader(const Mpv &player) {
  return [&player](std::string_view name) { return player.get_property_tree(std::string(name)); };
}

bool drain_events(const Mpv &player, EventTranslator &translator, const EventSink &send) {
  for (;;) {
    // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty.
    const mpv_event *event = mpv_wait_event(player.handle(), 0);
    if (event->event_id == MPV_EVENT_NONE) return true;
    auto events = translator.translate(describe(*event));
    // No result at all ends the drain for good, whereas an empty list only means that this event
    // sends nothing.
    if (!events) return false;
    for (const auto &e : *events) send(e);
  }
}

void follow_events(shell::App &app, const std::shared_ptr<Mpv> &player, std::shared_ptr<shell::Window> window) {
  assert_main_thread();
  // What one drain needs, kept between drains: the translator thins by the time of the last
  // event it let through. A drain is queued only while none is waiting already.
  struct Follower {
    // Weak because the player's wakeup holds the follower: a strong pointer would keep both alive
    // in a cycle. The translator's readers refer to the player directly, so it is used only while
    // a drain has this locked.
    std::weak_ptr<Mpv> player;
    std::shared_ptr<shell::Window> window;
    EventTranslator translator;
    std::atomic<bool> queued{false};
  };
  std::shared_ptr<Follower> follower(
      new Follower{player, std::move(window),
                   EventTranslator(property_reader(*player), tree_reader(*player), std::chrono::steady_clock::now)});
  auto drain = [follower] {
    // Cleared before draining, not after. An event that arrives just after the queue was seen
    // empty then finds false and queues another drain; with a later clear it would find true and
    // sit unread until the next wakeup.
    follower->queued.store(false);
    auto player = follower->player.lock();
    if (!player) return;
    bool running = drain_events(*player, follower->translator, [&](const json &e) {
      channels::send_to(*follower->window, channels::Channel::Mpv, e);
    });
    if (!running) player->set_wakeup(nullptr);
  };
  player->set_wakeup([&app, follower, drain] {
    // exchange returns the old value, so of three wakeups before a drain runs, the first sees
    // false and queues it and the other two see true and do nothing. The callback itself reads no
    // events, as libmpv forbids calling its API from there.
    if (!follower->queued.exchange(true)) app.run_on_main_thread(drain);
  });
  // Events from before the wakeup was set do not wake anyone.
  follower->queued.store(true);
  // With the flag already set, wakeups arriving before this first drain starts do not queue a
  // second one.
  app.run_on_main_thread(drain);
}

} // namespace qm::mpv
