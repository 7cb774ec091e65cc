#pragma once
// The Bluetooth radio as the nearby module's Bluetooth component sees it: the operations of the
// central and the peripheral role and the reports that come back. BlueZ implements it on Linux
// (bluez.hpp); the unit tests use a simulated radio. A radio hands every report to its events
// on the component's queue, never from inside one of its own operations.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qlm::nearby {

// Raw bytes, not text: chunks, values and the info text as it goes over the air.
using Bytes = std::string;
// A failure's description, or none for success.
using RadioError = std::optional<std::string>;

// A manager's state; the numbers are what the log lines show.
enum class RadioState { unknown = 0, resetting = 1, unsupported = 2, unauthorized = 3, poweredOff = 4, poweredOn = 5 };
// Whether this program may use Bluetooth at all, asked without making a manager.
enum class Authorization { notDetermined = 0, restricted = 1, denied = 2, allowed = 3 };
// The characteristics of the one service, and anything else a remote asks for.
enum class BleChar { info, rx, tx, other };
// Bluetooth ATT results the peripheral answers with.
enum class AttResult : uint8_t {
  success = 0x00,
  writeNotPermitted = 0x03,
  requestNotSupported = 0x06,
  invalidOffset = 0x07
};

// The one GATT service and its characteristics, the same on every device.
inline constexpr const char *kServiceUuid = "FBB4EFE8-5E2A-49CF-A621-716EEDA1CB11";
inline constexpr const char *kInfoUuid = "FBB4EFE9-5E2A-49CF-A621-716EEDA1CB11";
inline constexpr const char *kRxUuid = "FBB4EFEA-5E2A-49CF-A621-716EEDA1CB11";
inline constexpr const char *kTxUuid = "FBB4EFEB-5E2A-49CF-A621-716EEDA1CB11";

struct ReadRequest {
  std::string central;
  BleChar characteristic = BleChar::other;
  size_t offset = 0;
  // Answers the request once: the result and, on success, the value.
  std::function<void(AttResult, Bytes)> respond;
};

struct WriteRequest {
  std::string central;
  BleChar characteristic = BleChar::other;
  size_t offset = 0;
  std::optional<Bytes> value;
};

// What a radio reports, always on the component's queue.
class BleRadioEvents {
 public:
  virtual ~BleRadioEvents() = default;
  // Central role; ids are the remote peripherals'.
  virtual void centralStateChanged(RadioState state) = 0;
  virtual void discovered(const std::string &id, const std::optional<std::string> &localName,
                          const std::optional<std::string> &name, int rssi) = 0;
  virtual void connected(const std::string &id) = 0;
  virtual void connectFailed(const std::string &id, const RadioError &error) = 0;
  virtual void disconnected(const std::string &id, const RadioError &error) = 0;
  virtual void servicesDiscovered(const std::string &id, bool serviceFound, const RadioError &error) = 0;
  // allFound: INFO, RX and TX are all there.
  virtual void characteristicsDiscovered(const std::string &id, bool allFound, const RadioError &error) = 0;
  virtual void valueUpdated(const std::string &id, BleChar characteristic, const std::optional<Bytes> &value,
                            const RadioError &error) = 0;
  virtual void notificationStateUpdated(const std::string &id, bool notifying, const RadioError &error) = 0;
  virtual void rxWritten(const std::string &id, const RadioError &error) = 0;
  // Peripheral role; ids are the remote centrals'.
  virtual void peripheralStateChanged(RadioState state) = 0;
  virtual void serviceAdded(const RadioError &error) = 0;
  virtual void advertisingStarted(const RadioError &error) = 0;
  virtual void readRequested(ReadRequest request) = 0;
  // One batch; respond answers the whole batch once.
  virtual void writesRequested(std::vector<WriteRequest> batch, std::function<void(AttResult)> respond) = 0;
  virtual void subscribed(const std::string &central) = 0;
  virtual void unsubscribed(const std::string &central) = 0;
  virtual void readyToUpdateSubscribers() = 0;
};

class BleRadio {
 public:
  // How a radio hands a report to the component's queue.
  using Deliver = std::function<void(std::function<void()>)>;

  virtual ~BleRadio() = default;

  virtual Authorization authorization() = 0;

  // Central role. makeCentral is called once; the state follows as centralStateChanged.
  virtual void makeCentral() = 0;
  virtual RadioState centralState() = 0;
  virtual void scan() = 0; // for the one service, no duplicates
  virtual void stopScan() = 0;
  virtual void connect(const std::string &id) = 0;
  virtual void cancelConnection(const std::string &id) = 0;
  virtual void discoverServices(const std::string &id) = 0;
  virtual void discoverCharacteristics(const std::string &id) = 0;
  virtual void readInfo(const std::string &id) = 0;
  virtual void subscribeTx(const std::string &id) = 0;
  virtual void writeRx(const std::string &id, const Bytes &chunk) = 0; // with response
  virtual size_t maxWriteWithoutResponse(const std::string &id) = 0;
  virtual size_t maxWriteWithResponse(const std::string &id) = 0;

  // Peripheral role. makePeripheral is called once; the state follows as peripheralStateChanged.
  virtual void makePeripheral() = 0;
  virtual RadioState peripheralState() = 0;
  virtual void addService() = 0; // INFO, RX and TX; serviceAdded follows
  virtual void removeAllServices() = 0;
  virtual void startAdvertising(const std::string &localName) = 0; // advertisingStarted follows
  virtual void stopAdvertising() = 0;
  virtual bool isAdvertising() = 0;
  // A TX notification for one subscribed central. False when the radio's transmit queue is
  // full; readyToUpdateSubscribers follows once there is room again.
  virtual bool notify(const std::string &central, const Bytes &chunk) = 0;
  virtual size_t maxUpdateLength(const std::string &central) = 0;
  virtual void requestLowLatency(const std::string &central) = 0;
};

} // namespace qlm::nearby
