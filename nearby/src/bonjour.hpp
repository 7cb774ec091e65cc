#pragma once
// Bonjour on Linux: the session's DNS-SD service, browsing and resolution through the Avahi
// daemon (libavahi-client on Avahi's threaded poll). Nothing is created before the first
// operation; a missing daemon is an error of that operation, and the next one tries again.
//
// Avahi calls back on its own thread with its lock held. The hooks given here run there and
// must only hand their data on (to a serial queue); they must not call back into Bonjour.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace qlm::nearby {

inline constexpr const char *kServiceType = "_qlm-together._tcp";
inline constexpr const char *kResolveDomain = "local";

using TxtMap = std::map<std::string, std::string>;

// Where a connection goes: a session found by its service name, or a host and port.
struct ServiceTarget {
  std::string name;
  bool operator==(const ServiceTarget &) const = default;
};
struct HostTarget {
  std::string host;
  uint16_t port = 0;
  bool operator==(const HostTarget &) const = default;
};
using Target = std::variant<ServiceTarget, HostTarget>;

class Bonjour {
 public:
  struct Hooks {
    std::function<void(const std::string &registeredName)> advertised;
    // Advertising failed, or the daemon went away while advertising.
    std::function<void(const std::string &description)> serverError;
    // Every service seen, one entry per interface and protocol, once its TXT is known.
    std::function<void(uint64_t generation, std::vector<std::pair<std::string, TxtMap>> results)> results;
    std::function<void(uint64_t generation, const std::string &description)> browseError;
  };
  // An address text (IPv6 link-local with its scope) and port, or the failure's description.
  using Resolved = std::variant<HostTarget, std::string>;

  explicit Bonjour(Hooks hooks);
  ~Bonjour();
  Bonjour(const Bonjour &) = delete;
  Bonjour &operator=(const Bonjour &) = delete;

  // Replaces whatever was advertised. Waits for the daemon's host name when it is still
  // being registered; on a name collision takes Avahi's alternative name.
  void publish(std::string name, uint16_t port, TxtMap txt);
  void unpublish();

  // Replaces a running browse; its results and errors carry the generation.
  void browse(uint64_t generation);
  void stopBrowsing();

  // One resolution of a service in "local."; done runs once on the Avahi thread, or on the
  // calling one when no daemon can be reached. It may never run if the daemon dies first.
  void resolve(const std::string &name, std::function<void(Resolved)> done);

 private:
  struct Key {
    int interface;
    int protocol;
    std::string name, domain;
    auto operator<=>(const Key &) const = default;
  };
  struct Entry {
    AvahiServiceResolver *resolver = nullptr;
    std::optional<TxtMap> txt;
  };
  struct OneShot {
    Bonjour *owner;
    std::function<void(Resolved)> done;
  };
  struct Publication {
    std::string name;
    uint16_t port;
    TxtMap txt;
  };

  bool startPoll();
  AvahiClient *client(std::string &error); // under the lock
  void dropClient();                       // under the lock
  void advertise(AvahiClient *c);          // under the lock or on the Avahi thread
  void stopBrowsingLocked();
  void postResults();

  friend struct AvahiCallbacks;

  Hooks hooks_;
  std::once_flag pollOnce_;
  std::atomic<AvahiThreadedPoll *> poll_{nullptr};
  // Everything below is guarded by the poll's lock.
  AvahiClient *client_ = nullptr;
  bool clientFailed_ = false;
  std::optional<Publication> publication_;
  AvahiEntryGroup *group_ = nullptr;
  AvahiServiceBrowser *browser_ = nullptr;
  uint64_t generation_ = 0;
  std::map<Key, Entry> entries_;
  std::set<OneShot *> oneShots_;
};

// The text of a resolved address: numeric, and for an IPv6 link-local one followed by "%" and
// the interface's name, without which it cannot be reached.
std::string scopedAddress(const std::string &numeric, bool ipv6LinkLocal, int interfaceIndex);

} // namespace qlm::nearby
