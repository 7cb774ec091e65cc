// The translation rules on plain events, with the player's properties read from a table.
// The table stands in for libmpv here so that values a real player seldom gives (unparsable
// numbers, odd track fields) can be put in; events_test.cpp runs the same rules on libmpv.
#include "player/translator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using namespace qm::mpv;
using nlohmann::json;
using namespace std::chrono_literals;
using Properties = std::map<std::string, std::string, std::less<>>;
using Type = PlayerEvent::Type;

// The other fields keep PlayerEvent's own defaults, so each row of the table sets just what its
// kind of event carries.
PlayerEvent of(Type type) {
  PlayerEvent e;
  e.type = type;
  return e;
}
// The type of `value` is part of the case: bool, double, int64_t, string, or monostate for a
// property without a value. The whole-number row passes 1 << 40, which is 1099511627776 and does
// not fit in 32 bits, so a narrowing on the way would show.
PlayerEvent change(std::string name, PropertyValue value) {
  PlayerEvent e = of(Type::PropertyChange);
  e.name = std::move(name);
  e.value = std::move(value);
  return e;
}
// `error` can be given with a reason other than Error on purpose: the Stop row passes "ignored"
// and expects a null error in the answer.
PlayerEvent end(EndReason reason, std::string error = {}) {
  PlayerEvent e = of(Type::EndFile);
  e.reason = reason;
  e.error = std::move(error);
  return e;
}

TEST(Translator, EventsByKindWithThePropertiesTheyRead) {
  const Properties none;
  // The second track has a text where a number belongs ("id") and where a bool belongs
  // ("selected"). The rows below expect null for the first and false for the second, and null for
  // the fields a track lacks, such as its codec. "src-id" and "demux-fps" have no place in the
  // expected output.
  const json two_tracks = json::parse(R"([
      {"id":1,"type":"video","src-id":0,"ff-index":0,"external":false,"codec":"h264","selected":true,
       "demux-fps":25.0},
      {"id":"x","type":"sub","ff-index":-1,"external":true,"title":"Commentary","lang":"fre","selected":"yes"}])");
  // Property values are texts, so making 2.5 out of "2.5" is the translator's work. The resuming
  // row still offers a "time-pos", so a position sent by mistake would appear in the output. In
  // the UTF-8 row the literal is split after \xff because b is a hex digit and would otherwise be
  // taken into the escape.
  struct Case {
    const char *why;
    Properties properties;
    PlayerEvent event;
    const char *sent;          // the events as the page gets them, or "none" for the end of the loop
    json track_list = nullptr; // the whole "track-list", or null for none
  } cases[] = {
      {"start", none, of(Type::StartFile), R"([{"type":"start-file"}])"},
      {"loaded", none, of(Type::FileLoaded), R"([{"type":"file-loaded"}])"},
      {"seek", none, of(Type::Seek), R"([{"type":"seek"}])"},
      {"anything else", none, of(Type::Other), "[]"},
      {"shutdown ends the loop", none, of(Type::Shutdown), "none"},

      {"end at eof", none, end(EndReason::Eof), R"([{"error":null,"reason":"eof","type":"end-file"}])"},
      {"an error text only with the error reason", none, end(EndReason::Stop, "ignored"),
       R"([{"error":null,"reason":"stop","type":"end-file"}])"},
      {"end by error, its text made UTF-8", none, end(EndReason::Error, "bad \xff"),
       R"([{"error":"bad \ufffd","reason":"error","type":"end-file"}])"},

      {"a restart carries a fresh position",
       {{"time-pos", "2.5"}},
       of(Type::PlaybackRestart),
       R"([{"name":"time-pos","type":"prop","value":2.5},{"type":"playback-restart"}])"},
      {"a position that is not a number",
       {{"time-pos", "2.5s"}},
       of(Type::PlaybackRestart),
       R"([{"name":"time-pos","type":"prop","value":null},{"type":"playback-restart"}])"},
      {"a position that is not finite",
       {{"time-pos", "inf"}},
       of(Type::PlaybackRestart),
       R"([{"name":"time-pos","type":"prop","value":null},{"type":"playback-restart"}])"},
      {"pausing reads the position",
       {{"time-pos", "1e1"}},
       change("pause", true),
       R"([{"name":"pause","type":"prop","value":true},{"name":"time-pos","type":"prop","value":10.0}])"},
      {"resuming does not",
       {{"time-pos", "1"}},
       change("pause", false),
       R"([{"name":"pause","type":"prop","value":false}])"},
      {"a pause without a value is no pause",
       {{"time-pos", "1"}},
       change("pause", std::monostate{}),
       R"([{"name":"pause","type":"prop","value":null}])"},

      {"a number", none, change("volume", 55.5), R"([{"name":"volume","type":"prop","value":55.5}])"},
      {"a number that is not finite", none, change("duration", std::nan("")),
       R"([{"name":"duration","type":"prop","value":null}])"},
      {"a whole number", none, change("volume", int64_t{1} << 40),
       R"([{"name":"volume","type":"prop","value":1099511627776}])"},
      {"a text made UTF-8", none,
       change("video-codec", std::string("a\xff"
                                         "b")),
       R"([{"name":"video-codec","type":"prop","value":"a\ufffdb"}])"},
      {"no value", none, change("aid", std::monostate{}), R"([{"name":"aid","type":"prop","value":null}])"},

      {"the track list is read afresh, in one reading; a field of another form is none", none,
       change("track-list", std::monostate{}),
       R"([{"type":"tracks","tracks":[
            {"codec":"h264","external":false,"ffIndex":0,"id":1,"lang":null,"selected":true,"title":null,"type":"video"},
            {"codec":null,"external":true,"ffIndex":-1,"id":null,"lang":"fre","selected":false,"title":"Commentary","type":"sub"}]}])",
       two_tracks},
      {"no track list", none, change("track-list", std::monostate{}), R"([{"type":"tracks","tracks":[]}])"},
      {"a track list that is not a list", none, change("track-list", std::monostate{}),
       R"([{"type":"tracks","tracks":[]}])", json::parse(R"({"count":2})")},
  };
  for (const auto &c : cases) {
    // A name missing from the row's table reads as nullopt. The map's std::less<> lets find take
    // the string_view without building a string.
    auto read = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.properties.find(name);
      return it == c.properties.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // A null `track_list` means the read fails, so a row cannot express a track list that reads as
    // JSON null. Other names fail too.
    auto read_tree = [&](std::string_view name) -> std::optional<json> {
      if (name != "track-list" || c.track_list.is_null()) return std::nullopt;
      return c.track_list;
    };
    // Each row gets a new translator, so nothing remembered from one event can reach the next, and
    // the clock stands still at 100 s, so no result depends on real time.
    EventTranslator translator(read, read_tree, [] { return std::chrono::steady_clock::time_point(100s); });
    auto sent = translator.translate(c.event);
    // No result (the end of the loop) becomes "none", which keeps it apart from "[]", a result
    // without events. The expected text is parsed and dumped again, so spacing and key order do
    // not count: {"type":"tracks","tracks":[]} is compared as {"tracks":[],"type":"tracks"}.
    // Comparing texts also tells 10.0 from 10, and dump() throws on a string that is not UTF-8.
    EXPECT_EQ(sent ? json(*sent).dump() : "none", std::string(c.sent) == "none" ? "none" : json::parse(c.sent).dump())
        << c.why;
  }
}

} // namespace
