// Serves one 512 MiB shared file over 127.0.0.1 to an outside client (curl, reading it as 4 MiB
// range requests on one keep-alive connection, as a player reads), from the shared-file server
// and from nginx of the system (sendfile on) in alternating rounds, and prints each server's
// CPU time per GiB served and its throughput; then the media relay's throughput beside the
// direct one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../stats.hpp"
#include "core.hpp"
#include "no_bus.hpp"
#include "raw_socket.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kSize = size_t(512) << 20, kPiece = size_t(4) << 20;
constexpr double kGiB = double(size_t(1) << 30);

struct NoEvents : qlm::nearby::NearbyEventSink {
  void send(const std::string &, nlohmann::json) override {}
};

// Nanoseconds on a CPU of every thread of process `pid`, from the scheduler's own count. In this
// process the thread that runs the client and reads the counts is left out: it is no part of
// the server.
double cpu_ns(pid_t pid) {
  double total = 0;
  std::error_code ec;
  const std::string client = pid == ::getpid() ? std::to_string(::gettid()) : "";
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (task.path().filename() == client) continue;
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// A curl config that reads the whole of `url` in 4 MiB ranges on one connection.
std::string ranges_config(const fs::path &dir, const std::string &url) {
  fs::path config = dir / ("ranges-" + std::to_string(std::hash<std::string>{}(url)) + ".conf");
  std::ofstream out(config);
  for (size_t from = 0; from < kSize; from += kPiece) {
    if (from) out << "next\n";
    // Options hold for their own part of the config only: each request states them all.
    out << "url = \"" << url << "\"\noutput = \"/dev/null\"\nrange = " << from << "-" << from + kPiece - 1
        << "\nsilent\nfail\nwrite-out = \"%{size_download}\\n\"\n";
  }
  return config.string();
}

struct Round {
  double cpu_per_gib, mib_per_s;
};

// One read of the file through curl, timing it and counting the CPU of `server` meanwhile.
Round serve_once(pid_t server, const std::string &config) {
  double cpu0 = cpu_ns(server);
  auto start = Clock::now();
  std::string cmd = "curl -K '" + config + "' | awk '{s+=$1} END {print s}'";
  FILE *p = ::popen(cmd.c_str(), "r");
  unsigned long long got = 0;
  if (!p || std::fscanf(p, "%llu", &got) != 1) got = 0;
  int rc = p ? ::pclose(p) : -1;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = (cpu_ns(server) - cpu0) / 1e9;
  if (rc != 0 || got != kSize) throw std::runtime_error("curl read " + std::to_string(got) + " bytes");
  return {cpu / (double(kSize) / kGiB), double(kSize) / double(1 << 20) / seconds};
}

// nginx of the system on 127.0.0.1, in the foreground as one process, serving `root`.
struct Nginx {
  Nginx(const fs::path &dir, const fs::path &root) {
    port = 0;
    {
      auto probe = qlm::testing::RawSocket::listenOn(1, port); // a free port, given back at once
    }
    fs::create_directories(dir / "nginx" / "logs");
    std::ofstream conf(dir / "nginx" / "nginx.conf");
    auto p = (dir / "nginx").string();
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log stderr error;\npid " << p
         << "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  sendfile on;\n"
         << "  tcp_nopush on;\n  keepalive_requests 100000;\n  client_body_temp_path " << p << "/body;\n"
         << "  proxy_temp_path " << p << "/proxy;\n  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p
         << "/uwsgi;\n  scgi_temp_path " << p << "/scgi;\n  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string() << ";\n  }\n}\n";
    conf.close();
    pid = ::fork();
    if (pid == 0) {
      ::execlp("nginx", "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(), nullptr);
      std::perror("nginx");
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (qlm::testing::RawSocket::connectTo(port).fd() >= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("nginx did not start (is it installed? scripts/install-deps.sh)");
  }
  ~Nginx() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  uint16_t port;
  pid_t pid = -1;
};

} // namespace

int main() try {
  qlm::testing::Files tmp;
  std::string path = tmp.make("big", "");
  if (::truncate(path.c_str(), off_t(kSize)) != 0) return 1; // sparse: the page cache serves it
  auto sink = std::make_shared<NoEvents>();
  qlm::nearby::NearbyCore core(sink);
  std::promise<uint16_t> ready;
  core.startServer("Bench", {}, [&](auto r) { ready.set_value(std::get<uint16_t>(r)); });
  uint16_t port = ready.get_future().get();
  core.share("/big", path, "video/mp4");
  std::promise<std::string> base;
  core.mediaBase(std::nullopt, "127.0.0.1", port, [&](bool, std::string url) { base.set_value(url); });
  uint16_t relay = uint16_t(std::stoi(base.get_future().get().substr(17)));
  Nginx nginx(tmp.dir, tmp.dir);

  auto at = [](uint16_t p) { return "http://127.0.0.1:" + std::to_string(p) + "/big"; };
  std::string ours = ranges_config(tmp.dir, at(port)), theirs = ranges_config(tmp.dir, at(nginx.port)),
              relayed = ranges_config(tmp.dir, at(relay));
  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 7;
  serve_once(::getpid(), ours); // warm-up: the file's pages in the cache
  serve_once(nginx.pid, theirs);
  std::vector<double> cpu_ours, cpu_nginx, rate_ours, rate_nginx, rate_relay, rate_direct;
  for (int i = 0; i < rounds; ++i) {
    auto a = serve_once(::getpid(), ours);
    auto b = serve_once(nginx.pid, theirs);
    cpu_ours.push_back(a.cpu_per_gib);
    rate_ours.push_back(a.mib_per_s);
    cpu_nginx.push_back(b.cpu_per_gib);
    rate_nginx.push_back(b.mib_per_s);
  }
  for (int i = 0; i < rounds; ++i) {
    rate_direct.push_back(serve_once(::getpid(), ours).mib_per_s);
    rate_relay.push_back(serve_once(::getpid(), relayed).mib_per_s);
  }
  qm::bench::compare("shared-file server CPU per GiB served", cpu_ours, "nginx (sendfile)", cpu_nginx, "s", 3);
  qm::bench::compare("shared-file server throughput", rate_ours, "nginx (sendfile)", rate_nginx, "MiB/s", 0);
  qm::bench::compare("media relay throughput", rate_relay, "the server directly", rate_direct, "MiB/s", 0);
  return 0;
} catch (const std::exception &e) {
  std::fprintf(stderr, "bench_shared_files: %s\n", e.what());
  return 1;
}
