#pragma once
// Short text messages with nearby devices over one Bluetooth LE GATT service, in both roles at
// once. As a peripheral it publishes the service, advertises it under the page's local name and
// serves the info text; as a central it scans for the service, links to up to 8 peripherals and
// reads their info. On every link a message of up to 4096 UTF-8 bytes travels as numbered
// chunks of one packet each: byte 0 holds the index modulo 128, with bit 7 set on the last
// chunk; the rest is the next part of the message.
//
// BleMachine is the whole logic, fed by a radio (ble_radio.hpp) and a timer seam, and runs on
// one thread; NearbyBle gives it its serial queue, its timers and the radio of this machine.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_radio.hpp"
#include "serial_queue.hpp"
#include "sink.hpp"

namespace qlm::nearby {

inline constexpr size_t kBleMessageLimit = 4096;
inline constexpr size_t kBlePeerLimit = 8;

// One chunk of a message: the header and the payload.
Bytes bleChunk(size_t index, bool last, std::string_view payload);
// A message cut into chunks of at most size payload bytes (size at least 1).
std::vector<Bytes> bleChunks(std::string_view message, size_t size);

// Delayed work on the component's thread.
class BleTimers {
 public:
  using Handle = uint64_t;
  virtual ~BleTimers() = default;
  virtual Handle after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  virtual void cancel(Handle handle) = 0;
};

struct BleDelays {
  std::chrono::milliseconds state{3000};
  std::chrono::milliseconds permission{60000};
  std::chrono::milliseconds lost{6000};
};

class BleMachine : public BleRadioEvents {
 public:
  using Emit = std::function<void(const std::string &event, nlohmann::json body)>;
  using StateAnswer = std::function<void(std::string state)>;

  BleMachine(BleTimers &timers, Emit emit, BleDelays delays = {});
  ~BleMachine() override;
  BleMachine(const BleMachine &) = delete;
  BleMachine &operator=(const BleMachine &) = delete;

  // The radio is made with the machine as its events, so it comes second; before any command.
  void attach(BleRadio &radio) { radio_ = &radio; }

  // The commands.
  void state(StateAnswer answer);
  void requestPermission(StateAnswer answer);
  void advertise(const std::string &info, const std::string &localName);
  void stopAdvertising();
  void scan();
  void stopScan();
  bool send(const std::string &peerId, const std::string &text);
  void disconnect(const std::string &peerId);
  void stopAll();

  // The state text now, or none while it is not known.
  std::optional<std::string> currentState();

  // The radio's reports.
  void centralStateChanged(RadioState state) override;
  void discovered(const std::string &id, const std::optional<std::string> &localName,
                  const std::optional<std::string> &name, int rssi) override;
  void connected(const std::string &id) override;
  void connectFailed(const std::string &id, const RadioError &error) override;
  void disconnected(const std::string &id, const RadioError &error) override;
  void servicesDiscovered(const std::string &id, bool serviceFound, const RadioError &error) override;
  void characteristicsDiscovered(const std::string &id, bool allFound, const RadioError &error) override;
  void valueUpdated(const std::string &id, BleChar characteristic, const std::optional<Bytes> &value,
                    const RadioError &error) override;
  void notificationStateUpdated(const std::string &id, bool notifying, const RadioError &error) override;
  void rxWritten(const std::string &id, const RadioError &error) override;
  void peripheralStateChanged(RadioState state) override;
  void serviceAdded(const RadioError &error) override;
  void advertisingStarted(const RadioError &error) override;
  void readRequested(ReadRequest request) override;
  void writesRequested(std::vector<WriteRequest> batch, std::function<void(AttResult)> respond) override;
  void subscribed(const std::string &central) override;
  void unsubscribed(const std::string &central) override;
  void readyToUpdateSubscribers() override;

  // The reassembly of one chunk under an inbox key ("c:" or "p:" and the peer's id).
  void receiveChunk(const std::string &key, const std::string &peerId, const Bytes &chunk);

 private:
  struct Peer {
    std::optional<std::string> info;
    int rssi = 0;
    bool characteristics = false; // RX and TX found
    bool ready = false;
    bool reported = false;
    bool writing = false;
    std::deque<Bytes> writeQueue;
  };
  struct Partial {
    uint8_t next = 0;
    Bytes data;
  };

  void makeCentral();
  void reportState();
  void waitForState(StateAnswer answer, std::chrono::milliseconds timeout);
  std::optional<size_t> chunkSize(const std::string &id);
  void writeNext(const std::string &id);
  void applyScan();
  void restartScan();
  void failStep(const std::string &id, const std::string &step, const RadioError &error);
  void forgetCentralPeer(const std::string &id);
  void startLostTimer(const std::string &id);
  void cancelLostTimer(const std::string &id);
  void applyAdvertising();
  void flushNotifyQueue();
  void dropNotifications(const std::string &central);
  void log(const std::string &text);

  BleRadio *radio_ = nullptr;
  BleTimers &timers_;
  Emit emit_;
  const BleDelays delays_;

  bool centralMade_ = false;
  bool peripheralMade_ = false;
  std::optional<std::string> lastState_;
  std::vector<std::shared_ptr<StateAnswer>> stateWaiters_;
  bool wantAdvertise_ = false;
  Bytes infoData_;
  std::string localName_;
  std::optional<std::string> advertisedName_;
  bool service_ = false; // built for the peripheral role
  bool serviceAdded_ = false;
  bool addingService_ = false;
  std::set<std::string> subscribers_;
  std::set<std::string> ignoredCentrals_;
  std::deque<std::pair<std::string, Bytes>> notifyQueue_;
  bool wantScan_ = false;
  bool scanning_ = false;
  std::map<std::string, Peer> peers_;
  std::map<std::string, BleTimers::Handle> lostTimers_;
  std::map<std::string, Partial> inbox_;
};

// The component the module bridge holds: the machine on the queue "quillmar.nearby-ble", with
// BlueZ as its radio. Nothing is made before the first command.
class NearbyBle {
 public:
  using RadioFactory = std::function<std::unique_ptr<BleRadio>(BleRadioEvents &events, BleRadio::Deliver deliver)>;

  explicit NearbyBle(std::weak_ptr<NearbyEventSink> sink, RadioFactory factory = {}, BleDelays delays = {});
  ~NearbyBle();
  NearbyBle(const NearbyBle &) = delete;
  NearbyBle &operator=(const NearbyBle &) = delete;

  // Queued; the answer comes on the queue.
  void state(BleMachine::StateAnswer answer);
  void requestPermission(BleMachine::StateAnswer answer);
  void advertise(std::string info, std::string localName);
  void stopAdvertising();
  void scan();
  void stopScan();
  void disconnect(std::string peerId);
  void stopAll();
  // Waits for the queue: true when the whole message was queued for sending.
  bool send(const std::string &peerId, const std::string &text);

 private:
  class QueueTimers;
  BleMachine &machine(); // on the queue

  std::weak_ptr<NearbyEventSink> sink_;
  RadioFactory factory_;
  const BleDelays delays_;
  SerialQueue queue_{"quillmar.nearby-ble"};
  // Made on the queue by the first command, and kept.
  std::unique_ptr<QueueTimers> timers_;
  std::unique_ptr<BleRadio> radio_;
  std::unique_ptr<BleMachine> machine_;
};

} // namespace qlm::nearby
