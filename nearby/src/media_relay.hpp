#pragma once
// The guest's loopback media relay: a listener on 127.0.0.1 whose every connection is piped,
// byte for byte and both ways, to one target (the host's session port, where its shared-file
// server answers). It runs on its own serial queue, "quillmar.media-relay".
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/ip/tcp.hpp>

#include "accept_backoff.hpp"
#include "bonjour.hpp"
#include "serial_queue.hpp"
#include "shared_files.hpp"

namespace qlm::nearby {

class MediaRelay {
 public:
  // The listener's port, or the failure's description.
  using StartResult = std::variant<uint16_t, std::string>;
  using Completion = std::function<void(StartResult)>;

  MediaRelay(Bonjour &bonjour, PeerLimits limits);
  ~MediaRelay();

  // Queued. The same target keeps the listener and its connections; another one replaces both.
  // The completion runs once, on the relay's queue.
  void start(Target target, Completion completion);
  void stop(); // queued
  // Ends the relay's thread; for its owner's destruction.
  void shutdown() { queue_.shutdown(); }

  // Bytes received from upstream connections for local ones, over the life of the process.
  int64_t bytesRelayed() const { return relayed_.load(std::memory_order_relaxed); }

 private:
  struct Pipe;
  void stopNow();
  void acceptNext();
  void accept(asio::ip::tcp::socket local);
  void pump(const std::shared_ptr<Pipe> &pipe, bool upstream);
  void touch(const std::shared_ptr<Pipe> &pipe);
  void closePipe(const std::shared_ptr<Pipe> &pipe);

  Bonjour &bonjour_;
  const PeerLimits limits_;
  std::atomic<int64_t> relayed_{0};
  SerialQueue queue_{"quillmar.media-relay"};
  // Touched only on the queue.
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::optional<Target> target_;
  std::map<Pipe *, std::shared_ptr<Pipe>> pipes_;
  AcceptBackoff backoff_;
};

} // namespace qlm::nearby
