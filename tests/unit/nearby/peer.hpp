#pragma once
// The two ends of a test between nearby modules: this process's own module, and the module in
// a nearby_peer child process (one call per line in, one posted text per line out; a line the
// module prints itself, such as the advertised name, arrives as {"line": text}).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nearby/inbox.hpp"
#include "qlm_nearby.h"

extern char **environ;

namespace qlm::testing {

class Side {
 public:
  virtual ~Side() = default;
  virtual void submit(const std::string &text) = 0;

  json call(const std::string &cmd, json args = json::array()) {
    int id = next_++;
    submit(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    auto r = inbox.reply(id);
    EXPECT_TRUE(r) << "no reply to " << cmd;
    return r.value_or(json::object());
  }
  json value(const std::string &cmd, json args = json::array()) {
    json r = call(cmd, std::move(args));
    EXPECT_EQ(r.value("ok", false), true) << cmd << ": " << r.dump();
    return r["value"];
  }
  std::string nextInbound() {
    auto m = inbox.take(
        [](const json &m) { return m.value("event", "") == "onSocketOpen" && m["body"]["inbound"] == true; });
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
  // The body of the next event of that name.
  std::optional<json> next(const std::string &event, const std::function<bool(const json &)> &match = nullptr) {
    auto m = inbox.take([&](const json &m) { return m.value("event", "") == event && (!match || match(m["body"])); });
    if (!m) return std::nullopt;
    return (*m)["body"];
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

// The module in a child process. argv is the command that starts it (nearby_peer itself, or
// a wrapper that runs it somewhere else).
class Peer : public Side {
 public:
  explicit Peer(std::vector<std::string> argv = {NEARBY_PEER}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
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

  pid_t pid() const { return pid_; }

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

} // namespace qlm::testing
