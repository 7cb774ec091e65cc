/*
 * Implements the radio interface over D-Bus calls to bluetoothd, in both Bluetooth roles at once.
 * One private GLib thread owns the bus connection and nearly all state: public operations are
 * posted to it with onLoop, and what bluetoothd answers or signals comes back there and goes to
 * the component's queue through deliver_. As a central, a peer moves from a discovery report to a
 * link, then to resolved characteristic paths, then to reads, writes and ordered TX values. As a
 * peripheral, it exports objects that bluetoothd calls into, and those calls become read, write
 * and subscription reports. The adapter's power and bluetoothd's presence on the bus decide the
 * state that both roles report.
 */
#include "bluez.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "chunk_order.hpp"
#include "common/log.hpp"

// BlueZ has no notification for one central: a value change of TX goes to every central that
// has turned notifications on, and StartNotify comes without saying who it is (once for each
// central that turns them on; StopNotify once the last has turned them off). So the peripheral
// role here keeps at most one subscribed central:
//  - when StartNotify comes and exactly one remote central is connected to this adapter, that
//    central is the subscribed one; otherwise the first central whose RX write (its `device`
//    option) arrives while notifications are on becomes the subscribed one;
//  - a chunk meant for a central is sent only while that central is the subscribed one; a chunk
//    for any other central is dropped, as the machine drops chunks for a central that is no
//    longer subscribed;
//  - StopNotify, or the subscribed central's disconnection, ends its subscription.
// Writes are taken from every central, subscribed or not, told apart by their `device` option.
//
// bluetoothd 5.66 spreads the notifications of one characteristic over several ATT bearers,
// which overtake one another. In the central role TX chunks are put back in their sending order
// before the machine sees them (chunk_order.hpp); RX writes need nothing, as each waits for its
// response. In the peripheral role nothing here can keep the order a remote central sees: that
// takes bluetoothd with one bearer per link ("Channels = 1" under [GATT], its default from 5.67).
//
// Ids of remote devices are their Bluetooth addresses in upper case ("00:AA:01:00:00:01").
// QUILLMAR_BLE_ADAPTER names the adapter to use ("hci1"); without it the first one is used.

namespace qlm::nearby {

namespace {

constexpr const char *kBluez = "org.bluez";
// The root handed to RegisterApplication. bluetoothd asks this path for its managed objects, so
// the service and its characteristics are placed below it.
constexpr const char *kAppPath = "/org/quillmar/nearby/ble";
constexpr const char *kServicePath = "/org/quillmar/nearby/ble/service0";
constexpr const char *kInfoPath = "/org/quillmar/nearby/ble/service0/info";
constexpr const char *kRxPath = "/org/quillmar/nearby/ble/service0/rx";
constexpr const char *kTxPath = "/org/quillmar/nearby/ble/service0/tx";
constexpr const char *kAdvertPath = "/org/quillmar/nearby/ble/advert";
// Longer than GDBus's own default of 25 seconds. Connect, reads and writes answer only once the
// remote device has reacted or the attempt has failed, so their calls can stay open for a long
// time.
constexpr int kCallTimeoutMs = 30000;
// How long TX chunks that came early wait for one before them: far longer than a bearer waits
// for credits, and short enough that a chunk lost for good holds up the messages after it
// only briefly.
constexpr unsigned kHoldMs = 2000;
// At most what one LE data packet of 251 bytes carries after its L2CAP and ATT headers. BlueZ
// 5.66 refused a 512-byte write with "Invalid Length" on a link whose MTU was 517.
constexpr size_t kMaxValue = 244;
// Flags (3 bytes) and one 128-bit service UUID (18) leave 10 of an advert's 31 bytes: the
// name's own 2 and 8 for its text.
constexpr size_t kAdvertNameBytes = 8;

// GDBus takes the signatures of the exported objects from this text, and calls reach handleMethod
// and property() only for what is declared here. A property added here therefore needs a value in
// property(), and a method needs a branch in handleMethod.
constexpr const char *kXml = R"(<node>
<interface name="org.freedesktop.DBus.ObjectManager">
  <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
</interface>
<interface name="org.bluez.GattService1">
  <property name="UUID" type="s" access="read"/>
  <property name="Primary" type="b" access="read"/>
</interface>
<interface name="org.bluez.GattCharacteristic1">
  <method name="ReadValue"><arg type="a{sv}" direction="in"/><arg type="ay" direction="out"/></method>
  <method name="WriteValue"><arg type="ay" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <method name="StartNotify"/>
  <method name="StopNotify"/>
  <property name="UUID" type="s" access="read"/>
  <property name="Service" type="o" access="read"/>
  <property name="Flags" type="as" access="read"/>
  <property name="Value" type="ay" access="read"/>
  <property name="Notifying" type="b" access="read"/>
</interface>
<interface name="org.bluez.LEAdvertisement1">
  <method name="Release"/>
  <property name="Type" type="s" access="read"/>
  <property name="ServiceUUIDs" type="as" access="read"/>
  <property name="LocalName" type="s" access="read"/>
  <property name="Discoverable" type="b" access="read"/>
</interface>
</node>)";

// Lets UUIDs be compared whatever their case: the constants are in upper case, while BlueZ writes
// them in lower case. The cast to unsigned char matters because std::tolower is undefined for
// negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// "/org/bluez/hci0/dev_00_AA_01_00_00_23" -> "00:AA:01:00:00:23"
std::string deviceId(const std::string &path) {
  // A path without a device part comes back unchanged. Otherwise 17 characters are taken, six
  // pairs of hex digits and five separators, so a longer path such as one of a characteristic
  // gives the same id as its device.
  auto at = path.rfind("/dev_");
  if (at == std::string::npos) return path;
  std::string id = path.substr(at + 5, 17);
  std::replace(id.begin(), id.end(), '_', ':');
  return id;
}

// The device path a characteristic or service path lies below.
std::string devicePathOf(const std::string &path) {
  // Empty when no device is in the path. A device's own path comes back as it is, which lets
  // callers tell a device from the objects below it by comparing the result with the input.
  auto at = path.rfind("/dev_");
  if (at == std::string::npos) return {};
  auto end = path.find('/', at + 1);
  return end == std::string::npos ? path : path.substr(0, end);
}

// Copies the bytes out, so the result stays valid after the variant is released. The variant must
// be an array of bytes, as the element size of 1 says.
Bytes bytesOf(GVariant *ay) {
  gsize n = 0;
  const void *data = g_variant_get_fixed_array(ay, &n, 1);
  return Bytes(static_cast<const char *>(data), n);
}

// An empty a{sv}. With no children to derive the type from, the entry type has to be given. The
// result is floating, so the message it is put into takes it over.
GVariant *noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Makes a floating variant with its own copy of the bytes; the argument may go away right after
// the call.
GVariant *byteArray(const Bytes &bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// Cuts a name to at most 8 bytes without splitting a UTF-8 character. "Kitchenü" has 9 bytes, and
// byte 8 is the second half of "ü"; the loop steps back to 7 and the result is "Kitchen".
std::string truncatedName(const std::string &name) {
  if (name.size() <= kAdvertNameBytes) return name;
  size_t n = kAdvertNameBytes;
  while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n; // not inside a character
  return name.substr(0, n);
}

// A GError as the rest of the code uses it. Access denied is kept apart because loadObjects turns
// it into the state unauthorized instead of unsupported.
struct ErrorText {
  std::string text;
  bool accessDenied = false;
};

// Gives an empty text for no error. The error stays the caller's to free, but its message is
// changed in place.
ErrorText describe(GError *error) {
  ErrorText out;
  if (!error) return out;
  // The remote name must be read before the strip below, which removes the "GDBus.Error:name:"
  // prefix from the message that the name is read from.
  g_autofree char *remote = g_dbus_error_get_remote_error(error);
  out.accessDenied = remote && std::string(remote) == "org.freedesktop.DBus.Error.AccessDenied";
  g_dbus_error_strip_remote_error(error);
  out.text = error->message;
  return out;
}

// Operations may be called from the component's queue; their work runs on the loop thread in the
// order they were posted. Reports capture this object and its events by reference, so both must
// still exist when a delivered report runs.
class BluezRadio : public BleRadio {
 public:
  BluezRadio(BleRadioEvents &events, Deliver deliver) : events_(events), deliver_(std::move(deliver)) {}

  // Without a started thread nothing was made, so there is nothing to release. Otherwise
  // everything tied to the bus is undone on the loop thread, where its callbacks run, and the loop
  // is told to quit last.
  ~BluezRadio() override {
    if (!thread_.joinable()) return;
    onLoop([this] {
      dropObjects();
      if (watch_) g_bus_unwatch_name(watch_);
      for (guint s : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, s);
      g_main_loop_quit(loop_);
    });
    // Only after the join is it certain that no callback uses the bus, the node info, the loop or
    // the context, so they are released after it.
    thread_.join();
    if (bus_) g_object_unref(bus_);
    if (nodeInfo_) g_dbus_node_info_unref(nodeInfo_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Linux has no permission to ask for beforehand. A refusal shows up later, when bluetoothd's
  // objects cannot be read and the state becomes unauthorized.
  Authorization authorization() override { return Authorization::allowed; }

  // The state may be known already, for instance when the peripheral role was started first.
  // reportTo then reports it to this role at once; otherwise it stays silent, and setState reports
  // through central_ when the first state arrives.
  void makeCentral() override {
    start();
    onLoop([this] {
      central_ = true;
      reportTo(true, false);
    });
  }
  RadioState centralState() override { return state_.load(); }

  // Shares the thread, the adapter and the state with the central role; start() does nothing if
  // that role was made first.
  void makePeripheral() override {
    start();
    onLoop([this] {
      peripheral_ = true;
      reportTo(false, true);
    });
  }
  RadioState peripheralState() override { return state_.load(); }

  // --- Central role

  void scan() override {
    // Does nothing without an adapter. scanning_ is set before the calls go out so that devices
    // signalled while they are under way already pass maybeDiscovered.
    onLoop([this] {
      if (adapter_.empty()) return;
      GVariantBuilder filter;
      g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
      const char *uuids[] = {kServiceUuid, nullptr};
      g_variant_builder_add(&filter, "{sv}", "UUIDs", g_variant_new_strv(uuids, -1));
      g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
      g_variant_builder_add(&filter, "{sv}", "DuplicateData", g_variant_new_boolean(FALSE));
      scanning_ = true;
      // StartDiscovery waits for the filter's answer, so the filter is in force when discovery
      // begins. A refused filter is only logged: maybeDiscovered checks the service UUID itself,
      // so discovery still works, with more devices to sort out.
      call(adapter_, "org.bluez.Adapter1", "SetDiscoveryFilter", g_variant_new("(a{sv})", &filter),
           [this](GVariant *, GError *error) {
             if (error) log("discovery filter refused: " + describe(error).text);
             call(adapter_, "org.bluez.Adapter1", "StartDiscovery", nullptr, [](GVariant *, GError *error) {
               if (error) log("discovery failed: " + describe(error).text);
             });
             // Devices already known that advertise the service now.
             for (const auto &[path, device] : devices_) maybeDiscovered(path);
           });
    });
  }

  void stopScan() override {
    onLoop([this] {
      // setState clears scanning_ when the adapter is off or gone, so a stop after that sends
      // nothing.
      if (!scanning_) return;
      scanning_ = false;
      call(adapter_, "org.bluez.Adapter1", "StopDiscovery", nullptr, [](GVariant *, GError *) {});
    });
  }

  void connect(const std::string &id) override {
    onLoop([this, id] {
      std::string path = pathOf(id);
      // The link is entered before the call, so characteristics that bluetoothd announces while
      // Connect is still running find it. A new attempt starts with a fresh link: no paths, no
      // chunks held from an earlier connection.
      links_[id] = Link{.device = path};
      call(path, "org.bluez.Device1", "Connect", nullptr, [this, id](GVariant *, GError *error) {
        // The link can be gone when the answer comes, after a cancel or a disconnection. linkEnded
        // has reported the outcome then, and a second report would contradict it.
        auto it = links_.find(id);
        if (it == links_.end()) return;
        if (error) {
          links_.erase(it);
          RadioError e = describe(error).text;
          deliver_([this, id, e] { events_.connectFailed(id, e); });
          return;
        }
        it->second.connected = true;
        deliver_([this, id] { events_.connected(id); });
      });
    });
  }

  void cancelConnection(const std::string &id) override {
    onLoop([this, id] {
      auto it = links_.find(id);
      // Works without a link too, with the path derived from the id. The path is copied, as the
      // link may be erased before the call returns.
      std::string path = it != links_.end() ? it->second.device : pathOf(id);
      // The link ends whether or not Disconnect succeeded. If the Connected property turned false
      // first, deviceGone has already removed the link and this second linkEnded finds nothing, so
      // the end is reported once.
      call(path, "org.bluez.Device1", "Disconnect", nullptr, [this, id](GVariant *, GError *) { linkEnded(id); });
    });
  }

  void discoverServices(const std::string &id) override {
    // bluetoothd explores the services by itself after connecting, so nothing is requested here.
    // If it has finished, the objects are read at once; if not, the link is marked and
    // updateDevice continues when ServicesResolved turns true.
    onLoop([this, id] {
      auto it = links_.find(id);
      if (it == links_.end()) return;
      auto device = devices_.find(it->second.device);
      if (device != devices_.end() && device->second.servicesResolved) resolveService(id);
      else it->second.waitingForServices = true;
    });
  }

  void discoverCharacteristics(const std::string &id) override {
    // Answers from what the link already holds, with no call to bluetoothd. The three paths are
    // filled in by resolveService before it reports the services, so this belongs after
    // servicesDiscovered; earlier the answer could be false for a complete service.
    onLoop([this, id] {
      auto it = links_.find(id);
      if (it == links_.end()) return;
      const Link &l = it->second;
      bool all = !l.info.empty() && !l.rx.empty() && !l.tx.empty();
      deliver_([this, id, all] { events_.characteristicsDiscovered(id, all, std::nullopt); });
    });
  }

  void readInfo(const std::string &id) override {
    onLoop([this, id] {
      auto it = links_.find(id);
      if (it == links_.end()) return;
      // The report carries either a value or an error. The reply is a tuple, so the byte array is
      // its first child.
      call(it->second.info, "org.bluez.GattCharacteristic1", "ReadValue", g_variant_new("(@a{sv})", noOptions()),
           [this, id](GVariant *reply, GError *error) {
             std::optional<Bytes> value;
             RadioError e;
             if (error) {
               e = describe(error).text;
             } else {
               g_autoptr(GVariant) ay = g_variant_get_child_value(reply, 0);
               value = bytesOf(ay);
             }
             deliver_([this, id, value, e] { events_.valueUpdated(id, BleChar::info, value, e); });
           });
    });
  }

  void subscribeTx(const std::string &id) override {
    onLoop([this, id] {
      auto it = links_.find(id);
      if (it == links_.end()) return;
      // StartNotify's answer says only whether notifications were turned on. The values themselves
      // arrive as property changes of the TX characteristic, through txChanged.
      call(it->second.tx, "org.bluez.GattCharacteristic1", "StartNotify", nullptr,
           [this, id](GVariant *, GError *error) {
             RadioError e;
             if (error) e = describe(error).text;
             deliver_([this, id, e] { events_.notificationStateUpdated(id, !e, e); });
           });
    });
  }

  // The chunk is copied into the posted work, as the caller's reference may be gone when the loop
  // runs it.
  void writeRx(const std::string &id, const Bytes &chunk) override {
    onLoop([this, id, chunk] {
      auto it = links_.find(id);
      if (it == links_.end()) return;
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      // "request" selects the write with response. The call then returns after the remote has
      // answered, which makes rxWritten a real acknowledgement and lets a sender write one chunk
      // after another in order.
      g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string("request"));
      call(it->second.rx, "org.bluez.GattCharacteristic1", "WriteValue",
           g_variant_new("(@aya{sv})", byteArray(chunk), &options), [this, id](GVariant *, GError *error) {
             RadioError e;
             if (error) e = describe(error).text;
             deliver_([this, id, e] { events_.rxWritten(id, e); });
           });
    });
  }

  size_t maxWriteWithoutResponse(const std::string &id) override { return packetLimit(id); }
  // 512 bytes is the longest value ATT allows for one attribute; it is not the size of a packet on
  // this link.
  size_t maxWriteWithResponse(const std::string &) override { return 512; }

  // --- Peripheral role

  void addService() override {
    onLoop([this] {
      // The order of the two tests matters: an adapter is chosen only after the bus is open, so a
      // set adapter_ means that exportApplication has a connection to export on.
      if (adapter_.empty() || !exportApplication()) {
        deliver_([this] { events_.serviceAdded("No Bluetooth adapter."); });
        return;
      }
      // The objects have to be exported by now, because bluetoothd calls GetManagedObjects on them
      // while it handles the registration, before this call is answered.
      call(adapter_, "org.bluez.GattManager1", "RegisterApplication", g_variant_new("(o@a{sv})", kAppPath, noOptions()),
           [this](GVariant *, GError *error) {
             RadioError e;
             if (error) e = describe(error).text;
             // After a refusal the objects are taken back, so a later addService starts from
             // nothing and appObjects_ stands for a service that is exported.
             if (e) unexport(appObjects_);
             deliver_([this, e] { events_.serviceAdded(e); });
           });
    });
  }

  void removeAllServices() override {
    onLoop([this] {
      // The list is empty when no service was exported, and there is nothing to unregister then.
      if (appObjects_.empty()) return;
      call(adapter_, "org.bluez.GattManager1", "UnregisterApplication", g_variant_new("(o)", kAppPath),
           [](GVariant *, GError *) {});
      unexport(appObjects_);
      // The subscription ends here without an unsubscribed report: a later StopNotify or
      // disconnection finds subscribed_ empty and reports nothing either.
      notifying_ = false;
      std::lock_guard hold(mu_);
      subscribed_.clear();
    });
  }

  void startAdvertising(const std::string &localName) override {
    // Set on the caller's thread, so isAdvertising answers true right after this call and not only
    // once bluetoothd has replied. Each failure below sets it back.
    advertising_ = true;
    onLoop([this, name = truncatedName(localName)] {
      advertName_ = name;
      // As with the service, the advert object must be on the bus before it is registered, since
      // bluetoothd reads its properties during the registration.
      if (adapter_.empty() || !exportAdvert()) {
        advertising_ = false;
        deliver_([this] { events_.advertisingStarted("No Bluetooth adapter."); });
        return;
      }
      call(adapter_, "org.bluez.LEAdvertisingManager1", "RegisterAdvertisement",
           g_variant_new("(o@a{sv})", kAdvertPath, noOptions()), [this](GVariant *, GError *error) {
             RadioError e;
             if (error) {
               e = describe(error).text;
               advertising_ = false;
               unexport(advertObjects_);
             }
             deliver_([this, e] { events_.advertisingStarted(e); });
           });
    });
  }

  void stopAdvertising() override {
    // Takes effect for isAdvertising at once; the advert itself is withdrawn later on the loop
    // thread.
    advertising_ = false;
    onLoop([this] {
      if (advertObjects_.empty()) return;
      call(adapter_, "org.bluez.LEAdvertisingManager1", "UnregisterAdvertisement", g_variant_new("(o)", kAdvertPath),
           [](GVariant *, GError *) {});
      unexport(advertObjects_);
    });
  }

  bool isAdvertising() override { return advertising_.load(); }

  // Returns true in both cases, sent or dropped, because posted work is not limited here. A caller
  // therefore never has to wait for readyToUpdateSubscribers, which this radio does not send.
  bool notify(const std::string &central, const Bytes &chunk) override {
    {
      // This runs on the caller's thread while the loop thread may change the subscriber, hence
      // the lock. It is released before the signal is posted.
      std::lock_guard hold(mu_);
      if (central != subscribed_) return true; // see the rule at the top: dropped
    }
    onLoop([this, chunk] {
      // Kept so that the Value property gives the same bytes as the signal to anyone who reads it.
      txValue_ = chunk;
      if (appObjects_.empty()) return;
      GVariantBuilder changed;
      g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&changed, "{sv}", "Value", byteArray(chunk));
      // For a registered characteristic, bluetoothd turns this change of Value into the
      // notification over the air. Signals leave in the order notify was called, as posted work
      // keeps its order.
      g_dbus_connection_emit_signal(bus_, nullptr, kTxPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                    g_variant_new("(sa{sv}@as)", "org.bluez.GattCharacteristic1", &changed,
                                                  g_variant_new_strv(nullptr, 0)),
                                    nullptr);
    });
    return true;
  }

  // Before the central's first read or write tells its MTU, this can be the minimum of 20 bytes;
  // readOptions records the real one.
  size_t maxUpdateLength(const std::string &central) override { return packetLimit(central); }
  void requestLowLatency(const std::string &) override {}

 private:
  // What bluetoothd last said about a remote device. It is kept for devices of other adapters too,
  // since the adapter may not be chosen yet when they are read; the optional fields stay empty
  // until a value has been seen.
  struct Device {
    std::string adapter;
    std::optional<std::string> name;
    std::vector<std::string> uuids;
    std::optional<int> rssi;
    bool connected = false;
    bool servicesResolved = false;
  };
  // One connection, or attempt, of the central role. It exists from connect until linkEnded or a
  // failed Connect, and its absence is how late answers learn that they no longer matter.
  struct Link {
    std::string device;
    // Turns true with Connect's answer, not with the device's Connected property. It decides
    // whether the end is reported as a disconnection or as a failed connection.
    bool connected = false;
    bool waitingForServices = false;
    // Object paths of the three characteristics, empty until takeCharacteristic has met them.
    std::string info, rx, tx;
    ChunkOrder order;       // TX chunks back in their sending order (chunk_order.hpp)
    unsigned holdTimer = 0; // the serial of the timer that ends a hold, 0 for none
  };
  using Reply = std::function<void(GVariant *reply, GError *error)>;

  static void log(const std::string &text) { qm::log::plain("[nearby-ble] bluez: " + text); }

  // --- The loop thread

  void start() {
    // Either role may come first, and the thread is made once for both. The context and loop exist
    // before the thread does, so work can be posted at once; it waits until the loop runs, which
    // is after connectBus has finished.
    std::call_once(started_, [this] {
      context_ = g_main_context_new();
      loop_ = g_main_loop_new(context_, FALSE);
      thread_ = std::thread([this] {
        // GDBus delivers answers, signals and calls to exported objects in the context that was
        // the thread's default when they were set up. This push must come before connectBus, or
        // the callbacks would go to a loop that may not be running.
        g_main_context_push_thread_default(context_);
        connectBus();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      });
    });
  }

  // From another thread the work is queued and runs in turn. On the loop thread itself GLib runs
  // it at once, before onLoop returns. Before start() there is no context and the work is dropped.
  void onLoop(std::function<void()> work) {
    if (!context_) return;
    auto *w = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()> *>(data))();
          return G_SOURCE_REMOVE;
        },
        w, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
  }

  // Calls a method of bluetoothd and hands over exactly one of answer or error, both borrowed for
  // the length of the reply function. Must be called on the loop thread. args may be floating and
  // is consumed.
  void call(const std::string &path, const char *interface, const char *method, GVariant *args, Reply reply) {
    // Without a bus or a path the reply runs before call returns, so a caller must not rely on
    // iterators or references that its own reply may invalidate.
    if (!bus_ || path.empty()) {
      GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "No Bluetooth connection.");
      // A floating variant has no owner yet. Taking the reference and dropping it frees the
      // arguments that no message will carry off.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      reply(nullptr, error);
      g_error_free(error);
      return;
    }
    g_dbus_connection_call(
        bus_, kBluez, path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          // The reply function was allocated for this one answer, and GDBus calls back once, also
          // on a timeout, so owning it here frees it on each path.
          std::unique_ptr<Reply> done(static_cast<Reply *>(data));
          GError *error = nullptr;
          GVariant *value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          (*done)(value, error);
          if (value) g_variant_unref(value);
          if (error) g_error_free(error);
        },
        new Reply(std::move(reply)));
  }

  // Runs on the loop thread before the loop turns, so its blocking call holds up no one else.
  // Without a bus the state becomes unsupported, which gives waiting roles an answer.
  void connectBus() {
    GError *error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus_) {
      log("no system bus: " + describe(error).text);
      g_error_free(error);
      setState(RadioState::unsupported);
      return;
    }
    // The program goes on without Bluetooth when the system bus goes away.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    nodeInfo_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Subscribes to one signal from bluetoothd on any object path, since devices and
    // characteristics come and go. handleSignal sorts them by path and content.
    auto signal = [this](const char *interface, const char *member) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, kBluez, interface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection *, const char *, const char *path, const char *, const char *member, GVariant *params,
             gpointer self) { static_cast<BluezRadio *>(self)->handleSignal(path, member, params); },
          this, nullptr));
    };
    // Subscribed before the name watch leads to loadObjects, so an object that appears between
    // that listing and its answer is not missed.
    signal("org.freedesktop.DBus.ObjectManager", "InterfacesAdded");
    signal("org.freedesktop.DBus.ObjectManager", "InterfacesRemoved");
    signal("org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The first handler also runs when bluetoothd is on the bus already, so it serves both the
    // first start and a restart of the daemon.
    watch_ = g_bus_watch_name_on_connection(
        bus_, kBluez, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection *, const char *, const char *, gpointer self) {
          static_cast<BluezRadio *>(self)->loadObjects();
        },
        [](GDBusConnection *, const char *, gpointer self) {
          auto *radio = static_cast<BluezRadio *>(self);
          log("org.bluez is not on the system bus");
          // The object paths belong to the daemon that has gone. With adapter_ empty, loadObjects
          // chooses an adapter anew when it returns.
          radio->adapter_.clear();
          radio->devices_.clear();
          radio->setState(RadioState::unsupported);
        },
        this, nullptr);
  }

  // Reads the whole object tree once. Devices found here are only remembered while no adapter is
  // chosen; scan goes over them later.
  void loadObjects() {
    call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
         [this](GVariant *reply, GError *error) {
           if (error) {
             auto e = describe(error);
             log("objects not readable: " + e.text);
             setState(e.accessDenied ? RadioState::unauthorized : RadioState::unsupported);
             return;
           }
           g_autoptr(GVariant) objects = g_variant_get_child_value(reply, 0);
           GVariantIter iter;
           const char *path;
           GVariant *interfaces;
           std::map<std::string, bool> adapters; // path -> powered
           g_variant_iter_init(&iter, objects);
           while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
             takeInterfaces(path, interfaces, &adapters);
             g_variant_unref(interfaces);
           }
           // An adapter can be set already, as InterfacesAdded may have arrived before this
           // answer. Then the choice stands and only its power state is refreshed.
           if (adapter_.empty()) chooseAdapter(adapters);
           else if (adapters.count(adapter_))
             setState(adapters[adapter_] ? RadioState::poweredOn : RadioState::poweredOff);
         });
  }

  // The map is sorted by path, so without a wish the lowest path wins, such as hci0 before hci1. A
  // wished adapter that is not in the map is not replaced by another: the state becomes
  // unsupported.
  void chooseAdapter(const std::map<std::string, bool> &adapters) {
    const char *wanted = std::getenv("QUILLMAR_BLE_ADAPTER");
    for (const auto &[path, powered] : adapters) {
      // Compares the last part of the path only: "/org/bluez/hci1" matches "hci1". An empty
      // variable counts as not set.
      if (wanted && *wanted && path.substr(path.rfind('/') + 1) != wanted) continue;
      adapter_ = path;
      log("adapter " + path);
      setState(powered ? RadioState::poweredOn : RadioState::poweredOff);
      return;
    }
    log("no Bluetooth adapter");
    setState(RadioState::unsupported);
  }

  // Reads one object's interfaces (a{sa{sv}}): adapters, devices, the service's characteristics.
  void takeInterfaces(const std::string &path, GVariant *interfaces, std::map<std::string, bool> *adapters) {
    GVariantIter iter;
    const char *name;
    GVariant *props;
    g_variant_iter_init(&iter, interfaces);
    while (g_variant_iter_next(&iter, "{&s@a{sv}}", &name, &props)) {
      std::string interface = name;
      if (interface == "org.bluez.Adapter1" && adapters) {
        gboolean powered = FALSE;
        g_variant_lookup(props, "Powered", "b", &powered);
        (*adapters)[path] = powered;
      } else if (interface == "org.bluez.Device1") {
        updateDevice(path, props, true);
      } else if (interface == "org.bluez.GattCharacteristic1") {
        takeCharacteristic(path, props);
      }
      g_variant_unref(props);
    }
  }

  // Records what a remote characteristic tells about its link. The MTU is noted even without a
  // link, since packetLimit serves both roles by device id; the path is kept only when a link
  // exists.
  void takeCharacteristic(const std::string &path, GVariant *props) {
    const char *uuid = nullptr;
    if (!g_variant_lookup(props, "UUID", "&s", &uuid)) return;
    std::string id = deviceId(devicePathOf(path));
    guint16 mtu = 0;
    // 23 is the smallest ATT MTU on LE. A lower value is ignored, which also keeps the subtraction
    // in packetLimit from going below zero.
    if (g_variant_lookup(props, "MTU", "q", &mtu) && mtu >= 23) {
      std::lock_guard hold(mu_);
      mtu_[id] = mtu;
    }
    auto link = links_.find(id);
    if (link == links_.end()) return;
    std::string u = lower(uuid);
    if (u == lower(kInfoUuid)) link->second.info = path;
    else if (u == lower(kRxUuid)) link->second.rx = path;
    else if (u == lower(kTxUuid)) link->second.tx = path;
  }

  // Takes full and partial property sets: a change signal names only what changed, and fields it
  // leaves out keep their values. The old flags are saved first because the reports below depend
  // on a transition, not on the present value.
  void updateDevice(const std::string &path, GVariant *props, bool added) {
    Device &d = devices_[path];
    bool wasConnected = d.connected, wasResolved = d.servicesResolved;
    const char *text = nullptr;
    if (g_variant_lookup(props, "Adapter", "&o", &text)) d.adapter = text;
    // The alias wins when both are given, as the second lookup is then not made.
    if (g_variant_lookup(props, "Alias", "&s", &text) || g_variant_lookup(props, "Name", "&s", &text)) d.name = text;
    gint16 rssi = 0;
    bool seen = g_variant_lookup(props, "RSSI", "n", &rssi);
    if (seen) d.rssi = rssi;
    GVariant *uuids = g_variant_lookup_value(props, "UUIDs", G_VARIANT_TYPE("as"));
    if (uuids) {
      d.uuids.clear();
      // The list borrows its strings from the variant; only the array itself is freed. The copies
      // must therefore be made before the variant is released.
      g_autofree const char **list = g_variant_get_strv(uuids, nullptr);
      for (auto **u = list; *u; ++u) d.uuids.push_back(lower(*u));
      g_variant_unref(uuids);
    }
    gboolean flag = FALSE;
    if (g_variant_lookup(props, "Connected", "b", &flag)) d.connected = flag;
    if (g_variant_lookup(props, "ServicesResolved", "b", &flag)) d.servicesResolved = flag;
    // Falls back to the parent path: "/org/bluez/hci0/dev_00_AA_01_00_00_23" lies below
    // "/org/bluez/hci0".
    if (d.adapter.empty()) d.adapter = path.substr(0, path.rfind('/'));
    // Devices of other adapters are recorded but cause no reports. The same holds for devices read
    // before an adapter is chosen.
    if (d.adapter != adapter_) return;

    std::string id = deviceId(path);
    // A signal strength means that the device was heard just now. A new object may come with its
    // services already listed. The variant has been released by this point; uuids only tells
    // whether the list was there.
    if (seen || (added && uuids)) maybeDiscovered(path);
    if (wasConnected && !d.connected) deviceGone(id);
    // Continues a discoverServices that came too early. Only the step from false to true counts,
    // so one resolution leads to one reading of the objects.
    if (!wasResolved && d.servicesResolved)
      if (auto link = links_.find(id); link != links_.end() && link->second.waitingForServices) resolveService(id);
  }

  // Reports a device if a scan is on, it belongs to the chosen adapter, it has a signal strength
  // and it lists the service. The same device can be reported again with each new signal strength.
  void maybeDiscovered(const std::string &path) {
    const Device &d = devices_[path];
    if (!scanning_ || d.adapter != adapter_ || !d.rssi) return;
    if (std::find(d.uuids.begin(), d.uuids.end(), lower(kServiceUuid)) == d.uuids.end()) return;
    std::string id = deviceId(path);
    // Remembers the real object path, so that connect uses it instead of deriving one from the
    // address.
    paths_[id] = path;
    auto name = d.name;
    int rssi = *d.rssi;
    // The advertised local name is left empty: what BlueZ gives here is the device's alias or
    // name, which goes into the other argument.
    deliver_([this, id, name, rssi] { events_.discovered(id, std::nullopt, name, rssi); });
  }

  // A device's connection ended: a link of the central role, or the subscribed central.
  void deviceGone(const std::string &id) {
    linkEnded(id);
    std::string gone;
    {
      std::lock_guard hold(mu_);
      // The swap empties subscribed_ and keeps the id for the report in one step under the lock,
      // so notify drops chunks for this central from now on. The report is handed over after the
      // lock is released.
      if (subscribed_ == id) std::swap(gone, subscribed_);
    }
    if (!gone.empty()) deliver_([this, gone] { events_.unsubscribed(gone); });
  }

  // The one place where an existing link is ended from outside its Connect answer. Erasing it
  // first makes repeated calls harmless: only the call that finds the link reports.
  void linkEnded(const std::string &id) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    bool wasConnected = it->second.connected;
    links_.erase(it);
    // A link whose Connect has not been answered was never reported as connected, so its end
    // counts as a failed connection.
    if (wasConnected) deliver_([this, id] { events_.disconnected(id, std::nullopt); });
    else deliver_([this, id] { events_.connectFailed(id, "cancelled"); });
  }

  // Reads the objects below the device again for its service and characteristics.
  void resolveService(const std::string &id) {
    call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
         [this, id](GVariant *reply, GError *error) {
           auto link = links_.find(id);
           if (link == links_.end()) return;
           // Cleared for failures as well, so a later change of ServicesResolved does not report
           // again unless discoverServices has asked again.
           link->second.waitingForServices = false;
           bool found = false;
           if (!error) {
             g_autoptr(GVariant) objects = g_variant_get_child_value(reply, 0);
             GVariantIter iter;
             const char *path;
             GVariant *interfaces;
             g_variant_iter_init(&iter, objects);
             while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
               std::string p = path;
               // Keeps objects strictly below this link's device.
               // "/org/bluez/hci0/dev_00_AA_01_00_00_23/service0010" passes for that device, while
               // the device's own path and those of other devices do not.
               if (devicePathOf(p) == link->second.device && p != link->second.device) {
                 GVariant *service = g_variant_lookup_value(interfaces, "org.bluez.GattService1", nullptr);
                 const char *uuid = nullptr;
                 if (service && g_variant_lookup(service, "UUID", "&s", &uuid) && lower(uuid) == lower(kServiceUuid))
                   found = true;
                 if (service) g_variant_unref(service);
                 // Fills in the link's characteristic paths before servicesDiscovered is
                 // delivered, so discoverCharacteristics can answer from them.
                 takeInterfaces(p, interfaces, nullptr);
               }
               g_variant_unref(interfaces);
             }
           }
           RadioError e;
           if (error) e = describe(error).text;
           deliver_([this, id, found, e] { events_.servicesDiscovered(id, found, e); });
         });
  }

  // Keeps the picture of bluetoothd's objects current after loadObjects. Signals of all its
  // objects arrive here, so each branch checks the path or the interface before it acts.
  void handleSignal(const std::string &path, const std::string &member, GVariant *params) {
    if (member == "InterfacesAdded") {
      const char *object;
      GVariant *interfaces;
      g_variant_get(params, "(&o@a{sa{sv}})", &object, &interfaces);
      std::map<std::string, bool> adapters;
      takeInterfaces(object, interfaces, &adapters);
      g_variant_unref(interfaces);
      // Only when no adapter is in use, for example after it was unplugged. A second adapter that
      // appears later does not take over.
      if (adapter_.empty() && !adapters.empty()) chooseAdapter(adapters);
    } else if (member == "InterfacesRemoved") {
      const char *object;
      g_variant_get_child(params, 0, "&o", &object);
      std::string p = object;
      if (p == adapter_) {
        adapter_.clear();
        setState(RadioState::unsupported);
      } else if (devices_.count(p) && devicePathOf(p) == p) {
        // The flag is read before the entry is erased. A device that vanishes while connected may
        // bring no Connected change, so its end is handled here.
        bool connected = devices_[p].connected;
        devices_.erase(p);
        if (connected) deviceGone(deviceId(p));
      }
    } else if (member == "PropertiesChanged") {
      const char *interface;
      GVariant *changed;
      g_variant_get_child(params, 0, "&s", &interface);
      changed = g_variant_get_child_value(params, 1);
      std::string i = interface;
      // Power changes of adapters other than the chosen one do not affect the state.
      if (i == "org.bluez.Adapter1" && path == adapter_) {
        gboolean powered;
        if (g_variant_lookup(changed, "Powered", "b", &powered))
          setState(powered ? RadioState::poweredOn : RadioState::poweredOff);
      } else if (i == "org.bluez.Device1") {
        updateDevice(path, changed, false);
      } else if (i == "org.bluez.GattCharacteristic1") {
        txChanged(path, changed);
      }
      g_variant_unref(changed);
    }
  }

  // Turns a changed Value of a link's TX into chunks for the machine. Changes of other
  // characteristics, such as INFO, and changes without a Value stop here.
  void txChanged(const std::string &path, GVariant *changed) {
    std::string id = deviceId(devicePathOf(path));
    auto link = links_.find(id);
    if (link == links_.end() || link->second.tx != path) return;
    GVariant *value = g_variant_lookup_value(changed, "Value", G_VARIANT_TYPE("ay"));
    if (!value) return;
    Bytes bytes = bytesOf(value);
    g_variant_unref(value);
    Link &l = link->second;
    // Taken before the push, so that the log line below appears when a hold begins and not for
    // every chunk held during it.
    bool wasHolding = l.order.holding();
    // May return nothing, when the chunk came early and is held, or several chunks, when it fills
    // the gap before held ones. If chunk 2 overtakes chunk 1, the push of 2 gives nothing and the
    // push of 1 gives both.
    auto ready = l.order.push(std::move(bytes));
    bool moved = !ready.empty();
    deliverTx(id, std::move(ready));
    if (l.order.holding() && !wasHolding) log("TX chunk from " + id + " came early; held until the ones before it");
    // The wait starts again whenever chunks move on: a long message may be reordered all along.
    if (!l.order.holding()) l.holdTimer = 0;
    else if (!l.holdTimer || moved) startHoldTimer(id, l);
  }

  void deliverTx(const std::string &id, std::vector<Bytes> chunks) {
    // One report for each chunk, posted in order; the machine expects single chunks.
    for (auto &chunk : chunks)
      deliver_([this, id, chunk = std::move(chunk)] { events_.valueUpdated(id, BleChar::tx, chunk, std::nullopt); });
  }

  // Ends a hold that lasts too long: a chunk before the held ones is lost.
  void startHoldTimer(const std::string &id, Link &l) {
    l.holdTimer = ++holdSerial_;
    // Holds the id and not the link, which may be erased before the timer fires. A link made anew
    // for the same id does not match the old serial either, as serials are counted across all
    // links.
    struct Hold {
      BluezRadio *radio;
      std::string id;
      unsigned serial;
    };
    GSource *source = g_timeout_source_new(kHoldMs);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto *h = static_cast<Hold *>(data);
          auto it = h->radio->links_.find(h->id);
          if (it == h->radio->links_.end() || it->second.holdTimer != h->serial) return G_SOURCE_REMOVE;
          it->second.holdTimer = 0;
          log("TX chunks from " + h->id + " held too long; handed on as they came");
          // Gives up waiting for the missing chunk and passes on the held ones, so that later
          // messages are not blocked behind the gap.
          h->radio->deliverTx(h->id, it->second.order.flush());
          return G_SOURCE_REMOVE;
        },
        new Hold{this, id, l.holdTimer}, [](gpointer data) { delete static_cast<Hold *>(data); });
    // Attached to the private context so that it fires on the loop thread, where links_ may be
    // used. The context keeps its own reference, so ours is dropped.
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void setState(RadioState state) {
    // A scan does not outlast the loss of power or of the adapter; it has to be asked for again
    // when the state is poweredOn.
    if (state != RadioState::poweredOn) scanning_ = false;
    RadioState before = state_.exchange(state);
    known_ = true;
    // Repeated values are not reported. The atomic starts as unknown, so the first state set here
    // differs from it and reaches the roles made so far.
    if (before != state) reportTo(central_, peripheral_);
  }

  // Reports the state once it is known; until then the managers wait.
  void reportTo(bool central, bool peripheral) {
    if (!known_) return;
    RadioState s = state_.load();
    if (central) deliver_([this, s] { events_.centralStateChanged(s); });
    if (peripheral) deliver_([this, s] { events_.peripheralStateChanged(s); });
  }

  // The path seen during a scan comes first. Otherwise it is built as BlueZ names devices:
  // "00:AA:01:00:00:01" on "/org/bluez/hci0" gives "/org/bluez/hci0/dev_00_AA_01_00_00_01".
  std::string pathOf(const std::string &id) {
    if (auto it = paths_.find(id); it != paths_.end()) return it->second;
    std::string tail = id;
    std::replace(tail.begin(), tail.end(), ':', '_');
    return adapter_ + "/dev_" + tail;
  }

  // One packet's value: the link's MTU less the 3 bytes of the ATT header, and never more than
  // one data packet holds.
  size_t packetLimit(const std::string &id) {
    std::lock_guard hold(mu_);
    auto it = mtu_.find(id);
    // With no MTU known the minimum of 23 applies and gives 20 bytes. An MTU of 185 gives 182; one
    // of 517 would give 514 and is limited to 244.
    return std::min<size_t>((it == mtu_.end() ? 23 : it->second) - 3, kMaxValue);
  }

  // --- Objects this radio exports

  bool exportApplication() {
    if (!appObjects_.empty()) return true;
    struct Item {
      const char *path;
      const char *interface;
    } items[] = {{kAppPath, "org.freedesktop.DBus.ObjectManager"},
                 {kServicePath, "org.bluez.GattService1"},
                 {kInfoPath, "org.bluez.GattCharacteristic1"},
                 {kRxPath, "org.bluez.GattCharacteristic1"},
                 {kTxPath, "org.bluez.GattCharacteristic1"}};
    for (const auto &item : items)
      if (!exportObject(item.path, item.interface, appObjects_)) {
        unexport(appObjects_);
        return false;
      }
    return true;
  }

  bool exportAdvert() {
    if (!advertObjects_.empty()) return true;
    return exportObject(kAdvertPath, "org.bluez.LEAdvertisement1", advertObjects_);
  }

  // Registers one object with the shared handlers and adds its id to the list that unexport goes
  // through. Must run on the loop thread, so that the calls to the object arrive there too.
  bool exportObject(const char *path, const char *interface, std::vector<guint> &into) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection *, const char *, const char *path, const char *, const char *method, GVariant *params,
           GDBusMethodInvocation *invocation,
           gpointer self) { static_cast<BluezRadio *>(self)->handleMethod(path, method, params, invocation); },
        [](GDBusConnection *, const char *, const char *path, const char *, const char *property, GError **,
           gpointer self) -> GVariant * { return static_cast<BluezRadio *>(self)->property(path, property); },
        nullptr,
        {}};
    GError *error = nullptr;
    guint id = g_dbus_connection_register_object(bus_, path, g_dbus_node_info_lookup_interface(nodeInfo_, interface),
                                                 &vtable, this, nullptr, &error);
    if (!id) {
      log(std::string("cannot export ") + path + ": " + describe(error).text);
      g_error_free(error);
      return false;
    }
    into.push_back(id);
    return true;
  }

  void unexport(std::vector<guint> &objects) {
    for (guint id : objects) g_dbus_connection_unregister_object(bus_, id);
    objects.clear();
  }

  void dropObjects() {
    unexport(appObjects_);
    unexport(advertObjects_);
  }

  // The properties for the object listing. Value and Notifying are left out, as they change while
  // the application is registered and can be read separately.
  GVariant *characteristicProps(const std::string &path) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const char *p : {"UUID", "Service", "Flags"}) g_variant_builder_add(&b, "{sv}", p, property(path, p));
    return g_variant_builder_end(&b);
  }

  // Answers property reads from the bus and supplies the listings, so both give the same values.
  // Each property declared in kXml has a branch here. The result is floating and is taken over by
  // whatever it is put into.
  GVariant *property(const std::string &path, const std::string &name) {
    if (path == kServicePath) {
      if (name == "UUID") return g_variant_new_string(lower(kServiceUuid).c_str());
      if (name == "Primary") return g_variant_new_boolean(TRUE);
    } else if (path == kAdvertPath) {
      if (name == "Type") return g_variant_new_string("peripheral");
      if (name == "ServiceUUIDs") {
        std::string u = lower(kServiceUuid);
        const char *uuids[] = {u.c_str(), nullptr};
        return g_variant_new_strv(uuids, -1);
      }
      if (name == "LocalName") return g_variant_new_string(advertName_.c_str());
      if (name == "Discoverable") return g_variant_new_boolean(TRUE);
    } else {
      // The path is one of the three characteristics here, so what is neither INFO nor RX is TX.
      const char *uuid = path == kInfoPath ? kInfoUuid : path == kRxPath ? kRxUuid : kTxUuid;
      if (name == "UUID") return g_variant_new_string(lower(uuid).c_str());
      if (name == "Service") return g_variant_new_object_path(kServicePath);
      if (name == "Flags") {
        // One flag each: INFO can be read, RX written with a response, TX only notified.
        // bluetoothd uses the flags to decide which remote requests it accepts.
        const char *flags[] = {path == kInfoPath ? "read" : path == kRxPath ? "write" : "notify", nullptr};
        return g_variant_new_strv(flags, -1);
      }
      if (name == "Value") return byteArray(path == kTxPath ? txValue_ : Bytes());
      if (name == "Notifying") return g_variant_new_boolean(path == kTxPath && notifying_);
    }
    return nullptr;
  }

  // Lists the service and its three characteristics, each under its path with its one interface.
  // The outer tuple is there because a D-Bus reply is a tuple of its results.
  GVariant *managedObjects() {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    auto add = [&](const char *path, const char *interface, GVariant *props) {
      GVariantBuilder interfaces;
      g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_add(&interfaces, "{s@a{sv}}", interface, props);
      g_variant_builder_add(&objects, "{o@a{sa{sv}}}", path, g_variant_builder_end(&interfaces));
    };
    GVariantBuilder service;
    g_variant_builder_init(&service, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&service, "{sv}", "UUID", property(kServicePath, "UUID"));
    g_variant_builder_add(&service, "{sv}", "Primary", property(kServicePath, "Primary"));
    add(kServicePath, "org.bluez.GattService1", g_variant_builder_end(&service));
    for (const char *p : {kInfoPath, kRxPath, kTxPath}) add(p, "org.bluez.GattCharacteristic1", characteristicProps(p));
    return g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&objects));
  }

  // What bluetoothd tells about the remote side of a read or write. central stays empty when it
  // names no device, and a missing offset counts as 0.
  struct Options {
    std::string central;
    size_t offset = 0;
  };

  Options readOptions(GVariant *options) {
    Options o;
    const char *device = nullptr;
    if (g_variant_lookup(options, "device", "&o", &device)) o.central = deviceId(device);
    guint16 offset = 0, mtu = 0;
    if (g_variant_lookup(options, "offset", "q", &offset)) o.offset = offset;
    // Each read and write refreshes the central's MTU, which maxUpdateLength needs to size
    // notifications for it.
    if (g_variant_lookup(options, "mtu", "q", &mtu) && mtu >= 23 && !o.central.empty()) {
      std::lock_guard hold(mu_);
      mtu_[o.central] = mtu;
    }
    return o;
  }

  // Ends one method call with a value, an empty reply or the BlueZ error name that stands for the
  // ATT result. A write has no value to return, so read chooses between the two forms of success.
  static void answer(GDBusMethodInvocation *invocation, AttResult result, const Bytes &value, bool read) {
    switch (result) {
    case AttResult::success:
      if (read) g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ay)", byteArray(value)));
      else g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    case AttResult::invalidOffset:
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.InvalidOffset", "Invalid offset");
      return;
    case AttResult::writeNotPermitted:
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.NotPermitted", "Write not permitted");
      return;
    case AttResult::requestNotSupported:
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.NotSupported", "Request not supported");
      return;
    }
  }

  // The answer may come from the component's queue: the invocation is kept until then.
  void handleMethod(const std::string &path, const std::string &method, GVariant *params,
                    GDBusMethodInvocation *invocation) {
    if (method == "GetManagedObjects") {
      g_dbus_method_invocation_return_value(invocation, managedObjects());
    } else if (method == "Release") {
      // bluetoothd calls Release when it has dropped the advert by itself. The exported object
      // stays, and exportAdvert uses it again at the next start.
      advertising_ = false;
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (method == "ReadValue") {
      g_autoptr(GVariant) options = g_variant_get_child_value(params, 0);
      Options o = readOptions(options);
      BleChar ch = path == kInfoPath ? BleChar::info : path == kTxPath ? BleChar::tx : BleChar::other;
      // The extra reference keeps the invocation alive until respond has answered and drops it.
      // respond must therefore run exactly once: left out, the remote waits and the object stays;
      // run twice, it is released too often.
      g_object_ref(invocation);
      ReadRequest request{o.central, ch, o.offset, [invocation](AttResult r, Bytes value) {
                            answer(invocation, r, value, true);
                            g_object_unref(invocation);
                          }};
      deliver_([this, request = std::move(request)]() mutable { events_.readRequested(std::move(request)); });
    } else if (method == "WriteValue") {
      g_autoptr(GVariant) ay = g_variant_get_child_value(params, 0);
      g_autoptr(GVariant) options = g_variant_get_child_value(params, 1);
      Options o = readOptions(options);
      BleChar ch = path == kRxPath ? BleChar::rx : path == kInfoPath ? BleChar::info : BleChar::tx;
      // Before the write is delivered, so that a central recognised by this write is reported as
      // subscribed first and can be answered when the machine handles the text.
      noteWriter(o.central);
      g_object_ref(invocation);
      // bluetoothd hands over one write at a time, so a batch from this radio holds one request.
      std::vector<WriteRequest> batch{{o.central, ch, o.offset, bytesOf(ay)}};
      auto respond = [invocation](AttResult r) {
        answer(invocation, r, {}, false);
        g_object_unref(invocation);
      };
      deliver_(
          [this, batch = std::move(batch), respond]() mutable { events_.writesRequested(std::move(batch), respond); });
    } else if (method == "StartNotify") {
      // Answered first, as the early returns below would otherwise leave the call open.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (path != kTxPath) return;
      notifying_ = true;
      {
        std::lock_guard hold(mu_);
        if (!subscribed_.empty()) return; // one subscribed central at a time
      }
      std::vector<std::string> centrals;
      // Devices that this side connected to as a central are left out: they are peripherals to it
      // and would spoil the count. With one link of its own and one remote central connected, that
      // central is chosen.
      for (const auto &[p, d] : devices_)
        if (d.connected && d.adapter == adapter_ && !links_.count(deviceId(p))) centrals.push_back(deviceId(p));
      if (centrals.size() == 1) subscribe(centrals[0]);
      else log("notifications on; the subscriber is known at its first write");
    } else if (method == "StopNotify") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (path != kTxPath) return;
      notifying_ = false;
      std::string gone;
      {
        // The subscriber is cleared and remembered in one step, as in deviceGone. If none was
        // known yet, there is no one to report.
        std::lock_guard hold(mu_);
        std::swap(gone, subscribed_);
      }
      if (!gone.empty()) deliver_([this, gone] { events_.unsubscribed(gone); });
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.NotSupported", "Not supported");
    }
  }

  // Completes a subscription that StartNotify could not assign. An existing subscriber is not
  // replaced, and a writer without a device path cannot become one.
  void noteWriter(const std::string &central) {
    if (!notifying_ || central.empty()) return;
    {
      std::lock_guard hold(mu_);
      // Releasing the lock between this test and subscribe leaves no gap, because subscribed_ is
      // changed on the loop thread only; the lock is for notify, which reads it from elsewhere.
      if (!subscribed_.empty()) return;
    }
    subscribe(central);
  }

  // The id is stored before the report goes out, so a chunk the machine sends in response is not
  // dropped by notify.
  void subscribe(const std::string &central) {
    {
      std::lock_guard hold(mu_);
      subscribed_ = central;
    }
    deliver_([this, central] { events_.subscribed(central); });
  }

  BleRadioEvents &events_;
  // Called from the loop thread only; it has to accept work from a thread other than the
  // component's own.
  Deliver deliver_;
  std::once_flag started_;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  std::thread thread_;
  // Atomic because the component's queue reads the state while the loop thread sets it.
  std::atomic<RadioState> state_{RadioState::unknown};
  std::atomic<bool> advertising_{false};
  std::mutex mu_; // guards subscribed_ and mtu_
  // The id of the one subscribed central, empty for none.
  std::string subscribed_;
  // The last ATT MTU told for each device id, for remote peripherals and centrals alike.
  std::map<std::string, size_t> mtu_;

  // Everything below is used on the loop thread only.
  GDBusConnection *bus_ = nullptr;
  GDBusNodeInfo *nodeInfo_ = nullptr;
  guint watch_ = 0;
  std::vector<guint> subscriptions_;
  // Tells a state not learnt yet from one that can be reported; set with the first setState and
  // not reset.
  bool known_ = false;
  bool central_ = false, peripheral_ = false;
  bool scanning_ = false;
  // The object path of the chosen adapter, empty while there is none. Once set, it changes only by
  // being cleared first.
  std::string adapter_;
  std::map<std::string, Device> devices_;    // by object path
  std::map<std::string, std::string> paths_; // device id -> object path
  std::map<std::string, Link> links_;        // central role, by device id
  // Registration ids of the exported objects. An empty list means that the service or the advert
  // is not exported, and the start and stop operations rely on that.
  std::vector<guint> appObjects_, advertObjects_;
  std::string advertName_;
  Bytes txValue_;
  bool notifying_ = false;
  unsigned holdSerial_ = 0;
};

} // namespace

// Starts no thread and opens no bus; that waits for makeCentral or makePeripheral. The events
// object is kept by reference and must outlive the radio.
std::unique_ptr<BleRadio> makeBluezRadio(BleRadioEvents &events, BleRadio::Deliver deliver) {
  return std::make_unique<BluezRadio>(events, std::move(deliver));
}

} // namespace qlm::nearby
