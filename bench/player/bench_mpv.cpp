// How long the page waits for video: from "loadfile" to the first "playback-restart" event
// and to the first drawn frame, and from a keyframe seek to its "playback-restart".
#include <benchmark/benchmark.h>

#include "player/mpv_fixtures.hpp"

namespace {

using namespace qm::mpv;
using namespace qm::mpv::testing;
using Clock = std::chrono::steady_clock;

struct Rig {
  Rig() : video(test_video(10)), http(media_dir()) {
    std::mutex *m = &frame_mu;
    live.screen->on_frame = [this, m] {
      std::lock_guard lock(*m);
      frame_cv.notify_all();
    };
    url = http.url(video.filename().string());
  }
  // Back to idle, so that frames and events afterwards belong to the next load.
  void unload() {
    size_t mark = live.log.size();
    live.player->command({"stop"});
    live.log.wait_for(of_type("end-file"), mark);
  }
  void wait_frames_above(int count) {
    std::unique_lock lock(frame_mu);
    frame_cv.wait_for(lock, std::chrono::seconds(20), [&] { return live.screen->frames() > count; });
  }
  fs::path video;
  LoopbackHttp http;
  LivePlayer live;
  std::string url;
  std::mutex frame_mu;
  std::condition_variable frame_cv;
};

Rig &rig() {
  static Rig r;
  return r;
}

void BM_LoadToPlaybackRestart(benchmark::State &state) {
  auto &r = rig();
  for (auto _ : state) {
    r.unload();
    size_t mark = r.live.log.size();
    auto start = Clock::now();
    r.live.player->command({"loadfile", r.url, "replace", "-1", "start=0.000,sid=no"});
    if (r.live.log.wait_for(of_type("playback-restart"), mark) < 0) state.SkipWithError("no playback-restart");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_LoadToPlaybackRestart)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadToFirstFrame(benchmark::State &state) {
  auto &r = rig();
  for (auto _ : state) {
    r.unload();
    int before = r.live.screen->frames();
    auto start = Clock::now();
    r.live.player->command({"loadfile", r.url, "replace", "-1", "start=0.000,sid=no"});
    r.wait_frames_above(before);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_LoadToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeyframeSeek(benchmark::State &state) {
  auto &r = rig();
  r.unload();
  size_t mark = r.live.log.size();
  r.live.player->command({"loadfile", r.url, "replace", "-1", "start=0.000,sid=no"});
  r.live.log.wait_for(of_type("playback-restart"), mark);
  int n = 0;
  for (auto _ : state) {
    // Keyframes are one second apart; alternate between distant ones.
    std::string target = std::to_string(1 + (n++ % 2) * 7) + ".000";
    mark = r.live.log.size();
    auto start = Clock::now();
    r.live.player->command({"seek", target, "absolute+keyframes"});
    if (r.live.log.wait_for(of_type("playback-restart"), mark) < 0) state.SkipWithError("no playback-restart");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_KeyframeSeek)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
