#include "link_watch.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qlm::nearby {

namespace {
// A netlink socket that hears of links and addresses, or -1 where the kernel refuses one.
int openReports() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
} // namespace

LinkWatch::LinkWatch(asio::io_context &io, std::function<void()> changed)
    : descriptor_(io), changed_(std::move(changed)) {
  int fd = openReports();
  if (fd < 0) return; // without reports, sockets end only as TCP ends them
  descriptor_.assign(fd);
  readNext();
}

void LinkWatch::readNext() {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code ec) {
    if (ec) return; // closed with the watch
    // Every report waiting is read; what they say is looked up afresh by the owner, so a
    // report lost to a full buffer loses nothing.
    bool any = false;
    for (;;) {
      ssize_t n = ::recv(descriptor_.native_handle(), buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == ENOBUFS) {
        any = true;
        continue;
      }
      break;
    }
    if (any) changed_();
    readNext();
  });
}

bool addressUsable(const asio::ip::address &local) {
  asio::ip::address address = local;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_loopback()) return true;
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return true; // nothing known: nothing is ended
  bool usable = false;
  for (ifaddrs *a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    bool same = false;
    if (a->ifa_addr->sa_family == AF_INET && address.is_v4()) {
      auto bytes = address.to_v4().to_bytes();
      same = std::memcmp(&reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, bytes.data(), bytes.size()) == 0;
    } else if (a->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
      auto bytes = address.to_v6().to_bytes();
      same = std::memcmp(&reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr, bytes.data(), bytes.size()) == 0;
    }
    if (same && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING)) {
      usable = true;
      break;
    }
  }
  freeifaddrs(all);
  return usable;
}

} // namespace qlm::nearby
