// Server discovery on real sockets, always inside network namespaces made here: the probe
// never leaves the host's own namespace. A Jellyfin-like responder runs in a second
// namespace joined to the first by a veth pair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "discovery/discovery.hpp"
#include "app/dispatch.hpp"

namespace {

using nlohmann::json;
namespace d = qm::discovery;

bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs f on a thread that has joined the named network namespace.
template <class F> auto in_netns(const std::string &ns, F f) {
  return std::async(std::launch::async, [ns, f = std::move(f)]() mutable {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter namespace " + ns);
    ::close(fd);
    return f();
  });
}

in_addr_t ip(const char *text) { return inet_addr(text); }

// Answers every probe on port 7359 with the same datagrams, as a Jellyfin server does.
class Responder {
 public:
  Responder(const std::string &ns, std::vector<std::string> answers) : answers_(std::move(answers)) {
    std::promise<void> ready;
    auto bound = ready.get_future();
    loop_ = in_netns(ns, [this, &ready] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(d::PORT);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      timeval tick{0, 50000};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
      bool ok = ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      ready.set_value();
      if (!ok) return;
      char buf[512];
      while (!stop_) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) continue;
        if (std::string_view(buf, static_cast<size_t>(n)) != d::PROBE) continue;
        ++probes_;
        for (auto &answer : answers_)
          ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
      }
    });
    bound.wait();
  }
  ~Responder() {
    stop_ = true;
    loop_.wait();
    ::close(fd_);
  }
  int probes() const { return probes_; }

 private:
  std::vector<std::string> answers_;
  std::future<void> loop_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto id = std::to_string(::getpid());
    client = "qmd-c-" + id;
    server = "qmd-s-" + id;
    if (!sh("ip netns add " + client)) GTEST_SKIP() << "cannot make network namespaces here (needs root and ip netns)";
    made.push_back(client);
    app = qm::testing::make_app();
  }
  void TearDown() override {
    for (auto &ns : made) sh("ip netns del " + ns);
  }

  // The client namespace with 10.213.0.1/24 on a veth whose peer, 10.213.0.2, is the server
  // namespace; the default route leads through the veth, so 255.255.255.255 goes out too.
  void link_to_server() {
    const auto id = std::to_string(::getpid() % 100000);
    veth = "qc" + id;
    ASSERT_TRUE(sh("ip netns add " + server));
    made.push_back(server);
    ASSERT_TRUE(sh("ip link add " + veth + " netns " + client + " type veth peer name qs" + id + " netns " + server));
    ASSERT_TRUE(sh("ip -n " + client + " addr add 10.213.0.1/24 dev " + veth));
    ASSERT_TRUE(sh("ip -n " + server + " addr add 10.213.0.2/24 dev qs" + id));
    for (auto &[ns, dev] : {std::pair{client, veth}, std::pair{server, "qs" + id}}) {
      ASSERT_TRUE(sh("ip -n " + ns + " link set lo up"));
      ASSERT_TRUE(sh("ip -n " + ns + " link set " + dev + " up"));
    }
    ASSERT_TRUE(sh("ip -n " + client + " route add default dev " + veth));
  }

  json call(const std::string &name) { return json::parse(call_text(name)); }
  // The answer as the page reads it, keys in their order.
  std::string call_text(const std::string &name) {
    auto reply = std::make_shared<qm::testing::RecordingReply>();
    qm::shell::Invocation inv{name, json::object(), nullptr, reply};
    EXPECT_TRUE(qm::dispatch_command(*app, inv)); // runs inline: on the calling thread's namespace
    EXPECT_TRUE(reply->wait());
    return reply->text().value_or(json("<rejected: " + reply->error().value_or("") + ">").dump());
  }

  std::string client, server, veth;
  std::vector<std::string> made;
  std::unique_ptr<qm::shell::App> app;
};

TEST_F(Discovery, AnswersAreTrimmedFoldedAndKeptInOrder) {
  link_to_server();
  const std::string den = R"({"Address":"http://10.213.0.2:8096","Id":"a1","Name":"Den"})";
  const std::string attic = R"({"Address":"http://10.213.0.2:8920","Id":"b2","Name":"Attic"})";
  Responder responder(server, {"  " + den + "\r\n", den, " \t\n ", "who is JellyfinServer?  ", attic,
                               std::string("\xff") + "x"});
  auto result = in_netns(client, [] { return d::udp(300); }).get();
  ASSERT_TRUE(std::holds_alternative<d::UdpResult>(result)) << std::get<std::string>(result);
  EXPECT_EQ(d::to_json(std::get<d::UdpResult>(result)),
            (json{{"answers", {den, attic, "\xef\xbf\xbdx"}}, {"blocked", false}}));
  // Both targets went out: 255.255.255.255 and the subnet's 10.213.0.255.
  EXPECT_EQ(responder.probes(), 2);
}

TEST_F(Discovery, TheSixtyFourthAnswerEndsTheWait) {
  link_to_server();
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("server-" + std::to_string(i));
  Responder responder(server, many);
  auto started = std::chrono::steady_clock::now();
  auto result = in_netns(client, [] { return d::udp(10000); }).get();
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(std::holds_alternative<d::UdpResult>(result)) << std::get<std::string>(result);
  auto &answers = std::get<d::UdpResult>(result).answers;
  ASSERT_EQ(answers.size(), d::MAX_ANSWERS);
  EXPECT_EQ(answers.front(), "server-0");
  EXPECT_EQ(answers.back(), "server-63");
  EXPECT_LT(waited, std::chrono::seconds(9)); // it did not sit out the ten-second limit
}

TEST_F(Discovery, NoRouteIsBlockedOnlyForHostUnreachable) {
  ASSERT_TRUE(sh("ip -n " + client + " link set lo up"));
  // No route at all: the send fails with another error, which is reported as it is.
  auto unrouted = in_netns(client, [] { return d::udp(10000); }).get();
  ASSERT_TRUE(std::holds_alternative<std::string>(unrouted));
  EXPECT_EQ(std::get<std::string>(unrouted), std::system_category().message(ENETUNREACH));
  EXPECT_EQ(in_netns(client, [this] { return call("discovery_lan_probe"); }).get(), json("error"));

  // An unreachable default route refuses every send with EHOSTUNREACH: blocked, at once.
  ASSERT_TRUE(sh("ip -n " + client + " route add unreachable default"));
  auto started = std::chrono::steady_clock::now();
  auto blocked = in_netns(client, [] { return d::udp(10000); }).get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<d::UdpResult>(blocked)) << std::get<std::string>(blocked);
  EXPECT_EQ(d::to_json(std::get<d::UdpResult>(blocked)), (json{{"answers", json::array()}, {"blocked", true}}));
  EXPECT_EQ(in_netns(client, [this] { return call("discovery_lan_probe"); }).get(), json("blocked"));
}

TEST_F(Discovery, InterfacesAndTheProbeCommandsInANamespace) {
  link_to_server();
  ASSERT_TRUE(sh("ip -n " + client + " addr add 10.213.0.77/24 dev " + veth));
  ASSERT_TRUE(sh("ip -n " + client + " addr add 172.31.5.9/16 dev " + veth));
  // An interface that is down is not listed.
  ASSERT_TRUE(sh("ip -n " + client + " link add qmdown type veth peer name qmdown2"));
  ASSERT_TRUE(sh("ip -n " + client + " addr add 192.168.50.1/24 dev qmdown"));

  // In the system's order: the kernel lists an interface's second address on a subnet last.
  // Each entry's keys come name, address, prefix.
  EXPECT_EQ(in_netns(client, [this] { return call_text("discovery_interfaces"); }).get(),
            R"([{"name":")" + veth + R"(","address":"10.213.0.1","prefix":24},{"name":")" + veth +
                R"(","address":"172.31.5.9","prefix":16},{"name":")" + veth +
                R"(","address":"10.213.0.77","prefix":24}])");
  auto interfaces = in_netns(client, [] { return d::ipv4_interfaces(); }).get();
  EXPECT_EQ(d::probe_targets(interfaces),
            (std::vector<in_addr_t>{ip("255.255.255.255"), ip("10.213.0.255"), ip("172.31.255.255")}));

  EXPECT_EQ(in_netns(client, [this] { return call("discovery_lan_probe"); }).get(), json("ok"));
  EXPECT_EQ(in_netns(client, [this] { return call("discovery_open_settings"); }).get(), json(nullptr));
}

// The command's receive loop runs on the worker its call already holds: with more calls in
// flight than the blocking pool has workers, every one is answered. The App is made inside
// the namespace, so its workers send there; with no route out, each call fails at once.
TEST_F(Discovery, MoreCallsThanTheBlockingPoolHasWorkersAllComplete) {
  ASSERT_TRUE(sh("ip -n " + client + " link set lo up"));
  auto inside = in_netns(client, [] { return qm::testing::make_app(); }).get();
  constexpr size_t n = 3 * qm::shell::TaskRuntime::kBlockingThreads;
  std::vector<std::shared_ptr<qm::testing::RecordingReply>> replies;
  for (size_t i = 0; i < n; ++i) {
    auto reply = std::make_shared<qm::testing::RecordingReply>();
    qm::shell::Invocation inv{"discovery_udp", {{"timeoutMs", 200u}}, nullptr, reply};
    ASSERT_TRUE(qm::dispatch_command(*inside, inv));
    replies.push_back(reply);
  }
  for (auto &r : replies) {
    ASSERT_TRUE(r->wait()) << "a call never ended";
    EXPECT_EQ(r->answers(), 1);
    EXPECT_EQ(r->error(), std::system_category().message(ENETUNREACH));
  }
}

TEST(DiscoveryTargets, BroadcastFirstThenEachSubnetOnce) {
  auto iface = [](const char *name, const char *address, uint32_t prefix, const char *broadcast) {
    d::Interface i{name, ip(address), prefix, std::nullopt};
    if (broadcast) i.broadcast = ip(broadcast);
    return i;
  };
  // Two interfaces on one subnet, and a point-to-point tunnel without a broadcast address.
  auto targets = d::probe_targets(
      {iface("eth0", "192.168.1.20", 24, "192.168.1.255"), iface("tun0", "10.8.0.2", 32, nullptr),
       iface("wlan0", "192.168.1.21", 24, "192.168.1.255"), iface("eth1", "10.0.0.5", 8, "10.255.255.255")});
  EXPECT_EQ(targets, (std::vector<in_addr_t>{ip("255.255.255.255"), ip("192.168.1.255"), ip("10.255.255.255")}));

  struct Case {
    uint64_t requested, used;
  } cases[] = {{0, 200}, {199, 200}, {200, 200}, {4500, 4500}, {10000, 10000}, {60000, 10000}, {UINT64_MAX, 10000}};
  for (auto c : cases) EXPECT_EQ(d::clamp_timeout(c.requested), c.used) << c.requested;
}

} // namespace
