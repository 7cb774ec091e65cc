#pragma once
// The local-network half of nearby sessions: the session listener with its Bonjour service,
// browsing, framed sockets and the shared-file server, all owned by one serial queue
// ("quillmar.nearby"); and the media relay, which has a queue of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "accept_backoff.hpp"
#include "bonjour.hpp"
#include "media_relay.hpp"
#include "serial_queue.hpp"
#include "shared_files.hpp"
#include "sink.hpp"

namespace qlm::nearby {

struct FrameSocket;
class LinkWatch;
struct PendingConnection;

class NearbyCore {
 public:
  // The port the listener took, or the failure's description.
  using StartResult = std::variant<uint16_t, std::string>;
  using StartCompletion = std::function<void(StartResult)>;
  // The relay's base URL when ok, else the failure's description.
  using MediaCompletion = std::function<void(bool ok, std::string text)>;

  explicit NearbyCore(std::weak_ptr<NearbyEventSink> sink, PeerLimits limits = {});
  ~NearbyCore();
  NearbyCore(const NearbyCore &) = delete;
  NearbyCore &operator=(const NearbyCore &) = delete;

  // Queued. Replaces a running server; the completion runs on the queue once the listener
  // accepts or has failed.
  void startServer(std::string name, TxtMap txt, StartCompletion completion);
  void stopAdvertising(); // queued; the listener goes on accepting
  void stopServer();      // queued

  void share(std::string urlPath, std::string filePath, std::string mimeType); // queued
  void unshareAll();                                                           // queued

  void startBrowsing(); // queued
  void stopBrowsing();  // queued

  // Make the socket's id here and now, so that the caller can record it before any event
  // of the socket; the opening is queued.
  std::string connect(const std::string &serviceId);
  std::string connect(const std::string &host, int64_t port);
  // Waits for the queue: true when the socket exists, is open and took the frame. A stamp names
  // a field of the JSON message that is set to the module's clock as the frame is handed over.
  bool send(const std::string &socketId, const std::string &text, const std::string &stamp = {});
  void close(const std::string &socketId); // queued
  void stopAll();                          // queued, then the relay stops

  // Starts the relay for a service, or else a host and port; the completion gets the base URL.
  void mediaBase(const std::optional<std::string> &serviceId, const std::optional<std::string> &host, int64_t port,
                 MediaCompletion completion);
  void stopRelay();

  nlohmann::json stats(); // waits for the queue
  // Reads no core state. sysfs is where the interfaces' kinds are read from.
  static nlohmann::json addresses(const std::filesystem::path &sysfs = "/sys/class/net");
  static std::string interfaceKind(const std::filesystem::path &sysfs, const std::string &name);

 private:
  friend struct FrameSocket;

  Bonjour::Hooks bonjourHooks();
  void resetServer();
  void acceptNext();
  void accept(asio::ip::tcp::socket connection);
  void readFirst(const std::shared_ptr<PendingConnection> &p);
  void openInbound(asio::ip::tcp::socket connection, std::string_view afterMagic, double receivedAt);
  void openOutbound(std::string id, std::optional<Target> target);
  std::string openSocket(std::optional<Target> target);
  void handleReady(const std::shared_ptr<FrameSocket> &s);
  void handleReceive(const std::shared_ptr<FrameSocket> &s, std::error_code ec, std::string_view bytes);
  void readNext(const std::shared_ptr<FrameSocket> &s);
  void touch(const std::shared_ptr<FrameSocket> &s);
  bool drainFrames(const std::shared_ptr<FrameSocket> &s, std::string_view bytes, double receivedAt);
  void sendFrame(const std::shared_ptr<FrameSocket> &s, std::string bytes);
  void writeNext(const std::shared_ptr<FrameSocket> &s);
  void reportClosed(const std::string &id, const std::optional<std::string> &reason);
  void watchLinks();
  void linksChanged();
  void handleBrowseResults(const std::vector<std::pair<std::string, TxtMap>> &results);
  void emit(const std::string &event, nlohmann::json body);

  std::weak_ptr<NearbyEventSink> sink_;
  const PeerLimits limits_;
  SerialQueue queue_{"quillmar.nearby"};
  // Declared before Bonjour, which calls into it, so that Bonjour's thread ends first.
  MediaRelay relay_;
  Bonjour bonjour_;

  // Everything below is touched only on the queue.
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::string serviceName_;
  TxtMap txt_;
  bool browsing_ = false;
  uint64_t browseGeneration_ = 0;
  std::map<std::string, TxtMap> found_;
  std::map<std::string, std::shared_ptr<FrameSocket>> sockets_;
  size_t inbound_ = 0; // inbound ones among sockets_
  std::map<HttpConnection *, std::shared_ptr<HttpConnection>> http_;
  // Accepted connections whose first bytes have not decided what they are yet.
  std::set<std::shared_ptr<PendingConnection>> pending_;
  SharedFiles files_;
  AcceptBackoff acceptBackoff_;
  std::unique_ptr<LinkWatch> links_;
};

} // namespace qlm::nearby
