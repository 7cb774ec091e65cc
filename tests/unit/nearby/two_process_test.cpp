// Two instances of the nearby module, this process and a nearby_peer process, talking over
// 127.0.0.1 through nothing but qlm_nearby_call.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nearby/no_bus.hpp"
#include "nearby/peer.hpp"
#include "nearby/raw_socket.hpp"
#include "nearby/test_files.hpp"

namespace {

using nlohmann::json;
using qlm::testing::Local;
using qlm::testing::Peer;
using qlm::testing::RawSocket;
using qlm::testing::readResponse;
using namespace std::chrono_literals;

// The host process with at most this many descriptors, so that a flood exhausts them. There the
// undefined-behaviour runtime of a sanitizer build can no longer make the pipe it probes a
// vtable's memory with, and reports sound objects as having no vptr: that one check, the only
// one built to go on after a report, goes on in such a process.
const std::vector<std::string> kFewDescriptors = {
    "/bin/sh", "-c", "ulimit -n 64 && UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=0\" exec \"$0\"",
    NEARBY_PEER};

// Resident memory of a process, in bytes.
long residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = 0;
  while (status >> key)
    if (key == "VmRSS:" && status >> kb) break;
  return kb * 1024;
}

// Processor time a process has used, user and system, in clock ticks.
[[maybe_unused]] long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  std::getline(stat, field, ')'); // the pid and the command, which may hold blanks
  long ticks = 0;
  for (int i = 3; i <= 15 && stat >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return ticks;
}

// Opens n connections to the port, each sending first.
std::vector<RawSocket> flood(uint16_t port, size_t n, const std::string &first) {
  std::vector<RawSocket> all;
  for (size_t i = 0; i < n; ++i) {
    RawSocket s = RawSocket::connectTo(port);
    if (s.fd() < 0) break; // nothing listens any more
    s.write(first);
    all.push_back(std::move(s));
  }
  return all;
}

// How many of the sockets the other side has ended, waiting up to ten seconds for want.
size_t ended(std::vector<RawSocket> &sockets, size_t want) {
  std::vector<bool> gone(sockets.size(), false);
  size_t count = 0;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (count < want && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    for (auto &s : sockets) fds.push_back({s.fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (gone[i] || !fds[i].revents) continue;
      char c;
      ssize_t got = ::recv(fds[i].fd, &c, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) gone[i] = true, ++count;
    }
  }
  return count;
}

TEST(TwoProcesses, FramesGoBothWaysAndEitherSideCloses) {
  Local &local = *new Local; // the module may post to it until the process ends
  Peer peer;

  // The peer hosts; this side connects, sends a burst, hears back and closes.
  uint16_t peerPort = peer.value("startServer", {"Peer", {{"v", 1}}})["port"];
  EXPECT_EQ(local.value("connectAddress", {"127.0.0.1", peerPort, "d-two-1"}), "d-two-1");
  ASSERT_TRUE(local.inbox.event("onSocketOpen", "d-two-1"));
  std::string atPeer = peer.nextInbound();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(local.value("send", {"d-two-1", "frame " + std::to_string(i)}), true);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(peer.frameText(atPeer), "frame " + std::to_string(i));
  EXPECT_EQ(peer.value("send", {atPeer, "from the peer \xe2\x9c\x93"}), true);
  EXPECT_EQ(local.frameText("d-two-1"), "from the peer \xe2\x9c\x93");
  local.value("close", {"d-two-1"});
  local.expectClosed("d-two-1");
  peer.expectClosed(atPeer);

  // This side hosts; the peer connects, both talk, the peer closes.
  uint16_t localPort = local.value("startServer", {"Local", json::object()})["port"];
  EXPECT_EQ(peer.value("connectAddress", {"127.0.0.1", localPort, "d-peer-1"}), "d-peer-1");
  ASSERT_TRUE(peer.inbox.event("onSocketOpen", "d-peer-1"));
  std::string atLocal = local.nextInbound();
  EXPECT_EQ(local.value("send", {atLocal, "to the guest"}), true);
  EXPECT_EQ(peer.frameText("d-peer-1"), "to the guest");
  EXPECT_EQ(peer.value("send", {"d-peer-1", "to the host"}), true);
  EXPECT_EQ(local.frameText(atLocal), "to the host");
  peer.value("close", {"d-peer-1"});
  peer.expectClosed("d-peer-1");
  local.expectClosed(atLocal);

  // A peer process that ends takes its socket with it; this side sees the stream end.
  peer.value("connectAddress", {"127.0.0.1", localPort, "d-peer-2"});
  ASSERT_TRUE(peer.inbox.event("onSocketOpen", "d-peer-2"));
  std::string last = local.nextInbound();
  peer.exit();
  local.expectClosed(last);
  local.value("stopServer");
}

// The guest (this process) plays the host's shared file through its own loopback relay, with
// the ranged requests a player makes, and gets the host's bytes.
TEST(TwoProcesses, AGuestStreamsTheHostsFileThroughItsRelay) {
  Local &guest = *new Local;
  Peer host;
  qlm::testing::Files tmp;
  const std::string movie = qlm::testing::pattern(3 * 1024 * 1024 + 17);
  uint16_t hostPort = host.value("startServer", {"Host", json::object()})["port"];
  host.value("shareFile", {"/media/a.mkv", tmp.make("a.mkv", movie), "video/x-matroska"});

  std::string base = guest.value("mediaBase", {nullptr, "127.0.0.1", hostPort});
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  uint16_t relayPort = uint16_t(std::stoi(base.substr(17)));
  size_t relayed = 0, served = 0;

  RawSocket player = RawSocket::connectTo(relayPort);
  std::string got;
  for (size_t from = 0; from < movie.size(); from += 1024 * 1024) {
    player.write("GET /media/a.mkv HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(from) + "-" +
                 std::to_string(from + 1024 * 1024 - 1) + "\r\n\r\n");
    auto r = readResponse(player);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "HTTP/1.1 206 Partial Content");
    got += r->body;
    relayed += r->headBytes + r->body.size();
    served += r->body.size();
  }
  EXPECT_EQ(got, movie);

  // Asking again for the same host keeps the relay and its connections.
  EXPECT_EQ(guest.value("mediaBase", {"", "127.0.0.1", hostPort}), base);
  player.write("HEAD /media/a.mkv HTTP/1.1\r\n\r\n");
  auto head = readResponse(player, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers["Content-Length"], std::to_string(movie.size()));
  relayed += head->headBytes;

  // A client that ends its side after asking still gets the whole answer, then the end.
  RawSocket once = RawSocket::connectTo(relayPort);
  once.write("GET /media/a.mkv HTTP/1.1\r\nRange: bytes=-100\r\n\r\n");
  once.shutdownWrite();
  auto tail = readResponse(once);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->body, movie.substr(movie.size() - 100));
  EXPECT_TRUE(once.endsStream());
  relayed += tail->headBytes + tail->body.size();
  served += tail->body.size();

  // Only what came back from the host counts as relayed; the host counts its heads and bodies.
  EXPECT_EQ(guest.value("mediaStats")["relayed"], relayed);
  EXPECT_EQ(host.value("mediaStats"), json({{"served", served}, {"requests", 6}, {"relayed", 0}}));

  // Another target replaces the relay: a new port, the old connections end.
  uint16_t guestPort = guest.value("startServer", {"Guest", json::object()})["port"];
  std::string other = guest.value("mediaBase", {nullptr, "127.0.0.1", guestPort});
  EXPECT_NE(other, base);
  EXPECT_TRUE(player.endsStream());
  EXPECT_LT(RawSocket::connectTo(relayPort).fd(), 0);

  // After stopRelay nothing listens there; the count stays.
  guest.value("stopRelay");
  uint16_t otherPort = uint16_t(std::stoi(other.substr(17)));
  for (int i = 0; i < 100 && RawSocket::connectTo(otherPort).fd() >= 0; ++i) guest.value("mediaStats");
  EXPECT_LT(RawSocket::connectTo(otherPort).fd(), 0);
  EXPECT_EQ(guest.value("mediaStats")["relayed"], relayed);
  guest.value("stopAll");
}

// One peer floods a host that has few descriptors: accepting fails for a while, and the host
// waits and goes on listening instead of ending its session. Once the flood is over, a guest
// gets in and is heard.
TEST(TwoProcesses, AConnectionFloodAtTheDescriptorLimitLeavesTheSessionRunning) {
  Peer host(kFewDescriptors);
  uint16_t port = host.value("startServer", {"Host", json::object()})["port"];
  auto connections = flood(port, 600, "QLM1");
  EXPECT_EQ(connections.size(), 600u) << "the host stopped listening";
  host.value("mediaStats"); // through the session's queue: it still runs
  connections.clear();

  RawSocket guest = RawSocket::connectTo(port);
  ASSERT_GE(guest.fd(), 0);
  guest.write("QLM1" + qlm::testing::frame("a later guest"));
  EXPECT_TRUE(host.next("onFrame", [](const json &b) { return b["text"] == "a later guest"; }));
  // Without a Bonjour daemon here the service is reported gone; nothing else is.
  for (auto &m : host.inbox.all()) {
    if (m.value("event", "") == "onError") {
      EXPECT_EQ(m["body"]["message"].get<std::string>().find(std::strerror(EMFILE)), std::string::npos) << m.dump();
    }
  }
  host.value("stopAll");
}

// Framed connections are counted like the others: past the limit the host closes them, and
// what it keeps of each is small until data arrives.
TEST(TwoProcesses, AFloodOfFramedConnectionsIsBoundedInNumberAndMemory) {
  Peer host;
  uint16_t port = host.value("startServer", {"Host", json::object()})["port"];
  long before = residentBytes(host.pid());
  auto connections = flood(port, 600, "QLM1");
  ASSERT_EQ(connections.size(), 600u);
  EXPECT_GE(ended(connections, 600 - 64), 600u - 64) << "the host kept more than its limit";
  host.value("mediaStats");
  EXPECT_LT(residentBytes(host.pid()) - before, 16L << 20);
  connections.clear();

  RawSocket guest = RawSocket::connectTo(port);
  guest.write("QLM1" + qlm::testing::frame("still room"));
  EXPECT_TRUE(host.next("onFrame", [](const json &b) { return b["text"] == "still room"; }));
  host.value("stopAll");
}

// The guest's relay at its descriptor limit waits between failed accepts instead of trying
// again at once, and takes new players once the flood is over.
TEST(TwoProcesses, TheRelayOutOfDescriptorsWaitsAndGoesOn) {
  Peer guest(kFewDescriptors);
  uint16_t upstreamPort = 0;
  RawSocket upstream = RawSocket::listenOn(1024, upstreamPort);
  std::string base = guest.value("mediaBase", {nullptr, "127.0.0.1", upstreamPort});
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  uint16_t relayPort = uint16_t(std::stoi(base.substr(17)));

  auto players = flood(relayPort, 200, "GET");
  guest.value("mediaStats");
  // Out of descriptors, with connections waiting: a relay that tried again at once would keep
  // a core busy all this while; half a core leaves room for the flood's own work on a busy machine.
  // Not under the sanitizers: their runtime checks memory through descriptors of its own, so
  // out of descriptors it writes a false report for each check, which costs the CPU measured.
#ifndef __SANITIZE_ADDRESS__
  long ticks = cpuTicks(guest.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpuTicks(guest.pid()) - ticks, ::sysconf(_SC_CLK_TCK) / 2);
#endif
  players.clear();

  RawSocket player = RawSocket::connectTo(relayPort);
  ASSERT_TRUE(player.write("ping"));
  bool piped = false;
  for (int i = 0; i < 400 && !piped; ++i) {
    RawSocket there = upstream.accept(); // the flood's pipes come first, already ended
    if (there.fd() < 0) break;
    piped = there.read(4) == "ping";
  }
  EXPECT_TRUE(piped);
  guest.value("stopAll");
}

} // namespace
