// Downloads one 1 GiB file from a loopback server with `curl -o` and with the real
// Downloads store in alternating rounds, timed the same way (from the start to the file being
// whole on disk), and prints the medians, their ratio, and the peak memory of curl beside that
// of this process (which hosts the store as the shell would).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../stats.hpp"
#include "support/app_fixture.hpp"
#include "downloads/downloads.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr off_t kSize = off_t(1) << 30;

// One request per connection: 200 with the whole file through sendfile.
void serve(int listener, const fs::path &file) {
  for (;;) {
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    std::thread([c, file] {
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                         "\r\nConnection: close\r\n\r\n";
      if (write(c, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
        int fd = open(file.c_str(), O_RDONLY);
        off_t off = 0;
        while (off < kSize && sendfile(c, fd, &off, static_cast<size_t>(kSize - off)) > 0) {
        }
        close(fd);
      }
      close(c);
    }).detach();
  }
}

long status_kib(const char *key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// Runs curl to fetch `url` into `out`; its exit status, and its peak resident memory in KiB.
int run_curl(const std::string &url, const fs::path &out, long &peak_kib) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  peak_kib = std::max(peak_kib, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

} // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("qm-bench-dl-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path source = dir / "source.bin";
  {
    // Real bytes, so that the server reads page-cached data rather than holes.
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
    for (off_t n = 0; n < kSize; n += static_cast<off_t>(block.size()))
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  listen(listener, 16);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/big.bin";
  std::thread(serve, listener, source).detach();

  auto app = qm::testing::make_app();
  auto store = qm::downloads::Downloads::create(dir / "data", [](qm::shell::App &, const nlohmann::json &) {});
  const long baseline_kib = status_kib("VmRSS:");

  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 5;
  std::vector<double> curl_seconds, store_seconds;
  long curl_peak_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(dir / "curl.bin");
    auto t = Clock::now();
    if (run_curl(url, dir / "curl.bin", curl_peak_kib) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_seconds.push_back(seconds_since(t));
    fs::remove(dir / "curl.bin");

    auto destination = dir / "data" / "downloads" / "big.bin";
    fs::remove(destination);
    t = Clock::now();
    // The program hands download commands to a worker (they end in a task-file save); so does this.
    std::thread([&] { store->start(*app, {"bench", url, destination.string(), {}}); }).join();
    store->wait_idle(std::chrono::minutes(10));
    store_seconds.push_back(seconds_since(t));
    if (fs::file_size(destination) != static_cast<uintmax_t>(kSize)) {
      std::fprintf(stderr, "the download is incomplete\n");
      return 1;
    }
    fs::remove(destination);
  }
  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::vector<double> curl_rate, store_rate;
  for (double s : curl_seconds) curl_rate.push_back(mib / s);
  for (double s : store_seconds) store_rate.push_back(mib / s);
  qm::bench::compare("download of 1 GiB, time", store_seconds, "curl -o", curl_seconds, "s");
  qm::bench::compare("download of 1 GiB, throughput", store_rate, "curl -o", curl_rate, "MiB/s", 0);
  std::printf("download peak memory: curl %.1f MiB (its whole process); the store's host process %.1f MiB, "
              "%.1f MiB above its %.1f MiB before the downloads\n",
              double(curl_peak_kib) / 1024, double(status_kib("VmHWM:")) / 1024,
              double(status_kib("VmHWM:") - baseline_kib) / 1024, double(baseline_kib) / 1024);
  fs::remove_all(dir);
  return 0;
}
