/*
 * Turns player events into the JSON messages the page receives. Each event enters through
 * translate, which builds its messages from the event itself or, for the track list and exact
 * positions, by asking the player through the two reader functions given at construction. Two
 * stored instants, one for the playback position and one for the cache time, carry over between
 * calls and thin out those frequent updates. An empty result means there is nothing to send, while
 * no result at all means the player has shut down.
 */
#include "player/translator.hpp"

#include <charconv>
#include <cmath>

#include "common/utf8.hpp"

namespace qm::mpv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Least gap between two sent updates of the same thinned property: after one at 0 ms, one at 249
// ms is dropped and one at 250 ms goes out.
constexpr auto kThinning = 250ms;

// Stop leaves the switch and shares the final return, which also covers a value outside the
// enumeration.
const char *end_reason(EndReason reason) {
  switch (reason) {
  case EndReason::Eof: return "eof";
  case EndReason::Quit: return "quit";
  case EndReason::Error: return "error";
  case EndReason::Redirect: return "redirect";
  case EndReason::Stop: break;
  }
  return "stop";
}

json property_value(const PropertyValue &value) {
  struct Visit {
    json operator()(std::monostate) const { return nullptr; }
    json operator()(bool b) const { return b; }
    json operator()(int64_t n) const { return n; }
    // JSON has no NaN or infinity, so these become null.
    json operator()(double d) const { return std::isfinite(d) ? json(d) : json(nullptr); }
    // The JSON library throws by default when it serialises text that is not valid UTF-8, hence
    // the repair.
    json operator()(const std::string &s) const { return utf8::repair(s); }
  };
  return std::visit(Visit{}, value);
}

} // namespace

// Reads the position afresh and sends the event even without one. The whole text must be a finite
// number: "12.5" gives 12.5, while "12.5s" or an empty text gives null. The parsing does not
// depend on the locale.
json time_pos_event(const PropertyReader &read) {
  json value = nullptr;
  if (auto text = read("time-pos")) {
    double v = 0;
    const char *end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, v);
    if (ec == std::errc() && ptr == end && std::isfinite(v)) value = v;
  }
  return {{"type", "prop"}, {"name", "time-pos"}, {"value", value}};
}

EventTranslator::EventTranslator(PropertyReader read, TreeReader read_tree, SteadyClock clock)
    : read_(std::move(read)), read_tree_(std::move(read_tree)), clock_(std::move(clock)) {
  // One second back is more than the thinning gap, so the first update of each property passes at
  // once.
  time_pos_at_ = cache_time_at_ = clock_() - 1s;
}

// The instant moves only when an update passes; otherwise a steady stream of close updates would
// keep pushing the next one away.
bool EventTranslator::passes(std::chrono::steady_clock::time_point &instant) {
  auto now = clock_();
  if (now - instant < kThinning) return false;
  instant = now;
  return true;
}

// One reading of the whole list: each reading of the player's state waits for libmpv's own
// thread, which is busy opening the file whenever the list changes.
json EventTranslator::tracks_event() const {
  json tracks = json::array();
  auto list = read_tree_("track-list");
  // A failed reading or a value of another shape still gives a tracks event, with an empty list.
  if (!list || !list->is_array()) list = json::array();
  for (const json &entry : *list) {
    // The pointer refers into the entry, so it is valid only while the list lives. An entry that
    // is not an object yields a track of nulls and false flags.
    auto field = [&](const char *key) -> const json * {
      if (!entry.is_object()) return nullptr;
      auto it = entry.find(key);
      return it == entry.end() ? nullptr : &*it;
    };
    auto text = [&](const char *key) -> json {
      const json *v = field(key);
      return v && v->is_string() ? *v : json(nullptr);
    };
    // A number stored as floating point gives null; it is not rounded.
    auto integer = [&](const char *key) -> json {
      const json *v = field(key);
      return v && v->is_number_integer() ? *v : json(nullptr);
    };
    auto yes = [&](const char *key) {
      const json *v = field(key);
      return v && v->is_boolean() && v->get<bool>();
    };
    json t = json::object();
    t["id"] = integer("id");
    t["type"] = text("type");
    t["ffIndex"] = integer("ff-index");
    t["external"] = yes("external");
    t["title"] = text("title");
    t["lang"] = text("lang");
    t["codec"] = text("codec");
    t["selected"] = yes("selected");
    tracks.push_back(std::move(t));
  }
  return {{"type", "tracks"}, {"tracks", std::move(tracks)}};
}

std::optional<std::vector<json>> EventTranslator::translate(const PlayerEvent &event) {
  using Type = PlayerEvent::Type;
  std::vector<json> out;
  switch (event.type) {
  case Type::Shutdown: return std::nullopt;
  case Type::StartFile: out.push_back({{"type", "start-file"}}); break;
  case Type::FileLoaded: out.push_back({{"type", "file-loaded"}}); break;
  case Type::Seek: out.push_back({{"type", "seek"}}); break;
  case Type::EndFile: {
    json error = nullptr;
    // The error text is passed on for the error reason alone; other endings carry null.
    if (event.reason == EndReason::Error) error = utf8::repair(event.error);
    out.push_back({{"type", "end-file"}, {"reason", end_reason(event.reason)}, {"error", error}});
    break;
  }
  case Type::PlaybackRestart:
    // Sent ahead of the restart message so the page has the new position first. It bypasses the
    // thinning and leaves its instant unchanged.
    out.push_back(time_pos_event(read_));
    out.push_back({{"type", "playback-restart"}});
    break;
  case Type::PropertyChange: {
    const std::string &name = event.name;
    // This property is observed without a value, so the event only signals that the list must be
    // read.
    if (name == "track-list") {
      out.push_back(tracks_event());
      break;
    }
    if (name == "time-pos" && !passes(time_pos_at_)) break;
    if (name == "demuxer-cache-time" && !passes(cache_time_at_)) break;
    json value = property_value(event.value);
    // Worked out before the value is moved into the message.
    bool paused = name == "pause" && value == true;
    out.push_back({{"type", "prop"}, {"name", name}, {"value", std::move(value)}});
    // The last position update may have been thinned away, so a pause is followed by the exact
    // position.
    if (paused) out.push_back(time_pos_event(read_));
    break;
  }
  case Type::Other: break;
  }
  return out;
}

} // namespace qm::mpv
