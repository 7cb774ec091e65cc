#pragma once
// The page's events on the mpv channel, made from the player's events as plain values. The
// translator never talks to libmpv: it reads properties through the functions it is given,
// so the rules can be driven without a player.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::mpv {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// A property's current value as UTF-8 text; nothing when it has none or does not exist.
using PropertyReader = std::function<std::optional<std::string>(std::string_view name)>;
// A property's current value whole, as maps, lists, texts (UTF-8), numbers and flags, in one
// reading; nothing when it has none or does not exist.
using TreeReader = std::function<std::optional<nlohmann::json>(std::string_view name)>;

// A changed property's value in the form it was observed in; nothing for no value.
using PropertyValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

enum class EndReason { Eof, Stop, Quit, Error, Redirect };

struct PlayerEvent {
  enum class Type { Shutdown, StartFile, FileLoaded, Seek, EndFile, PlaybackRestart, PropertyChange, Other };
  Type type = Type::Other;
  // PropertyChange
  std::string name;
  PropertyValue value;
  // EndFile; the error's text only for EndReason::Error
  EndReason reason = EndReason::Stop;
  std::string error;
};

// {"type":"prop","name":"time-pos","value":<a fresh reading, or null>}
nlohmann::json time_pos_event(const PropertyReader &read);

class EventTranslator {
 public:
  // The first change of each thinned property passes at once.
  EventTranslator(PropertyReader read, TreeReader read_tree, SteadyClock clock);

  // The events to send for one player event, in order (often none). Nothing at all on
  // shutdown, which ends the event loop.
  std::optional<std::vector<nlohmann::json>> translate(const PlayerEvent &event);

  // {"type":"tracks","tracks":[...]} read afresh from the player, the whole list at once.
  nlohmann::json tracks_event() const;

 private:
  bool passes(std::chrono::steady_clock::time_point &instant);

  PropertyReader read_;
  TreeReader read_tree_;
  SteadyClock clock_;
  std::chrono::steady_clock::time_point time_pos_at_;
  std::chrono::steady_clock::time_point cache_time_at_;
};

} // namespace qm::mpv
