#pragma once
// The local-network half of nearby sessions: the session listener and framed sockets, all
// owned by one serial queue ("quillmar.nearby"), an io_context with a thread of its own that
// starts when the first operation needs it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "sink.hpp"

namespace qlm::nearby {

struct FrameSocket;
struct PendingConnection;

class NearbyCore {
 public:
  // The port the listener took, or the failure's description.
  using StartResult = std::variant<uint16_t, std::string>;
  using StartCompletion = std::function<void(StartResult)>;

  explicit NearbyCore(std::weak_ptr<NearbyEventSink> sink);
  ~NearbyCore();
  NearbyCore(const NearbyCore &) = delete;
  NearbyCore &operator=(const NearbyCore &) = delete;

  // Queued. Replaces a running server; the completion runs on the queue once the listener
  // accepts or has failed.
  void startServer(std::string name, std::map<std::string, std::string> txt, StartCompletion completion);
  void stopServer();

  // Makes the socket's id here and now, so that the caller can record it before any event
  // of the socket; the opening is queued.
  std::string connect(const std::string &host, int64_t port);
  // Waits for the queue: true when the socket exists, is open and took the frame.
  bool send(const std::string &socketId, const std::string &text);
  void close(const std::string &socketId); // queued
  void stopAll();                          // queued

  nlohmann::json stats();            // waits for the queue
  static nlohmann::json addresses(); // reads no core state

 private:
  friend struct FrameSocket;
  friend struct PendingConnection;

  asio::io_context &queue();
  template <class F> void queued(F f);
  template <class F> auto onQueue(F f) -> decltype(f());

  void resetServer();
  void acceptNext();
  void accept(asio::ip::tcp::socket connection);
  void openInbound(asio::ip::tcp::socket connection, std::string_view afterMagic, double receivedAt);
  void openOutbound(std::string id, std::optional<std::pair<std::string, uint16_t>> endpoint);
  void handleReady(const std::shared_ptr<FrameSocket> &s);
  void handleReceive(const std::shared_ptr<FrameSocket> &s, std::error_code ec, size_t n);
  void readNext(const std::shared_ptr<FrameSocket> &s);
  bool drainFrames(const std::shared_ptr<FrameSocket> &s, std::string_view bytes, double receivedAt);
  void sendFrame(const std::shared_ptr<FrameSocket> &s, std::string bytes);
  void writeNext(const std::shared_ptr<FrameSocket> &s);
  void reportClosed(const std::string &id, const std::optional<std::string> &reason);
  void emit(const std::string &event, nlohmann::json body);

  std::weak_ptr<NearbyEventSink> sink_;

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::once_flag started_;
  std::thread thread_;

  // Everything below is touched only on the queue.
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::string serviceName_;
  std::map<std::string, std::string> txt_;
  std::map<std::string, std::shared_ptr<FrameSocket>> sockets_;
  // Accepted connections whose first bytes have not decided what they are yet.
  std::set<std::shared_ptr<PendingConnection>> pending_;
  uint64_t served_ = 0, requests_ = 0, relayed_ = 0;
};

} // namespace qlm::nearby
