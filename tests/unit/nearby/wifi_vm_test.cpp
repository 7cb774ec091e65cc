// Wi-Fi joins through the module's two C functions against real NetworkManager, hostapd and
// mac80211_hwsim radios. It runs inside the guest of tests/vm/run.sh, which names its networks
// in the environment; anywhere else it is skipped.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nearby/inbox.hpp"
#include "qlm_nearby.h"

namespace {

using nlohmann::json;
using qlm::testing::Inbox;

Inbox *inbox = new Inbox; // the module may post until the process ends
void collect(const char *text) { inbox->post(text); }

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// What NetworkManager itself says, read over D-Bus.
class NetworkManagerView {
 public:
  NetworkManagerView() : bus_(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {}
  ~NetworkManagerView() {
    if (bus_) g_object_unref(bus_);
  }
  NetworkManagerView(const NetworkManagerView &) = delete;
  NetworkManagerView &operator=(const NetworkManagerView &) = delete;

  GVariant *get(const std::string &path, const char *interface, const char *name) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.NetworkManager", path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant *v = nullptr;
    g_variant_get(reply, "(v)", &v);
    return v;
  }

  std::string device(const std::string &ifname) {
    g_autoptr(GVariant)
        reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                            "org.freedesktop.NetworkManager", "GetDeviceByIpIface",
                                            g_variant_new("(s)", ifname.c_str()), G_VARIANT_TYPE("(o)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return {};
    const gchar *path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    return path;
  }

  uint32_t state(const std::string &device) {
    g_autoptr(GVariant) v = get(device, "org.freedesktop.NetworkManager.Device", "State");
    return v ? g_variant_get_uint32(v) : 0;
  }
  std::string activeConnection(const std::string &device) {
    g_autoptr(GVariant) v = get(device, "org.freedesktop.NetworkManager.Device", "ActiveConnection");
    return v ? g_variant_get_string(v, nullptr) : "";
  }

  // The ids of the connection profiles NetworkManager keeps.
  std::vector<std::string> profiles() {
    std::vector<std::string> out;
    g_autoptr(GVariant)
        reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.NetworkManager",
                                            "/org/freedesktop/NetworkManager/Settings",
                                            "org.freedesktop.NetworkManager.Settings", "ListConnections", nullptr,
                                            G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return out;
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(reply, "(ao)", &iter);
    const gchar *path = nullptr;
    while (g_variant_iter_next(iter, "&o", &path)) {
      g_autoptr(GVariant) settings = g_dbus_connection_call_sync(bus_, "org.freedesktop.NetworkManager", path,
                                                                 "org.freedesktop.NetworkManager.Settings.Connection",
                                                                 "GetSettings", nullptr, G_VARIANT_TYPE("(a{sa{sv}})"),
                                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (!settings) continue;
      g_autoptr(GVariant) all = g_variant_get_child_value(settings, 0);
      g_autoptr(GVariant) connection = g_variant_lookup_value(all, "connection", G_VARIANT_TYPE_VARDICT);
      const gchar *id = nullptr;
      if (connection && g_variant_lookup(connection, "id", "&s", &id)) out.emplace_back(id);
    }
    return out;
  }

  // Waits for the device to reach the state; NetworkManager's own signals would say the same,
  // later than the property.
  bool reaches(const std::string &device, uint32_t wanted, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (state(device) != wanted) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

 private:
  GDBusConnection *bus_;
};

constexpr uint32_t kActivated = 100, kDisconnected = 30;
int nextId = 1;

class WifiInGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ssid.empty()) GTEST_SKIP() << "not in the guest of tests/vm/run.sh";
    qlm_nearby_init(collect);
    device = nm.device(env("QM_VM_WIFI_DEVICE"));
    ASSERT_FALSE(device.empty());
  }

  // The reply of the call and the onWifi event it sent, which says the same.
  json join(const std::string &network, const std::string &password) {
    int id = nextId++;
    qlm_nearby_call(json{{"id", id}, {"cmd", "joinWifi"}, {"args", {network, password}}}.dump().c_str());
    // Under software emulation a join takes seconds.
    auto reply = inbox->take([&](const json &m) { return m.value("reply", json()) == id; }, std::chrono::seconds(70));
    EXPECT_TRUE(reply) << "no reply to the join of " << network;
    auto event = inbox->take([&](const json &m) { return m.value("event", "") == "onWifi"; });
    EXPECT_TRUE(event);
    if (!reply || !event) return json::object();
    json body = (*event)["body"];
    EXPECT_EQ(body["ssid"], network);
    if ((*reply)["ok"] == true) {
      EXPECT_EQ((*reply)["value"], nullptr);
      EXPECT_EQ(body, (json{{"state", "joined"}, {"ssid", network}}));
    } else {
      EXPECT_EQ(body["state"], "failed");
      EXPECT_EQ(body["message"], (*reply)["error"]);
    }
    return *reply;
  }
  void leave(const std::string &network) {
    int id = nextId++;
    qlm_nearby_call(json{{"id", id}, {"cmd", "leaveWifi"}, {"args", {network}}}.dump().c_str());
    auto reply = inbox->reply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (json{{"reply", id}, {"ok", true}, {"value", nullptr}}));
  }

  const std::string ssid = env("QM_VM_SSID"), passphrase = env("QM_VM_PASSPHRASE"), open = env("QM_VM_OPEN_SSID");
  NetworkManagerView nm;
  std::string device;
};

TEST_F(WifiInGuest, JoinsFailuresAndLeaves) {
  // Failures first, while the radio is on no network.
  json wrong = join(ssid, passphrase + "-wrong");
  EXPECT_EQ(wrong["error"], "The network " + ssid + " did not accept the password.");
  EXPECT_TRUE(nm.reaches(device, kDisconnected));

  json missing = join("quillmar-vm-nowhere", passphrase);
  EXPECT_EQ(missing["error"], "The network quillmar-vm-nowhere is not found.");

  // The network that is there, with its password.
  EXPECT_EQ(join(ssid, passphrase)["ok"], true);
  EXPECT_EQ(nm.state(device), kActivated);
  std::string active = nm.activeConnection(device);

  // Joining the network in use succeeds at once and leaves its connection alone.
  EXPECT_EQ(join(ssid, passphrase)["ok"], true);
  EXPECT_EQ(nm.activeConnection(device), active);

  // Leaving another network does nothing.
  leave("quillmar-vm-other");
  EXPECT_EQ(nm.state(device), kActivated);

  // Leaving it ends the connection, and NetworkManager forgets the network.
  leave(ssid);
  EXPECT_TRUE(nm.reaches(device, kDisconnected));
  auto kept = nm.profiles();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), ssid), 0) << "the network must not be remembered";
}

TEST_F(WifiInGuest, AnEmptyPasswordJoinsAnOpenNetwork) {
  EXPECT_EQ(join(open, "")["ok"], true);
  EXPECT_EQ(nm.state(device), kActivated);
  leave(open);
  EXPECT_TRUE(nm.reaches(device, kDisconnected));
}

} // namespace
