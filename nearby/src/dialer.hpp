#pragma once
// Opens one outbound TCP connection to a target within the connection time limit: a host and
// port through the system's resolver, a session's service name through Bonjour. Used by the
// framed sockets and by the media relay's upstream connections.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "bonjour.hpp"

namespace qlm::nearby {

inline constexpr auto kConnectTimeout = std::chrono::seconds(10);

class Dialer {
 public:
  // Null when connected, else the failure's description as it stands (the reason a socket
  // reports when it closes).
  using Done = std::function<void(std::optional<std::string> error)>;

  explicit Dialer(asio::io_context &io) : io_(io), timer_(io), resolver_(io) {}

  // Runs done once on the io_context's thread, unless cancelled first. done must hold the
  // owner of the socket and of this dialer: it is kept until every operation of the attempt
  // has completed, so that none of them outlives the socket.
  void dial(asio::ip::tcp::socket &socket, const Target &target, Bonjour &bonjour, Done done);
  // done will not run; safe to call at any time, also from inside done.
  void cancel();

 private:
  // Shared by the attempt's pending operations; the dialer lets go of it once it is over.
  struct Attempt {
    Done done;
    bool finished = false;
  };
  void connectTo(asio::ip::tcp::socket &socket, const HostTarget &host, std::shared_ptr<Attempt> attempt);
  void finish(const std::shared_ptr<Attempt> &attempt, std::optional<std::string> error);

  asio::io_context &io_;
  asio::steady_timer timer_;
  asio::ip::tcp::resolver resolver_;
  std::shared_ptr<Attempt> attempt_;
};

} // namespace qlm::nearby
