// The module through its two C functions, against real sockets on 127.0.0.1.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "bridge.hpp"
#include "nearby/inbox.hpp"
#include "nearby/no_bus.hpp"
#include "qlm_nearby.h"
#include "nearby/raw_socket.hpp"

namespace {

using nlohmann::json;
using qlm::testing::be32;
using qlm::testing::frame;
using qlm::testing::Inbox;
using qlm::testing::isUuid;
using qlm::testing::RawSocket;

Inbox *inbox = new Inbox; // the module may post until the process ends
void collect(const char *text) { inbox->post(text); }

int nextId = 1000;

class Module : public ::testing::Test {
 protected:
  void SetUp() override { qlm_nearby_init(collect); }

  json call(const std::string &cmd, json args = json::array()) {
    int id = nextId++;
    qlm_nearby_call(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump().c_str());
    auto r = inbox->reply(id);
    EXPECT_TRUE(r) << "no reply to " << cmd;
    return r.value_or(json::object());
  }
  json value(const std::string &cmd, json args = json::array()) {
    json r = call(cmd, std::move(args));
    EXPECT_EQ(r.value("ok", false), true) << cmd << ": " << r.dump();
    return r["value"];
  }
  std::string error(const std::string &cmd, json args = json::array()) {
    json r = call(cmd, std::move(args));
    EXPECT_EQ(r.value("ok", true), false) << cmd << ": " << r.dump();
    return r.value("error", "");
  }
  uint16_t startServer(const std::string &name = "Test session") {
    json v = value("startServer", {name, json::object()});
    EXPECT_EQ(v["service"], name);
    return v["port"].get<uint16_t>();
  }
  // The inbound socket the server made for the next accepted framed connection.
  std::string nextInbound() {
    auto m = inbox->take(
        [](const json &m) { return m.value("event", "") == "onSocketOpen" && m["body"]["inbound"] == true; });
    EXPECT_TRUE(m);
    return m ? (*m)["body"]["socketId"].get<std::string>() : "";
  }
  void expectClosed(const std::string &socketId, const json &reason = nullptr) {
    auto closed = inbox->event("onSocketClosed", socketId);
    ASSERT_TRUE(closed) << socketId;
    EXPECT_EQ((*closed)["reason"], reason) << socketId;
  }
};

TEST_F(Module, ArgumentErrors) {
  struct Case {
    const char *cmd;
    json args;
    std::string error;
  } cases[] = {
      {"startServer", {5, json::object()}, "Argument 1 must be a string."},
      {"startServer", {"name"}, "Argument 2 must be an object."},
      {"startServer", {"name", json::array()}, "Argument 2 must be an object."},
      {"startServer", {"name", nullptr}, "Argument 2 must be an object."},
      {"shareFile", {"/a", 5, "text/plain"}, "Argument 2 must be a string."},
      {"shareFile", {"/a", "/tmp/a"}, "Argument 3 must be a string."},
      {"connect", json::array(), "Argument 1 must be a string."},
      {"connectAddress", {"127.0.0.1", "80"}, "Argument 2 must be a number."},
      {"connectAddress", {"127.0.0.1", nullptr}, "Argument 2 must be a number."},
      {"connectAddress", {nullptr, 80}, "Argument 1 must be a string."},
      {"mediaBase", {nullptr, nullptr, "7"}, "Argument 3 must be a number."},
      {"mediaBase", {nullptr, nullptr, 80}, "No host to stream from."},
      {"mediaBase", {"", nullptr, 80}, "No host to stream from."},
      {"mediaBase", {nullptr, "127.0.0.1", 0}, "No host to stream from."},
      {"mediaBase", {nullptr, "127.0.0.1", -1}, "No host to stream from."},
      {"send", {"d-x-1"}, "Argument 2 must be a string."},
      {"send", {nullptr, "text"}, "Argument 1 must be a string."},
      {"close", json::array(), "Argument 1 must be a string."},
      {"bleAdvertise", {"info"}, "Argument 2 must be a string."},
      {"bleSend", {1, "x"}, "Argument 1 must be a string."},
      {"bleDisconnect", json::array(), "Argument 1 must be a string."},
      {"joinWifi", {"Cafe", nullptr}, "Argument 2 must be a string."},
      {"leaveWifi", {false}, "Argument 1 must be a string."},
      {"MonotonicNow", json::array(), "Unknown nearby command: MonotonicNow"},
      {"", json::array(), "Unknown nearby command: "},
  };
  for (const auto &c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
}

TEST_F(Module, CallShapes) {
  struct Case {
    const char *text;
    json reply; // the "reply" member expected, or discarded for no reply at all
    json expected;
  } cases[] = {
      {R"({"id":"s-1","cmd":"stopServer","args":[]})", "s-1", {{"ok", true}, {"value", nullptr}}},
      {R"({"cmd":"stopServer"})", nullptr, {{"ok", true}, {"value", nullptr}}},
      {R"({"id":7001,"args":[]})", 7001, {{"ok", false}, {"error", "Unknown nearby command: "}}},
      {R"({"id":7002,"cmd":5})", 7002, {{"ok", false}, {"error", "Unknown nearby command: "}}},
      {R"({"id":7003,"cmd":"send","args":{"0":"a","1":"b"}})",
       7003,
       {{"ok", false}, {"error", "Argument 1 must be a string."}}},
      {R"({"id":7004,"cmd":"connectAddress","args":["",80,"d-c-1"]})", 7004, {{"ok", true}, {"value", "d-c-1"}}},
  };
  for (const auto &c : cases) {
    qlm_nearby_call(c.text);
    auto r = inbox->reply(c.reply);
    ASSERT_TRUE(r) << c.text;
    for (auto &[k, v] : c.expected.items()) EXPECT_EQ((*r)[k], v) << c.text;
  }
  expectClosed("d-c-1", "Bad address.");

  // Texts that are not a JSON object get no reply: the next call's reply is the only new one.
  auto replies = [] {
    size_t n = 0;
    for (auto &m : inbox->all()) n += m.contains("reply");
    return n;
  };
  size_t before = replies();
  for (const char *bad : {"not json", "[1,2]", "\"text\"", ""}) qlm_nearby_call(bad);
  qlm_nearby_call(nullptr);
  value("stopServer");
  EXPECT_EQ(replies(), before + 1);
}

TEST_F(Module, RepliesBeforeACallbackExistAreLost) {
  qlm_nearby_init(nullptr);
  qlm_nearby_call(R"({"id":"lost","cmd":"stopServer","args":[]})");
  qlm_nearby_init(collect);
  qlm_nearby_call(R"({"id":"kept","cmd":"stopServer","args":[]})");
  ASSERT_TRUE(inbox->reply("kept"));
  for (auto &m : inbox->all()) EXPECT_NE(m.value("reply", json()), "lost");
}

// The module opens nothing itself: the address goes to the host's opener, or nowhere.
std::vector<std::string> *opened = new std::vector<std::string>;
void record_opening(const char *address) { opened->push_back(address); }

TEST_F(Module, SettingsOpenThroughTheHostsOpener) {
  EXPECT_EQ(value("openSettings"), nullptr);
  EXPECT_TRUE(opened->empty());
  qlm_nearby_set_opener(record_opening);
  EXPECT_EQ(value("openSettings"), nullptr);
  qlm_nearby_set_opener(nullptr);
  EXPECT_EQ(value("openSettings"), nullptr);
  EXPECT_EQ(*opened,
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"});
}

// With no system bus there is no BlueZ: the page learns the state of a machine without
// Bluetooth, and the commands are taken but find no link.
TEST_F(Module, BluetoothWithoutBlueZ) {
  EXPECT_EQ(value("bleState"), "unsupported");
  EXPECT_EQ(value("bleRequestPermission"), "unsupported");
  EXPECT_EQ(value("bleAdvertise", {"info", "Desk"}), nullptr);
  EXPECT_EQ(value("bleScan"), nullptr);
  EXPECT_EQ(value("bleSend", {"peer", "x"}), false);
  EXPECT_EQ(value("bleDisconnect", {"peer"}), nullptr);
  EXPECT_EQ(value("bleStopAll"), nullptr);
  auto state = inbox->take([](const json &m) { return m.value("event", "") == "onBleState"; });
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["body"], json({{"state", "unsupported"}}));
}

// With no system bus there is no NetworkManager, which is how a machine without Wi-Fi looks.
TEST_F(Module, WithoutNetworkManagerAJoinFailsAndALeaveDoesNothing) {
  EXPECT_EQ(error("joinWifi", {"Cafe", "secret"}), "This computer has no Wi-Fi interface.");
  auto event = inbox->take([](const json &m) { return m.value("event", "") == "onWifi"; });
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["body"],
            (json{{"state", "failed"}, {"ssid", "Cafe"}, {"message", "This computer has no Wi-Fi interface."}}));
  EXPECT_EQ(value("leaveWifi", {"Cafe"}), nullptr);
}

TEST_F(Module, ClockCountersAndAddresses) {
  double a = value("monotonicNow").get<double>();
  double b = value("monotonicNow").get<double>();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
  EXPECT_EQ(value("mediaStats"), json({{"served", 0}, {"requests", 0}, {"relayed", 0}}));
  json list = value("addresses");
  ASSERT_TRUE(list.is_array());
  for (auto &entry : list) {
    std::string address = entry["address"];
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    EXPECT_NE(address.rfind("169.254.", 0), 0u) << address;
    EXPECT_EQ(address.find(':'), std::string::npos) << address;
    EXPECT_TRUE(std::set<std::string>({"hotspot", "wifi", "ethernet", "other"}).count(entry["kind"]));
  }
}

// Without an Avahi daemon only advertising and browsing fail, each with its own error; the
// listener and its sockets work as ever.
TEST_F(Module, WithoutAvahiOnlyBonjourFails) {
  ASSERT_STREQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), qlm::testing::kNoSystemBus);
  uint16_t port = startServer("No daemon");
  auto error = inbox->take([](const json &m) { return m.value("event", "") == "onError"; });
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["body"]["code"], "server");
  EXPECT_EQ((*error)["body"]["message"].get<std::string>().rfind("The nearby session stopped: ", 0), 0u) << *error;
  value("connectAddress", {"127.0.0.1", port, "d-nod-1"});
  ASSERT_TRUE(inbox->event("onSocketOpen", "d-nod-1"));
  std::string inbound = nextInbound();

  EXPECT_EQ(value("startBrowsing"), nullptr);
  auto browse = inbox->take([](const json &m) { return m.value("event", "") == "onError"; });
  ASSERT_TRUE(browse);
  EXPECT_EQ((*browse)["body"]["code"], "browse");
  EXPECT_EQ((*browse)["body"]["message"].get<std::string>().rfind("Could not look for nearby sessions: ", 0), 0u);

  // A session name cannot be reached either, and says so.
  value("connect", {"Somewhere", "d-nod-2"});
  auto refused = inbox->event("onSocketClosed", "d-nod-2");
  ASSERT_TRUE(refused);
  // The bare description, as for every failed dial.
  std::string reason = (*refused)["reason"];
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("Could not connect"), std::string::npos) << reason;

  EXPECT_EQ(value("send", {"d-nod-1", "still here"}), true);
  auto got = inbox->event("onFrame", inbound);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["text"], "still here");
  value("stopBrowsing");
  value("close", {"d-nod-1"});
  expectClosed("d-nod-1");
  value("stopServer");
}

TEST(Bridge, TxtRecordKeepsTextsAndNumbers) {
  json txt = {{"v", "1"},    {"n", 2},          {"neg", -3},      {"f", 2.5},          {"whole", 2.0}, {"yes", true},
              {"no", false}, {"gone", nullptr}, {"list", {1, 2}}, {"obj", {{"a", 1}}}, {"empty", ""}};
  std::map<std::string, std::string> want = {{"v", "1"},     {"n", "2"},   {"neg", "-3"}, {"f", "2.5"},
                                             {"whole", "2"}, {"yes", "1"}, {"no", "0"},   {"empty", ""}};
  EXPECT_EQ(qlm::nearby::NearbyBridge::txtRecord(txt), want);
}

TEST_F(Module, StartServerTakesTheTxtMix) {
  json v = value("startServer", {"Mix", {{"v", "1"}, {"n", 2}, {"gone", nullptr}, {"list", json::array()}}});
  EXPECT_EQ(v["service"], "Mix");
  EXPECT_GT(v["port"].get<int>(), 0);
  value("stopServer");
}

TEST(Bridge, AnswersJsonCannotCarryBecomeTheFallback) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto fallback = [](json reply) {
    return json{{"reply", reply}, {"ok", false}, {"error", "The answer is not JSON."}};
  };
  struct Case {
    json message;
    json posted;
  } cases[] = {
      {{{"reply", 4}, {"ok", true}, {"value", 1.5}}, {{"reply", 4}, {"ok", true}, {"value", 1.5}}},
      {{{"reply", 4}, {"ok", true}, {"value", nan}}, fallback(4)},
      {{{"reply", "x"}, {"ok", true}, {"value", {{"deep", {1, -inf}}}}}, fallback("x")},
      {{{"reply", 5}, {"ok", true}, {"value", std::string("bad \xff")}}, fallback(5)},
      {{{"event", "onFrame"}, {"body", {{"receivedAt", inf}}}}, fallback(nullptr)},
  };
  for (const auto &c : cases) EXPECT_EQ(json::parse(qlm::nearby::NearbyBridge::encode(c.message)), c.posted);
}

// Page ids ride on every event of the sockets the page opened; inbound sockets go by their
// native ids in both directions.
TEST_F(Module, SocketIdsFollowThePage) {
  uint16_t port = startServer();
  EXPECT_EQ(value("connectAddress", {"127.0.0.1", port, "d-abc123-1"}), "d-abc123-1");
  auto open = inbox->event("onSocketOpen", "d-abc123-1");
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["inbound"], false);
  std::string inbound = nextInbound();
  EXPECT_TRUE(isUuid(inbound)) << inbound;

  EXPECT_EQ(value("send", {"d-abc123-1", "hello"}), true);
  auto there = inbox->event("onFrame", inbound);
  ASSERT_TRUE(there);
  EXPECT_EQ((*there)["text"], "hello");
  EXPECT_EQ(value("send", {inbound, "back"}), true);
  auto back = inbox->event("onFrame", "d-abc123-1");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["text"], "back");
  EXPECT_TRUE((*back)["receivedAt"].is_number());
  EXPECT_LE((*back)["receivedAt"].get<double>(), value("monotonicNow").get<double>());

  // Without a page id the reply is the native id, and events use it.
  json native = value("connectAddress", {"127.0.0.1", port});
  ASSERT_TRUE(native.is_string());
  EXPECT_TRUE(isUuid(native)) << native;
  ASSERT_TRUE(inbox->event("onSocketOpen", native));
  std::string inbound2 = nextInbound();

  EXPECT_EQ(value("close", {"d-abc123-1"}), nullptr);
  expectClosed("d-abc123-1");
  expectClosed(inbound); // the peer ended the stream
  // The mapping went with the close: the page id names nothing now.
  EXPECT_EQ(value("send", {"d-abc123-1", "late"}), false);

  value("close", {inbound2});
  expectClosed(inbound2);
  expectClosed(native);
  value("stopServer");
}

TEST_F(Module, StopAllClosesEverySocketUnderItsNativeId) {
  uint16_t port = startServer();
  value("connectAddress", {"127.0.0.1", port, "d-s-1"});
  value("connectAddress", {"127.0.0.1", port, "d-s-2"});
  ASSERT_TRUE(inbox->event("onSocketOpen", "d-s-1"));
  ASSERT_TRUE(inbox->event("onSocketOpen", "d-s-2"));
  std::set<std::string> inbound = {nextInbound(), nextInbound()};

  EXPECT_EQ(value("stopAll"), nullptr);
  std::set<std::string> closed;
  for (int i = 0; i < 4; ++i) {
    auto m = inbox->take([](const json &m) { return m.value("event", "") == "onSocketClosed"; });
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["body"]["reason"], nullptr);
    closed.insert((*m)["body"]["socketId"].get<std::string>());
  }
  EXPECT_EQ(closed.size(), 4u);
  for (auto &id : closed) EXPECT_TRUE(isUuid(id)) << id; // d-s-1 and d-s-2 are forgotten first
  for (auto &id : inbound) EXPECT_TRUE(closed.count(id)) << id;
  EXPECT_EQ(value("send", {"d-s-1", "x"}), false);

  // The listener went too.
  value("connectAddress", {"127.0.0.1", port, "d-s-3"});
  auto refused = inbox->event("onSocketClosed", "d-s-3");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["reason"], "Connection refused");
}

TEST_F(Module, OutboundSocketsSpeakFirstWithTheMagic) {
  uint16_t port;
  RawSocket listener = RawSocket::listenOn(4, port);
  value("connectAddress", {"127.0.0.1", port, "d-out-1"});
  RawSocket peer = listener.accept();
  ASSERT_GE(peer.fd(), 0);
  EXPECT_EQ(peer.read(4), "QLM1");
  ASSERT_TRUE(inbox->event("onSocketOpen", "d-out-1"));

  EXPECT_EQ(value("send", {"d-out-1", "hello"}), true);
  EXPECT_EQ(peer.read(9), std::string("\x00\x00\x00\x05hello", 9));

  // Two frames in one write arrive as two events with one receivedAt, in order.
  peer.write(frame("one") + frame("two"));
  auto one = inbox->event("onFrame", "d-out-1"), two = inbox->event("onFrame", "d-out-1");
  ASSERT_TRUE(one && two);
  EXPECT_EQ((*one)["text"], "one");
  EXPECT_EQ((*two)["text"], "two");
  EXPECT_EQ((*one)["receivedAt"], (*two)["receivedAt"]);

  // The largest frame goes both ways; one byte more is refused by send and the socket lives on.
  std::string mib(1u << 20, 'm');
  peer.write(frame(mib));
  auto big = inbox->event("onFrame", "d-out-1");
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["text"].get<std::string>().size(), mib.size());
  EXPECT_EQ(value("send", {"d-out-1", mib + "m"}), false);
  EXPECT_EQ(value("send", {"d-out-1", ""}), false);
  EXPECT_EQ(value("send", {"d-out-1", mib}), true);
  EXPECT_EQ(peer.read(4), be32(1u << 20));
  EXPECT_EQ(peer.read(mib.size()), mib);
  EXPECT_EQ(value("send", {"d-out-1", "still"}), true);
  EXPECT_EQ(peer.read(9), frame("still"));

  // A length over the limit ends the socket.
  peer.write(be32((1u << 20) + 1) + "x");
  expectClosed("d-out-1");
  EXPECT_TRUE(peer.endsStream());
}

TEST_F(Module, SendTimesAreTheModulesAtTheWrite) {
  uint16_t port;
  RawSocket listener = RawSocket::listenOn(4, port);
  value("connectAddress", {"127.0.0.1", port, "d-stamp-1"});
  RawSocket peer = listener.accept();
  ASSERT_GE(peer.fd(), 0);
  EXPECT_EQ(peer.read(4), "QLM1");
  ASSERT_TRUE(inbox->event("onSocketOpen", "d-stamp-1"));
  auto readMessage = [&] {
    uint32_t length = ntohl(*reinterpret_cast<const uint32_t *>(peer.read(4).data()));
    return json::parse(peer.read(length));
  };

  // The page's own time is replaced by the module's clock between the call and its answer.
  double before = value("monotonicNow").get<double>();
  EXPECT_EQ(value("send", {"d-stamp-1", R"({"v":1,"t":"ping","id":7,"t0":1})", {{"stamp", "t0"}}}), true);
  double after = value("monotonicNow").get<double>();
  json ping = readMessage();
  EXPECT_EQ(ping["id"], 7);
  EXPECT_GE(ping["t0"].get<double>(), before);
  EXPECT_LE(ping["t0"].get<double>(), after);

  // Without a stamp, or with options that name none, the text goes out as written.
  for (const json &options : {json(nullptr), json{{"stamp", 5}}, json("t0")}) {
    EXPECT_EQ(value("send", {"d-stamp-1", R"({"t0":1})", options}), true);
    EXPECT_EQ(readMessage()["t0"], 1) << options;
  }
  EXPECT_EQ(value("send", {"d-stamp-1", "plain", {{"stamp", "t0"}}}), true);
  EXPECT_EQ(peer.read(9), frame("plain"));
  value("close", {"d-stamp-1"});
  expectClosed("d-stamp-1");
}

TEST_F(Module, SendBeforeTheSocketOpensIsFalse) {
  // A listener whose queue is full takes no more handshakes, so the socket stays unopened.
  uint16_t port;
  RawSocket listener = RawSocket::listenOn(0, port);
  RawSocket filler = RawSocket::connectTo(port);
  ASSERT_GE(filler.fd(), 0);
  value("connectAddress", {"127.0.0.1", port, "d-wait-1"});
  EXPECT_EQ(value("send", {"d-wait-1", "early"}), false);
  value("close", {"d-wait-1"});
  expectClosed("d-wait-1");
  // A second close finds nothing and reports nothing more.
  value("close", {"d-wait-1"});
  value("connectAddress", {"", 1, "d-wait-2"});
  expectClosed("d-wait-2", "Bad address.");
  int closes = 0;
  for (auto &m : inbox->all())
    closes += m.value("event", "") == "onSocketClosed" && m["body"]["socketId"] == "d-wait-1";
  EXPECT_EQ(closes, 1);
}

TEST_F(Module, PortsThatFormNoPortAreBadAddresses) {
  for (json port : {json(0), json(-5), json(false), json(0.9)}) {
    value("connectAddress", {"127.0.0.1", port, "d-port-1"});
    expectClosed("d-port-1", "Bad address.");
  }
}

TEST_F(Module, ListenerSortsConnectionsByTheirFirstBytes) {
  size_t start = inbox->all().size();
  uint16_t port = startServer();

  RawSocket framed = RawSocket::connectTo(port);
  framed.write("QLM1" + frame("a") + frame("b"));
  std::string inbound = nextInbound();
  auto a = inbox->event("onFrame", inbound), b = inbox->event("onFrame", inbound);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["text"], "a");
  EXPECT_EQ((*b)["text"], "b");
  EXPECT_EQ((*a)["receivedAt"], (*b)["receivedAt"]);
  // The accepting side sends frames only, no magic.
  EXPECT_EQ(value("send", {inbound, "hi"}), true);
  EXPECT_EQ(framed.read(6), frame("hi"));

  // A request line goes to the shared-file server; fewer than four bytes are closed without a word.
  RawSocket http = RawSocket::connectTo(port);
  http.write("GET /media/1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(http.read(24), "HTTP/1.1 404 Not Found\r\n");
  RawSocket shy = RawSocket::connectTo(port);
  shy.write("QL");
  shy.shutdownWrite();
  EXPECT_TRUE(shy.endsStream());

  // The peer's reset is a read error, with its description as the reason.
  RawSocket second = RawSocket::connectTo(port);
  second.write("QLM1");
  std::string inbound2 = nextInbound();
  second.reset();
  auto reset = inbox->event("onSocketClosed", inbound2);
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)["reason"], "Connection reset by peer");

  // Only the two framed connections became sockets.
  auto seen = inbox->all();
  int opened = 0;
  for (size_t i = start; i < seen.size(); ++i) opened += seen[i].value("event", "") == "onSocketOpen";
  EXPECT_EQ(opened, 2);

  // A new server replaces the old one and closes its inbound sockets.
  uint16_t port2 = startServer("Second");
  expectClosed(inbound);
  EXPECT_TRUE(framed.endsStream());
  EXPECT_LT(RawSocket::connectTo(port).fd(), 0);
  EXPECT_GE(RawSocket::connectTo(port2).fd(), 0);
  value("stopServer");
}

} // namespace
