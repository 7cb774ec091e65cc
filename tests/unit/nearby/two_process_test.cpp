// Two instances of the nearby module, this process and a nearby_peer process, talking over
// 127.0.0.1 through nothing but qlm_nearby_call.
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

} // namespace
