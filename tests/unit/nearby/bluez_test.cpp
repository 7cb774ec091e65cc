// The BlueZ layer's Bluetooth state on a private system bus. This machine has no Bluetooth
// controller, so bluetoothd has nothing to manage here: where a case needs BlueZ on the bus, a
// stand-in of the test owns the name org.bluez and answers its object tree (the adapters and
// their Powered property) as bluetoothd would. The layer's GATT and advertising against real
// BlueZ run in the guest of tests/vm (ble_pair.sh).
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ble.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qlm::nearby;

// Keeps the states reported by the layer. Reports come in while the test thread waits, so mu
// guards states, and each event wakes the waiters to look again.
struct Events : NearbyEventSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> states;
  void send(const std::string &event, json body) override {
    std::lock_guard hold(mu);
    if (event == "onBleState") states.push_back(body["state"]);
    cv.notify_all();
  }
  // Looks through all states so far, not just the newest, and takes none away: a state that was
  // reported once satisfies it at once from then on. False after 20 s without it.
  bool waitFor(const std::string &state) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20),
                       [&] { return std::find(states.begin(), states.end(), state) != states.end(); });
  }
};

// A private bus of the system kind, for this test process alone.
class PrivateBus {
 public:
  PrivateBus() {
    // The process id keeps test processes running side by side out of each other's directory and
    // socket.
    dir_ = fs::temp_directory_path() / ("qlm-bluez-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        << (dir_ / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    // --nofork keeps the daemon the direct child, which the destructor can then signal and wait
    // for; the address goes to standard output, the pipe read below.
    const char *argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    GError *error = nullptr;
    daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!daemon_) {
      problem_ = error->message;
      g_error_free(error);
      return;
    }
    // The daemon prints its address once it listens.
    g_autoptr(GDataInputStream) out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    g_autofree char *line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    if (!line) problem_ = "dbus-daemon printed no address";
    else address_ = line;
  }
  ~PrivateBus() {
    if (daemon_) {
      // The daemon is stopped and reaped before its directory goes, as the socket it listens on
      // lies there.
      g_subprocess_send_signal(daemon_, SIGTERM);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    fs::remove_all(dir_);
  }
  const std::string &address() const { return address_; }
  const std::string &problem() const { return problem_; }

 private:
  fs::path dir_;
  GSubprocess *daemon_ = nullptr;
  std::string address_, problem_;
};

// What the stand-in says its object tree holds.
struct Tree {
  std::vector<std::pair<std::string, bool>> adapters; // path, powered
  bool denied = false;
};

// Owns org.bluez from its own thread with its own main context, so it can answer while the test
// thread is blocked waiting for the layer. The constructor returns once the object is registered
// and the name requested; the destructor gives the name up for the next case.
class StandIn {
 public:
  StandIn(const std::string &address, Tree tree) : tree_(std::move(tree)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([&] {
      // GDBus delivers method calls to the context that is the thread's default at registration,
      // so this must precede the call that registers the object.
      g_main_context_push_thread_default(context_);
      bus_ = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                    GDBusConnectionFlags(
                                                        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                    nullptr, nullptr, nullptr);
      info_ = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.freedesktop.DBus.ObjectManager">
        <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method></interface></node>)",
                                           nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *,
             GDBusMethodInvocation *invocation, gpointer self) { static_cast<StandIn *>(self)->answer(invocation); },
          nullptr,
          nullptr,
          {}};
      // Registered before the name is requested, so that a client seeing org.bluez appear does not
      // meet it without an object tree.
      g_dbus_connection_register_object(bus_, "/", info_->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant *owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.bluez", 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  ~StandIn() {
    // Quit has to run as a source inside the loop: called directly it could come before
    // g_main_loop_run and be lost, and join would wait for ever.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The adapter's power changes, as bluetoothd reports it.
  void power(const std::string &path, bool on) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Powered", g_variant_new_boolean(on));
    // Only the signal goes out; tree_ keeps the old value, so a client asking for the tree again
    // would get the state from the start.
    g_dbus_connection_emit_signal(
        bus_, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}@as)", "org.bluez.Adapter1", &changed, g_variant_new_strv(nullptr, 0)), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void answer(GDBusMethodInvocation *invocation) {
    if (tree_.denied) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Rejected send message");
      return;
    }
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    // The reply nests three levels: object path, interface name, property name. With no adapters
    // it is an empty dictionary, which the layer is to read as unsupported.
    for (const auto &[path, powered] : tree_.adapters) {
      GVariantBuilder props, interfaces;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "Powered", g_variant_new_boolean(powered));
      g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_add(&interfaces, "{sa{sv}}", "org.bluez.Adapter1", &props);
      g_variant_builder_add(&objects, "{oa{sa{sv}}}", path.c_str(), &interfaces);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{oa{sa{sv}}})", &objects));
  }

  Tree tree_;
  GMainContext *context_;
  GMainLoop *loop_;
  std::thread thread_;
  GDBusConnection *bus_ = nullptr;
  GDBusNodeInfo *info_ = nullptr;
};

class Bluez : public ::testing::Test {
 protected:
  // One bus serves all tests of the suite, and its address is in the environment before the first
  // NearbyBle is made. Without a bus the variable stays as it was and SetUp skips each test.
  static void SetUpTestSuite() {
    bus = new PrivateBus;
    if (!bus->problem().empty()) return;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete bus;
    bus = nullptr;
  }
  void SetUp() override {
    if (!bus->problem().empty()) GTEST_SKIP() << "no private bus: " << bus->problem();
  }

  std::string stateOf(NearbyBle &ble) {
    // get() waits until the callback has run, without a time limit, so the reference to this local
    // stays valid. The callback may run once only: a second set_value throws.
    std::promise<std::string> answer;
    ble.state([&](std::string s) { answer.set_value(std::move(s)); });
    return answer.get_future().get();
  }

  static PrivateBus *bus;
};
PrivateBus *Bluez::bus = nullptr;

TEST_F(Bluez, NoBlueZOnTheBusIsUnsupported) {
  auto events = std::make_shared<Events>();
  NearbyBle ble(events);
  EXPECT_EQ(stateOf(ble), "unsupported");
  EXPECT_TRUE(events->waitFor("unsupported"));

  // The exchange program says so and exits as skipped, in either role.
  for (const char *role : {"central", "peripheral"}) {
    std::string command = std::string(BLE_PEER) + " " + role + " 2>/dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 77) << role;
  }
}

TEST_F(Bluez, StateOfTheAdapter) {
  struct Case {
    const char *name;
    Tree tree;
    const char *adapter; // QUILLMAR_BLE_ADAPTER, or none
    std::string state;
  } cases[] = {
      {"powered", {{{"/org/bluez/hci0", true}}}, nullptr, "on"},
      {"not powered", {{{"/org/bluez/hci0", false}}}, nullptr, "off"},
      {"no adapter", {}, nullptr, "unsupported"},
      {"access denied", {{{"/org/bluez/hci0", true}}, true}, nullptr, "unauthorized"},
      {"the adapter asked for", {{{"/org/bluez/hci0", true}, {"/org/bluez/hci1", false}}}, "hci1", "off"},
      {"an adapter that is not there", {{{"/org/bluez/hci0", true}}}, "hci7", "unsupported"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Set or cleared in each round, before the layer is made, so that hci1 from one case does not
    // reach the next.
    if (c.adapter) ::setenv("QUILLMAR_BLE_ADAPTER", c.adapter, 1);
    else ::unsetenv("QUILLMAR_BLE_ADAPTER");
    // Declared before ble and so destroyed after it: the layer does not see BlueZ leave the bus
    // during a case.
    StandIn bluez(bus->address(), c.tree);
    auto events = std::make_shared<Events>();
    NearbyBle ble(events);
    EXPECT_EQ(stateOf(ble), c.state);
  }
  ::unsetenv("QUILLMAR_BLE_ADAPTER");
}

TEST_F(Bluez, PowerChangesAreReported) {
  StandIn bluez(bus->address(), {{{"/org/bluez/hci0", true}}});
  auto events = std::make_shared<Events>();
  NearbyBle ble(events);
  ASSERT_EQ(stateOf(ble), "on");
  bluez.power("/org/bluez/hci0", false);
  // Waiting for off first keeps the two changes from being taken as one.
  EXPECT_TRUE(events->waitFor("off"));
  bluez.power("/org/bluez/hci0", true);
  // waitFor("on") would return at once, because the first report was on already; three states show
  // that the second one came. The lock is still held when they are compared.
  std::unique_lock lock(events->mu);
  EXPECT_TRUE(events->cv.wait_for(lock, std::chrono::seconds(20), [&] { return events->states.size() == 3; }));
  EXPECT_EQ(events->states, (std::vector<json>{"on", "off", "on"}));
}

} // namespace
