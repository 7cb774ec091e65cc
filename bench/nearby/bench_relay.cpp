// One host and 1, 2 and 4 guests streaming a 20 Mb/s film at once, as a nearby session does: the
// host's shared-file server runs in a process of its own, each guest has a module of its own
// whose media relay pipes to the host, and each guest's player reads through its relay at the
// film's rate, keeping a few seconds read ahead. Rounds through the relays alternate with rounds
// of the same reads straight from the shared-file server (the baseline). Printed per guest
// count: the rate delivered to the slowest guest of each round, the stalls (a player caught up
// with what had arrived), the host process's CPU per guest, and each guest's relay's own CPU.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../stats.hpp"
#include "core.hpp"
#include "no_bus.hpp"
#include "raw_socket.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qlm::testing::RawSocket;

constexpr double kBytesPerSecond = 20e6 / 8; // the film's rate, 20 Mb/s
constexpr double kReadAhead = 4.0;           // seconds a player keeps read ahead
constexpr double kPrebuffer = 1.0;           // seconds it holds before it starts
constexpr double kRebuffer = 0.5;            // and after a stall
constexpr size_t kSize = size_t(256) << 20;  // more than any round reads

int hostPipe = -1; // its end closed, the host process ends

struct NoEvents : qlm::nearby::NearbyEventSink {
  void send(const std::string &, nlohmann::json) override {}
};

double cpu_seconds(pid_t pid, const char *only_named = nullptr) {
  double ns = 0;
  std::error_code ec;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (only_named) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind(only_named, 0) != 0) continue;
    }
    std::ifstream in(task.path() / "schedstat");
    double t = 0;
    if (in >> t) ns += t;
  }
  return ns / 1e9;
}

// The host: a process of its own, so that its CPU is its own. It tells its port through a pipe
// and lives until hostPipe closes.
pid_t start_host(const std::string &film, uint16_t &port) {
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    {
      auto sink = std::make_shared<NoEvents>();
      qlm::nearby::NearbyCore core(sink);
      std::promise<uint16_t> ready;
      core.startServer("Bench host", {}, [&](auto r) {
        ready.set_value(std::holds_alternative<uint16_t>(r) ? std::get<uint16_t>(r) : 0);
      });
      uint16_t p = ready.get_future().get();
      core.share("/film", film, "video/mp4");
      core.stats(); // the share is in place once the queue has answered
      if (::write(up[1], &p, sizeof p) != sizeof p) ::_exit(1);
      char c;
      while (::read(down[0], &c, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  hostPipe = down[1];
  if (::read(up[0], &port, sizeof port) != sizeof port || port == 0) throw std::runtime_error("the host did not start");
  ::close(up[0]);
  return pid;
}

struct Reading {
  double rate = 0;    // bytes per second delivered to the player over the round
  int stalls = 0;     // times it caught up with what had arrived
  double stalled = 0; // seconds it waited then
  bool ok = false;
};

// A player reading the film from `port` for `seconds` of playback: one GET, read no further
// ahead than kReadAhead seconds, consumed at the film's rate.
Reading play(uint16_t port, double seconds, const std::atomic<bool> &go) {
  Reading r;
  RawSocket s = RawSocket::connectTo(port);
  while (!go.load()) std::this_thread::yield();
  if (s.fd() < 0 || !s.write("GET /film HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return r;
  auto head = qlm::testing::readResponse(s, true);
  if (!head || head->status != "HTTP/1.1 200 OK") return r;
  const double need = seconds * kBytesPerSecond;
  double have = 0, played = 0;
  std::vector<char> buf(256 * 1024);
  auto readSome = [&](size_t most, bool wait) {
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, wait ? 10000 : 0) <= 0) return wait ? -1L : 0L;
    ssize_t n = ::recv(s.fd(), buf.data(), std::min(most, buf.size()), MSG_DONTWAIT);
    if (n > 0) have += double(n);
    return long(n);
  };
  const auto begun = Clock::now();
  // Prebuffering counts as playing time: a relay that starts slowly shows in the rate.
  while (have < kPrebuffer * kBytesPerSecond)
    if (readSome(size_t(kPrebuffer * kBytesPerSecond - have) + 1, true) <= 0) return r;
  auto last = Clock::now();
  while (played < need) {
    auto now = Clock::now();
    played = std::min(have, played + std::chrono::duration<double>(now - last).count() * kBytesPerSecond);
    last = now;
    if (played >= need) break;
    if (played >= have && have < need) {
      // Stalled: the player waits until it holds a little again.
      ++r.stalls;
      auto from = Clock::now();
      while (have < std::min(need, played + kRebuffer * kBytesPerSecond))
        if (readSome(size_t(kRebuffer * kBytesPerSecond), true) <= 0) return r;
      r.stalled += std::chrono::duration<double>(Clock::now() - from).count();
      last = Clock::now();
      continue;
    }
    double room = played + kReadAhead * kBytesPerSecond - have;
    while (room >= 1 && have < need) {
      long n = readSome(size_t(room), false);
      if (n <= 0) break;
      room -= double(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.rate = need / std::chrono::duration<double>(Clock::now() - begun).count();
  r.ok = true;
  return r;
}

struct Round {
  std::vector<Reading> guests;
  double host_cpu_per_guest; // CPU seconds per second of the round, per guest
  double relay_cpu_per_guest;
};

Round round(pid_t host, const std::vector<uint16_t> &ports, double seconds) {
  std::atomic<bool> go{false};
  std::vector<std::future<Reading>> players;
  for (auto p : ports) players.push_back(std::async(std::launch::async, [&, p] { return play(p, seconds, go); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50)); // every player connected
  const double host0 = cpu_seconds(host), relay0 = cpu_seconds(::getpid(), "quillmar.media");
  const auto start = Clock::now();
  go = true;
  Round r;
  for (auto &f : players) r.guests.push_back(f.get());
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double n = double(ports.size());
  r.host_cpu_per_guest = (cpu_seconds(host) - host0) / wall / n;
  r.relay_cpu_per_guest = (cpu_seconds(::getpid(), "quillmar.media") - relay0) / wall / n;
  for (auto &g : r.guests)
    if (!g.ok) throw std::runtime_error("a guest's stream broke off");
  return r;
}

double slowest(const Round &r) {
  double least = r.guests.front().rate;
  for (auto &g : r.guests) least = std::min(least, g.rate);
  return least;
}

uint16_t relay_port(qlm::nearby::NearbyCore &guest, uint16_t hostPort) {
  std::promise<std::string> base;
  guest.mediaBase(std::nullopt, "127.0.0.1", hostPort,
                  [&](bool ok, std::string text) { base.set_value(ok ? text : ""); });
  std::string url = base.get_future().get();
  if (url.rfind("http://127.0.0.1:", 0) != 0) throw std::runtime_error("no relay: " + url);
  return uint16_t(std::stoi(url.substr(17)));
}

} // namespace

int main() try {
  qlm::testing::Files tmp;
  std::string film = tmp.make("film", "");
  if (::truncate(film.c_str(), off_t(kSize)) != 0) return 1; // sparse: the page cache serves it
  uint16_t hostPort = 0;
  // Forked before any thread of this process exists.
  pid_t host = start_host(film, hostPort);

  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 5;
  const double seconds = std::getenv("SECONDS_PER_ROUND") ? std::atof(std::getenv("SECONDS_PER_ROUND")) : 6;
  auto sink = std::make_shared<NoEvents>();
  std::vector<std::unique_ptr<qlm::nearby::NearbyCore>> guests;
  std::vector<uint16_t> relays;
  for (int i = 0; i < 4; ++i) {
    guests.push_back(std::make_unique<qlm::nearby::NearbyCore>(sink));
    relays.push_back(relay_port(*guests.back(), hostPort));
  }
  round(host, {relays[0]}, 1); // warm-up: the file's pages in the cache, the threads started

  std::printf("20 Mb/s film, %.0f s of playback per guest and round, %.0f s read ahead\n", seconds, kReadAhead);
  for (size_t n : {1u, 2u, 4u}) {
    std::vector<uint16_t> through(relays.begin(), relays.begin() + long(n)), direct(n, hostPort);
    std::vector<double> rate_relay, rate_direct, cpu_relay, cpu_direct, relay_cpu;
    int stalls_relay = 0, stalls_direct = 0;
    double stalled_relay = 0, stalled_direct = 0;
    for (int i = 0; i < rounds; ++i) {
      Round a = round(host, through, seconds), b = round(host, direct, seconds);
      rate_relay.push_back(slowest(a) * 8 / 1e6);
      rate_direct.push_back(slowest(b) * 8 / 1e6);
      for (auto &g : a.guests) {
        stalls_relay += g.stalls;
        stalled_relay += g.stalled;
      }
      for (auto &g : b.guests) {
        stalls_direct += g.stalls;
        stalled_direct += g.stalled;
      }
      cpu_relay.push_back(a.host_cpu_per_guest * 1000);
      cpu_direct.push_back(b.host_cpu_per_guest * 1000);
      relay_cpu.push_back(a.relay_cpu_per_guest * 1000);
    }
    char what[96];
    std::snprintf(what, sizeof what, "%zu guest%s: rate delivered to the slowest guest of a round", n,
                  n == 1 ? "" : "s");
    qm::bench::compare(what, rate_relay, "straight from the server", rate_direct, "Mb/s", 2);
    std::snprintf(what, sizeof what, "%zu guest%s: host CPU per guest", n, n == 1 ? "" : "s");
    qm::bench::compare(what, cpu_relay, "straight from the server", cpu_direct, "ms/s", 2);
    std::printf("%zu guest%s: stalls: through the relays %d (%.2f s in all); straight from the server %d (%.2f s); "
                "each guest's relay took %s of CPU\n",
                n, n == 1 ? "" : "s", stalls_relay, stalled_relay, stalls_direct, stalled_direct,
                qm::bench::spread(relay_cpu, "ms/s", 2).c_str());
    std::fflush(stdout);
  }
  guests.clear();
  ::close(hostPipe);
  ::waitpid(host, nullptr, 0);
  return 0;
} catch (const std::exception &e) {
  std::fprintf(stderr, "bench_relay: %s\n", e.what());
  return 1;
}
