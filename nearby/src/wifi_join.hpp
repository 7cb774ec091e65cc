#pragma once
// Joins and leaves Wi-Fi networks for nearby sessions through NetworkManager on the system bus.
// A joined network is added "volatile", so that NetworkManager forgets it once it is left. The
// password travels only inside the D-Bus call, never on a command line or in the log.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/thread_pool.hpp>

#include "sink.hpp"

namespace qlm::nearby {

class WifiJoin {
 public:
  // No value on success, else the failure's description.
  using Completion = std::function<void(std::optional<std::string> error)>;

  explicit WifiJoin(std::weak_ptr<NearbyEventSink> sink) : sink_(std::move(sink)) {}
  ~WifiJoin() { pool_.join(); }
  WifiJoin(const WifiJoin &) = delete;
  WifiJoin &operator=(const WifiJoin &) = delete;

  // Both return at once; the work runs on the pool. The join's outcome goes to the completion
  // and as an onWifi event; a leave reports nothing.
  void join(const std::string &ssid, const std::string &password, Completion completion);
  void leave(const std::string &ssid);

  // The texts of the failures that are this module's own.
  static constexpr const char *kNoInterface = "This computer has no Wi-Fi interface.";
  static constexpr const char *kNotAllowed = "This user is not allowed to join Wi-Fi networks on this computer.";
  static std::string notFound(const std::string &ssid) { return "The network " + ssid + " is not found."; }

 private:
  void report(const std::string &ssid, const std::optional<std::string> &error, const Completion &completion);

  std::weak_ptr<NearbyEventSink> sink_;
  // Several joins and leaves may run at once, each blocking on NetworkManager.
  asio::thread_pool pool_{2};
};

} // namespace qlm::nearby
