#include "bluez.hpp"

namespace qlm::nearby {

namespace {

// Placeholder until the BlueZ layer lands: a machine without Bluetooth.
class NoRadio : public BleRadio {
 public:
  NoRadio(BleRadioEvents &events, Deliver deliver) : events_(events), deliver_(std::move(deliver)) {}
  Authorization authorization() override { return Authorization::allowed; }
  void makeCentral() override {
    deliver_([this] { events_.centralStateChanged(RadioState::unsupported); });
  }
  RadioState centralState() override { return RadioState::unsupported; }
  void scan() override {}
  void stopScan() override {}
  void connect(const std::string &) override {}
  void cancelConnection(const std::string &) override {}
  void discoverServices(const std::string &) override {}
  void discoverCharacteristics(const std::string &) override {}
  void readInfo(const std::string &) override {}
  void subscribeTx(const std::string &) override {}
  void writeRx(const std::string &, const Bytes &) override {}
  size_t maxWriteWithoutResponse(const std::string &) override { return 20; }
  size_t maxWriteWithResponse(const std::string &) override { return 512; }
  void makePeripheral() override {
    deliver_([this] { events_.peripheralStateChanged(RadioState::unsupported); });
  }
  RadioState peripheralState() override { return RadioState::unsupported; }
  void addService() override {}
  void removeAllServices() override {}
  void startAdvertising(const std::string &) override {}
  void stopAdvertising() override {}
  bool isAdvertising() override { return false; }
  bool notify(const std::string &, const Bytes &) override { return true; }
  size_t maxUpdateLength(const std::string &) override { return 20; }
  void requestLowLatency(const std::string &) override {}

 private:
  BleRadioEvents &events_;
  Deliver deliver_;
};

} // namespace

std::unique_ptr<BleRadio> makeBluezRadio(BleRadioEvents &events, BleRadio::Deliver deliver) {
  return std::make_unique<NoRadio>(events, std::move(deliver));
}

} // namespace qlm::nearby
