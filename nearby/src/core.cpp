#include "core.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <vector>

#include <asio/connect.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "frames.hpp"
#include "text.hpp"

namespace qlm::nearby {

using asio::ip::tcp;
using nlohmann::json;

namespace {
constexpr size_t kReceiveSize = 256 * 1024;    // each read of an open socket
constexpr size_t kFirstReadSize = 64 * 1024;   // the first read of an accepted connection
constexpr auto kConnectTimeout = std::chrono::seconds(10);

void quietClose(tcp::socket &s) {
  std::error_code ignored;
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}
} // namespace

// One framed connection, inbound or outbound. Lives on the core's queue.
struct FrameSocket {
  FrameSocket(NearbyCore &owner, std::string id, bool inbound, tcp::socket connection)
      : id(std::move(id)), inbound(inbound), connection(std::move(connection)), owner(owner),
        isOpen(inbound), readBuffer(kReceiveSize), connectTimer(owner.io_), resolver(owner.io_) {}

  // Ends the connection and reports it once; whatever completes afterwards finds done set.
  void close(std::optional<std::string> reason) {
    if (done) return;
    done = true;
    isOpen = false;
    connectTimer.cancel();
    resolver.cancel();
    quietClose(connection);
    owner.reportClosed(id, reason);
  }

  const std::string id;
  const bool inbound;
  tcp::socket connection;
  NearbyCore &owner;
  FrameParser buffer;
  bool isOpen;
  bool done = false;
  std::vector<char> readBuffer;
  std::deque<std::string> outbox; // the front one is being written
  asio::steady_timer connectTimer;
  tcp::resolver resolver;
};

// An accepted connection before its first bytes have arrived.
struct PendingConnection {
  explicit PendingConnection(tcp::socket s) : connection(std::move(s)), first(kFirstReadSize) {}
  tcp::socket connection;
  std::vector<char> first;
};

NearbyCore::NearbyCore(std::weak_ptr<NearbyEventSink> sink) : sink_(std::move(sink)) {}

NearbyCore::~NearbyCore() {
  if (thread_.joinable()) {
    work_.reset();
    io_.stop();
    thread_.join();
  }
}

asio::io_context &NearbyCore::queue() {
  std::call_once(started_, [this] {
    work_.emplace(asio::make_work_guard(io_));
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "quillmar.nearby");
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception &e) {
          // One failed handler must not stop every socket.
          std::fprintf(stderr, "[nearby] queue task failed: %s\n", e.what());
        }
      }
    });
  });
  return io_;
}

template <class F> void NearbyCore::queued(F f) { asio::post(queue(), std::move(f)); }

template <class F> auto NearbyCore::onQueue(F f) -> decltype(f()) {
  using R = decltype(f());
  auto &q = queue();
  if (q.get_executor().running_in_this_thread()) return f();
  std::promise<R> done;
  auto result = done.get_future();
  asio::post(q, [&] {
    try {
      done.set_value(f());
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  return result.get();
}

void NearbyCore::emit(const std::string &event, json body) {
  if (auto sink = sink_.lock()) sink->send(event, std::move(body));
}

// ---- server ----

void NearbyCore::startServer(std::string name, std::map<std::string, std::string> txt, StartCompletion completion) {
  queued([this, name = std::move(name), txt = std::move(txt), completion = std::move(completion)]() mutable {
    resetServer();
    // Both address families on one socket where the system allows it, else IPv4 alone.
    std::error_code ec;
    auto listener = std::make_shared<tcp::acceptor>(io_);
    listener->open(tcp::v6(), ec);
    if (!ec) listener->set_option(asio::ip::v6_only(false), ec);
    if (!ec) listener->bind(tcp::endpoint(tcp::v6(), 0), ec);
    if (ec) {
      listener = std::make_shared<tcp::acceptor>(io_);
      ec.clear();
      listener->open(tcp::v4(), ec);
      if (!ec) listener->bind(tcp::endpoint(tcp::v4(), 0), ec);
    }
    if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
    uint16_t port = 0;
    if (!ec) port = listener->local_endpoint(ec).port();
    if (ec) {
      completion(ec.message());
      return;
    }
    serviceName_ = std::move(name);
    txt_ = std::move(txt);
    listener_ = listener;
    completion(port);
    acceptNext();
  });
}

void NearbyCore::stopServer() {
  queued([this] { resetServer(); });
}

void NearbyCore::acceptNext() {
  auto listener = listener_;
  if (!listener) return;
  listener->async_accept([this, listener](std::error_code ec, tcp::socket connection) {
    if (listener != listener_) return; // this listener has been reset meanwhile
    if (ec == asio::error::connection_aborted) {
      acceptNext(); // the peer gave up before we took it; the listener is fine
      return;
    }
    if (ec) {
      emit("onError", {{"message", "The nearby session stopped: " + ec.message()}, {"code", "server"}});
      resetServer();
      return;
    }
    accept(std::move(connection));
    acceptNext();
  });
}

void NearbyCore::accept(tcp::socket connection) {
  auto p = std::make_shared<PendingConnection>(std::move(connection));
  pending_.insert(p);
  asio::async_read(p->connection, asio::buffer(p->first), asio::transfer_at_least(frameMagic.size()),
                   [this, p](std::error_code ec, size_t n) {
                     if (!pending_.erase(p)) return; // the server was reset
                     if (ec || n < frameMagic.size()) {
                       quietClose(p->connection);
                       return;
                     }
                     double receivedAt = nearbyMonotonicMs();
                     std::string_view bytes(p->first.data(), n);
                     if (bytes.substr(0, frameMagic.size()) == frameMagic) {
                       openInbound(std::move(p->connection), bytes.substr(frameMagic.size()), receivedAt);
                       return;
                     }
                     // Anything else would be a shared-file request; that server is not here yet.
                     quietClose(p->connection);
                   });
}

void NearbyCore::resetServer() {
  if (listener_) {
    std::error_code ignored;
    listener_->close(ignored);
    listener_.reset();
  }
  for (auto &p : pending_) quietClose(p->connection);
  pending_.clear();
  std::vector<std::shared_ptr<FrameSocket>> inbound;
  for (auto &[id, s] : sockets_)
    if (s->inbound) inbound.push_back(s);
  for (auto &s : inbound) s->close(std::nullopt);
}

// ---- sockets ----

std::string NearbyCore::connect(const std::string &host, int64_t port) {
  std::string id = newUuid();
  std::optional<std::pair<std::string, uint16_t>> endpoint;
  int64_t clamped = std::clamp<int64_t>(port, 0, 65535);
  if (clamped != 0 && !host.empty()) endpoint.emplace(host, static_cast<uint16_t>(clamped));
  queued([this, id, endpoint] { openOutbound(id, endpoint); });
  return id;
}

void NearbyCore::openOutbound(std::string id, std::optional<std::pair<std::string, uint16_t>> endpoint) {
  if (!endpoint) {
    emit("onSocketClosed", {{"socketId", id}, {"reason", "Bad address."}});
    return;
  }
  auto s = std::make_shared<FrameSocket>(*this, id, false, tcp::socket(io_));
  sockets_[id] = s;
  s->connectTimer.expires_after(kConnectTimeout);
  s->connectTimer.async_wait([s](std::error_code ec) {
    if (ec || s->done || s->isOpen) return;
    s->close("Could not connect: " + std::make_error_code(std::errc::timed_out).message());
  });
  s->resolver.async_resolve(
      endpoint->first, std::to_string(endpoint->second), tcp::resolver::numeric_service,
      [this, s](std::error_code ec, tcp::resolver::results_type results) {
        if (s->done) return;
        if (ec) {
          s->close("Could not connect: " + ec.message());
          return;
        }
        asio::async_connect(s->connection, results, [this, s](std::error_code ec, const tcp::endpoint &) {
          if (s->done) return;
          if (ec) {
            s->close("Could not connect: " + ec.message());
            return;
          }
          handleReady(s);
        });
      });
}

void NearbyCore::handleReady(const std::shared_ptr<FrameSocket> &s) {
  if (s->inbound || s->isOpen) return;
  s->connectTimer.cancel();
  std::error_code ignored;
  s->connection.set_option(tcp::no_delay(true), ignored);
  s->isOpen = true;
  sendFrame(s, std::string(frameMagic));
  emit("onSocketOpen", {{"socketId", s->id}, {"inbound", false}});
  readNext(s);
}

void NearbyCore::openInbound(tcp::socket connection, std::string_view afterMagic, double receivedAt) {
  std::error_code ignored;
  connection.set_option(tcp::no_delay(true), ignored);
  auto s = std::make_shared<FrameSocket>(*this, newUuid(), true, std::move(connection));
  sockets_[s->id] = s;
  emit("onSocketOpen", {{"socketId", s->id}, {"inbound", true}});
  if (!afterMagic.empty() && !drainFrames(s, afterMagic, receivedAt)) return;
  readNext(s);
}

void NearbyCore::readNext(const std::shared_ptr<FrameSocket> &s) {
  s->connection.async_read_some(asio::buffer(s->readBuffer),
                                [this, s](std::error_code ec, size_t n) { handleReceive(s, ec, n); });
}

void NearbyCore::handleReceive(const std::shared_ptr<FrameSocket> &s, std::error_code ec, size_t n) {
  if (s->done) return;
  double receivedAt = nearbyMonotonicMs();
  if (n > 0 && !drainFrames(s, std::string_view(s->readBuffer.data(), n), receivedAt)) return;
  if (ec == asio::error::eof) {
    s->close(std::nullopt);
    return;
  }
  if (ec) {
    s->close(ec.message());
    return;
  }
  readNext(s);
}

bool NearbyCore::drainFrames(const std::shared_ptr<FrameSocket> &s, std::string_view bytes, double receivedAt) {
  auto result = s->buffer.feed(bytes);
  for (auto &text : result.frames)
    emit("onFrame", {{"socketId", s->id}, {"text", std::move(text)}, {"receivedAt", receivedAt}});
  if (result.badLength) s->close(std::nullopt);
  return !s->done;
}

void NearbyCore::sendFrame(const std::shared_ptr<FrameSocket> &s, std::string bytes) {
  s->outbox.push_back(std::move(bytes));
  if (s->outbox.size() == 1) writeNext(s);
}

void NearbyCore::writeNext(const std::shared_ptr<FrameSocket> &s) {
  if (s->outbox.empty()) return;
  asio::async_write(s->connection, asio::buffer(s->outbox.front()), [this, s](std::error_code ec, size_t) {
    if (s->done) return;
    if (ec) {
      s->close(std::nullopt);
      return;
    }
    s->outbox.pop_front();
    writeNext(s);
  });
}

bool NearbyCore::send(const std::string &socketId, const std::string &text) {
  return onQueue([&] {
    auto it = sockets_.find(socketId);
    if (it == sockets_.end() || !it->second->isOpen) return false;
    // A frame the peer must refuse would only end the connection: it is not sent at all.
    if (text.empty() || text.size() > kMaxFrameLength) return false;
    sendFrame(it->second, encodeFrame(text));
    return true;
  });
}

void NearbyCore::close(const std::string &socketId) {
  queued([this, socketId] {
    auto it = sockets_.find(socketId);
    if (it != sockets_.end()) {
      auto s = it->second;
      s->close(std::nullopt);
    }
  });
}

void NearbyCore::reportClosed(const std::string &id, const std::optional<std::string> &reason) {
  if (!sockets_.erase(id)) return;
  emit("onSocketClosed", {{"socketId", id}, {"reason", reason ? json(*reason) : json(nullptr)}});
}

void NearbyCore::stopAll() {
  queued([this] {
    resetServer();
    std::vector<std::shared_ptr<FrameSocket>> all;
    for (auto &[id, s] : sockets_) all.push_back(s);
    for (auto &s : all) s->close(std::nullopt);
  });
  // The media relay, which also stops here, has its own queue; it is not part of this build.
}

// ---- figures ----

json NearbyCore::stats() {
  return onQueue([this] { return json{{"served", served_}, {"requests", requests_}, {"relayed", relayed_}}; });
}

json NearbyCore::addresses() {
  json list = json::array();
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (ifaddrs *a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char host[1025];
    if (getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string address(host);
    if (address.rfind("169.254.", 0) == 0) continue;
    std::string name(a->ifa_name ? a->ifa_name : "");
    std::string kind = name.rfind("bridge", 0) == 0 ? "hotspot"
                       : name == "en0"              ? "wifi"
                       : name.rfind("en", 0) == 0   ? "ethernet"
                                                    : "other";
    list.push_back({{"name", name}, {"address", address}, {"kind", kind}});
  }
  freeifaddrs(all);
  return list;
}

} // namespace qlm::nearby
