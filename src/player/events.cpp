// The event thread: the only reader of libmpv's event queue.
#include "player/events.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "bridge/channels.hpp"
#include "common/utf8.hpp"

namespace qm::mpv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kThinning = 250ms;

const char *end_reason(int reason) {
  switch (reason) {
  case MPV_END_FILE_REASON_EOF: return "eof";
  case MPV_END_FILE_REASON_QUIT: return "quit";
  case MPV_END_FILE_REASON_ERROR: return "error";
  case MPV_END_FILE_REASON_REDIRECT: return "redirect";
  default: return "stop";
  }
}

json property_value(const mpv_event_property &p) {
  if (!p.data) return nullptr;
  switch (p.format) {
  case MPV_FORMAT_STRING: {
    const char *s = *static_cast<char **>(p.data);
    return s ? json(valid_utf8(s)) : json(nullptr);
  }
  case MPV_FORMAT_FLAG: return *static_cast<int *>(p.data) != 0;
  case MPV_FORMAT_INT64: return *static_cast<int64_t *>(p.data);
  case MPV_FORMAT_DOUBLE: {
    double d = *static_cast<double *>(p.data);
    return std::isfinite(d) ? json(d) : json(nullptr);
  }
  default: return nullptr;
  }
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

EventTranslator::EventTranslator(const Mpv &player, SteadyClock clock)
    : player_(player), clock_(std::move(clock)) {
  time_pos_at_ = cache_time_at_ = clock_() - 1s;
}

bool EventTranslator::passes(std::chrono::steady_clock::time_point &instant) {
  auto now = clock_();
  if (now - instant < kThinning) return false;
  instant = now;
  return true;
}

json EventTranslator::tracks_event() const {
  auto count_text = player_.get_property("track-list/count");
  unsigned long long count = count_text ? parse_count(*count_text) : 0;
  json tracks = json::array();
  for (unsigned long long i = 0; i < count; ++i) {
    std::string base = "track-list/" + std::to_string(i) + "/";
    auto text = [&](const char *key) -> json {
      auto v = player_.get_property(base + key);
      return v ? json(*v) : json(nullptr);
    };
    auto integer = [&](const char *key) -> json {
      auto v = player_.get_property(base + key);
      auto n = v ? parse_integer(*v) : std::nullopt;
      return n ? json(*n) : json(nullptr);
    };
    auto yes = [&](const char *key) { return player_.get_property(base + key) == std::optional<std::string>("yes"); };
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

std::optional<std::vector<json>> EventTranslator::translate(const mpv_event &event) {
  std::vector<json> out;
  switch (event.event_id) {
  case MPV_EVENT_SHUTDOWN: return std::nullopt;
  case MPV_EVENT_START_FILE: out.push_back({{"type", "start-file"}}); break;
  case MPV_EVENT_FILE_LOADED: out.push_back({{"type", "file-loaded"}}); break;
  case MPV_EVENT_SEEK: out.push_back({{"type", "seek"}}); break;
  case MPV_EVENT_END_FILE: {
    const auto *end = static_cast<const mpv_event_end_file *>(event.data);
    int reason = end ? static_cast<int>(end->reason) : MPV_END_FILE_REASON_STOP;
    json error = nullptr;
    if (reason == MPV_END_FILE_REASON_ERROR) error = valid_utf8(mpv_error_string(end->error));
    out.push_back({{"type", "end-file"}, {"reason", end_reason(reason)}, {"error", error}});
    break;
  }
  case MPV_EVENT_PLAYBACK_RESTART:
    out.push_back(player_.time_pos_event());
    out.push_back({{"type", "playback-restart"}});
    break;
  case MPV_EVENT_PROPERTY_CHANGE: {
    const auto *p = static_cast<const mpv_event_property *>(event.data);
    if (!p || !p->name) break;
    std::string_view name = p->name;
    if (name == "track-list") {
      out.push_back(tracks_event());
      break;
    }
    if (name == "time-pos" && !passes(time_pos_at_)) break;
    if (name == "demuxer-cache-time" && !passes(cache_time_at_)) break;
    json value = property_value(*p);
    bool paused = name == "pause" && value == true;
    out.push_back({{"type", "prop"}, {"name", name}, {"value", std::move(value)}});
    if (paused) out.push_back(player_.time_pos_event());
    break;
  }
  default: break;
  }
  return out;
}

void run_events(const Mpv &player, const EventSink &send, SteadyClock clock) {
  EventTranslator translator(player, std::move(clock));
  for (;;) {
    const mpv_event *event = mpv_wait_event(player.handle(), -1);
    auto events = translator.translate(*event);
    if (!events) return;
    for (const auto &e : *events) send(e);
  }
}

void start_event_thread(std::shared_ptr<Mpv> player, std::shared_ptr<shell::Window> window) {
  try {
    std::thread([player = std::move(player), window = std::move(window)] {
      pthread_setname_np(pthread_self(), "mpv-events");
      run_events(*player, [&](const json &e) { channels::send_to(*window, channels::Channel::Mpv, e); });
    }).detach();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "start the mpv event thread: %s\n", e.what());
    std::fflush(stderr);
    _exit(101);
  }
}

} // namespace qm::mpv
