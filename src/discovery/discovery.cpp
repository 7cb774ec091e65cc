/*
 * Broadcasts a discovery request over UDP, gathers the replies, and lists the machine's IPv4
 * interfaces. Both udp and lan_probe open a broadcast socket and send the probe to the targets
 * derived from a fresh interface listing; udp then listens until a deadline, while lan_probe stops
 * at whether sending worked. Failures travel as OsError values in variants and become text only at
 * the outer calls. No state is kept between calls.
 */
#include "discovery/discovery.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <glib.h>

#include "common/fd.hpp"
#include "common/utf8.hpp"

namespace qm::discovery {
namespace {

// Text as UTF-8: one U+FFFD for each byte that is not part of a character, NUL included.
std::string lossy_utf8(const char *data, size_t size) {
  return utf8::repair(std::string_view(data, size), utf8::Replace::each_byte);
}

// The GLib calls need valid UTF-8, so text must pass through lossy_utf8 first. That also turns NUL
// bytes into U+FFFD.
std::string trim(const std::string &text) {
  const char *begin = text.c_str();
  const char *end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char *last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

} // namespace

std::string OsError::message() const { return std::system_category().message(code); }

std::vector<Interface> ipv4_interfaces() {
  std::vector<Interface> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs *it = list; it; it = it->ifa_next) {
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    // getifaddrs may give an entry without an address, so the null test has to come before the
    // family is read.
    if (!it->ifa_addr || !it->ifa_netmask || it->ifa_addr->sa_family != AF_INET) continue;
    in_addr_t address = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr;
    in_addr_t mask = reinterpret_cast<const sockaddr_in *>(it->ifa_netmask)->sin_addr.s_addr;
    Interface entry;
    entry.name = lossy_utf8(it->ifa_name, std::char_traits<char>::length(it->ifa_name));
    entry.address = address;
    entry.prefix = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(mask)));
    if (it->ifa_flags & IFF_BROADCAST) entry.broadcast = address | ~mask;
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

// Two addresses on one subnet share a broadcast address; skipping repeats keeps the probe from
// going out twice to it.
std::vector<in_addr_t> probe_targets(const std::vector<Interface> &interfaces) {
  std::vector<in_addr_t> targets{htonl(INADDR_BROADCAST)};
  for (const auto &i : interfaces)
    if (i.broadcast && std::find(targets.begin(), targets.end(), *i.broadcast) == targets.end())
      targets.push_back(*i.broadcast);
  return targets;
}

std::variant<int, OsError> broadcast_socket() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return OsError{errno};
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  int on = 1;
  // Without SO_BROADCAST the system refuses sends to a broadcast address.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    return OsError{errno}; // read before the descriptor closes
  // Ownership passes to the caller, which must close the descriptor; on the error paths above,
  // UniqueFd closes it.
  return fd.release();
}

// One successful send is enough, whatever the other targets return. If none succeeds, the last
// failure alone decides between blocked and an error.
std::variant<bool, OsError> send_probes(int socket) {
  bool sent = false;
  int last_error = 0;
  for (in_addr_t target : probe_targets(ipv4_interfaces())) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target;
    to.sin_port = htons(PORT);
    if (::sendto(socket, PROBE.data(), PROBE.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
        static_cast<ssize_t>(PROBE.size()))
      sent = true;
    else last_error = errno;
  }
  if (sent) return true;
  // What a send gets when no route leads anywhere: the network is shut to this program.
  if (last_error == EHOSTUNREACH) return false;
  return OsError{last_error};
}

// For example, 0 becomes 200 and 60000 becomes 10000.
uint64_t clamp_timeout(uint64_t requested_ms) { return std::clamp<uint64_t>(requested_ms, 200, 10000); }

std::variant<UdpResult, std::string> udp(uint64_t limit_ms) {
  auto opened = broadcast_socket();
  if (auto *e = std::get_if<OsError>(&opened)) return e->message();
  UniqueFd socket(std::get<int>(opened));

  auto sent = send_probes(socket.get());
  if (auto *e = std::get_if<OsError>(&sent)) return e->message();
  // Nothing was sent, so there is no point in waiting for answers.
  if (!std::get<bool>(sent)) return UdpResult{{}, true};

  using clock = std::chrono::steady_clock;
  // The deadline is fixed once, so a stream of datagrams cannot prolong the wait, and a steady
  // clock ignores changes to the system time.
  const auto deadline = clock::now() + std::chrono::milliseconds(limit_ms);
  UdpResult result;
  char buffer[RECEIVE_BUFFER];
  while (result.answers.size() < MAX_ANSWERS) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
    // This must come before the timeout is set: a zero SO_RCVTIMEO means wait forever, not return
    // at once.
    if (left.count() <= 0) break;
    timeval tv{};
    // With 1500000 microseconds left, this gives 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return OsError{errno}.message();
    ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      // Running out of time is the normal end, and the answers so far are returned. Other errors
      // below, apart from an interrupted call, discard them.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) break;
      // The next pass works out the remaining time afresh, so an interruption does not restart the
      // full wait.
      if (errno == EINTR) continue;
      return OsError{errno}.message();
    }
    std::string text = trim(lossy_utf8(buffer, static_cast<size_t>(n)));
    if (text.empty() || text == PROBE) continue;
    // A server reached through several broadcast addresses may answer each probe with the same
    // text.
    if (std::find(result.answers.begin(), result.answers.end(), text) != result.answers.end()) continue;
    result.answers.push_back(std::move(text));
  }
  return result;
}

// Waits for no reply, so "ok" says only that a probe left the machine, not that a server exists.
std::string lan_probe() {
  auto opened = broadcast_socket();
  if (std::holds_alternative<OsError>(opened)) return "error";
  UniqueFd socket(std::get<int>(opened));
  auto sent = send_probes(socket.get());
  if (std::holds_alternative<OsError>(sent)) return "error";
  return std::get<bool>(sent) ? "ok" : "blocked";
}

nlohmann::ordered_json to_json(const std::vector<Interface> &interfaces) {
  auto out = nlohmann::ordered_json::array();
  for (const auto &i : interfaces) {
    char text[INET_ADDRSTRLEN] = {};
    // in_addr expects network byte order, which is how the address is stored.
    in_addr a{i.address};
    inet_ntop(AF_INET, &a, text, sizeof text);
    out.push_back({{"name", i.name}, {"address", text}, {"prefix", i.prefix}});
  }
  return out;
}

nlohmann::json to_json(const UdpResult &result) { return {{"answers", result.answers}, {"blocked", result.blocked}}; }

} // namespace qm::discovery
