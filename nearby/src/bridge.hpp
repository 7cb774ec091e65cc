#pragma once
// The one object behind the module's two C functions: it reads each call, runs its command on
// a component and turns answers and component events into JSON texts for the shell's callback.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "ble.hpp"
#include "core.hpp"
#include "location_gate.hpp"
#include "qlm_nearby.h"
#include "serial_queue.hpp"
#include "sink.hpp"
#include "wifi_join.hpp"

namespace qlm::nearby {

// A command fails with qm::CommandError (common/command_error.hpp): its message is the reply's
// error text, unchanged.

class NearbyBridge : public NearbyEventSink, public std::enable_shared_from_this<NearbyBridge> {
 public:
  // Created on first use, never destroyed.
  static NearbyBridge &shared();

  void setCallback(qlm_nearby_callback callback);
  void setOpener(qlm_nearby_opener opener);
  void handleCall(std::string_view text);
  void send(const std::string &event, nlohmann::json body) override;

  // The text posted for a message: compact JSON, or the "not JSON" reply when the message
  // holds something JSON cannot carry (NaN, infinity, bytes that are not UTF-8).
  static std::string encode(const nlohmann::json &message);

  // The TXT record values startServer advertises.
  static std::map<std::string, std::string> txtRecord(const nlohmann::json &txt);

 private:
  NearbyBridge() = default;

  std::optional<nlohmann::json> runCommand(const nlohmann::json &id, const std::string &cmd,
                                           const nlohmann::json &args);
  void postMessage(const nlohmann::json &message);
  void reply(const nlohmann::json &id, nlohmann::json value);
  void replyError(const nlohmann::json &id, const std::string &message);
  std::string nativeSocketId(const std::string &socketId);
  nlohmann::json connectMapped(const std::optional<std::string> &socketId, const std::function<std::string()> &open);
  void joinWifi(const nlohmann::json &id, std::string ssid, std::string password);

  std::mutex lock_; // guards callback_, opener_, toNative_ and toJs_
  qlm_nearby_callback callback_ = nullptr;
  qlm_nearby_opener opener_ = nullptr;
  std::unordered_map<std::string, std::string> toNative_; // page socket id -> core socket id
  std::unordered_map<std::string, std::string> toJs_;     // core socket id -> page socket id
  // The location gate lives on a queue of its own, where its time-out runs too: the module
  // has no main queue.
  SerialQueue gateQueue_{"quillmar.location"};
  std::unique_ptr<LocationGate> location_;
  std::unique_ptr<NearbyCore> core_;
  std::unique_ptr<NearbyBle> ble_;
  std::unique_ptr<WifiJoin> wifi_;
};

} // namespace qlm::nearby
