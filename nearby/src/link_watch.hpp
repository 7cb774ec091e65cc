#pragma once
// The kernel's reports of network interfaces going down or up, and of addresses coming and
// going. A connection of Apple's Network framework fails when the interface it runs over goes
// away; a Linux TCP connection instead lives on, silent, until its retransmissions time out
// minutes later. The session core uses these reports to end its framed sockets the way the
// framework would, so that a peer whose link went down finds out at once and reconnects.
#include <functional>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace qlm::nearby {

class LinkWatch {
 public:
  // `changed` runs on the context's thread after each batch of reports.
  LinkWatch(asio::io_context &io, std::function<void()> changed);
  LinkWatch(const LinkWatch &) = delete;
  LinkWatch &operator=(const LinkWatch &) = delete;

  bool watching() const { return descriptor_.is_open(); }

 private:
  void readNext();

  asio::posix::stream_descriptor descriptor_;
  std::function<void()> changed_;
  char buffer_[8192];
};

// Whether a connection from this local address can still reach anything: the interface that
// holds the address is up and running. A loopback address always can; an address that no
// interface holds any more cannot.
bool addressUsable(const asio::ip::address &local);

} // namespace qlm::nearby
