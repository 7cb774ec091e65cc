// The shared-file server: its request and range rules as tables, then the real server on the
// session port over 127.0.0.1.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core.hpp"
#include "nearby/inbox.hpp"
#include "nearby/no_bus.hpp"
#include "nearby/raw_socket.hpp"
#include "shared_files.hpp"
#include "nearby/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qlm::nearby::answerRequest;
using qlm::nearby::parseRange;
using qlm::nearby::SharedFiles;
using qlm::testing::Files;
using qlm::testing::pattern;
using qlm::testing::RawSocket;
using qlm::testing::readResponse;

TEST(RangeRule, Cases) {
  using R = std::optional<std::pair<uint64_t, uint64_t>>;
  struct Case {
    const char *value;
    uint64_t size;
    R want;
  } cases[] = {
      {"bytes=0-99999", 1000, R({0, 999})},
      {"bytes=-5000", 1000, R({0, 999})},
      {"bytes=-10", 1000, R({990, 999})},
      {"bytes=5-abc", 1000, R({5, 999})},
      {"bytes=0-1,5-9", 1000, R({0, 1})},
      {"bytes=,0-1", 1000, R({0, 1})},
      {"bytes= 3 - 4", 1000, R({3, 4})},
      {"bytes=\t3-\t4", 1000, R({3, 4})},
      {"bytes=+3-+4", 1000, R({3, 4})},
      {"bytes=999-", 1000, R({999, 999})},
      {"bytes=0-", 1, R({0, 0})},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-2", 1000, std::nullopt},
      {"bytes=abc-5", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes=1-2-3", 1000, std::nullopt},
      {"bytes=-99999999999999999999", 1000, std::nullopt}, // overflow
      {"bytes=++1-2", 1000, std::nullopt},
      {"bytes=-1", 0, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(parseRange(c.value, c.size), c.want) << c.value << " on " << c.size;
}

TEST(RequestRule, Cases) {
  Files tmp;
  SharedFiles files;
  files.files["/a"] = {tmp.make("a", pattern(1000)), "video/mp4"};
  files.files["/empty"] = {tmp.make("empty", ""), "audio/mpeg"};
  files.files["/caf%C3%A9"] = {tmp.make("cafe", "x"), "text/plain"};
  files.files["/gone"] = {(tmp.dir / "missing").string(), "text/plain"};
  files.files["/dir"] = {tmp.dir.string(), "text/plain"};
  struct Case {
    std::string head;
    int status;
    std::map<std::string, std::string> headers; // those that must be there, with their values
    uint64_t start, length;
    bool body;
  } cases[] = {
      {"GET /a HTTP/1.1",
       200,
       {{"Content-Length", "1000"},
        {"Content-Type", "video/mp4"},
        {"Accept-Ranges", "bytes"},
        {"Connection", "keep-alive"}},
       0,
       1000,
       true},
      {"HEAD /a HTTP/1.1", 200, {{"Content-Length", "1000"}}, 0, 1000, false},
      {"GET /a HTTP/1.1\r\nRange: bytes=0-99999",
       206,
       {{"Content-Range", "bytes 0-999/1000"}, {"Content-Length", "1000"}},
       0,
       1000,
       true},
      {"GET /a HTTP/1.1\r\nrange:bytes=10-19",
       206,
       {{"Content-Range", "bytes 10-19/1000"}, {"Content-Length", "10"}},
       10,
       10,
       true},
      {"GET /a HTTP/1.1\r\nRANGE: bytes=1-1\r\nRange: bytes=2-3",
       206,
       {{"Content-Range", "bytes 2-3/1000"}},
       2,
       2,
       true},
      // A blank before the colon makes another header name: the whole file goes.
      {"GET /a HTTP/1.1\r\nRange : bytes=0-1", 200, {{"Content-Length", "1000"}}, 0, 1000, true},
      {"GET /a HTTP/1.1\r\nRange: bytes=1000-",
       416,
       {{"Content-Range", "bytes */1000"}, {"Content-Length", "0"}},
       0,
       0,
       false},
      {"GET /empty HTTP/1.1", 200, {{"Content-Length", "0"}}, 0, 0, false},
      {"GET /empty HTTP/1.1\r\nRange: bytes=0-", 416, {{"Content-Range", "bytes */0"}}, 0, 0, false},
      {"GET /a?t=1 HTTP/1.1", 200, {{"Content-Length", "1000"}}, 0, 1000, true},
      {"GET /caf%C3%A9 HTTP/1.1", 200, {{"Content-Length", "1"}}, 0, 1, true},
      {"GET /caf\xc3\xa9 HTTP/1.1", 404, {{"Content-Length", "0"}, {"Connection", "keep-alive"}}, 0, 0, false},
      {"GET   /a   HTTP/1.1", 200, {}, 0, 1000, true},
      {"GET /a", 200, {}, 0, 1000, true},
      {"POST /a HTTP/1.1", 405, {{"Content-Length", "0"}}, 0, 0, false},
      {"POST /nowhere HTTP/1.1", 405, {}, 0, 0, false},
      {"get /a HTTP/1.1", 405, {}, 0, 0, false},
      {"GET /b HTTP/1.1", 404, {}, 0, 0, false},
      {"GET /gone HTTP/1.1", 404, {}, 0, 0, false},
      {"GET /dir HTTP/1.1", 404, {}, 0, 0, false},
      {"GET", 400, {{"Content-Length", "0"}}, 0, 0, false},
      {"", 400, {}, 0, 0, false},
      {"\r\nGET /a HTTP/1.1", 400, {}, 0, 0, false},
  };
  for (const auto &c : cases) {
    auto a = answerRequest(c.head, files);
    EXPECT_EQ(a.status, c.status) << c.head;
    for (const auto &[k, v] : c.headers) EXPECT_EQ(a.headers[k], v) << c.head << " " << k;
    EXPECT_EQ(a.sendBody, c.body) << c.head;
    if (c.body) {
      EXPECT_EQ(a.start, c.start) << c.head;
      EXPECT_EQ(a.length, c.length) << c.head;
    }
  }
}

TEST(RequestRule, HeadText) {
  qlm::nearby::HttpAnswer a;
  a.status = 206;
  a.reason = "Partial Content";
  a.headers = {{"Content-Length", "2"}, {"Content-Range", "bytes 0-1/9"}};
  EXPECT_EQ(qlm::nearby::formatHead(a),
            "HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\nContent-Range: bytes 0-1/9\r\n\r\n");
}

// ---- the real server ----

struct Sink : qlm::nearby::NearbyEventSink {
  void send(const std::string &event, json body) override { inbox.post(json{{"event", event}, {"body", body}}.dump()); }
  qlm::testing::Inbox inbox;
};

class Server : public ::testing::Test {
 protected:
  void start(qlm::nearby::PeerLimits limits = {}) {
    core = std::make_unique<qlm::nearby::NearbyCore>(sink, limits);
    std::promise<uint16_t> ready;
    core->startServer("Files", {}, [&](auto r) { ready.set_value(std::get<uint16_t>(r)); });
    port = ready.get_future().get();
    core->share("/movie", tmp.make("movie", movie), "video/mp4");
    core->share("/empty", tmp.make("empty", ""), "audio/mpeg");
  }
  json stats() { return core->stats(); }

  Files tmp;
  std::string movie = pattern(2 * qlm::nearby::kBodyPiece + 600 * 1024); // more than two body pieces
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::unique_ptr<qlm::nearby::NearbyCore> core;
  uint16_t port = 0;
};

TEST_F(Server, AnswersInOrderOnOneConnection) {
  start();
  RawSocket s = RawSocket::connectTo(port);
  // Two requests in one packet, then a HEAD, an error and a range on the same connection.
  ASSERT_TRUE(s.write("GET /movie HTTP/1.1\r\nHost: x\r\n\r\nGET /movie HTTP/1.1\r\nRange: bytes=-5\r\n\r\n"));
  auto whole = readResponse(s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, "HTTP/1.1 200 OK");
  EXPECT_EQ(whole->body, movie);
  auto tail = readResponse(s);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, "HTTP/1.1 206 Partial Content");
  const auto size = movie.size();
  EXPECT_EQ(tail->headers["Content-Range"],
            "bytes " + std::to_string(size - 5) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  EXPECT_EQ(tail->body, movie.substr(movie.size() - 5));

  ASSERT_TRUE(s.write("HEAD /movie HTTP/1.1\r\n\r\n"));
  auto head = readResponse(s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers["Content-Length"], std::to_string(movie.size()));
  ASSERT_TRUE(s.write("POST /movie HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /empty HTTP/1.1\r\n\r\n"));
  auto post = readResponse(s);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, "HTTP/1.1 405 Method Not Allowed");
  auto empty = readResponse(s);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, "HTTP/1.1 200 OK");
  EXPECT_EQ(empty->body, "");
  ASSERT_TRUE(s.write("GET /movie?t=1 HTTP/1.1\r\nRange: bytes=300000-300009\r\n\r\n"));
  auto mid = readResponse(s);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->body, movie.substr(300000, 10)); // HEAD sent no body: the stream is still in step

  // Every head counts; only body bytes count as served.
  EXPECT_EQ(stats(), json({{"served", movie.size() + 5 + 10}, {"requests", 6}, {"relayed", 0}}));
}

// A head with a body to follow waits for the body's first bytes and leaves with them: a small
// range is there whole the moment the socket turns readable. Sent apart, the body would wait
// in the server for the client's acknowledgement of the head, which a client that delays its
// acknowledgements sends some 40 ms later: a stall on every request.
TEST_F(Server, ASmallRangeArrivesWithItsHead) {
  start();
  RawSocket s = RawSocket::connectTo(port);
  for (size_t i = 0; i < 20; ++i) {
    const size_t from = i * 1000;
    ASSERT_TRUE(s.write("GET /movie HTTP/1.1\r\nRange: bytes=" + std::to_string(from) + "-" +
                        std::to_string(from + 999) + "\r\n\r\n"));
    pollfd readable{s.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    std::string got(8192, '\0');
    ssize_t n = ::recv(s.fd(), got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    got.resize(size_t(n));
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(got.substr(end + 4), movie.substr(from, 1000)) << "request " << i;
  }
}

// The body goes out from the file as it is on disk: one that shrinks while the client holds
// back its reads ends the connection short of the announced length, and only the bytes sent
// count as served. The file is far larger than the socket buffers, so the shrink always
// comes before the end.
TEST_F(Server, AFileThatShrinksWhileItsBodyGoesOutEndsTheConnectionShort) {
  start();
  const std::string start_bytes = pattern(1 << 20);
  std::string path = tmp.make("growing", start_bytes);
  constexpr off_t kBig = off_t(64) << 20;
  ASSERT_EQ(::truncate(path.c_str(), kBig), 0);
  core->share("/growing", path, "video/mp4");
  RawSocket s = RawSocket::connectTo(port);
  ASSERT_TRUE(s.write("GET /growing HTTP/1.1\r\n\r\n"));
  auto head = readResponse(s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers["Content-Length"], std::to_string(kBig));
  ASSERT_EQ(::truncate(path.c_str(), off_t(start_bytes.size())), 0);
  std::string body = s.read(size_t(kBig));
  EXPECT_LT(body.size(), size_t(kBig));
  ASSERT_GE(body.size(), start_bytes.size());
  EXPECT_EQ(body.substr(0, start_bytes.size()), start_bytes);
  EXPECT_TRUE(s.endsStream());
  EXPECT_EQ(stats()["served"], body.size());
}

TEST_F(Server, EndlessHeadsAndTheEndOfTheStreamCloseWithoutAnswer) {
  start();
  RawSocket endless = RawSocket::connectTo(port);
  endless.write("GET /movie HTTP/1.1\r\nX: " + std::string(70000, 'x'));
  EXPECT_TRUE(endless.endsStream());

  // A client that ends its side after a request still gets its answer, then the close.
  RawSocket once = RawSocket::connectTo(port);
  once.write("GET /empty HTTP/1.1\r\n\r\n");
  once.shutdownWrite();
  auto r = readResponse(once);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "HTTP/1.1 200 OK");
  EXPECT_TRUE(once.endsStream());
  EXPECT_EQ(stats()["requests"], 1);
}

TEST_F(Server, ResetForgetsSharesAndCutsConnections) {
  start();
  RawSocket s = RawSocket::connectTo(port);
  s.write("GET /empty HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(readResponse(s));
  core->unshareAll();
  s.write("GET /empty HTTP/1.1\r\n\r\n");
  auto gone = readResponse(s);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, "HTTP/1.1 404 Not Found");
  core->stopServer();
  EXPECT_TRUE(s.endsStream());
}

// A peer cannot hold more than the limit of connections, nor keep one it leaves idle.
TEST_F(Server, PeersAreBoundedAndIdleConnectionsClosed) {
  start({2, std::chrono::milliseconds(300)});
  RawSocket a = RawSocket::connectTo(port), b = RawSocket::connectTo(port);
  a.write("GET /empty HTTP/1.1\r\n\r\n");
  b.write("GET /empty HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(readResponse(a));
  ASSERT_TRUE(readResponse(b));
  RawSocket c = RawSocket::connectTo(port);
  c.write("GET /empty HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(c.endsStream()) << "a third connection is refused";
  // Both idle ones go; afterwards there is room again.
  EXPECT_TRUE(a.endsStream());
  EXPECT_TRUE(b.endsStream());
  RawSocket d = RawSocket::connectTo(port);
  d.write("GET /empty HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(readResponse(d));
  // A connection that never says anything goes the same way.
  RawSocket silent = RawSocket::connectTo(port);
  EXPECT_TRUE(silent.endsStream());
}

// The idle limit counts from the last answer, however long the connection has lived: one in
// steady use outlives the limit twice over, and once left alone it goes no sooner than the
// limit after its last request.
TEST_F(Server, AConnectionInUseOutlivesItsIdleLimit) {
  using namespace std::chrono_literals;
  start({4, 600ms});
  RawSocket s = RawSocket::connectTo(port);
  auto lastAsked = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(100ms);
    lastAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.write("GET /empty HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(readResponse(s)) << "cut after " << i << " requests";
  }
  EXPECT_TRUE(s.endsStream());
  EXPECT_GE(std::chrono::steady_clock::now() - lastAsked, 600ms);
}

// Heads that trickle in a byte at a time hold every slot only until their deadline, which
// the trickle does not move; then a real request is answered.
TEST_F(Server, SlowHeadsEndAtTheirDeadlineAndARealRequestIsAnswered) {
  qlm::nearby::PeerLimits limits;
  limits.connections = 2;
  limits.head = std::chrono::milliseconds(400);
  start(limits);
  std::vector<RawSocket> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(RawSocket::connectTo(port));
    ASSERT_TRUE(slow.back().write("GET /movie HTTP/1.1\r\n"));
  }
  // Far longer than the deadline; each byte would have restarted an idle limit.
  for (auto &s : slow) {
    bool cut = false;
    for (int i = 0; i < 200 && !cut; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      char c;
      ssize_t got = ::recv(s.fd(), &c, 1, MSG_DONTWAIT);
      cut = got == 0 || (got < 0 && errno == ECONNRESET) || !s.write("X");
    }
    EXPECT_TRUE(cut) << "a trickling head kept its connection";
  }
  RawSocket real = RawSocket::connectTo(port);
  real.write("GET /empty HTTP/1.1\r\n\r\n");
  auto r = readResponse(real);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "HTTP/1.1 200 OK");
  EXPECT_EQ(stats()["requests"], 1);
}

// Inbound framed sockets are counted, and one whose peer says nothing is closed; then there
// is room for a guest again.
TEST_F(Server, InboundFramedSocketsAreBoundedAndIdleOnesClosed) {
  qlm::nearby::PeerLimits limits;
  limits.connections = 2;
  limits.socketIdle = std::chrono::milliseconds(300);
  start(limits);
  auto opened = [&] { return sink->inbox.take([](const json &m) { return m.value("event", "") == "onSocketOpen"; }); };
  RawSocket a = RawSocket::connectTo(port), b = RawSocket::connectTo(port);
  a.write("QLM1");
  b.write("QLM1");
  auto first = opened(), second = opened();
  ASSERT_TRUE(first && second);
  RawSocket c = RawSocket::connectTo(port);
  c.write("QLM1");
  EXPECT_TRUE(c.endsStream()) << "a third framed socket is refused";
  EXPECT_TRUE(a.endsStream());
  EXPECT_TRUE(b.endsStream());
  for (auto &open : {first, second}) {
    auto closed = sink->inbox.event("onSocketClosed", (*open)["body"]["socketId"]);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["reason"], nullptr);
  }
  RawSocket d = RawSocket::connectTo(port);
  d.write("QLM1" + qlm::testing::frame("in"));
  auto got = sink->inbox.take([](const json &m) { return m.value("event", "") == "onFrame"; });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["body"]["text"], "in");
}

// A peer that stops reading: the frames handed to its socket are bounded; past that the
// socket ends as after a failed write and send answers false.
TEST_F(Server, APeerThatStopsReadingEndsItsSocket) {
  start();
  uint16_t deafPort = 0;
  RawSocket listener = RawSocket::listenOn(4, deafPort);
  std::string id = core->connect("127.0.0.1", deafPort);
  RawSocket deaf = listener.accept(); // and never reads
  ASSERT_TRUE(sink->inbox.event("onSocketOpen", id));
  const std::string mib(1u << 20, 'x');
  int taken = 0;
  while (taken < 300 && core->send(id, mib)) ++taken;
  EXPECT_LT(taken, 64) << "the sender kept every frame";
  auto closed = sink->inbox.event("onSocketClosed", id);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"], nullptr);
  EXPECT_FALSE(core->send(id, "after"));
}

// Reads frames off a guest's end of a framed socket: the length, then that many bytes.
std::optional<std::string> readFrame(RawSocket &s) {
  std::string length = s.read(4);
  if (length.size() != 4) return std::nullopt;
  auto b = reinterpret_cast<const unsigned char *>(length.data());
  size_t n = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | size_t(b[3]);
  std::string payload = s.read(n);
  if (payload.size() != n) return std::nullopt;
  return payload;
}

// A guest joins with the magic and one frame of its own, by which the host's socket id is found.
std::string joinAs(RawSocket &guest, Sink &sink, const std::string &hello) {
  EXPECT_TRUE(guest.write("QLM1" + qlm::testing::frame(hello)));
  auto got = sink.inbox.take(
      [&](const json &m) { return m.value("event", "") == "onFrame" && m["body"]["text"] == hello; });
  return got ? (*got)["body"]["socketId"].get<std::string>() : "";
}

// The host broadcasts to two guests while one of them never reads and the other streams the
// film: the deaf guest's socket ends once the frames it holds reach the bound, with no reason,
// as after a failed write; the other guest gets every frame in order and its whole file.
TEST_F(Server, AGuestThatNeverReadsIsDroppedAndTheOthersGoOn) {
  start();
  RawSocket deaf = RawSocket::connectTo(port), reader = RawSocket::connectTo(port);
  const std::string deafId = joinAs(deaf, *sink, "deaf"), readerId = joinAs(reader, *sink, "reader");
  ASSERT_FALSE(deafId.empty());
  ASSERT_FALSE(readerId.empty());

  auto film = std::async(std::launch::async, [&] {
    RawSocket s = RawSocket::connectTo(port);
    std::string body;
    // One request at a time, as a player reads while the flood goes on.
    for (size_t from = 0; from < movie.size(); from += 100000) {
      if (!s.write("GET /movie HTTP/1.1\r\nRange: bytes=" + std::to_string(from) + "-" + std::to_string(from + 99999) +
                   "\r\n\r\n"))
        break;
      auto r = readResponse(s);
      if (!r) break;
      body += r->body;
    }
    return body;
  });

  const std::string state(1u << 20, 's'); // a frame as large as a receiver takes
  int deafTook = 0, sent = 0;
  bool deafOpen = true;
  for (; sent < 100 && deafOpen; ++sent) {
    std::string text = std::to_string(sent) + state.substr(std::to_string(sent).size());
    deafOpen = core->send(deafId, text);
    deafTook += deafOpen;
    ASSERT_TRUE(core->send(readerId, text)) << "frame " << sent;
    auto got = readFrame(reader);
    ASSERT_TRUE(got) << "frame " << sent;
    ASSERT_EQ(*got, text) << "frame " << sent;
  }
  EXPECT_FALSE(deafOpen) << "the deaf guest was given every frame";
  EXPECT_LT(deafTook, 64);
  auto closed = sink->inbox.event("onSocketClosed", deafId);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"], nullptr);
  // The session goes on for the other guest, both ways.
  ASSERT_TRUE(core->send(readerId, "after"));
  EXPECT_EQ(readFrame(reader), "after");
  ASSERT_TRUE(reader.write(qlm::testing::frame("still here")));
  auto back = sink->inbox.event("onFrame", readerId);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["text"], "still here");
  EXPECT_EQ(film.get(), movie);
}

// Once the host has closed a guest's socket (the guest left, or was dropped), nothing the guest
// goes on sending arrives as a frame of that socket, and the other guest's frames still do.
TEST_F(Server, FramesAfterTheHostClosedASocketGoNowhere) {
  start();
  RawSocket gone = RawSocket::connectTo(port), other = RawSocket::connectTo(port);
  const std::string goneId = joinAs(gone, *sink, "gone"), otherId = joinAs(other, *sink, "other");
  ASSERT_FALSE(goneId.empty());
  core->close(goneId);
  ASSERT_TRUE(sink->inbox.event("onSocketClosed", goneId));
  for (int i = 0; i < 20; ++i)
    if (!gone.write(qlm::testing::frame("{\"v\":1,\"t\":\"control\",\"action\":\"pause\"}"))) break;
  ASSERT_TRUE(other.write(qlm::testing::frame("last")));
  auto last = sink->inbox.take(
      [](const json &m) { return m.value("event", "") == "onFrame" && m["body"]["text"] == "last"; });
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["body"]["socketId"], otherId);
  bool afterClose = false;
  for (const auto &m : sink->inbox.all()) {
    const json &body = m.value("body", json::object());
    if (m.value("event", "") == "onSocketClosed" && body.value("socketId", "") == goneId) afterClose = true;
    if (afterClose && m.value("event", "") == "onFrame") EXPECT_NE(body["socketId"], goneId) << m.dump();
  }
  EXPECT_TRUE(afterClose);
  EXPECT_FALSE(core->send(goneId, "to nobody"));
  EXPECT_TRUE(core->send(otherId, "on"));
  EXPECT_EQ(readFrame(other), "on");
}

TEST(Addresses, KindsFromSysfs) {
  Files tmp;
  auto iface = [&](const std::string &name, std::vector<std::string> entries, const char *type = "1") {
    fs::create_directories(tmp.dir / name);
    for (auto &e : entries) fs::create_directories(tmp.dir / name / e);
    std::ofstream(tmp.dir / name / "type") << type << "\n";
  };
  iface("br0", {"bridge"});
  iface("wlp2s0", {"wireless", "device"});
  iface("wlan1", {"phy80211", "device"});
  iface("enp3s0", {"device"});
  iface("veth0", {});
  iface("ib0", {"device"}, "32");
  struct Case {
    const char *name, *kind;
  } cases[] = {{"br0", "hotspot"},       {"wlp2s0", "wifi"}, {"wlan1", "wifi"}, {"enp3s0", "ethernet"},
               {"enp3s0:1", "ethernet"}, {"veth0", "other"}, {"ib0", "other"},  {"nothere", "other"}};
  for (auto &c : cases) EXPECT_EQ(qlm::nearby::NearbyCore::interfaceKind(tmp.dir, c.name), c.kind) << c.name;
}

TEST(Addresses, LinkLocalIPv6CarriesItsScope) {
  using qlm::nearby::scopedAddress;
  EXPECT_EQ(scopedAddress("fe80::1", true, int(if_nametoindex("lo"))), "fe80::1%lo");
  EXPECT_EQ(scopedAddress("fe80::1", true, 0), "fe80::1%0");
  EXPECT_EQ(scopedAddress("10.0.0.2", false, 3), "10.0.0.2");
  EXPECT_EQ(scopedAddress("2001:db8::1", false, 3), "2001:db8::1");
}

// The relay, like the shared-file server, holds a bounded number of pipes and closes idle ones.
TEST(Relay, PipesAreBoundedAndIdleOnesClosed) {
  auto sink = std::make_shared<Sink>();
  qlm::nearby::NearbyCore core(sink, {1, std::chrono::milliseconds(300)});
  uint16_t upstreamPort;
  RawSocket upstream = RawSocket::listenOn(4, upstreamPort);
  std::promise<std::string> base;
  core.mediaBase(std::nullopt, "127.0.0.1", upstreamPort, [&](bool ok, std::string text) { base.set_value(text); });
  std::string url = base.get_future().get();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  uint16_t relayPort = uint16_t(std::stoi(url.substr(17)));

  RawSocket first = RawSocket::connectTo(relayPort);
  RawSocket there = upstream.accept();
  first.write("ping");
  EXPECT_EQ(there.read(4), "ping");
  there.write("pong");
  EXPECT_EQ(first.read(4), "pong");
  RawSocket second = RawSocket::connectTo(relayPort);
  EXPECT_TRUE(second.endsStream()) << "one pipe is the limit";
  // Quiet both ways: the pipe goes, from both ends.
  EXPECT_TRUE(first.endsStream());
  EXPECT_TRUE(there.endsStream());
  EXPECT_EQ(core.stats()["relayed"], 4);
}

} // namespace
