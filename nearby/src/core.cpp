#include "core.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "dialer.hpp"
#include "frames.hpp"
#include "link_watch.hpp"
#include "text.hpp"

namespace qlm::nearby {

using asio::ip::tcp;
using nlohmann::json;

namespace {
constexpr size_t kReceiveSize = 256 * 1024;  // each read of an open socket
constexpr size_t kFirstReadSize = 64 * 1024; // the first read of an accepted connection
// Frames handed to a socket and not yet written. A peer that stops reading must not make the
// sender keep everything it is given: past this the socket ends, as after a failed write.
constexpr size_t kMaxQueuedBytes = 8 * size_t(kMaxFrameLength);

void quietClose(tcp::socket &s) {
  std::error_code ignored;
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

// Waits until the connection has something to tell, then reads what has arrived, at most limit
// bytes, into a buffer made for it: a connection that sends nothing holds no buffer. done gets
// the bytes, and the error or the end of the stream that came with them; it must own the socket.
void readArrived(tcp::socket &socket, size_t limit, std::function<void(std::error_code, std::string)> done) {
  socket.async_wait(tcp::socket::wait_read, [&socket, limit, done = std::move(done)](std::error_code ec) mutable {
    if (ec) {
      done(ec, {});
      return;
    }
    socket.non_blocking(true, ec);
    size_t ready = ec ? 0 : socket.available(ec);
    std::string bytes;
    if (!ec) {
      bytes.resize(std::clamp<size_t>(ready, 1, limit));
      bytes.resize(socket.read_some(asio::buffer(bytes), ec));
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      readArrived(socket, limit, std::move(done));
      return;
    }
    done(ec, std::move(bytes));
  });
}
} // namespace

// One framed connection, inbound or outbound. Lives on the core's queue.
struct FrameSocket {
  FrameSocket(NearbyCore &owner, std::string id, bool inbound, tcp::socket connection)
      : id(std::move(id)), inbound(inbound), connection(std::move(connection)), owner(owner), isOpen(inbound),
        dialer(owner.queue_.context()), idle(owner.queue_.context()) {}

  // Ends the connection and reports it once; whatever completes afterwards finds done set.
  void close(std::optional<std::string> reason) {
    if (done) return;
    done = true;
    isOpen = false;
    dialer.cancel();
    idle.cancel();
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
  std::deque<std::string> outbox; // the front one is being written
  size_t queued = 0;              // bytes in outbox
  Dialer dialer;
  asio::steady_timer idle; // inbound sockets only
};

// An accepted connection before its first bytes have arrived; it counts against the peer
// limits like an HTTP connection, so that silent connections cannot pile up.
struct PendingConnection {
  PendingConnection(tcp::socket s, asio::io_context &io) : connection(std::move(s)), idle(io) {}
  tcp::socket connection;
  std::string first; // the bytes read so far
  asio::steady_timer idle;
};

NearbyCore::NearbyCore(std::weak_ptr<NearbyEventSink> sink, PeerLimits limits)
    : sink_(std::move(sink)), limits_(limits), relay_(bonjour_, limits), bonjour_(bonjourHooks()) {}

NearbyCore::~NearbyCore() {
  queue_.shutdown();
  relay_.shutdown();
}

void NearbyCore::emit(const std::string &event, json body) {
  if (auto sink = sink_.lock()) sink->send(event, std::move(body));
}

// Avahi reports on its own thread; each report is handed to the queue.
Bonjour::Hooks NearbyCore::bonjourHooks() {
  Bonjour::Hooks hooks;
  hooks.advertised = [](const std::string &name) {
    std::printf("[nearby] advertised %s\n", name.c_str());
    std::fflush(stdout);
  };
  hooks.serverError = [this](const std::string &description) {
    queue_.post([this, description] {
      // Only the service is gone: the listener, its sockets and shares carry on.
      if (listener_) emit("onError", {{"message", "The nearby session stopped: " + description}, {"code", "server"}});
    });
  };
  hooks.results = [this](uint64_t generation, std::vector<std::pair<std::string, TxtMap>> results) {
    queue_.post([this, generation, results = std::move(results)] {
      if (browsing_ && generation == browseGeneration_) handleBrowseResults(results);
    });
  };
  hooks.browseError = [this](uint64_t generation, const std::string &description) {
    queue_.post([this, generation, description] {
      if (browsing_ && generation == browseGeneration_)
        emit("onError", {{"message", "Could not look for nearby sessions: " + description}, {"code", "browse"}});
    });
  };
  return hooks;
}

// ---- server ----

void NearbyCore::startServer(std::string name, TxtMap txt, StartCompletion completion) {
  queue_.post([this, name = std::move(name), txt = std::move(txt), completion = std::move(completion)]() mutable {
    resetServer();
    // Both address families on one socket where the system allows it, else IPv4 alone.
    std::error_code ec;
    auto listener = std::make_shared<tcp::acceptor>(queue_.context());
    listener->open(tcp::v6(), ec);
    if (!ec) listener->set_option(asio::ip::v6_only(false), ec);
    if (!ec) listener->bind(tcp::endpoint(tcp::v6(), 0), ec);
    if (ec) {
      listener = std::make_shared<tcp::acceptor>(queue_.context());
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
    bonjour_.publish(serviceName_, port, txt_);
  });
}

void NearbyCore::stopAdvertising() {
  queue_.post([this] {
    if (listener_) bonjour_.unpublish();
  });
}

void NearbyCore::stopServer() {
  queue_.post([this] { resetServer(); });
}

void NearbyCore::share(std::string urlPath, std::string filePath, std::string mimeType) {
  queue_.post([this, urlPath = std::move(urlPath), filePath = std::move(filePath), mimeType = std::move(mimeType)] {
    files_.files[urlPath] = Share{filePath, mimeType};
  });
}

void NearbyCore::unshareAll() {
  queue_.post([this] { files_.files.clear(); });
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
      // No descriptor or memory left for one more connection: the session and the listener
      // are fine, and connections that end make room again. Try again a little later.
      acceptBackoff_.retry(queue_.context(), [this, listener] {
        if (listener == listener_) acceptNext();
      });
      return;
    }
    acceptBackoff_.succeeded();
    accept(std::move(connection));
    acceptNext();
  });
}

void NearbyCore::accept(tcp::socket connection) {
  if (pending_.size() >= limits_.connections) {
    quietClose(connection);
    return;
  }
  auto p = std::make_shared<PendingConnection>(std::move(connection), queue_.context());
  pending_.insert(p);
  p->idle.expires_after(limits_.idle);
  p->idle.async_wait([this, p](std::error_code ec) {
    if (!ec && pending_.erase(p)) quietClose(p->connection);
  });
  readFirst(p);
}

// At least the magic's length, then the core sees what the connection is.
void NearbyCore::readFirst(const std::shared_ptr<PendingConnection> &p) {
  readArrived(p->connection, kFirstReadSize - p->first.size(), [this, p](std::error_code ec, std::string bytes) {
    if (!pending_.count(p)) return; // the server was reset, or the peer idled
    p->first += bytes;
    if (!ec && p->first.size() < frameMagic.size()) {
      readFirst(p);
      return;
    }
    pending_.erase(p);
    p->idle.cancel();
    if (ec || p->first.size() < frameMagic.size()) {
      quietClose(p->connection);
      return;
    }
    double receivedAt = nearbyMonotonicMs();
    std::string_view first(p->first);
    if (first.substr(0, frameMagic.size()) == frameMagic) {
      if (inbound_ >= limits_.connections) {
        quietClose(p->connection);
        return;
      }
      openInbound(std::move(p->connection), first.substr(frameMagic.size()), receivedAt);
      return;
    }
    if (http_.size() >= limits_.connections) {
      quietClose(p->connection);
      return;
    }
    auto c = std::make_shared<HttpConnection>(std::move(p->connection), files_, limits_,
                                              [this](HttpConnection *gone) { http_.erase(gone); });
    http_[c.get()] = c;
    c->start(first);
  });
}

void NearbyCore::resetServer() {
  if (listener_) {
    std::error_code ignored;
    listener_->close(ignored);
    listener_.reset();
    bonjour_.unpublish();
  }
  files_.files.clear();
  for (auto &p : pending_) quietClose(p->connection);
  pending_.clear();
  auto http = http_;
  for (auto &[key, c] : http) c->close();
  http_.clear();
  std::vector<std::shared_ptr<FrameSocket>> inbound;
  for (auto &[id, s] : sockets_)
    if (s->inbound) inbound.push_back(s);
  for (auto &s : inbound) s->close(std::nullopt);
}

// ---- browsing ----

void NearbyCore::startBrowsing() {
  queue_.post([this] {
    // Services the new browse reports again are announced again.
    found_.clear();
    browsing_ = true;
    bonjour_.browse(++browseGeneration_);
  });
}

void NearbyCore::stopBrowsing() {
  queue_.post([this] {
    browsing_ = false;
    ++browseGeneration_;
    bonjour_.stopBrowsing();
    found_.clear();
  });
}

void NearbyCore::handleBrowseResults(const std::vector<std::pair<std::string, TxtMap>> &results) {
  // One entry per name, whatever the interfaces and protocols it was seen on.
  std::map<std::string, TxtMap> now;
  for (const auto &[name, txt] : results) {
    TxtMap &merged = now[name];
    for (const auto &[key, value] : txt) merged[key] = value;
  }
  for (const auto &[name, txt] : now) {
    auto it = found_.find(name);
    if (it == found_.end() || it->second != txt)
      emit("onServiceFound", {{"serviceId", name}, {"name", name}, {"txt", txt}});
  }
  for (const auto &[name, txt] : found_)
    if (!now.count(name)) emit("onServiceLost", {{"serviceId", name}});
  found_ = std::move(now);
}

// ---- sockets ----

std::string NearbyCore::openSocket(std::optional<Target> target) {
  std::string id = newUuid();
  queue_.post([this, id, target = std::move(target)] { openOutbound(id, target); });
  return id;
}

std::string NearbyCore::connect(const std::string &serviceId) { return openSocket(ServiceTarget{serviceId}); }

std::string NearbyCore::connect(const std::string &host, int64_t port) {
  std::optional<Target> target;
  int64_t clamped = std::clamp<int64_t>(port, 0, 65535);
  if (clamped != 0 && !host.empty()) target = HostTarget{host, static_cast<uint16_t>(clamped)};
  return openSocket(std::move(target));
}

void NearbyCore::openOutbound(std::string id, std::optional<Target> target) {
  if (!target) {
    emit("onSocketClosed", {{"socketId", id}, {"reason", "Bad address."}});
    return;
  }
  auto s = std::make_shared<FrameSocket>(*this, id, false, tcp::socket(queue_.context()));
  sockets_[id] = s;
  s->dialer.dial(s->connection, *target, bonjour_, [this, s](std::optional<std::string> error) {
    if (s->done) return;
    if (error) s->close(*error);
    else handleReady(s);
  });
}

void NearbyCore::handleReady(const std::shared_ptr<FrameSocket> &s) {
  if (s->inbound || s->isOpen) return;
  std::error_code ignored;
  s->connection.set_option(tcp::no_delay(true), ignored);
  s->isOpen = true;
  watchLinks();
  sendFrame(s, std::string(frameMagic));
  emit("onSocketOpen", {{"socketId", s->id}, {"inbound", false}});
  readNext(s);
}

void NearbyCore::openInbound(tcp::socket connection, std::string_view afterMagic, double receivedAt) {
  std::error_code ignored;
  connection.set_option(tcp::no_delay(true), ignored);
  auto s = std::make_shared<FrameSocket>(*this, newUuid(), true, std::move(connection));
  sockets_[s->id] = s;
  ++inbound_;
  touch(s);
  watchLinks();
  emit("onSocketOpen", {{"socketId", s->id}, {"inbound", true}});
  if (!afterMagic.empty() && !drainFrames(s, afterMagic, receivedAt)) return;
  readNext(s);
}

// Started with the first open socket, and kept: the reports cost nothing while no socket is open.
void NearbyCore::watchLinks() {
  if (!links_) links_ = std::make_unique<LinkWatch>(queue_.context(), [this] { linksChanged(); });
}

// A socket whose interface went down fails as the Mac's network framework fails it; one that
// is merely slow is left alone.
void NearbyCore::linksChanged() {
  std::vector<std::shared_ptr<FrameSocket>> cut;
  for (auto &[id, s] : sockets_) {
    if (s->done || !s->isOpen) continue;
    std::error_code ec;
    auto local = s->connection.local_endpoint(ec);
    if (!ec && !addressUsable(local.address())) cut.push_back(s);
  }
  for (auto &s : cut) s->close(std::make_error_code(std::errc::network_down).message());
}

void NearbyCore::readNext(const std::shared_ptr<FrameSocket> &s) {
  readArrived(s->connection, kReceiveSize,
              [this, s](std::error_code ec, std::string bytes) { handleReceive(s, ec, bytes); });
}

// An inbound socket whose peer says nothing for too long is closed: it holds a place that a
// guest could take.
void NearbyCore::touch(const std::shared_ptr<FrameSocket> &s) {
  if (!s->inbound) return;
  s->idle.expires_after(limits_.socketIdle);
  s->idle.async_wait([s](std::error_code ec) {
    if (!ec) s->close(std::nullopt);
  });
}

void NearbyCore::handleReceive(const std::shared_ptr<FrameSocket> &s, std::error_code ec, std::string_view bytes) {
  if (s->done) return;
  double receivedAt = nearbyMonotonicMs();
  if (!bytes.empty()) {
    touch(s);
    if (!drainFrames(s, bytes, receivedAt)) return;
  }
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
  s->queued += bytes.size();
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
    s->queued -= s->outbox.front().size();
    s->outbox.pop_front();
    writeNext(s);
  });
}

bool NearbyCore::send(const std::string &socketId, const std::string &text, const std::string &stamp) {
  return queue_.sync([&] {
    auto it = sockets_.find(socketId);
    if (it == sockets_.end() || !it->second->isOpen) return false;
    // A send time the page took would count the page's own wait for this call as network time.
    std::string stamped = stamp.empty() ? std::string() : stampField(text, stamp, nearbyMonotonicMs());
    const std::string &payload = stamp.empty() ? text : stamped;
    // A frame the peer must refuse would only end the connection: it is not sent at all.
    if (payload.empty() || payload.size() > kMaxFrameLength) return false;
    auto s = it->second;
    std::string frame = encodeFrame(payload);
    if (s->queued + frame.size() > kMaxQueuedBytes) {
      s->close(std::nullopt); // the peer has stopped reading
      return false;
    }
    sendFrame(s, std::move(frame));
    return true;
  });
}

void NearbyCore::close(const std::string &socketId) {
  queue_.post([this, socketId] {
    auto it = sockets_.find(socketId);
    if (it != sockets_.end()) {
      auto s = it->second;
      s->close(std::nullopt);
    }
  });
}

void NearbyCore::reportClosed(const std::string &id, const std::optional<std::string> &reason) {
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  if (it->second->inbound) --inbound_;
  sockets_.erase(it);
  emit("onSocketClosed", {{"socketId", id}, {"reason", reason ? json(*reason) : json(nullptr)}});
}

void NearbyCore::stopAll() {
  queue_.post([this] {
    resetServer();
    browsing_ = false;
    ++browseGeneration_;
    bonjour_.stopBrowsing();
    found_.clear();
    std::vector<std::shared_ptr<FrameSocket>> all;
    for (auto &[id, s] : sockets_) all.push_back(s);
    for (auto &s : all) s->close(std::nullopt);
  });
  relay_.stop();
}

// ---- media ----

void NearbyCore::mediaBase(const std::optional<std::string> &serviceId, const std::optional<std::string> &host,
                           int64_t port, MediaCompletion completion) {
  std::optional<Target> target;
  if (serviceId && !serviceId->empty()) {
    target = ServiceTarget{*serviceId};
  } else if (host) {
    int64_t clamped = std::clamp<int64_t>(port, 0, 65535);
    if (clamped != 0 && !host->empty()) target = HostTarget{*host, uint16_t(clamped)};
  }
  if (!target) {
    completion(false, "No host to stream from.");
    return;
  }
  relay_.start(std::move(*target), [completion = std::move(completion)](MediaRelay::StartResult r) {
    if (auto *port = std::get_if<uint16_t>(&r)) completion(true, "http://127.0.0.1:" + std::to_string(*port));
    else completion(false, std::get<std::string>(r));
  });
}

void NearbyCore::stopRelay() { relay_.stop(); }

// ---- figures ----

json NearbyCore::stats() {
  return queue_.sync([this] {
    return json{{"served", files_.bytesServed}, {"requests", files_.requests}, {"relayed", relay_.bytesRelayed()}};
  });
}

// Linux tells an interface's kind in sysfs: a bridge (what a shared connection runs on), a
// wireless device, or a physical Ethernet device; virtual links are "other".
std::string NearbyCore::interfaceKind(const std::filesystem::path &sysfs, const std::string &name) {
  std::error_code ec;
  auto dir = sysfs / name.substr(0, name.find(':')); // an alias such as eth0:1 is its device's
  if (std::filesystem::exists(dir / "bridge", ec)) return "hotspot";
  if (std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec)) return "wifi";
  if (std::filesystem::exists(dir / "device", ec)) {
    std::FILE *f = std::fopen((dir / "type").c_str(), "r");
    int type = -1;
    if (f) {
      if (std::fscanf(f, "%d", &type) != 1) type = -1;
      std::fclose(f);
    }
    if (type == 1) return "ethernet"; // ARPHRD_ETHER
  }
  return "other";
}

json NearbyCore::addresses(const std::filesystem::path &sysfs) {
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
    list.push_back({{"name", name}, {"address", address}, {"kind", interfaceKind(sysfs, name)}});
  }
  freeifaddrs(all);
  return list;
}

} // namespace qlm::nearby
