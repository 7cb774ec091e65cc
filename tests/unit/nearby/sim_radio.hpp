#pragma once
// A simulated Bluetooth LE radio. It stands in for the controller this machine does not have
// (no Bluetooth hardware, no /dev/vhci): devices share one air, and each device's radio carries
// advertising, connections, GATT reads, writes and notifications to the other devices' Bluetooth
// machines as the BlueZ layer would, through the same radio interface. Reports wait in one queue
// until the test runs the air, so a test decides exactly what has happened when.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble.hpp"

namespace qlm::testing {

using namespace qlm::nearby;

// Timers the test moves by hand.
class ManualTimers : public BleTimers {
 public:
  Handle after(std::chrono::milliseconds delay, std::function<void()> work) override {
    Handle h = ++last_;
    due_[h] = {now_ + delay, std::move(work)};
    return h;
  }
  void cancel(Handle handle) override { due_.erase(handle); }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    for (;;) {
      auto it = std::find_if(due_.begin(), due_.end(), [&](const auto &d) { return d.second.first <= now_; });
      if (it == due_.end()) return;
      auto work = std::move(it->second.second);
      due_.erase(it);
      work();
    }
  }
  size_t pending() const { return due_.size(); }

 private:
  Handle last_ = 0;
  std::chrono::milliseconds now_{0};
  std::map<Handle, std::pair<std::chrono::milliseconds, std::function<void()>>> due_;
};

class SimAir;

class SimRadio : public BleRadio {
 public:
  SimRadio(SimAir &air, std::string id, BleRadioEvents &events) : air_(air), id_(std::move(id)), events_(events) {}

  // What the test sets.
  RadioState power = RadioState::poweredOn;
  Authorization auth = Authorization::allowed;
  size_t mtu = 23;          // of every link this device makes or takes
  bool lacksRx = false;     // the published service has no RX
  size_t txRoom = SIZE_MAX; // notifications taken before the transmit queue is full
  bool failWrites = false;  // RX writes from this device fail

  // What the test reads.
  std::vector<std::string> calls; // operations, by name
  std::vector<Bytes> written;     // chunks written to RX
  std::vector<Bytes> notified;    // chunks sent as notifications

  const std::string &id() const { return id_; }
  BleRadioEvents &events() { return events_; }
  bool advertising() const { return advertising_; }
  bool published() const { return published_; }
  const std::string &advertisedName() const { return name_; }

  void setPower(RadioState state);

  Authorization authorization() override { return auth; }
  void makeCentral() override;
  RadioState centralState() override { return power; }
  void scan() override;
  void stopScan() override {
    calls.push_back("stopScan");
    scanning_ = false;
  }
  void connect(const std::string &id) override;
  void cancelConnection(const std::string &id) override;
  void discoverServices(const std::string &id) override;
  void discoverCharacteristics(const std::string &id) override;
  void readInfo(const std::string &id) override;
  void subscribeTx(const std::string &id) override;
  void writeRx(const std::string &id, const Bytes &chunk) override;
  size_t maxWriteWithoutResponse(const std::string &) override { return mtu - 3; }
  size_t maxWriteWithResponse(const std::string &) override { return 512; }

  void makePeripheral() override;
  RadioState peripheralState() override { return power; }
  void addService() override;
  void removeAllServices() override {
    calls.push_back("removeAllServices");
    published_ = false;
  }
  void startAdvertising(const std::string &localName) override;
  void stopAdvertising() override {
    calls.push_back("stopAdvertising");
    advertising_ = false;
  }
  bool isAdvertising() override { return advertising_; }
  bool notify(const std::string &central, const Bytes &chunk) override;
  size_t maxUpdateLength(const std::string &) override { return mtu - 3; }
  void requestLowLatency(const std::string &) override {}

 private:
  friend class SimAir;
  SimAir &air_;
  std::string id_;
  BleRadioEvents &events_;
  bool centralMade_ = false, peripheralMade_ = false;
  bool scanning_ = false, advertising_ = false, published_ = false;
  std::string name_;
  std::set<std::string> links_;       // peripherals this device is connected to as a central
  std::set<std::string> subscribers_; // centrals subscribed to this device's TX
};

class SimAir {
 public:
  // One device: its radio, its machine and the events its page heard.
  struct Device {
    std::vector<nlohmann::json> events;
    ManualTimers timers;
    std::unique_ptr<BleMachine> machine;
    std::unique_ptr<SimRadio> radio;

    std::vector<nlohmann::json> take(const std::string &name) {
      std::vector<nlohmann::json> out;
      for (auto &e : events)
        if (e["event"] == name) out.push_back(e["body"]);
      return out;
    }
    std::vector<std::string> names() const {
      std::vector<std::string> out;
      for (auto &e : events) out.push_back(e["event"]);
      return out;
    }
  };

  Device &add(const std::string &id) {
    auto d = std::make_unique<Device>();
    Device *raw = d.get();
    d->machine = std::make_unique<BleMachine>(d->timers, [raw](const std::string &event, nlohmann::json body) {
      raw->events.push_back({{"event", event}, {"body", std::move(body)}});
    });
    d->radio = std::make_unique<SimRadio>(*this, id, *d->machine);
    d->machine->attach(*d->radio);
    devices_[id] = std::move(d);
    return *raw;
  }
  Device &device(const std::string &id) { return *devices_.at(id); }
  SimRadio *radio(const std::string &id) {
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second->radio.get();
  }

  // Delivers reports until none are left, or until limit of them have been.
  void run(size_t limit = SIZE_MAX) {
    while (!pending_.empty() && limit-- > 0) {
      auto report = std::move(pending_.front());
      pending_.pop_front();
      report();
    }
  }
  void later(std::function<void()> report) { pending_.push_back(std::move(report)); }

  // Every scanning central hears of every advertising peripheral.
  void discover() {
    for (auto &[cid, central] : devices_) {
      SimRadio &c = *central->radio;
      if (!c.scanning_ || c.power != RadioState::poweredOn) continue;
      for (auto &[pid, peripheral] : devices_) {
        SimRadio &p = *peripheral->radio;
        if (pid == cid || !p.advertising_ || c.links_.count(pid)) continue;
        later([&c, pid = pid, name = p.name_] { c.events_.discovered(pid, name, std::nullopt, -50); });
      }
    }
  }

 private:
  std::map<std::string, std::unique_ptr<Device>> devices_;
  std::deque<std::function<void()>> pending_;
};

inline void SimRadio::setPower(RadioState state) {
  power = state;
  if (state != RadioState::poweredOn) {
    // The links go with the power; the machine hears of it from the state alone.
    scanning_ = advertising_ = published_ = false;
    for (const auto &p : links_)
      if (SimRadio *peer = air_.radio(p); peer && peer->subscribers_.erase(id_))
        air_.later([peer, me = id_] { peer->events_.unsubscribed(me); });
    links_.clear();
    subscribers_.clear();
  }
  if (centralMade_) air_.later([this, state] { events_.centralStateChanged(state); });
  if (peripheralMade_) air_.later([this, state] { events_.peripheralStateChanged(state); });
}

inline void SimRadio::makeCentral() {
  calls.push_back("makeCentral");
  centralMade_ = true;
  air_.later([this] { events_.centralStateChanged(power); });
}

inline void SimRadio::scan() {
  calls.push_back("scan");
  scanning_ = true;
  air_.discover();
}

inline void SimRadio::connect(const std::string &id) {
  calls.push_back("connect " + id);
  SimRadio *p = air_.radio(id);
  if (!p || p->power != RadioState::poweredOn) {
    air_.later([this, id] { events_.connectFailed(id, "Peer not reachable"); });
    return;
  }
  links_.insert(id);
  air_.later([this, id] { events_.connected(id); });
}

inline void SimRadio::cancelConnection(const std::string &id) {
  calls.push_back("cancel " + id);
  if (!links_.erase(id)) return;
  if (SimRadio *p = air_.radio(id); p && p->subscribers_.erase(id_))
    air_.later([p, me = id_] { p->events_.unsubscribed(me); });
  air_.later([this, id] { events_.disconnected(id, std::nullopt); });
}

inline void SimRadio::discoverServices(const std::string &id) {
  SimRadio *p = air_.radio(id);
  bool found = p && p->published_;
  air_.later([this, id, found] { events_.servicesDiscovered(id, found, std::nullopt); });
}

inline void SimRadio::discoverCharacteristics(const std::string &id) {
  SimRadio *p = air_.radio(id);
  bool all = p && !p->lacksRx;
  air_.later([this, id, all] { events_.characteristicsDiscovered(id, all, std::nullopt); });
}

inline void SimRadio::readInfo(const std::string &id) {
  SimRadio *p = air_.radio(id);
  if (!p) return;
  // A long read, as ATT makes it: pieces of one packet from growing offsets until a short one.
  auto value = std::make_shared<Bytes>();
  auto step = std::make_shared<std::function<void()>>();
  // Each step holds the next one only while a read is under way.
  *step = [this, p, id, value, weak = std::weak_ptr(step)] {
    auto self = weak.lock();
    p->events_.readRequested(
        {id_, BleChar::info, value->size(), [this, id, value, self](AttResult r, Bytes piece) {
           if (r != AttResult::success) {
             air_.later([this, id] { events_.valueUpdated(id, BleChar::info, std::nullopt, "read refused"); });
             return;
           }
           *value += piece.substr(0, mtu - 1);
           if (piece.size() >= mtu - 1) air_.later([self] { (*self)(); });
           else air_.later([this, id, value] { events_.valueUpdated(id, BleChar::info, *value, std::nullopt); });
         }});
  };
  air_.later([step] { (*step)(); });
}

inline void SimRadio::subscribeTx(const std::string &id) {
  SimRadio *p = air_.radio(id);
  if (!p) return;
  p->subscribers_.insert(id_);
  air_.later([p, me = id_] { p->events_.subscribed(me); });
  air_.later([this, id] { events_.notificationStateUpdated(id, true, std::nullopt); });
}

inline void SimRadio::writeRx(const std::string &id, const Bytes &chunk) {
  written.push_back(chunk);
  SimRadio *p = air_.radio(id);
  if (failWrites || !p) {
    air_.later([this, id] { events_.rxWritten(id, "write failed"); });
    return;
  }
  air_.later([this, p, id, chunk] {
    p->events_.writesRequested({{id_, BleChar::rx, 0, chunk}}, [this, id](AttResult r) {
      air_.later([this, id, r] {
        events_.rxWritten(id, r == AttResult::success ? RadioError() : RadioError("ATT " + std::to_string(int(r))));
      });
    });
  });
}

inline void SimRadio::makePeripheral() {
  calls.push_back("makePeripheral");
  peripheralMade_ = true;
  air_.later([this] { events_.peripheralStateChanged(power); });
}

inline void SimRadio::addService() {
  calls.push_back("addService");
  published_ = true;
  air_.later([this] { events_.serviceAdded(std::nullopt); });
}

inline void SimRadio::startAdvertising(const std::string &localName) {
  calls.push_back("startAdvertising " + localName);
  advertising_ = true;
  name_ = localName;
  air_.later([this] { events_.advertisingStarted(std::nullopt); });
  air_.discover();
}

inline bool SimRadio::notify(const std::string &central, const Bytes &chunk) {
  if (txRoom == 0) return false;
  if (txRoom != SIZE_MAX) --txRoom;
  notified.push_back(chunk);
  SimRadio *c = air_.radio(central);
  if (c && c->links_.count(id_))
    air_.later([c, me = id_, chunk] { c->events_.valueUpdated(me, BleChar::tx, chunk, std::nullopt); });
  return true;
}

} // namespace qlm::testing
