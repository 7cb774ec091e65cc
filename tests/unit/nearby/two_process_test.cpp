// Two instances of the nearby module, this process and a nearby_peer process, talking over
// 127.0.0.1 through nothing but qlm_nearby_call.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "inbox.hpp"
#include "qlm_nearby.h"

extern char **environ;

namespace {

using nlohmann::json;
using qlm::testing::Inbox;

class Side {
 public:
  virtual ~Side() = default;
  virtual void submit(const std::string &text) = 0;

  json value(const std::string &cmd, json args = json::array()) {
    int id = next_++;
    submit(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    auto r = inbox.reply(id);
    EXPECT_TRUE(r && (*r)["ok"] == true) << cmd << ": " << (r ? r->dump() : "no reply");
    return r ? (*r)["value"] : json();
  }
  std::string nextInbound() {
    auto m = inbox.take([](const json &m) { return m.value("event", "") == "onSocketOpen" && m["body"]["inbound"] == true; });
    EXPECT_TRUE(m);
    return m ? (*m)["body"]["socketId"].get<std::string>() : "";
  }
  std::string frameText(const std::string &socketId) {
    auto f = inbox.event("onFrame", socketId);
    EXPECT_TRUE(f) << socketId;
    return f ? (*f)["text"].get<std::string>() : "";
  }
  void expectClosed(const std::string &socketId) {
    auto c = inbox.event("onSocketClosed", socketId);
    ASSERT_TRUE(c) << socketId;
    EXPECT_EQ((*c)["reason"], nullptr);
  }

  Inbox inbox;

 private:
  int next_ = 1;
};

// This process's own module.
class Local : public Side {
 public:
  Local() {
    current = this;
    qlm_nearby_init([](const char *text) { current->inbox.post(text); });
  }
  void submit(const std::string &text) override { qlm_nearby_call(text.c_str()); }
  static inline Local *current = nullptr;
};

// The module in a child process, one call per line in, one posted text per line out.
class Peer : public Side {
 public:
  Peer() {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char *argv[] = {const_cast<char *>(NEARBY_PEER), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, NEARBY_PEER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    reader_ = std::thread([this, from = out[0]] {
      std::string pending;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(from, buf, sizeof buf)) > 0) {
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          inbox.post(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
      ::close(from);
    });
  }
  ~Peer() override { exit(); }

  void submit(const std::string &text) override {
    std::string line = text + "\n";
    ASSERT_EQ(::write(to_, line.data(), line.size()), ssize_t(line.size()));
  }

  // Ends the peer process; its sockets go with it.
  void exit() {
    if (to_ >= 0) ::close(to_), to_ = -1;
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  std::thread reader_;
};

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

} // namespace
