// Streams one 512 MiB shared file over 127.0.0.1 from the shared-file server, first directly
// and then through the media relay, as 4 MiB range requests on one keep-alive connection (as
// a player reads), and prints the throughput of each and the relay's share of it.
#include <chrono>
#include <cstdio>
#include <future>

#include "core.hpp"
#include "no_bus.hpp"
#include "raw_socket.hpp"
#include "test_files.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = size_t(512) << 20, kPiece = size_t(4) << 20;

struct NoEvents : qlm::nearby::NearbyEventSink {
  void send(const std::string &, nlohmann::json) override {}
};

// MiB/s for reading the whole file through the port, or a negative number on a fault.
double stream(uint16_t port) {
  auto s = qlm::testing::RawSocket::connectTo(port);
  auto start = Clock::now();
  size_t got = 0;
  for (size_t from = 0; from < kSize; from += kPiece) {
    s.write("GET /big HTTP/1.1\r\nRange: bytes=" + std::to_string(from) + "-" + std::to_string(from + kPiece - 1) +
            "\r\n\r\n");
    auto r = qlm::testing::readResponse(s);
    if (!r || r->body.size() != kPiece) return -1;
    got += r->body.size();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return double(got) / double(1 << 20) / seconds;
}

} // namespace

int main() {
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

  stream(port); // warm-up
  double direct = stream(port), relayed = stream(relay);
  std::printf("shared-file server: %.0f MiB/s direct, %.0f MiB/s through the relay (%.0f%%)\n", direct, relayed,
              100.0 * relayed / direct);
  return direct > 0 && relayed > 0 ? 0 : 1;
}
