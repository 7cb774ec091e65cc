#include "media_relay.hpp"

#include <vector>

#include <asio/write.hpp>

#include "dialer.hpp"

namespace qlm::nearby {

using asio::ip::tcp;

namespace {
constexpr size_t kPiece = 256 * 1024;
}

// A local connection and its upstream one.
struct MediaRelay::Pipe {
  Pipe(tcp::socket localSocket, asio::io_context &io)
      : local(std::move(localSocket)), upstream(io), dialer(io), idle(io) {}

  tcp::socket local;
  tcp::socket upstream;
  Dialer dialer;
  asio::steady_timer idle;
  std::vector<char> toUpstream = std::vector<char>(kPiece), toLocal = std::vector<char>(kPiece);
  int ended = 0; // directions whose source has ended
  bool closed = false;
};

MediaRelay::MediaRelay(Bonjour &bonjour, PeerLimits limits) : bonjour_(bonjour), limits_(limits) {}

MediaRelay::~MediaRelay() { queue_.shutdown(); }

void MediaRelay::start(Target target, Completion completion) {
  queue_.post([this, target = std::move(target), completion = std::move(completion)] {
    if (listener_ && target_ == target) {
      std::error_code ec;
      auto port = listener_->local_endpoint(ec).port();
      if (!ec) {
        completion(port);
        return;
      }
    }
    stopNow();
    target_ = target;
    // Bound to the loopback address: only programs on this machine can connect.
    auto listener = std::make_shared<tcp::acceptor>(queue_.context());
    std::error_code ec;
    listener->open(tcp::v4(), ec);
    if (!ec) listener->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
    uint16_t port = 0;
    if (!ec) port = listener->local_endpoint(ec).port();
    if (ec) {
      completion(ec.message());
      return;
    }
    listener_ = listener;
    completion(port);
    acceptNext();
  });
}

void MediaRelay::stop() {
  queue_.post([this] { stopNow(); });
}

void MediaRelay::stopNow() {
  if (listener_) {
    std::error_code ignored;
    listener_->close(ignored);
    listener_.reset();
  }
  target_.reset();
  auto pipes = pipes_;
  for (auto &[key, pipe] : pipes) closePipe(pipe);
}

void MediaRelay::acceptNext() {
  auto listener = listener_;
  listener->async_accept([this, listener](std::error_code ec, tcp::socket local) {
    if (listener != listener_) return; // stopped or replaced meanwhile
    // A failed accept leaves the listener usable. A client that gave up is simply gone; any
    // other failure (no descriptors left) would only repeat at once, so the next accept waits.
    if (ec && ec != asio::error::connection_aborted) {
      backoff_.retry(queue_.context(), [this, listener] {
        if (listener == listener_) acceptNext();
      });
      return;
    }
    if (!ec) {
      backoff_.succeeded();
      accept(std::move(local));
    }
    acceptNext();
  });
}

void MediaRelay::accept(tcp::socket local) {
  std::error_code ec;
  auto peer = local.remote_endpoint(ec);
  // The listener is bound to loopback; anything else reaching it is refused all the same.
  if (ec || !target_ || !peer.address().is_loopback() || pipes_.size() >= limits_.connections) {
    local.close(ec);
    return;
  }
  local.set_option(tcp::no_delay(true), ec);
  auto pipe = std::make_shared<Pipe>(std::move(local), queue_.context());
  pipes_[pipe.get()] = pipe;
  touch(pipe);
  pipe->dialer.dial(pipe->upstream, *target_, bonjour_, [this, pipe](std::optional<std::string> error) {
    if (pipe->closed) return;
    if (error) {
      closePipe(pipe); // the local player sees its connection end
      return;
    }
    std::error_code ignored;
    pipe->upstream.set_option(tcp::no_delay(true), ignored);
    pump(pipe, false);
    pump(pipe, true);
  });
}

// One direction: from the local connection to the upstream one, or (upstream) back, counted.
void MediaRelay::pump(const std::shared_ptr<Pipe> &pipe, bool upstream) {
  tcp::socket &from = upstream ? pipe->upstream : pipe->local;
  std::vector<char> &buffer = upstream ? pipe->toLocal : pipe->toUpstream;
  from.async_read_some(asio::buffer(buffer), [this, pipe, upstream](std::error_code ec, size_t n) {
    if (pipe->closed) return;
    tcp::socket &to = upstream ? pipe->local : pipe->upstream;
    std::vector<char> &buffer = upstream ? pipe->toLocal : pipe->toUpstream;
    if (n > 0) {
      if (upstream) relayed_.fetch_add(int64_t(n), std::memory_order_relaxed);
      touch(pipe);
      asio::async_write(to, asio::buffer(buffer.data(), n), [this, pipe, upstream](std::error_code ec, size_t) {
        if (pipe->closed) return;
        if (ec) {
          closePipe(pipe);
          return;
        }
        pump(pipe, upstream);
      });
      return;
    }
    if (ec && ec != asio::error::eof) {
      closePipe(pipe);
      return;
    }
    // The source has ended its stream: end the destination's sending side too, and let the
    // other direction run on until it ends by itself.
    std::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
    if (++pipe->ended == 2) closePipe(pipe);
  });
}

// Restarts the pipe's idle limit; a pipe with no traffic either way for that long is closed.
void MediaRelay::touch(const std::shared_ptr<Pipe> &pipe) {
  pipe->idle.expires_after(limits_.idle);
  pipe->idle.async_wait([this, pipe](std::error_code ec) {
    if (!ec) closePipe(pipe);
  });
}

void MediaRelay::closePipe(const std::shared_ptr<Pipe> &pipe) {
  if (pipe->closed) return;
  pipe->closed = true;
  pipe->dialer.cancel();
  pipe->idle.cancel();
  std::error_code ignored;
  pipe->local.close(ignored);
  pipe->upstream.close(ignored);
  pipes_.erase(pipe.get());
}

} // namespace qlm::nearby
