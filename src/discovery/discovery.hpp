#pragma once
// Finding Jellyfin servers on the networks the machine is attached to: the UDP discovery
// broadcast and the machine's IPv4 interfaces. Every call opens and closes its own socket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <netinet/in.h>

#include <nlohmann/json.hpp>

namespace qm::discovery {

// The request Jellyfin servers answer, sent as the whole datagram.
inline constexpr std::string_view PROBE = "who is JellyfinServer?";
inline constexpr uint16_t PORT = 7359;
inline constexpr size_t MAX_ANSWERS = 64;
inline constexpr size_t RECEIVE_BUFFER = 4096;

struct Interface {
  std::string name;
  in_addr_t address = 0; // network byte order, as the system gives it
  uint32_t prefix = 0;
  std::optional<in_addr_t> broadcast; // only for interfaces with the broadcast flag
};

struct UdpResult {
  std::vector<std::string> answers;
  bool blocked = false;
};

// An operating-system failure, with the text the page is given.
struct OsError {
  int code;
  std::string message() const;
};

// The interfaces that are up, not loopback and IPv4, one entry per address; empty when
// the system cannot list them.
std::vector<Interface> ipv4_interfaces();

// 255.255.255.255 first, then each interface's broadcast address once.
std::vector<in_addr_t> probe_targets(const std::vector<Interface> &interfaces);

// A UDP socket on 0.0.0.0, any port, allowed to broadcast; the descriptor or the failure.
std::variant<int, OsError> broadcast_socket();

// Sends the probe to every target: true when one send went out, false when the system has
// no route for any of them (blocked), else the last send's failure.
std::variant<bool, OsError> send_probes(int socket);

// The time limit of one discovery in milliseconds.
uint64_t clamp_timeout(uint64_t requested_ms);

// Broadcasts the probe and collects the distinct answers until the limit or 64 answers;
// an error text on failure.
std::variant<UdpResult, std::string> udp(uint64_t limit_ms);

// "ok", "blocked" or "error": whether the probe could be sent at all.
std::string lan_probe();

nlohmann::ordered_json to_json(const std::vector<Interface> &interfaces);
nlohmann::json to_json(const UdpResult &result);

} // namespace qm::discovery
