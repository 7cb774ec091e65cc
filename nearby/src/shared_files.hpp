#pragma once
// The host's shared-file HTTP/1.1 server, on the session port: only the files the page has
// shared by URL path, GET and HEAD, one byte range per request, keep-alive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "common/fd.hpp"

namespace qlm::nearby {

inline constexpr size_t kMaxHeadBytes = 65536;
// The most one sendfile call is asked for. Each call ends in a push of what it leaves in the
// socket, so small pieces cost a system call and often a short packet each; nginx asks for
// 2 MiB too.
inline constexpr size_t kBodyPiece = size_t(2) << 20;

// What a peer may hold of a host: a bounded number of connections of each kind, none idle for
// long, and no request head that takes long to arrive, however steadily its bytes trickle in.
struct PeerLimits {
  size_t connections = 64;
  std::chrono::steady_clock::duration idle = std::chrono::minutes(1);
  // From the first byte of a request head to its blank line.
  std::chrono::steady_clock::duration head = std::chrono::seconds(10);
  // Between two reads of an inbound framed socket. Longer than the other limits: a guest that
  // asked to join says nothing while it waits for the host to let it in, up to two minutes.
  std::chrono::steady_clock::duration socketIdle = std::chrono::minutes(3);
};

struct Share {
  std::string path; // the file on disk
  std::string mime; // sent as Content-Type
};

struct SharedFiles {
  std::map<std::string, Share> files; // by URL path, matched exactly
  int64_t bytesServed = 0;            // body bytes whose write completed
  int64_t requests = 0;               // complete heads taken up, whatever their answer
};

// The answer to one request head.
struct HttpAnswer {
  int status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;
  std::string file;      // the body's file, when there is a body
  uint64_t start = 0;    // of the body in the file
  uint64_t length = 0;   // of the body
  bool sendBody = false; // false for HEAD, error statuses and empty bodies
};

// The range rule: (first, last) byte of a "range" header value for a file of that size, or
// nothing (the answer is then 416).
std::optional<std::pair<uint64_t, uint64_t>> parseRange(std::string_view value, uint64_t size);

// The answer to a head (the bytes before its blank line, already valid UTF-8). Reads the
// shared file's size from the file system.
HttpAnswer answerRequest(std::string_view head, const SharedFiles &files);

// "HTTP/1.1 <status> <reason>", the headers and the blank line.
std::string formatHead(const HttpAnswer &answer);

// One accepted HTTP connection; lives on the session core's queue.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using OnClose = std::function<void(HttpConnection *)>;
  HttpConnection(asio::ip::tcp::socket socket, SharedFiles &files, PeerLimits limits, OnClose onClose);
  ~HttpConnection();

  // Takes the bytes read while the core sniffed the connection as the start of the first head.
  void start(std::string_view sniffed);
  // Ends the connection at once; onClose runs once.
  void close();

 private:
  void readHeader();
  void handleRequest(std::string head);
  void afterHead(HttpAnswer answer);
  void sendBody();
  void touch(); // restarts the idle limit
  void startHeadDeadline();
  void closeAt(std::chrono::steady_clock::time_point when);
  void onTimer(std::error_code ec);

  asio::ip::tcp::socket socket_;
  SharedFiles &files_;
  PeerLimits limits_;
  OnClose onClose_;
  // The timer is set again only when the deadline comes earlier than its expiry; a later
  // deadline waits for the expiry and is then looked at again. Moving it on every request
  // would cost a system call each time.
  asio::steady_timer idle_;
  std::chrono::steady_clock::time_point deadline_;
  bool timerSet_ = false; // a wait on idle_ is pending, expiring no later than deadline_
  std::string buffer_;
  std::vector<char> piece_;
  std::string head_; // the response head being written
  qm::UniqueFd file_;
  uint64_t offset_ = 0, remaining_ = 0;
  bool closed_ = false;
  bool headStarted_ = false; // the timer holds the head's deadline, not the idle limit
};

} // namespace qlm::nearby
