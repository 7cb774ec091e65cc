// How long video waits in the player against a raw libmpv given the same options, both drawing
// with libmpv's software renderer, over loopback HTTP: from "loadfile" to "playback-restart"
// and to the first drawn frame, and from a keyframe seek (while paused, so that no frame
// period rounds the figure) to its "playback-restart". The raw harness has no observed
// properties and reads its events on a thread of its own; loads alternate between the two,
// each from a still screen, and the first, cold load of each is left out.
#include <mpv/client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "../stats.hpp"
#include "player/mpv_fixtures.hpp"

namespace {

using namespace qm::mpv;
using namespace qm::mpv::testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// libmpv with the player's options and nothing else: no observers, no event translation.
class RawMpv {
 public:
  RawMpv() : handle_(mpv_create()) {
    if (!handle_) throw std::runtime_error("libmpv could not start");
    for (const auto &opt : MPV_OPTIONS) mpv_set_option_string(handle_, opt.name, opt.value);
    mpv_set_option_string(handle_, "ao", "null");
    if (mpv_initialize(handle_) < 0) throw std::runtime_error("libmpv did not initialise");
    screen = std::make_unique<SoftwareScreen>(handle_);
    events_ = std::thread([this] {
      for (;;) {
        const mpv_event *e = mpv_wait_event(handle_, -1);
        if (e->event_id == MPV_EVENT_SHUTDOWN) return;
        if (e->event_id == MPV_EVENT_PLAYBACK_RESTART) log.push({{"type", "playback-restart"}});
        if (e->event_id == MPV_EVENT_END_FILE) log.push({{"type", "end-file"}});
      }
    });
  }
  ~RawMpv() {
    screen.reset();
    const char *quit[] = {"quit", nullptr};
    mpv_command(handle_, quit);
    events_.join();
    mpv_terminate_destroy(handle_);
  }
  void command(std::vector<std::string> args) {
    std::vector<const char *> argv;
    for (auto &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    mpv_command(handle_, argv.data());
  }
  mpv_handle *handle() { return handle_; }
  std::unique_ptr<SoftwareScreen> screen;
  EventLog log;

 private:
  mpv_handle *handle_;
  std::thread events_;
};

// The program's player, as the shell holds it.
struct ProgramMpv {
  LivePlayer live;
  void command(std::vector<std::string> args) { live.player->command(args); }
  mpv_handle *handle() { return live.player->handle(); }
  SoftwareScreen &screen() { return *live.screen; }
  EventLog &log() { return live.log; }
};

template <class P> struct Side {
  P &p;
  std::function<SoftwareScreen &()> screen;
  std::function<EventLog &()> log;
  std::vector<std::string> load;
  bool loaded = false;
  std::vector<double> restart, frame, seek;
  // Set before the first frame and kept: the renderer's thread wakes the waiter through them.
  std::shared_ptr<std::mutex> frame_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> frame_cv = std::make_shared<std::condition_variable>();
  // libmpv tears the stopped file's video down after its end-file and draws once more on the
  // way; the next load waits for the screen to stay still, so that the old file's last frame
  // is not taken for the new one's first.
  void wait_until_still() {
    std::unique_lock lock(*frame_mu);
    for (int seen = screen().frames();; seen = screen().frames())
      if (!frame_cv->wait_for(lock, std::chrono::milliseconds(50), [&] { return screen().frames() != seen; })) return;
  }
  void watch_frames() {
    screen().on_frame = [mu = frame_mu, cv = frame_cv] {
      std::lock_guard lock(*mu);
      cv->notify_all();
    };
  }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class P> void load_once(Side<P> &s, bool keep) {
  if (s.loaded) {
    size_t mark = s.log().size();
    s.p.command({"stop"});
    s.log().wait_for(of_type("end-file"), mark);
    s.wait_until_still();
  }
  s.loaded = true;
  mpv_set_property_string(s.p.handle(), "pause", "no");
  SoftwareScreen &screen = s.screen();
  int before = screen.frames();
  size_t mark = s.log().size();
  auto start = Clock::now();
  s.p.command(s.load);
  // The event and the frame come on different threads; each is noted when it comes.
  auto restart = std::async(std::launch::async, [&] {
    return s.log().wait_for(of_type("playback-restart"), mark) < 0 ? -1.0 : ms_since(start);
  });
  double frame = -1;
  {
    std::unique_lock lock(*s.frame_mu);
    if (s.frame_cv->wait_for(lock, std::chrono::seconds(20), [&] { return screen.frames() > before; }))
      frame = ms_since(start);
  }
  double restarted = restart.get();
  if (frame < 0 || restarted < 0) throw std::runtime_error("no first frame");
  if (keep) {
    s.restart.push_back(restarted);
    s.frame.push_back(frame);
  }
}

template <class P> void seek_once(Side<P> &s, int n) {
  mpv_set_property_string(s.p.handle(), "pause", "yes");
  std::string target = std::to_string(1 + (n % 2) * 7) + ".000";
  size_t mark = s.log().size();
  auto start = Clock::now();
  s.p.command({"seek", target, "absolute+keyframes"});
  if (s.log().wait_for(of_type("playback-restart"), mark) < 0) throw std::runtime_error("no playback-restart");
  s.seek.push_back(ms_since(start));
}

} // namespace

int main() {
  // A load takes from 12 to 40 ms on a busy machine; over fewer rounds the ratio of the medians
  // moved by a third from run to run.
  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 60;
  auto video = test_video(10);
  LoopbackHttp http(media_dir());
  std::string url = http.url(video.filename().string());
  // The loopback server only answers the player's user agent, which the options set for both.
  ProgramMpv program;
  RawMpv raw;
  // The player is sent what the page sends, playlist index included (it drops the index where
  // this libmpv has none); raw libmpv gets the command in the form libmpv 0.35 reads, and a
  // newer one takes the index (the same libmpv serves both, so the player knows which).
  Side<ProgramMpv> ps{program,
                      [&]() -> SoftwareScreen & { return program.screen(); },
                      [&]() -> EventLog & { return program.log(); },
                      {"loadfile", url, "replace", "-1", "start=0.000,sid=no"}};
  const bool indexed = program.live.player->loadfile_takes_index();
  std::vector<std::string> raw_load{"loadfile", url, "replace"};
  if (indexed) raw_load.push_back("-1");
  raw_load.push_back("start=0.000,sid=no");
  Side<RawMpv> rs{raw, [&]() -> SoftwareScreen & { return *raw.screen; }, [&]() -> EventLog & { return raw.log; },
                  raw_load};
  ps.watch_frames();
  rs.watch_frames();
  try {
    for (int i = 0; i <= rounds; ++i) {
      load_once(ps, i > 0);
      load_once(rs, i > 0);
    }
    // Loaded afresh and paused at once, so that neither file has played to its end meanwhile.
    load_once(ps, false);
    mpv_set_property_string(program.handle(), "pause", "yes");
    load_once(rs, false);
    mpv_set_property_string(raw.handle(), "pause", "yes");
    for (int i = 0; i < rounds; ++i) {
      seek_once(ps, i);
      seek_once(rs, i);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_mpv: %s\n", e.what());
    return 1;
  }
  qm::bench::compare("libmpv loadfile to first drawn frame", ps.frame, "raw libmpv", rs.frame, "ms");
  qm::bench::compare("libmpv loadfile to playback-restart", ps.restart, "raw libmpv", rs.restart, "ms");
  qm::bench::compare("libmpv keyframe seek (paused) to playback-restart", ps.seek, "raw libmpv", rs.seek, "ms");
  return 0;
}
