// Two machines on one link, made of two network namespaces joined by a veth pair, each with a
// private D-Bus system bus and Avahi daemon; a nearby_peer process in each. Multicast stays on
// that link: nothing here touches the machine's own namespace but the test's processes.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "nearby/peer.hpp"
#include "nearby/raw_socket.hpp"
#include "nearby/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qlm::testing::Peer;
using qlm::testing::RawSocket;

bool onPath(const std::string &tool) {
  for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Starts a command (no shell) with nothing on its input and its output going to log.
pid_t start(std::vector<std::string> argv, const std::string &log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a command to its end: its exit status, or -1.
int run(std::vector<std::string> argv, const std::string &log = "/dev/null") {
  pid_t pid = start(std::move(argv), log);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A long-running command, killed with this process if the test dies before its tear-down.
pid_t spawnDaemon(std::vector<std::string> argv, const std::string &log) {
  argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
  return start(std::move(argv), log);
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()> &ready) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    if (ready()) return true;
  return ready();
}

// Runs f on a thread of its own that has joined the namespace (the network namespace is a
// property of the thread).
template <class F> auto inNamespace(const std::string &ns, F f) -> decltype(f()) {
  return std::async(std::launch::async,
                    [&] {
                      int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
                      EXPECT_GE(fd, 0);
                      EXPECT_EQ(::setns(fd, CLONE_NEWNET), 0);
                      ::close(fd);
                      return f();
                    })
      .get();
}

// One side of the link: its namespace, bus and daemon.
struct Machine {
  std::string ns, address, dir;
  pid_t bus = -1, avahi = -1;
  std::string busAddress() const { return "unix:path=" + dir + "/bus"; }
};

class TwoMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    for (const char *tool : {"ip", "setpriv", "dbus-daemon", "avahi-daemon"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    removeStale();
    // Names unique to this process and run, so that parallel runs keep apart.
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::random_device()() % 100000);
    root = fs::temp_directory_path() / ("qlm-netns-" + tag);
    fs::create_directories(root);
    machines[0] = {"qlmnb-" + tag + "-a", "10.77.0.1", (root / "a").string()};
    machines[1] = {"qlmnb-" + tag + "-b", "10.77.0.2", (root / "b").string()};
    std::string log = (root / "setup.log").string();
    for (auto &m : machines) {
      fs::create_directories(m.dir);
      if (run({"ip", "netns", "add", m.ns}, log) != 0)
        GTEST_SKIP() << "cannot make a network namespace: " << slurp(log);
      made.push_back(m.ns);
    }
    auto &a = machines[0], &b = machines[1];
    ASSERT_EQ(
        run({"ip", "-n", a.ns, "link", "add", "veth0", "type", "veth", "peer", "name", "veth0", "netns", b.ns}, log), 0)
        << slurp(log);
    for (auto &m : machines) {
      // No duplicate-address wait: the IPv6 link-local address is usable at once.
      ASSERT_EQ(run({"ip", "netns", "exec", m.ns, "sysctl", "-qw", "net.ipv6.conf.veth0.accept_dad=0"}, log), 0)
          << slurp(log);
      ASSERT_EQ(run({"ip", "-n", m.ns, "addr", "add", m.address + "/24", "dev", "veth0"}, log), 0) << slurp(log);
      ASSERT_EQ(run({"ip", "-n", m.ns, "link", "set", "lo", "up"}, log), 0);
      ASSERT_EQ(run({"ip", "-n", m.ns, "link", "set", "veth0", "up"}, log), 0);
      startDaemons(m, &m == &a ? "qlmhosta" : "qlmhostb");
    }
  }

  void TearDown() override {
    peers.clear();
    for (auto &m : machines)
      for (pid_t pid : {m.avahi, m.bus})
        if (pid > 0) {
          ::kill(pid, SIGTERM);
          ::waitpid(pid, nullptr, 0);
        }
    for (auto &ns : made) run({"ip", "netns", "del", ns});
    if (!root.empty()) fs::remove_all(root);
  }

  void startDaemons(Machine &m, const std::string &hostName) {
    std::ofstream(m.dir + "/bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        << m.dir << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    // The daemon's own records (addresses excepted) are not published; only this link is used.
    std::ofstream(m.dir + "/avahi.conf") << "[server]\nhost-name=" << hostName
                                         << "\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=veth0\nenable-dbus=yes\n"
                                            "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                                            "[wide-area]\nenable-wide-area=no\n"
                                            "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                                            "publish-aaaa-on-ipv4=no\npublish-a-on-ipv6=no\n";
    m.bus = spawnDaemon({"ip", "netns", "exec", m.ns, "dbus-daemon", "--config-file=" + m.dir + "/bus.conf",
                         "--nofork"},
                        m.dir + "/bus.log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(m.dir + "/bus"); })) << slurp(m.dir + "/bus.log");
    // `ip netns exec` gives the daemon a mount namespace of its own: a private /run/avahi-daemon
    // keeps the two daemons' pid files apart.
    m.avahi = spawnDaemon({"ip", "netns", "exec", m.ns, "env", "DBUS_SYSTEM_BUS_ADDRESS=" + m.busAddress(), "sh", "-c",
                           "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec \"$@\"", "sh",
                           "avahi-daemon", "-f", m.dir + "/avahi.conf", "--no-drop-root", "--no-chroot", "--no-rlimits",
                           "--no-proc-title"},
                          m.dir + "/avahi.log");
    ASSERT_TRUE(waitFor([&] {
      return slurp(m.dir + "/avahi.log").find("Server startup complete") != std::string::npos;
    })) << slurp(m.dir + "/avahi.log");
  }

  // Namespaces and folders left by runs whose process is gone (killed before its tear-down).
  static void removeStale() {
    auto gone = [](pid_t pid) {
      if (pid <= 0) return false;
      if (::kill(pid, 0) != 0) return errno == ESRCH;
      // A process that has died but was never reaped is gone too.
      std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
      size_t paren = stat.rfind(')');
      return paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0;
    };
    std::error_code ec;
    for (auto &e : fs::directory_iterator("/run/netns", ec)) {
      std::string name = e.path().filename();
      if (name.rfind("qlmnb-", 0) == 0 && gone(std::atoi(name.c_str() + 6))) run({"ip", "netns", "del", name});
    }
    for (auto &e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      std::string name = e.path().filename();
      if (name.rfind("qlm-netns-", 0) == 0 && gone(std::atoi(name.c_str() + 10))) fs::remove_all(e.path(), ec);
    }
  }

  Peer &peerOn(const Machine &m) {
    peers.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "ip", "netns", "exec", m.ns, "env", "DBUS_SYSTEM_BUS_ADDRESS=" + m.busAddress(), NEARBY_PEER}));
    return *peers.back();
  }

  fs::path root;
  Machine machines[2];
  std::vector<std::string> made;
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(TwoMachines, FindConnectStreamAndLose) {
  auto &hostMachine = machines[0], &guestMachine = machines[1];
  Peer &host = peerOn(hostMachine);
  Peer &guest = peerOn(guestMachine);

  host.value("startServer", {"Den", {{"v", 1}, {"room", "abc"}}});
  EXPECT_TRUE(host.inbox.line("[nearby] advertised Den"));
  guest.value("startBrowsing");
  auto found = guest.next("onServiceFound");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, json({{"serviceId", "Den"}, {"name", "Den"}, {"txt", {{"v", "1"}, {"room", "abc"}}}}));

  // Frames both ways over a socket opened by the service's name.
  EXPECT_EQ(guest.value("connect", {"Den", "d-g-1"}), "d-g-1");
  ASSERT_TRUE(guest.inbox.event("onSocketOpen", "d-g-1"));
  std::string atHost = host.nextInbound();
  EXPECT_EQ(guest.value("send", {"d-g-1", "hello host"}), true);
  EXPECT_EQ(host.frameText(atHost), "hello host");
  EXPECT_EQ(host.value("send", {atHost, "hello guest"}), true);
  EXPECT_EQ(guest.frameText("d-g-1"), "hello guest");

  // The guest streams a shared file through its relay, found by the service's name too.
  qlm::testing::Files tmp;
  const std::string song = qlm::testing::pattern(700 * 1024);
  host.value("shareFile", {"/s/song.flac", tmp.make("song.flac", song), "audio/flac"});
  std::string base = guest.value("mediaBase", {"Den", "ignored.invalid", 1});
  uint16_t relayPort = uint16_t(std::stoi(base.substr(17)));
  std::string got = inNamespace(guestMachine.ns, [&] {
    RawSocket player = RawSocket::connectTo(relayPort);
    player.write("GET /s/song.flac HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n");
    auto r = qlm::testing::readResponse(player);
    return r ? r->body : std::string();
  });
  EXPECT_EQ(got, song.substr(1000));
  // The relay is for this machine's own programs: the other machine cannot reach it.
  bool reachable = inNamespace(hostMachine.ns, [&] {
    RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(relayPort);
    inet_pton(AF_INET, guestMachine.address.c_str(), &a.sin_addr);
    return ::connect(s.fd(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  });
  EXPECT_FALSE(reachable);

  // A new TXT record is reported again (a withdrawal may come between).
  host.value("startServer", {"Den", {{"v", 2}, {"room", "abc"}}});
  guest.expectClosed("d-g-1");
  auto changed = guest.next("onServiceFound", [](const json &b) { return b["txt"].value("v", "") == "2"; });
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["serviceId"], "Den");

  // The host stops: the service is lost (a withdrawal seen during the change is not it).
  while (guest.inbox.take([](const json &m) { return m.value("event", "") == "onServiceLost"; }, 0ms)) {
  }
  host.value("stopServer");
  auto lost = guest.next("onServiceLost");
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost, json({{"serviceId", "Den"}}));
}

// Two hosts asking for one name: the second takes Avahi's alternative and says so.
TEST_F(TwoMachines, ANameCollisionTakesTheAlternative) {
  Peer &first = peerOn(machines[0]);
  Peer &second = peerOn(machines[1]);
  uint16_t port = first.value("startServer", {"Den", json::object()})["port"];
  ASSERT_TRUE(first.inbox.line("[nearby] advertised Den"));
  EXPECT_EQ(second.value("startServer", {"Den", json::object()})["service"], "Den");
  EXPECT_TRUE(second.inbox.line("[nearby] advertised Den #2"));
  second.value("startBrowsing");
  std::set<std::string> names;
  for (int i = 0; i < 2; ++i)
    if (auto f = second.next("onServiceFound")) names.insert((*f)["serviceId"].get<std::string>());
  EXPECT_EQ(names, std::set<std::string>({"Den", "Den #2"}));

  // A second browse reports every visible service again.
  second.value("startBrowsing");
  names.clear();
  for (int i = 0; i < 2; ++i)
    if (auto f = second.next("onServiceFound")) names.insert((*f)["serviceId"].get<std::string>());
  EXPECT_EQ(names, std::set<std::string>({"Den", "Den #2"}));

  // Withdrawing the service: no longer found, but the listener still takes connections.
  EXPECT_EQ(first.value("stopAdvertising"), nullptr);
  auto lost = second.next("onServiceLost");
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost, json({{"serviceId", "Den"}}));
  second.value("connectAddress", {machines[0].address, port, "d-addr-1"});
  EXPECT_TRUE(second.inbox.event("onSocketOpen", "d-addr-1"));
}

// The daemon going away is the session's "server" and "browse" error; the listener stays.
TEST_F(TwoMachines, ADaemonThatGoesAwayEndsOnlyBonjour) {
  Machine &m = machines[0];
  Peer &host = peerOn(m);
  uint16_t port = host.value("startServer", {"Den", json::object()})["port"];
  ASSERT_TRUE(host.inbox.line("[nearby] advertised Den"));
  host.value("startBrowsing");
  ASSERT_TRUE(host.next("onServiceFound")); // its own service
  ::kill(m.avahi, SIGTERM);
  ::waitpid(m.avahi, nullptr, 0);
  m.avahi = -1;
  auto server = host.next("onError", [](const json &b) { return b["code"] == "server"; });
  ASSERT_TRUE(server);
  EXPECT_EQ((*server)["message"].get<std::string>().rfind("The nearby session stopped: ", 0), 0u) << *server;
  auto browse = host.next("onError", [](const json &b) { return b["code"] == "browse"; });
  ASSERT_TRUE(browse);
  EXPECT_EQ((*browse)["message"].get<std::string>().rfind("Could not look for nearby sessions: ", 0), 0u);

  Peer &guest = peerOn(machines[1]);
  guest.value("connectAddress", {m.address, port, "d-after-1"});
  ASSERT_TRUE(guest.inbox.event("onSocketOpen", "d-after-1"));
  EXPECT_EQ(guest.value("send", {"d-after-1", "still there"}), true);
  EXPECT_EQ(host.frameText(host.nextInbound()), "still there");
}

// A machine whose link goes down loses its sockets at once, as the Mac's network framework
// fails them, instead of minutes later when TCP gives up; once the link is back a new socket
// gets through.
TEST_F(TwoMachines, ALinkThatGoesDownEndsItsSockets) {
  Machine &hostMachine = machines[0], &guestMachine = machines[1];
  Peer &host = peerOn(hostMachine);
  Peer &guest = peerOn(guestMachine);
  uint16_t port = host.value("startServer", {"Den", json::object()})["port"];
  guest.value("connectAddress", {hostMachine.address, port, "d-link-1"});
  ASSERT_TRUE(guest.inbox.event("onSocketOpen", "d-link-1"));
  std::string atHost = host.nextInbound();
  EXPECT_EQ(guest.value("send", {"d-link-1", "before"}), true);
  EXPECT_EQ(host.frameText(atHost), "before");

  ASSERT_EQ(run({"ip", "-n", guestMachine.ns, "link", "set", "veth0", "down"}), 0);
  auto closed = guest.inbox.event("onSocketClosed", "d-link-1");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"], "Network is down");
  // The host's end of the pair lost its carrier with it: a cable pulled at the far end.
  auto closedAtHost = host.inbox.event("onSocketClosed", atHost);
  ASSERT_TRUE(closedAtHost);
  EXPECT_EQ((*closedAtHost)["reason"], "Network is down");

  ASSERT_EQ(run({"ip", "-n", guestMachine.ns, "link", "set", "veth0", "up"}), 0);
  guest.value("connectAddress", {hostMachine.address, port, "d-link-2"});
  ASSERT_TRUE(guest.inbox.event("onSocketOpen", "d-link-2"));
  EXPECT_EQ(guest.value("send", {"d-link-2", "after"}), true);
  EXPECT_EQ(host.frameText(host.nextInbound()), "after");
}

} // namespace
