/*
 * Drives NetworkManager over D-Bus with blocking calls made on a small thread pool. A join finds
 * the Wi-Fi device, stops early if it is on the network already, switches the radio on if needed,
 * scans for the name, then adds a connection and waits until it is up or has failed. Each job
 * builds its own NetworkManager object with its own main context, so its signals arrive on its own
 * thread. Errors travel as thrown Failure values to the pool's lambdas, which report a join's
 * outcome and log a failed leave.
 */
#include "wifi_join.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "common/log.hpp"

namespace qlm::nearby {

namespace {

constexpr const char *kService = "org.freedesktop.NetworkManager";
constexpr const char *kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char *kManager = "org.freedesktop.NetworkManager";
constexpr const char *kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char *kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char *kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char *kActive = "org.freedesktop.NetworkManager.Connection.Active";

// NetworkManager's numbers (NMDeviceType, NMDeviceState, NMActiveConnectionState and
// NMActiveConnectionStateReason).
constexpr uint32_t kDeviceTypeWifi = 2;
constexpr uint32_t kDeviceUnmanaged = 10;
constexpr uint32_t kDeviceActivated = 100;
constexpr uint32_t kActiveActivated = 2;
constexpr uint32_t kActiveDeactivated = 4;
constexpr uint32_t kReasonUserDisconnected = 2;
constexpr uint32_t kReasonIpConfigInvalid = 5;
constexpr uint32_t kReasonConnectTimeout = 6;
constexpr uint32_t kReasonNoSecrets = 9;

// Longer than NetworkManager's own limits for association and addressing, shorter than the
// shell's wait for the reply.
constexpr auto kJoinLimit = std::chrono::seconds(55);
// Reaching this limit is no failure: scanFor then reads the access points known by that time.
constexpr auto kScanLimit = std::chrono::seconds(15);

void logLine(const std::string &text) { qm::log::plain("[nearby-wifi] " + text); }

std::string quoted(const std::string &ssid) { return "\"" + ssid + "\""; }

// Thrown by the NetworkManager calls below and caught in the pool's lambdas. It does not derive
// from std::exception, so a catch for that type would miss it.
struct Failure {
  std::string message;
};

// A D-Bus error as the page reads it: the clear texts for what the user can act on, else
// NetworkManager's own description.
Failure failure(GError *error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return {WifiJoin::kNoInterface};
  // The remote name has to be read before the strip further down, which removes the part of the
  // message that carries it. It is null for an error that no peer sent, hence the empty name.
  g_autofree gchar *remote = g_dbus_error_get_remote_error(error);
  std::string name = remote ? remote : "";
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      name == "org.freedesktop.NetworkManager.PermissionDenied")
    return {WifiJoin::kNotAllowed};
  g_dbus_error_strip_remote_error(error);
  // The text is copied into the Failure, so the caller may free the error right after.
  return {error->message};
}

// An SSID is raw bytes rather than text, so it travels as a byte array. The result is a floating
// reference, taken over by the builder it is added to.
GVariant *bytes(const std::string &s) { return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1); }

// Takes the length from the variant and not from a terminator, so a name with a zero byte inside
// stays whole.
std::string fromBytes(GVariant *v) {
  gsize n = 0;
  const auto *data = static_cast<const char *>(g_variant_get_fixed_array(v, &n, 1));
  return {data, n};
}

// NetworkManager on the system bus, for one join or leave on one thread. Every call blocks;
// signals are delivered on the thread's own main context, which only waitUntil runs.
class NetworkManager {
 public:
  NetworkManager() {
    // Pushed before any subscription is made, because GDBus delivers a signal on the context that
    // was the thread's default at that moment. Otherwise the callbacks would go to a context that
    // waitUntil does not run.
    g_main_context_push_thread_default(context_);
    GError *error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    // No system bus reads as no NetworkManager.
    if (!bus_) {
      logLine(std::string("no system bus: ") + error->message);
      g_error_free(error);
    }
  }
  ~NetworkManager() {
    // The bus connection is shared within the process, so this drops one reference and leaves a
    // job on the other thread connected.
    if (bus_) g_object_unref(bus_);
    // A context is popped by the thread that pushed it, so the object must be created and
    // destroyed on the same thread.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  NetworkManager(const NetworkManager &) = delete;
  NetworkManager &operator=(const NetworkManager &) = delete;

  bool connected() const { return bus_ != nullptr; }

  // Returns a reply the caller owns, or throws Failure; it never returns null. Floating params are
  // consumed. It needs a bus: without one wifiDevice answers empty, and joinNow and leaveNow both
  // stop there before making another call. A reply of another type than replyType is an error too,
  // so callers can unpack it unchecked.
  GVariant *call(const std::string &path, const char *interface, const char *method, GVariant *params,
                 const char *replyType, int timeoutMs = 25'000) {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus_, kService, path.c_str(), interface, method, params,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (!reply) {
      Failure f = failure(error);
      g_error_free(error);
      throw f;
    }
    return reply;
  }

  // A property's value (the caller owns it).
  GVariant *property(const std::string &path, const char *interface, const char *name) {
    g_autoptr(GVariant)
        reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    // Get wraps the value in a variant. Unwrapping it gives a reference of its own, which outlives
    // the reply.
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return value;
  }
  // A value of another type reads as 0, which equals none of the constants it is compared with.
  uint32_t uint32(const std::string &path, const char *interface, const char *name) {
    g_autoptr(GVariant) v = property(path, interface, name);
    return g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
  }
  // D-Bus has no null path: "/" stands for no object, and a value of another type is read that way
  // too.
  std::string objectPath(const std::string &path, const char *interface, const char *name) {
    g_autoptr(GVariant) v = property(path, interface, name);
    return g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(v, nullptr) : "/";
  }
  // Empty for a hidden network and also for a value that is no byte string; scanFor treats both as
  // hidden.
  std::string ssid(const std::string &accessPoint) {
    g_autoptr(GVariant) v = property(accessPoint, kAccessPoint, "Ssid");
    return g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING) ? fromBytes(v) : "";
  }
  // Only borrows the reply. The "&o" paths point into it, so each is copied before the caller lets
  // the reply go.
  std::vector<std::string> paths(GVariant *reply) {
    std::vector<std::string> out;
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(reply, "(ao)", &iter);
    const gchar *path = nullptr;
    while (g_variant_iter_next(iter, "&o", &path)) out.emplace_back(path);
    return out;
  }

  // The Wi-Fi device NetworkManager manages; empty when there is none.
  std::string wifiDevice() {
    if (!bus_) return {};
    g_autoptr(GVariant) reply = call(kManagerPath, kManager, "GetDevices", nullptr, "(ao)");
    for (const auto &device : paths(reply))
      if (uint32(device, kDevice, "DeviceType") == kDeviceTypeWifi &&
          uint32(device, kDevice, "State") != kDeviceUnmanaged)
        return device;
    return {};
  }

  // The name of the network the device is on, when it is on one.
  std::optional<std::string> currentNetwork(const std::string &device) {
    // A device that is still connecting counts as on no network.
    if (uint32(device, kDevice, "State") != kDeviceActivated) return std::nullopt;
    std::string ap = objectPath(device, kWireless, "ActiveAccessPoint");
    if (ap == "/") return std::nullopt;
    return ssid(ap);
  }

  // Runs the thread's main context until done() holds or the limit passes; false at the limit.
  template <class Done> bool waitUntil(std::chrono::milliseconds limit, Done done) {
    // done() is tested before the first iteration, so a condition that holds already costs no
    // wait, and again after each one.
    bool expired = false;
    GSource *timer = g_timeout_source_new(guint(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) {
          *static_cast<bool *>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    // Attached to the thread's own context, the only one the loop runs. The timer also wakes the
    // blocking iteration when no signal comes.
    g_source_attach(timer, context_);
    while (!done() && !expired) g_main_context_iteration(context_, TRUE);
    // The callback points at the local flag, so the source must have left the context before the
    // return. Destroying one that has fired already does no harm.
    g_source_destroy(timer);
    g_source_unref(timer);
    // A signal handled in the same iteration as the timer still counts. done() may therefore be
    // called again after it has returned true, and must keep its answer.
    return !expired || done();
  }

  // A signal subscription whose callback lives as long as GDBus may still call it.
  class Watch {
   public:
    using Handler = std::function<void(const gchar *path, GVariant *params)>;
    // GDBus is given this object's address, so it must not be copied or moved. A null path matches
    // every object. What the handler captures by reference must be declared before the watch, so
    // that it outlives the last callback.
    Watch(NetworkManager &nm, const char *interface, const char *member, const char *path, Handler handler)
        : nm_(nm), handler_(std::move(handler)) {
      id_ = g_dbus_connection_signal_subscribe(
          nm.bus_, kService, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection *, const gchar *, const gchar *objectPath, const gchar *, const gchar *, GVariant *params,
             gpointer self) { static_cast<Watch *>(self)->handler_(objectPath, params); },
          this, [](gpointer self) { static_cast<Watch *>(self)->gone_ = true; });
    }
    ~Watch() {
      // Unsubscribing is not finished on return: a signal queued earlier may still arrive, and the
      // release callback runs later on this same context. Running the context until gone_ is set
      // keeps handler_ alive for both, and so has to happen on the subscribing thread.
      g_dbus_connection_signal_unsubscribe(nm_.bus_, id_);
      while (!gone_) g_main_context_iteration(nm_.context_, TRUE);
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

   private:
    NetworkManager &nm_;
    Handler handler_;
    guint id_ = 0;
    bool gone_ = false;
  };

 private:
  GMainContext *context_ = g_main_context_new();
  GDBusConnection *bus_ = nullptr;
};

// The values are compared only for being different, so their unit and clock do not matter: 5000
// before and 9000 now means another scan has ended. A value of another type reads as -1.
int64_t lastScan(NetworkManager &nm, const std::string &device) {
  g_autoptr(GVariant) v = nm.property(device, kWireless, "LastScan");
  return g_variant_is_of_type(v, G_VARIANT_TYPE_INT64) ? g_variant_get_int64(v) : -1;
}

// A fresh scan for the name, so that a hidden network of that name answers too; the access
// points it found, the network's own first, else the first hidden one.
std::optional<std::pair<std::string, bool>> scanFor(NetworkManager &nm, const std::string &device,
                                                    const std::string &ssid) {
  int64_t before = lastScan(nm, device);
  bool scanned = false;
  NetworkManager::Watch watch(nm, "org.freedesktop.DBus.Properties", "PropertiesChanged", device.c_str(),
                              [&](const gchar *, GVariant *params) {
                                // Child 1 of PropertiesChanged is the map of changed values, child
                                // 0 the interface name. The lookup gives null when some other
                                // property changed.
                                g_autoptr(GVariant) changed = g_variant_get_child_value(params, 1);
                                g_autoptr(GVariant)
                                    scan = g_variant_lookup_value(changed, "LastScan", G_VARIANT_TYPE_INT64);
                                if (scan && g_variant_get_int64(scan) != before) scanned = true;
                              });
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("aay"));
  // RequestScan takes a list of names, so the one name goes in as an array of byte arrays. Ending
  // names and passing on options use both builders up, and neither needs clearing.
  g_variant_builder_add_value(&names, bytes(ssid));
  g_variant_builder_add(&options, "{sv}", "ssids", g_variant_builder_end(&names));
  try {
    g_autoptr(GVariant) done = nm.call(device, kWireless, "RequestScan", g_variant_new("(a{sv})", &options), "()");
  } catch (const Failure &f) {
    // A scan already running, or one just made, is refused; its results serve as well.
    logLine("scan request refused: " + f.message);
  }
  // The end is noticed by the signal or by the direct read, which catches a scan that ended
  // between the first read and the subscription. The result is not checked, as the list is read
  // either way.
  nm.waitUntil(kScanLimit, [&] { return scanned || lastScan(nm, device) != before; });

  g_autoptr(GVariant) reply = nm.call(device, kWireless, "GetAllAccessPoints", nullptr, "(ao)");
  std::optional<std::string> hidden;
  for (const auto &ap : nm.paths(reply)) {
    std::string name = nm.ssid(ap);
    // The flag tells whether to join as hidden. With the points "" and "Cafe", a search for "Cafe"
    // returns the second with false, although a hidden one came first; a search for "Home" returns
    // the first with true.
    if (name == ssid) return std::pair{ap, false};
    if (name.empty() && !hidden) hidden = ap;
  }
  if (hidden) return std::pair{*hidden, true};
  return std::nullopt;
}

// A reason without a text of its own keeps its number, so 7 ends in "failed (NetworkManager reason
// 7)."
std::string reasonText(uint32_t reason, const std::string &ssid) {
  switch (reason) {
  case kReasonNoSecrets: return "The network " + ssid + " did not accept the password.";
  case kReasonConnectTimeout: return "Joining the network " + ssid + " timed out.";
  case kReasonUserDisconnected: return "Joining the network " + ssid + " was cancelled.";
  case kReasonIpConfigInvalid: return "The network " + ssid + " gave this computer no address.";
  default: return "Joining the network " + ssid + " failed (NetworkManager reason " + std::to_string(reason) + ").";
  }
}

// Returns a floating variant that the caller has to hand on; associate passes it to g_variant_new,
// which takes it over. The outer map goes from section name to that section's settings.
GVariant *connectionSettings(const std::string &ssid, const std::string &password, bool hidden) {
  GVariantBuilder settings;
  g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));
  // One builder serves every section: adding it to settings ends it, so each section begins with a
  // new init.
  GVariantBuilder group;

  g_variant_builder_init(&group, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&group, "{sv}", "type", g_variant_new_string("802-11-wireless"));
  g_variant_builder_add(&group, "{sv}", "id", g_variant_new_string(ssid.c_str()));
  // NetworkManager must not bring the network up again by itself after a leave.
  g_variant_builder_add(&group, "{sv}", "autoconnect", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&settings, "{sa{sv}}", "connection", &group);

  g_variant_builder_init(&group, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&group, "{sv}", "ssid", bytes(ssid));
  g_variant_builder_add(&group, "{sv}", "mode", g_variant_new_string("infrastructure"));
  if (hidden) g_variant_builder_add(&group, "{sv}", "hidden", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless", &group);

  // An empty password means an open network, which is described by having no security section at
  // all.
  if (!password.empty()) {
    g_variant_builder_init(&group, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&group, "{sv}", "key-mgmt", g_variant_new_string("wpa-psk"));
    g_variant_builder_add(&group, "{sv}", "psk", g_variant_new_string(password.c_str()));
    g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &group);
  }
  return g_variant_builder_end(&settings);
}

// Adds the network for this session only and waits for the active connection to settle.
void associate(NetworkManager &nm, const std::string &device, const std::string &ap, bool hidden,
               const std::string &ssid, const std::string &password) {
  struct Change {
    std::string path;
    uint32_t state, reason;
  };
  // Changes of every active connection are recorded, because the path to follow is known only from
  // the call's reply; settled picks out the right ones.
  std::vector<Change> changes;
  // Subscribed before the call, so that no change of the new connection is missed.
  NetworkManager::Watch watch(nm, kActive, "StateChanged", nullptr, [&](const gchar *path, GVariant *params) {
    uint32_t state = 0, reason = 0;
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) g_variant_get(params, "(uu)", &state, &reason);
    changes.push_back({path, state, reason});
  });

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "persist", g_variant_new_string("volatile"));
  g_autoptr(GVariant)
      reply = nm.call(kManagerPath, kManager, "AddAndActivateConnection2",
                      g_variant_new("(@a{sa{sv}}oo@a{sv})", connectionSettings(ssid, password, hidden), device.c_str(),
                                    hidden ? "/" : ap.c_str(), g_variant_builder_end(&options)),
                      "(ooa{sv})");
  // Both paths are borrowed from the reply, and the null pointer skips its result map. For a
  // hidden network the call was given "/" in place of an access point, which leaves that choice to
  // NetworkManager.
  const gchar *connection = nullptr, *active = nullptr;
  g_variant_get(reply, "(&o&o@a{sv})", &connection, &active, nullptr);
  std::string activePath = active;

  std::optional<uint32_t> failedReason;
  bool joined = false;
  // Goes through the recorded changes once and drops them. The outcome stays in joined and
  // failedReason, so a further call gives the same answer. States between the two final ones are
  // passed over.
  auto settled = [&] {
    for (const auto &c : changes) {
      if (c.path != activePath) continue;
      if (c.state == kActiveActivated) joined = true;
      if (c.state == kActiveDeactivated) failedReason = c.reason;
    }
    changes.clear();
    return joined || failedReason.has_value();
  };
  // It may have settled before the first signal is read.
  try {
    uint32_t state = nm.uint32(activePath, kActive, "State");
    if (state == kActiveActivated) joined = true;
  } catch (const Failure &) {
    // Gone already: its StateChanged tells why.
  }
  if (!joined && !nm.waitUntil(std::chrono::duration_cast<std::chrono::milliseconds>(kJoinLimit), settled)) {
    // Calls the attempt off, so that it does not go on after the join is reported as failed. An
    // error here is dropped, since the time-out is what the user should read.
    try {
      g_autoptr(GVariant) done = nm.call(kManagerPath, kManager, "DeactivateConnection",
                                         g_variant_new("(o)", activePath.c_str()), "()");
    } catch (const Failure &) {
    }
    throw Failure{reasonText(kReasonConnectTimeout, ssid)};
  }
  // Past the wait settled has held, so without joined there is a failedReason to read.
  if (!joined) throw Failure{reasonText(*failedReason, ssid)};
}

// Returns on success and throws Failure otherwise. Being on the network already is a success, and
// the password is then not looked at.
void joinNow(const std::string &ssid, const std::string &password) {
  NetworkManager nm;
  std::string device = nm.wifiDevice();
  if (device.empty()) throw Failure{WifiJoin::kNoInterface};
  if (nm.currentNetwork(device) == ssid) return;

  g_autoptr(GVariant) enabled = nm.property(kManagerPath, kManager, "WirelessEnabled");
  // With the radio off a scan would find nothing, so it is switched on first. Nothing here
  // switches it off again.
  if (g_variant_is_of_type(enabled, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(enabled)) {
    g_autoptr(GVariant)
        done = nm.call(kManagerPath, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", kManager, "WirelessEnabled", g_variant_new_boolean(TRUE)), "()");
  }

  auto found = scanFor(nm, device, ssid);
  if (!found) throw Failure{WifiJoin::notFound(ssid)};
  associate(nm, device, found->first, found->second, ssid, password);
}

void leaveNow(const std::string &ssid) {
  NetworkManager nm;
  std::string device = nm.wifiDevice();
  // An optional without a value differs from every name, so a device on no network ends here, as
  // does one that has moved to another network since.
  if (device.empty() || nm.currentNetwork(device) != ssid) return;
  logLine("leave " + quoted(ssid));
  std::string active = nm.objectPath(device, kDevice, "ActiveConnection");
  if (active == "/") return;
  g_autoptr(GVariant)
      done = nm.call(kManagerPath, kManager, "DeactivateConnection", g_variant_new("(o)", active.c_str()), "()");
}

} // namespace

// The job gets copies, as the caller's strings may be gone when it runs. Capturing this holds
// because the destructor joins the pool. The completion runs on a pool thread, not on the
// caller's.
void WifiJoin::join(const std::string &ssid, const std::string &password, Completion completion) {
  logLine("join " + quoted(ssid));
  asio::post(pool_, [this, ssid, password, completion = std::move(completion)] {
    std::optional<std::string> error;
    try {
      joinNow(ssid, password);
    } catch (const Failure &f) {
      error = f.message;
    }
    report(ssid, error, completion);
  });
}

// Nothing orders a leave after a join that is still running: with two pool threads both may be at
// work at once.
void WifiJoin::leave(const std::string &ssid) {
  asio::post(pool_, [ssid] {
    try {
      leaveNow(ssid);
    } catch (const Failure &f) {
      logLine("leave " + quoted(ssid) + " failed: " + f.message);
    }
  });
}

// The event goes out before the completion is called. If the sink is gone the event is dropped,
// but the completion still runs. Only a failed join has a message in its body.
void WifiJoin::report(const std::string &ssid, const std::optional<std::string> &error, const Completion &completion) {
  nlohmann::json body{{"ssid", ssid}};
  if (error) {
    logLine("join " + quoted(ssid) + " failed: " + *error);
    body["state"] = "failed";
    body["message"] = *error;
  } else {
    logLine("joined " + quoted(ssid));
    body["state"] = "joined";
  }
  if (auto sink = sink_.lock()) sink->send("onWifi", std::move(body));
  if (completion) completion(error);
}

} // namespace qlm::nearby
