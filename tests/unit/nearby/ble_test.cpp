// The Bluetooth LE machine in both roles over the simulated radio: chunks, reassembly, links,
// timers and what arrives from the air.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "nearby/sim_radio.hpp"

namespace {

using nlohmann::json;
using namespace qlm::testing;
using namespace std::chrono_literals;

// Text of n bytes with multi-byte characters in it, so that chunks cut through characters.
std::string message(size_t n) {
  std::string s;
  const std::string pattern = "ab\xC3\xA9z\xE2\x82\xAC"; // a b é z €
  while (s.size() + pattern.size() <= n) s += pattern;
  // The pattern is eight bytes and the loop stops at most seven short of n, so the subtraction
  // cannot wrap. ASCII filler keeps the text valid UTF-8: message(95) is 11 patterns and seven x.
  s.append(n - s.size(), 'x');
  return s;
}

// Two devices on one air, already linked when the constructor returns: b advertises, a scans, and
// the run carries the rest through. The events of that set-up stay queued, so tests take them or
// clear them first.
struct Pair {
  SimAir air;
  SimAir::Device &a = air.add("A0000000-0000-4000-8000-00000000000A"); // central
  SimAir::Device &b = air.add("B0000000-0000-4000-8000-00000000000B"); // peripheral
  std::string aid = a.radio->id(), bid = b.radio->id();

  explicit Pair(size_t mtu = 23, const std::string &info = "host:Living room") {
    // Set before either machine starts, so the link already comes up with this MTU. 23 leaves 20
    // bytes for a chunk, of which one is the header and 19 are text.
    a.radio->mtu = b.radio->mtu = mtu;
    b.machine->advertise(info, "Desk");
    a.machine->scan();
    air.run();
  }
};

TEST(Ble, ChunkFormat) {
  auto chunks = bleChunks(std::string(45, 'm'), 20);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(uint8_t(chunks[0][0]), 0x00);
  EXPECT_EQ(uint8_t(chunks[1][0]), 0x01);
  // The low seven bits hold the index and the top bit marks the last chunk, so index 2 as the last
  // is 0x82.
  EXPECT_EQ(uint8_t(chunks[2][0]), 0x82);
  EXPECT_EQ(chunks[0].size(), 21u);
  EXPECT_EQ(chunks[2].size(), 6u);
  EXPECT_EQ(bleChunks("", 20), std::vector<Bytes>{"\x80"});
  // 4096 / 19 is 215.6, so there are 216 chunks with indexes 0 to 215. Seven bits wrap at 128:
  // chunk 128 carries 0 again, and chunk 215 carries 87 plus the last bit, 0xD7.
  auto wrapped = bleChunks(std::string(4096, 'm'), 19);
  EXPECT_EQ(wrapped.size(), 216u);
  EXPECT_EQ(uint8_t(wrapped[128][0]), 0x00);
  EXPECT_EQ(uint8_t(wrapped.back()[0]), 0x80 | (215 & 0x7F));
  EXPECT_EQ(bleChunks("abc", 0).size(), 3u); // a size below 1 counts as 1
}

// A whole link in both roles: INFO read piece by piece, then messages up to the limit each way,
// at the smallest packet (more than 128 chunks, so the index wraps) and at larger ones.
TEST(Ble, MessagesOfTheLimitBothWaysAtEveryMtu) {
  // A chunk holds at most mtu - 4 bytes of text, so 27 and 35 pass 128 chunks for 4096 bytes as
  // well, with at least 179 and 133.
  for (size_t mtu : {23, 27, 35, 100, 185, 517}) {
    SCOPED_TRACE("mtu " + std::to_string(mtu));
    std::string info = "host:" + message(300);
    Pair p(mtu, info);
    ASSERT_EQ(p.a.take("onBlePeer"), std::vector<json>{json({{"peerId", p.bid}, {"info", info}, {"rssi", -50}})});
    EXPECT_EQ(p.a.take("onBleConnected"), std::vector<json>{json({{"peerId", p.bid}, {"role", "central"}})});
    EXPECT_EQ(p.b.take("onBleConnected"), std::vector<json>{json({{"peerId", p.aid}, {"role", "peripheral"}})});

    // The four bytes replaced are a, b and the two of é, so back is still valid UTF-8 of 4096
    // bytes, and differs from out.
    std::string out = message(4096), back = message(4096).replace(0, 4, "back"), empty;
    EXPECT_TRUE(p.a.machine->send(p.bid, out));
    EXPECT_TRUE(p.a.machine->send(p.bid, empty)); // queued behind the first until it is acknowledged
    // Only the first chunk has gone out. The next write waits for the acknowledgement, which
    // cannot come before the air runs.
    EXPECT_EQ(p.a.radio->written.size(), 1u);
    EXPECT_TRUE(p.b.machine->send(p.aid, back));
    p.air.run();
    EXPECT_EQ(p.b.take("onBleMessage"),
              (std::vector<json>{{{"peerId", p.aid}, {"text", out}}, {{"peerId", p.aid}, {"text", empty}}}));
    EXPECT_EQ(p.a.take("onBleMessage"), std::vector<json>{json({{"peerId", p.bid}, {"text", back}})});
    for (const auto &chunk : p.a.radio->written) EXPECT_LE(chunk.size(), mtu - 3);
    for (const auto &chunk : p.b.radio->notified) EXPECT_LE(chunk.size(), mtu - 3);

    size_t written = p.a.radio->written.size(), notified = p.b.radio->notified.size();
    EXPECT_FALSE(p.a.machine->send(p.bid, message(4097)));
    EXPECT_FALSE(p.b.machine->send(p.aid, message(4097)));
    EXPECT_FALSE(p.a.machine->send("C0000000-0000-4000-8000-00000000000C", "x")); // no link
    p.air.run();
    EXPECT_EQ(p.a.radio->written.size(), written);
    EXPECT_EQ(p.b.radio->notified.size(), notified);
  }
}

// Chunks straight into the reassembly: what is delivered, what is dropped, and the two roles
// of one remote device keep separate partial messages.
TEST(Ble, Reassembly) {
  auto c = [](int index, bool last, const std::string &bytes) { return bleChunk(size_t(index), last, bytes); };
  // The key names the partial message by role and device, while the peer id passed along is X in
  // each case. A null logged leaves the log unchecked. In the case of one byte too many, 4000 + 97
  // makes 4097 bytes, so the second chunk drops the message and the final one has nothing left to
  // complete.
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, Bytes>> chunks; // inbox key, chunk
    std::vector<std::string> delivered;
    const char *logged;
  } cases[] = {
      {"in order",
       {{"p:X", c(0, false, "he")}, {"p:X", c(1, false, "ll")}, {"p:X", c(2, true, "o")}},
       {"hello"},
       nullptr},
      {"a gap drops the message until a new chunk 0",
       {{"p:X", c(0, false, "a")},
        {"p:X", c(1, false, "b")},
        {"p:X", c(3, true, "d")},
        {"p:X", c(2, true, "c")},
        {"p:X", c(0, true, "new")}},
       {"new"},
       "chunk from X: gap (index 3); message dropped"},
      {"a chunk before its message starts", {{"p:X", c(1, true, "b")}}, {}, "chunk from X: gap (index 1)"},
      {"a new chunk 0 drops the old part",
       {{"p:X", c(0, false, "old")}, {"p:X", c(1, false, "old")}, {"p:X", c(0, false, "ne")}, {"p:X", c(1, true, "w")}},
       {"new"},
       "new message before the last chunk; old part dropped"},
      {"empty chunk", {{"p:X", ""}}, {}, "chunk from X: empty; dropped"},
      {"not UTF-8", {{"p:X", c(0, true, "\xC3\x28")}}, {}, "message from X: not UTF-8; dropped"},
      {"empty message", {{"p:X", "\x80"}}, {""}, nullptr},
      {"one byte too many",
       {{"p:X", c(0, false, std::string(4000, 'a'))},
        {"p:X", c(1, false, std::string(97, 'a'))},
        {"p:X", c(2, true, "late")}},
       {},
       "chunk from X: message too long; dropped"},
      {"both roles of one device",
       {{"p:X", c(0, false, "peri")},
        {"c:X", c(0, false, "cen")},
        {"c:X", c(1, true, "tral")},
        {"p:X", c(1, true, "pheral")}},
       {"central", "peripheral"},
       nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SimAir air;
    auto &d = air.add("D");
    qm::log::Capture log;
    for (const auto &[key, chunk] : k.chunks) d.machine->receiveChunk(key, "X", chunk);
    std::vector<std::string> got;
    for (const auto &m : d.take("onBleMessage")) got.push_back(m["text"]);
    // Order counts: with both roles of X, central comes first because its last chunk arrived
    // first, although peripheral was begun earlier.
    EXPECT_EQ(got, k.delivered);
    if (k.logged) EXPECT_NE(log.text().find(k.logged), std::string::npos) << log.text();
  }
}

// What a central may send a peripheral: reads at any offset, writes to anything, floods.
TEST(Ble, PeripheralAnswersWhatArrivesFromTheAir) {
  Pair p(23, "0123456789");
  auto &b = *p.b.machine;
  auto read = [&](BleChar ch, size_t offset) {
    // The callback writes into this local, so the machine has to answer before readRequested
    // returns. If it did not, the placeholder would come back and fail each check below.
    std::pair<AttResult, Bytes> answer{AttResult::success, "unanswered"};
    b.readRequested({"Z", ch, offset, [&](AttResult r, Bytes v) { answer = {r, v}; }});
    return answer;
  };
  EXPECT_EQ(read(BleChar::info, 4), std::make_pair(AttResult::success, Bytes("456789")));
  // An offset equal to the length is a valid read of nothing; one further is an error.
  EXPECT_EQ(read(BleChar::info, 10), std::make_pair(AttResult::success, Bytes()));
  EXPECT_EQ(read(BleChar::info, 11).first, AttResult::invalidOffset);
  EXPECT_EQ(read(BleChar::info, SIZE_MAX).first, AttResult::invalidOffset);
  EXPECT_EQ(read(BleChar::rx, 0).first, AttResult::requestNotSupported);

  auto write = [&](std::vector<WriteRequest> batch) {
    std::vector<AttResult> answers;
    b.writesRequested(std::move(batch), [&](AttResult r) { answers.push_back(r); });
    return answers;
  };
  // One request for a characteristic that takes no writes refuses the whole batch with a single
  // answer. The x before it is not delivered either: the messages taken further down do not
  // contain it.
  EXPECT_EQ(write({{"Z", BleChar::rx, 0, bleChunk(0, true, "x")}, {"Z", BleChar::info, 0, "y"}}),
            std::vector<AttResult>{AttResult::writeNotPermitted});
  EXPECT_TRUE(write({}).empty());
  // A long write in two pieces, given out of order with another central's write between them.
  EXPECT_EQ(write({{"Z", BleChar::rx, 18, Bytes("defghijkl")},
                   {"Y", BleChar::rx, 0, bleChunk(0, true, "y")},
                   {"Z", BleChar::rx, 0, bleChunk(0, true, "abc") + std::string(14, '.')},
                   {"Z", BleChar::rx, 30, std::nullopt}}),
            std::vector<AttResult>{AttResult::success});
  // Header, abc and 14 dots are 18 bytes, so the piece at offset 18 follows without a hole; the
  // request without a value at 30 adds nothing. Z's message comes first, because its first piece
  // was ahead of Y's write in the batch.
  EXPECT_EQ(p.b.take("onBleMessage"),
            (std::vector<json>{{{"peerId", "Z"}, {"text", "abc" + std::string(14, '.') + "defghijkl"}},
                               {{"peerId", "Y"}, {"text", "y"}}}));

  // One central floods chunks that never end a message; the other link still carries its own.
  p.b.events.clear();
  // Forty chunks hold 4000 bytes and the next passes the limit of 4096, so the partial message is
  // dropped and the following chunks are gaps until the index wraps to 0 after 128. None is marked
  // last, so F never delivers anything.
  for (int i = 0; i < 5000; ++i) write({{"F", BleChar::rx, 0, bleChunk(size_t(i), false, std::string(100, 'f'))}});
  EXPECT_TRUE(p.a.machine->send(p.bid, "still here"));
  p.air.run();
  EXPECT_EQ(p.b.take("onBleMessage"), std::vector<json>{json({{"peerId", p.aid}, {"text", "still here"}})});
}

TEST(Ble, InfoChangesWithoutRestartingTheAdvertisingAndANewNameRestartsIt) {
  Pair p;
  auto &radio = *p.b.radio;
  auto starts = [&] {
    return std::count_if(radio.calls.begin(), radio.calls.end(),
                         [](auto &c) { return c.rfind("startAdvertising", 0) == 0; });
  };
  EXPECT_EQ(starts(), 1);
  p.b.machine->advertise("new info", "Desk");
  p.air.run();
  EXPECT_EQ(starts(), 1);
  std::pair<AttResult, Bytes> answer;
  p.b.machine->readRequested({"Z", BleChar::info, 0, [&](AttResult r, Bytes v) { answer = {r, v}; }});
  EXPECT_EQ(answer.second, "new info");
  p.b.machine->advertise("new info", "Study");
  p.air.run();
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(radio.advertisedName(), "Study");
  p.b.machine->stopAdvertising();
  EXPECT_FALSE(radio.advertising());
  EXPECT_TRUE(radio.published()); // the service and its links stay
}

TEST(Ble, APeerThatComesBackInTimeIsNotLostAndOneThatStaysAwayIs) {
  Pair p;
  auto &a = p.a;
  ASSERT_EQ(a.take("onBlePeer").size(), 1u);
  // The link drops while the peripheral still advertises: the scan restarts and finds it again.
  a.events.clear();
  a.radio->cancelConnection(p.bid);
  p.air.run();
  // Well past the six seconds after which a peer counts as lost. No onBlePeerLost among the names
  // means that finding it again called off the loss.
  a.timers.advance(10s);
  EXPECT_EQ(a.names(), (std::vector<std::string>{"onBleDisconnected", "onBlePeer", "onBleConnected"}));

  // Now it stops advertising before the link drops: lost 6 s later, not before.
  a.events.clear();
  // Must come before the drop, or the restarted scan would find the peripheral again and nothing
  // would be lost.
  p.b.machine->stopAdvertising();
  a.radio->cancelConnection(p.bid);
  p.air.run();
  a.timers.advance(5900ms);
  EXPECT_EQ(a.names(), std::vector<std::string>{"onBleDisconnected"});
  a.timers.advance(100ms);
  EXPECT_EQ(a.names(), (std::vector<std::string>{"onBleDisconnected", "onBlePeerLost"}));
  EXPECT_EQ(a.timers.pending(), 0u);
}

TEST(Ble, PowerOffEndsEveryLinkInBothRolesAndPowerOnRepublishes) {
  Pair p;
  p.a.events.clear();
  p.b.events.clear();
  p.a.radio->setPower(RadioState::poweredOff);
  p.air.run();
  // The loss is reported at once: no timer was advanced, since with the power off there is no scan
  // that could find the peer again in time.
  EXPECT_EQ(p.a.names(), (std::vector<std::string>{"onBleDisconnected", "onBlePeerLost", "onBleState"}));
  EXPECT_EQ(p.a.take("onBleState"), std::vector<json>{json({{"state", "off"}})});
  EXPECT_EQ(p.b.take("onBleDisconnected"), std::vector<json>{json({{"peerId", p.aid}})});

  p.b.events.clear();
  p.b.radio->setPower(RadioState::poweredOff);
  p.air.run();
  EXPECT_EQ(p.b.take("onBleState"), std::vector<json>{json({{"state", "off"}})});
  EXPECT_FALSE(p.b.machine->send(p.aid, "x"));
  p.b.radio->setPower(RadioState::poweredOn);
  p.a.radio->setPower(RadioState::poweredOn);
  p.air.run();
  // Nobody called advertise or scan again; both machines remembered what was asked of them and
  // took it up when the power returned.
  EXPECT_TRUE(p.b.radio->published());
  EXPECT_TRUE(p.b.radio->advertising());
  EXPECT_EQ(p.a.take("onBlePeer").size(), 1u);
}

TEST(Ble, StateAnswersAndReports) {
  struct Case {
    Authorization auth;
    RadioState power;
    std::string answer;
    bool makesCentral;
  } cases[] = {
      {Authorization::notDetermined, RadioState::poweredOn, "unknown", false},
      {Authorization::denied, RadioState::poweredOn, "unauthorized", false},
      {Authorization::restricted, RadioState::poweredOn, "unauthorized", false},
      {Authorization::allowed, RadioState::poweredOn, "on", true},
      {Authorization::allowed, RadioState::poweredOff, "off", true},
      {Authorization::allowed, RadioState::unsupported, "unsupported", true},
      {Authorization::allowed, RadioState::unknown, "unknown", true}, // after the wait
  };
  for (const auto &k : cases) {
    SimAir air;
    auto &d = air.add("D");
    d.radio->auth = k.auth;
    d.radio->power = k.power;
    std::vector<std::string> answers;
    d.machine->state([&](std::string s) { answers.push_back(s); });
    air.run();
    d.timers.advance(2900ms);
    // An unknown power state is waited on: there is nothing after 2.9 s, and the answer comes once
    // 3 s are full.
    if (k.power == RadioState::unknown) EXPECT_TRUE(answers.empty());
    d.timers.advance(100ms);
    EXPECT_EQ(answers, std::vector<std::string>{k.answer}) << k.answer;
    // Asking for the state makes the central manager only where access is already allowed;
    // otherwise the authorisation alone gives the answer.
    EXPECT_EQ(std::count(d.radio->calls.begin(), d.radio->calls.end(), "makeCentral"), k.makesCentral ? 1 : 0);
  }

  // The permission request makes the manager whatever the authorisation, and waits longer.
  SimAir air;
  auto &d = air.add("D");
  d.radio->auth = Authorization::notDetermined;
  d.radio->power = RadioState::unknown;
  std::vector<std::string> answers;
  d.machine->requestPermission([&](std::string s) { answers.push_back(s); });
  air.run();
  d.timers.advance(59s);
  EXPECT_TRUE(answers.empty());
  d.radio->setPower(RadioState::poweredOn);
  air.run();
  EXPECT_EQ(answers, std::vector<std::string>{"on"});
  d.timers.advance(2s); // the time-out finds the waiter answered
  EXPECT_EQ(answers.size(), 1u);
  // The first report goes out even while unknown; a repeated state is not sent again.
  d.radio->setPower(RadioState::poweredOn);
  air.run();
  EXPECT_EQ(d.take("onBleState"), (std::vector<json>{{{"state", "unknown"}}, {{"state", "on"}}}));
}

TEST(Ble, CentralLinksToEightPeripheralsAtMost) {
  SimAir air;
  auto &central = air.add("C");
  for (int i = 1; i <= 9; ++i) air.add("P" + std::to_string(i)).machine->advertise("info", "P");
  qm::log::Capture log;
  central.machine->scan();
  air.run();
  EXPECT_EQ(central.take("onBlePeer").size(), 8u);
  EXPECT_NE(log.text().find("found P9, but already 8 peers: ignored"), std::string::npos) << log.text();
}

TEST(Ble, AServiceWithoutRxIsLeftAndThePageHearsNothing) {
  SimAir air;
  auto &central = air.add("C");
  auto &odd = air.add("P");
  odd.radio->lacksRx = true;
  odd.machine->advertise("info", "P");
  central.machine->scan();
  qm::log::Capture log;
  // Forgetting the peer restarts the scan, which finds it again: the attempts go on.
  air.run(200);
  // The state report is the only event: a peer is announced to the page after its service proved
  // complete, so neither onBlePeer nor a loss appears however often the attempt repeats.
  EXPECT_TRUE(central.events.size() == 1 && central.events[0]["event"] == "onBleState") << central.events.size();
  EXPECT_NE(log.text().find("P: discover characteristics failed: not found"), std::string::npos) << log.text();
  EXPECT_NE(std::find(central.radio->calls.begin(), central.radio->calls.end(), "cancel P"),
            central.radio->calls.end());
}

TEST(Ble, ADisconnectedCentralIsIgnoredUntilItSubscribesAgain) {
  Pair p;
  p.b.events.clear();
  // Ends the link on the peripheral's side alone. The central still counts itself as linked, which
  // is why its send below returns true while the peripheral drops the chunk.
  p.b.machine->disconnect(p.aid);
  EXPECT_EQ(p.b.take("onBleDisconnected"), std::vector<json>{json({{"peerId", p.aid}})});
  EXPECT_FALSE(p.b.machine->send(p.aid, "x"));
  qm::log::Capture log;
  EXPECT_TRUE(p.a.machine->send(p.bid, "dropped"));
  p.air.run();
  EXPECT_TRUE(p.b.take("onBleMessage").empty());
  EXPECT_NE(log.text().find("rx chunk from ignored central " + p.aid + ": dropped"), std::string::npos);
  p.b.machine->subscribed(p.aid);
  EXPECT_EQ(p.b.take("onBleConnected").size(), 1u);
  EXPECT_TRUE(p.a.machine->send(p.bid, "heard"));
  p.air.run();
  EXPECT_EQ(p.b.take("onBleMessage"), std::vector<json>{json({{"peerId", p.aid}, {"text", "heard"}})});
}

TEST(Ble, AFullTransmitQueueWaitsAndAFailedWriteDropsOnlyItsQueue) {
  Pair p;
  p.b.radio->txRoom = 2;
  // 95 bytes make five chunks of 19. Two fit the transmit queue at once and three wait in the
  // machine.
  EXPECT_TRUE(p.b.machine->send(p.aid, message(19 * 5)));
  EXPECT_EQ(p.b.radio->notified.size(), 2u);
  // Room has to be there before the machine is told, because that call resumes the sending with
  // the third chunk. One message at a shows that no chunk was lost or repeated.
  p.b.radio->txRoom = SIZE_MAX;
  p.b.machine->readyToUpdateSubscribers();
  p.air.run();
  EXPECT_EQ(p.a.take("onBleMessage").size(), 1u);

  p.a.radio->failWrites = true;
  EXPECT_TRUE(p.a.machine->send(p.bid, message(19 * 5)));
  p.air.run();
  // The first write was attempted and failed; the four chunks behind it were thrown away rather
  // than sent into a message with a hole.
  EXPECT_EQ(p.a.radio->written.size(), 1u);
  p.a.radio->failWrites = false;
  p.a.radio->written.clear();
  EXPECT_TRUE(p.a.machine->send(p.bid, "after"));
  p.air.run();
  EXPECT_EQ(p.b.take("onBleMessage"), std::vector<json>{json({{"peerId", p.aid}, {"text", "after"}})});
}

TEST(Ble, StopAllEndsEverythingQuietly) {
  Pair p;
  p.a.events.clear();
  p.b.events.clear();
  p.a.machine->stopAll();
  p.b.machine->stopAll();
  p.air.run();
  // Time enough for a six-second loss timer to fire, had stopAll left one running.
  p.a.timers.advance(10s);
  EXPECT_TRUE(p.a.events.empty());
  EXPECT_TRUE(p.b.events.empty());
  EXPECT_FALSE(p.b.radio->published());
  EXPECT_FALSE(p.a.machine->send(p.bid, "x"));
  EXPECT_FALSE(p.b.machine->send(p.aid, "x"));
}

} // namespace
