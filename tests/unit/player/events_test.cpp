// The event thread's output for real playback over loopback HTTP, and the translation rules
// (thinning, pause, value forms) fed with libmpv's own event structures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "player/mpv_fixtures.hpp"

namespace {

using namespace qm::mpv;
using namespace qm::mpv::testing;
using nlohmann::json;
using namespace std::chrono_literals;

json parse(const char *text) { return json::parse(text); }

// Starts at the beginning with no subtitle selected; the track checks below rely on sid=no.
const std::string kStartOptions = "start=0.000,sid=no";

// Plays files from the media folder through the loopback server. The tests read the event log by
// index: each search starts at an earlier match or at a mark taken from the log's size, so older
// events of the same type are not mistaken for new ones.
class Playback : public ::testing::Test {
 protected:
  void SetUp() override { video = test_video(3); }
  // The form the page sends: with the index argument newer libmpv versions take.
  void load(const std::string &url) { live.player->command({"loadfile", url, "replace", "-1", kStartOptions}); }
  // The index of the first event matching after `from`; fails the test when none comes.
  int expect(const std::function<bool(const json &)> &match, size_t from, const char *what) {
    // A missing event prints the whole log. The failure is not fatal, so callers that index with
    // the result check it first.
    int at = live.log.wait_for(match, from);
    EXPECT_GE(at, 0) << what << "\n" << json(live.log.events()).dump();
    return at;
  }

  fs::path video;
  // Declared before the player so that it is destroyed after it: the player never outlives the
  // server it reads from.
  LoopbackHttp http{media_dir()};
  LivePlayer live;
};

TEST_F(Playback, ALoadReportsItsLifeInOrderAndEndsAtEof) {
  load(http.url(video.filename().string()));
  int start = expect(of_type("start-file"), 0, "start-file");
  int loaded = expect(of_type("file-loaded"), start, "file-loaded");
  int restart = expect(of_type("playback-restart"), loaded, "playback-restart");
  int end = expect(of_type("end-file"), restart, "end-file");
  // Guards the indexing below; restart > loaded also means that events[restart - 1] exists.
  ASSERT_TRUE(start >= 0 && loaded > start && restart > loaded && end > restart);
  auto events = live.log.events();

  // The position comes right before the restart, read afresh.
  const json &pos = events[restart - 1];
  EXPECT_EQ(pos["type"], "prop");
  EXPECT_EQ(pos["name"], "time-pos");
  EXPECT_TRUE(pos["value"].is_number()) << pos.dump();
  EXPECT_EQ(events[end], parse(R"({"type":"end-file","reason":"eof","error":null})"));
  EXPECT_EQ(events[start], parse(R"({"type":"start-file"})"));

  // The track list arrives expanded, with exactly the eight keys per track.
  json tracks;
  // The list is sent again as it changes, so the last one that is not empty is kept; the empty
  // ones from before loading or after the end are passed over.
  for (const auto &e : events)
    if (e["type"] == "tracks" && !e["tracks"].empty()) tracks = e["tracks"];
  ASSERT_EQ(tracks.size(), 3u) << json(events).dump();
  for (const auto &t : tracks) {
    std::set<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.insert(it.key());
    // Comparing whole sets makes an extra key fail as well as a missing one.
    EXPECT_EQ(keys, (std::set<std::string>{"codec", "external", "ffIndex", "id", "lang", "selected", "title", "type"}));
  }
  EXPECT_EQ(tracks[0]["type"], "video");
  EXPECT_EQ(tracks[0]["codec"], "h264");
  EXPECT_EQ(tracks[0]["ffIndex"], 0);
  EXPECT_EQ(tracks[0]["selected"], true);
  EXPECT_EQ(tracks[1]["type"], "audio");
  EXPECT_EQ(tracks[1]["lang"], "eng");
  EXPECT_EQ(tracks[1]["ffIndex"], 1);
  EXPECT_EQ(tracks[2]["type"], "sub");
  EXPECT_EQ(tracks[2]["id"], 1);
  EXPECT_EQ(tracks[2]["ffIndex"], 2);
  EXPECT_EQ(tracks[2]["selected"], false) << "sid=no: the page chooses subtitles";
  EXPECT_EQ(tracks[2]["external"], false);
  EXPECT_EQ(tracks[2]["title"], nullptr);

  // Other properties arrive as prop events in their formats.
  auto first = [&](const char *name) -> json {
    // Skips nulls, because a property can be reported without a value before the file supplies
    // one.
    for (const auto &e : events)
      if (e["type"] == "prop" && e["name"] == name && !e["value"].is_null()) return e["value"];
    return nullptr;
  };
  EXPECT_NEAR(first("duration").get<double>(), 3.0, 0.1);
  EXPECT_EQ(first("video-codec").is_string(), true);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json &e) {
    return e == parse(R"({"type":"prop","name":"aid","value":"1"})");
  })) << "the audio track is chosen by libmpv";
  EXPECT_EQ(first("speed"), 1.0);

  // Every request the server saw carried the player's user agent (others get 403).
  EXPECT_GT(http.requests(), 0);
  EXPECT_EQ(http.user_agents(), (std::set<std::string>{"Quillmar Desktop"}));
  EXPECT_GT(live.screen->frames(), 0);
}

// Paused before loading, so playback does not run on while the seek is checked and the position
// after it can be compared closely with 2.0.
TEST_F(Playback, ASeekAPauseAndAStop) {
  live.player->set_property("pause", "yes");
  load(http.url(video.filename().string()));
  int restart = expect(of_type("playback-restart"), 0, "first playback-restart");

  size_t mark = live.log.size();
  live.player->command({"seek", "2.000", "absolute"});
  int seek = expect(of_type("seek"), mark, "seek");
  int again = expect(of_type("playback-restart"), seek, "playback-restart after the seek");
  ASSERT_GT(again, restart);
  auto events = live.log.events();
  EXPECT_EQ(events[again - 1]["name"], "time-pos");
  EXPECT_NEAR(events[again - 1]["value"].get<double>(), 2.0, 0.05) << events[again - 1].dump();

  // Resuming sends the pause change alone; pausing sends it with a fresh position.
  mark = live.log.size();
  live.player->set_property("pause", "no");
  int resumed = expect([](const json &e) { return e == parse(R"({"type":"prop","name":"pause","value":false})"); },
                       mark, "pause false");
  mark = live.log.size();
  live.player->set_property("pause", "yes");
  int paused = expect([](const json &e) { return e == parse(R"({"type":"prop","name":"pause","value":true})"); }, mark,
                      "pause true");
  ASSERT_GT(paused, resumed);
  // wait_for returns the index of the match, so this demands that the position be the very next
  // event: any event in between would push it past paused + 1.
  ASSERT_EQ(live.log.wait_for(prop("time-pos"), paused), paused + 1) << "right after the pause";
  events = live.log.events();
  // Playback went on from about 2.0 between the two pause changes, so the fresh position may be
  // later but not earlier.
  EXPECT_GE(events[paused + 1]["value"].get<double>(), 2.0);

  mark = live.log.size();
  live.player->command({"stop"});
  int end = expect(of_type("end-file"), mark, "end-file");
  EXPECT_EQ(live.log.events()[end], parse(R"({"type":"end-file","reason":"stop","error":null})"));
  // Searched from the mark and not from the end-file, so the empty track list may come on either
  // side of it.
  int empty = expect([](const json &e) { return e == parse(R"({"type":"tracks","tracks":[]})"); }, mark, "no tracks");
  EXPECT_GT(empty, 0);
}

// Two kinds of failure are told apart by libmpv's own text: a file that arrives but is 4096 times
// the letter x, and an address for which no file was made.
TEST_F(Playback, AFileThatCannotPlayEndsWithLibmpvsError) {
  fs::path junk = media_dir() / "junk.mkv";
  std::ofstream(junk) << std::string(4096, 'x');
  struct Case {
    std::string url;
    const char *error;
  } cases[] = {{http.url("junk.mkv"), "unrecognized file format"}, {http.url("missing.mkv"), "loading failed"}};
  for (const auto &c : cases) {
    // A new mark for each case keeps the second from matching the end-file of the first.
    size_t mark = live.log.size();
    load(c.url);
    int end = expect(of_type("end-file"), mark, c.url.c_str());
    ASSERT_GE(end, 0);
    json e = live.log.events()[end];
    EXPECT_EQ(e["reason"], "error") << e.dump();
    EXPECT_EQ(e["error"], c.error) << e.dump();
  }
}

TEST_F(Playback, AnExternalSubtitleIsListedAsExternal) {
  load(http.url(video.filename().string()));
  expect(of_type("file-loaded"), 0, "file-loaded");
  size_t mark = live.log.size();
  live.player->command({"sub-add", http.url(external_subtitle().filename().string()), "select", "Extra", "fre"});
  // The video file has three tracks, so a list of four is the first one that includes the added
  // subtitle.
  int at = expect([](const json &e) { return e["type"] == "tracks" && e["tracks"].size() == 4; }, mark, "4 tracks");
  ASSERT_GE(at, 0);
  json t = live.log.events()[at]["tracks"][3];
  // The id is 2 because the file's own subtitle is 1, while ffIndex is 0 because it counts within
  // the external file. It is selected despite sid=no, since sub-add asked for that.
  EXPECT_EQ(t, parse(R"({"id":2,"type":"sub","ffIndex":0,"external":true,"title":"Extra","lang":"fre",
                         "codec":"subrip","selected":true})"));
}

// The rules of translation on libmpv's own event structures, as the event thread hands them
// over, with the clock in the test's hand; a real player answers the position reads.
class Translate : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so now and player have to stay above
  // translator, whose readers and clock use them.
  Translate()
      : player(Mpv::create(media_dir())),
        translator(property_reader(*player), tree_reader(*player), [this] { return now; }) {}

  // Builds the event on the stack, so the data only has to live for this call. The value() throws
  // if the translator gives no list at all, which only a shutdown is expected to do.
  std::vector<json> change(const char *name, mpv_format format, void *data) {
    mpv_event_property p{name, format, data};
    mpv_event e{};
    e.event_id = MPV_EVENT_PROPERTY_CHANGE;
    e.data = &p;
    return translate(e).value();
  }
  std::optional<std::vector<json>> translate(const mpv_event &e) { return translator.translate(describe(e)); }
  std::vector<json> number(const char *name, double v) { return change(name, MPV_FORMAT_DOUBLE, &v); }

  // Moves only when a test adds to it, so the 250 ms limits are checked to the millisecond without
  // sleeping.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(100s);
  std::shared_ptr<Mpv> player;
  EventTranslator translator;
};

// Counted from the first change, time-pos is sent at 0, dropped at 100 and 249 and sent at 250 ms;
// demuxer-cache-time is sent at 100, dropped at 250 and 349 and sent at 350. The window runs from
// the last change sent, so dropped ones do not lengthen it.
TEST_F(Translate, TimePosAndCacheTimeAreThinnedTo250ms) {
  auto sent = [](const std::vector<json> &out) { return out.size() == 1; };
  EXPECT_TRUE(sent(number("time-pos", 1.0))) << "the first change passes at once";
  now += 100ms;
  EXPECT_FALSE(sent(number("time-pos", 1.1))) << "100 ms later: dropped";
  EXPECT_TRUE(sent(number("demuxer-cache-time", 5.0))) << "each property has its own instant";
  now += 149ms;
  EXPECT_FALSE(sent(number("time-pos", 1.249)));
  // Position events for pauses and restarts do not touch the throttle.
  int yes = 1;
  // Two events each for the pause and the restart, because a fresh time-pos goes along. Had that
  // position reset the window, the change at 250 ms would be dropped.
  EXPECT_EQ(change("pause", MPV_FORMAT_FLAG, &yes).size(), 2u);
  mpv_event restart{};
  restart.event_id = MPV_EVENT_PLAYBACK_RESTART;
  EXPECT_EQ(translate(restart)->size(), 2u);
  now += 1ms;
  auto out = number("time-pos", 1.25);
  ASSERT_EQ(out.size(), 1u) << "250 ms after the last one sent";
  EXPECT_EQ(out[0], parse(R"({"type":"prop","name":"time-pos","value":1.25})"));
  // demuxer-cache-time was last sent 150 ms ago.
  EXPECT_FALSE(sent(number("demuxer-cache-time", 6.0)));
  now += 99ms;
  EXPECT_FALSE(sent(number("demuxer-cache-time", 6.0)));
  now += 1ms;
  EXPECT_TRUE(sent(number("demuxer-cache-time", 6.0)));
  EXPECT_FALSE(sent(number("time-pos", 1.35))) << "time-pos was sent 100 ms ago";
  // Other properties are never thinned.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sent(number("duration", 3.0 + i)));
  // The same speed three times still gives three events: repeated values are not filtered out.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sent(number("speed", 1.0)));
}

// Each case passes data as libmpv does for its format: a pointer to the int of a flag, to the
// double, or to the char pointer of a string, which may itself be null.
TEST_F(Translate, ValuesByFormatAndThePauseRule) {
  int yes = 1, no = 0;
  // 2^40 is 1099511627776, too large for 32 bits, so a value narrowed on the way would show.
  int64_t big = 1LL << 40;
  const char *text = "h264";
  // Split in two because a hex escape takes every hex digit that follows, and b is one. The lone
  // 0xff is not valid UTF-8 and must come out as U+FFFD.
  const char *bad_utf8 = "a\xff"
                         "b";
  char *none = nullptr;
  // JSON has no infinity or NaN, so both are expected as null.
  double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char *name;
    mpv_format format;
    void *data;
    const char *expected;
  } cases[] = {
      {"duration", MPV_FORMAT_DOUBLE, &inf, R"([{"type":"prop","name":"duration","value":null}])"},
      {"duration", MPV_FORMAT_DOUBLE, &nan, R"([{"type":"prop","name":"duration","value":null}])"},
      {"mute", MPV_FORMAT_FLAG, &no, R"([{"type":"prop","name":"mute","value":false}])"},
      {"volume", MPV_FORMAT_INT64, &big, R"([{"type":"prop","name":"volume","value":1099511627776}])"},
      {"video-codec", MPV_FORMAT_STRING, &text, R"([{"type":"prop","name":"video-codec","value":"h264"}])"},
      {"video-codec", MPV_FORMAT_STRING, &bad_utf8, R"([{"type":"prop","name":"video-codec","value":"a\ufffdb"}])"},
      {"hwdec-current", MPV_FORMAT_STRING, &none, R"([{"type":"prop","name":"hwdec-current","value":null}])"},
      {"aid", MPV_FORMAT_NONE, nullptr, R"([{"type":"prop","name":"aid","value":null}])"},
      {"speed", MPV_FORMAT_NODE, &big, R"([{"type":"prop","name":"speed","value":null}])"},
      {"pause", MPV_FORMAT_FLAG, &no, R"([{"type":"prop","name":"pause","value":false}])"},
      // Nothing is loaded, so the fresh position has no value.
      {"pause", MPV_FORMAT_FLAG, &yes,
       R"([{"type":"prop","name":"pause","value":true},{"type":"prop","name":"time-pos","value":null}])"},
      {"track-list", MPV_FORMAT_NONE, nullptr, R"([{"type":"tracks","tracks":[]}])"},
  };
  // The whole list is compared, so an extra event fails too: pausing must give two events and
  // resuming just one.
  for (const auto &c : cases) EXPECT_EQ(json(change(c.name, c.format, c.data)), parse(c.expected)) << c.name;

  // The page gets compact text with the keys in alphabetical order.
  EXPECT_EQ(json(change("mute", MPV_FORMAT_FLAG, &yes)[0]).dump(), R"({"name":"mute","type":"prop","value":true})");

  // e points at end for the whole loop, so changing reason and error in place changes what the
  // next translate() sees.
  mpv_event_end_file end{};
  mpv_event e{};
  e.event_id = MPV_EVENT_END_FILE;
  e.data = &end;
  struct EndCase {
    mpv_end_file_reason reason;
    int error;
    const char *expected;
  } ends[] = {
      {MPV_END_FILE_REASON_EOF, 0, R"({"error":null,"reason":"eof","type":"end-file"})"},
      {MPV_END_FILE_REASON_STOP, 0, R"({"error":null,"reason":"stop","type":"end-file"})"},
      {MPV_END_FILE_REASON_QUIT, 0, R"({"error":null,"reason":"quit","type":"end-file"})"},
      {MPV_END_FILE_REASON_REDIRECT, 0, R"({"error":null,"reason":"redirect","type":"end-file"})"},
      {MPV_END_FILE_REASON_ERROR, MPV_ERROR_UNKNOWN_FORMAT,
       R"({"error":"unrecognized file format","reason":"error","type":"end-file"})"},
  };
  for (const auto &c : ends) {
    end.reason = c.reason;
    end.error = c.error;
    // Compared as text, not as parsed JSON, so the order of the keys is checked as well.
    EXPECT_EQ(translate(e)->at(0).dump(), c.expected);
  }
  mpv_event shutdown{};
  shutdown.event_id = MPV_EVENT_SHUTDOWN;
  // No value differs from an empty list: shutdown gives no list at all, while an event the page
  // has no use for, such as the video reconfiguration below, gives a list with nothing in it.
  EXPECT_FALSE(translate(shutdown).has_value());
  mpv_event other{};
  other.event_id = MPV_EVENT_VIDEO_RECONFIG;
  EXPECT_TRUE(translate(other)->empty());
}

} // namespace
