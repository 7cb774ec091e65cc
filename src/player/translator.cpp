#include "player/translator.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/utf8.hpp"

namespace qm::mpv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kThinning = 250ms;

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
    json operator()(double d) const { return std::isfinite(d) ? json(d) : json(nullptr); }
    json operator()(const std::string &s) const { return utf8::repair(s); }
  };
  return std::visit(Visit{}, value);
}

} // namespace

unsigned long long parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    unsigned digit = c - '0';
    if (n > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<long long> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  long long n = 0;
  constexpr long long lowest = std::numeric_limits<long long>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (n < (lowest + digit) / 10) return std::nullopt;
    n = n * 10 - digit;
  }
  if (!negative) {
    if (n == lowest) return std::nullopt;
    n = -n;
  }
  return n;
}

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

EventTranslator::EventTranslator(PropertyReader read, SteadyClock clock)
    : read_(std::move(read)), clock_(std::move(clock)) {
  time_pos_at_ = cache_time_at_ = clock_() - 1s;
}

bool EventTranslator::passes(std::chrono::steady_clock::time_point &instant) {
  auto now = clock_();
  if (now - instant < kThinning) return false;
  instant = now;
  return true;
}

json EventTranslator::tracks_event() const {
  auto count_text = read_("track-list/count");
  unsigned long long count = count_text ? parse_count(*count_text) : 0;
  json tracks = json::array();
  for (unsigned long long i = 0; i < count; ++i) {
    std::string base = "track-list/" + std::to_string(i) + "/";
    auto text = [&](const char *key) -> json {
      auto v = read_(base + key);
      return v ? json(*v) : json(nullptr);
    };
    auto integer = [&](const char *key) -> json {
      auto v = read_(base + key);
      auto n = v ? parse_integer(*v) : std::nullopt;
      return n ? json(*n) : json(nullptr);
    };
    auto yes = [&](const char *key) { return read_(base + key) == std::optional<std::string>("yes"); };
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
    if (event.reason == EndReason::Error) error = utf8::repair(event.error);
    out.push_back({{"type", "end-file"}, {"reason", end_reason(event.reason)}, {"error", error}});
    break;
  }
  case Type::PlaybackRestart:
    out.push_back(time_pos_event(read_));
    out.push_back({{"type", "playback-restart"}});
    break;
  case Type::PropertyChange: {
    const std::string &name = event.name;
    if (name == "track-list") {
      out.push_back(tracks_event());
      break;
    }
    if (name == "time-pos" && !passes(time_pos_at_)) break;
    if (name == "demuxer-cache-time" && !passes(cache_time_at_)) break;
    json value = property_value(event.value);
    bool paused = name == "pause" && value == true;
    out.push_back({{"type", "prop"}, {"name", name}, {"value", std::move(value)}});
    if (paused) out.push_back(time_pos_event(read_));
    break;
  }
  case Type::Other: break;
  }
  return out;
}

} // namespace qm::mpv
