// One role of a Bluetooth LE exchange through the nearby module's two C functions, for a run
// against real BlueZ (two controllers under one bluetoothd):
//
//   ble_peer peripheral [adapter]   advertises, answers the central's messages
//   ble_peer central [adapter]      finds the peripheral by the service, reads its INFO, then
//                                   sends and receives messages up to 4096 bytes
//   ble_peer bridge [adapter]       the module as the shell's nearby_call reaches it: each line
//                                   on stdin is one call, {"id", "cmd", "args"}, and each reply
//                                   and event the module posts is one line on stdout; ends at
//                                   the end of stdin
//
// The adapter ("hci0") goes to QUILLMAR_BLE_ADAPTER. Prints what happens as "ble_peer: ..."
// lines; exits 0 when the exchange is complete, 1 when it fails or takes too long, and 77 when
// the machine has no Bluetooth ("unsupported"), which callers report as skipped.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qlm_nearby.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kSkipped = 77;
const std::string kInfo = "ble_peer info: " + std::string(200, 'i'); // longer than one packet

std::mutex mu;
std::condition_variable cv;
std::deque<json> posted;
bool verbose = std::getenv("BLE_PEER_VERBOSE") != nullptr;

void post(const char *text) {
  json m = json::parse(text, nullptr, false);
  std::lock_guard hold(mu);
  if (verbose) std::fprintf(stderr, "ble_peer: posted %s\n", text);
  posted.push_back(std::move(m));
  cv.notify_all();
}

// The first posted message that matches, taken; none after the limit.
std::optional<json> await(const std::function<bool(const json &)> &match, std::chrono::seconds limit = 90s) {
  std::unique_lock lock(mu);
  std::optional<json> found;
  cv.wait_for(lock, limit, [&] {
    for (auto it = posted.begin(); it != posted.end(); ++it)
      if (match(*it)) {
        found = *it;
        posted.erase(it);
        return true;
      }
    return false;
  });
  return found;
}

int nextId = 1;
json call(const std::string &cmd, json args = json::array()) {
  int id = nextId++;
  qlm_nearby_call(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump().c_str());
  auto r = await([id](const json &m) { return m.value("reply", json()) == id; });
  return r ? (*r)["value"] : json();
}

std::optional<json> event(const std::string &name) {
  auto m = await([&](const json &m) { return m.value("event", "") == name; });
  if (!m) return std::nullopt;
  return (*m)["body"];
}

// 4096 bytes with two- and three-byte characters in it.
std::string longMessage(const std::string &from) {
  std::string s = from + ":";
  while (s.size() + 5 <= 4096) s += "\xC3\xA9\xE2\x82\xAC";
  s.append(4096 - s.size(), '.');
  return s;
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "ble_peer: FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1); // the module's threads are not waited for
}

void say(const std::string &what) {
  std::fprintf(stderr, "ble_peer: %s\n", what.c_str());
  std::fflush(stderr);
}

std::string expectMessage(const std::string &peer, const std::string &text) {
  auto m = event("onBleMessage");
  if (!m) fail("no message from " + peer);
  if ((*m)["peerId"] != peer) fail("message from " + (*m)["peerId"].dump() + ", not " + peer);
  std::string got = (*m)["text"];
  if (got != text)
    fail("message of " + std::to_string(got.size()) + " bytes differs from the " + std::to_string(text.size()) +
         " sent");
  say("received " + std::to_string(got.size()) + " bytes from " + peer);
  return got;
}

void send(const std::string &peer, const std::string &text) {
  if (call("bleSend", {peer, text}) != true) fail("bleSend of " + std::to_string(text.size()) + " bytes refused");
}

int peripheral() {
  call("bleAdvertise", {kInfo, "QlmPeer"});
  auto linked = await([](const json &m) {
    return m.value("event", "") == "onBleConnected" && m["body"].value("role", "") == "peripheral";
  });
  if (!linked) fail("no central subscribed");
  std::string central = (*linked)["body"]["peerId"];
  say("central " + central + " subscribed");
  expectMessage(central, "hello from the central");
  send(central, "hello from the peripheral");
  expectMessage(central, longMessage("central"));
  send(central, longMessage("peripheral"));
  expectMessage(central, "done");
  send(central, "bye");
  // The central leaves once it has the last message; until then the last chunk may be on its way.
  auto left = await([](const json &m) { return m.value("event", "") == "onBleDisconnected"; }, 30s);
  say(left ? "the central left" : "the central is still linked");
  say("exchange complete");
  return 0;
}

int central() {
  call("bleScan");
  auto found = event("onBlePeer");
  if (!found) fail("no peripheral found");
  std::string peer = (*found)["peerId"];
  if ((*found)["info"] != kInfo) fail("INFO read as " + (*found)["info"].dump());
  say("found " + peer + ", INFO " + std::to_string(kInfo.size()) + " bytes");
  auto linked = event("onBleConnected");
  if (!linked || (*linked)["role"] != "central") fail("no central link");
  send(peer, "hello from the central");
  expectMessage(peer, "hello from the peripheral");
  send(peer, longMessage("central"));
  expectMessage(peer, longMessage("peripheral"));
  send(peer, "done");
  expectMessage(peer, "bye");
  call("bleDisconnect", {peer});
  say("exchange complete");
  return 0;
}

// The module's texts are single-line JSON, so a line is a whole reply or event.
void postLine(const char *text) {
  std::lock_guard hold(mu);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int bridge() {
  qlm_nearby_init(postLine);
  std::string line;
  while (std::getline(std::cin, line))
    if (!line.empty()) qlm_nearby_call(line.c_str());
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role != "peripheral" && role != "central" && role != "bridge") {
    std::fprintf(stderr, "usage: %s peripheral|central|bridge [adapter]\n", argv[0]);
    return 2;
  }
  if (argc > 2) ::setenv("QUILLMAR_BLE_ADAPTER", argv[2], 1);
  if (role == "bridge") std::_Exit(bridge()); // the module's threads are not waited for
  qlm_nearby_init(post);
  json state = call("bleRequestPermission");
  say("Bluetooth " + state.dump());
  if (state == "unsupported") {
    say("SKIPPED: no Bluetooth here");
    std::fflush(stderr);
    std::_Exit(kSkipped);
  }
  if (state != "on") fail("Bluetooth is " + state.dump());
  int code = role == "peripheral" ? peripheral() : central();
  std::fflush(stderr);
  std::_Exit(code);
}
