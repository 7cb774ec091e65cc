#pragma once
// Plain loopback TCP for tests that must see or shape the exact bytes on the wire. Every
// socket gets a ten-second receive limit, so a fault fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace qlm::testing {

class RawSocket {
 public:
  explicit RawSocket(int fd = -1) : fd_(fd) {
    if (fd_ >= 0) {
      timeval tv{10, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
  }
  RawSocket(RawSocket &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RawSocket &operator=(RawSocket &&o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  static RawSocket connectTo(uint16_t port) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(port);
    if (::connect(s.fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return RawSocket();
    return s;
  }

  // A listener on 127.0.0.1 and an ephemeral port.
  static RawSocket listenOn(int backlog, uint16_t &port) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(0);
    ::bind(s.fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(s.fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(s.fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
  }

  RawSocket accept() { return RawSocket(::accept(fd_, nullptr, nullptr)); }

  bool write(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Exactly n bytes, or what came before the stream ended or the limit passed.
  std::string read(size_t n) {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
      if (got <= 0) break;
      done += size_t(got);
    }
    out.resize(done);
    return out;
  }

  // True when the peer ends the stream (a reset counts) before sending anything more.
  bool endsStream() {
    char c;
    ssize_t got = ::recv(fd_, &c, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Closes with a reset instead of an orderly end.
  void reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int fd_;
};

// One response read off a socket: its head and exactly the body its Content-Length announces.
struct Response {
  std::string status; // the first line
  std::map<std::string, std::string> headers;
  std::string body;
  size_t headBytes = 0; // with its blank line
};
inline std::optional<Response> readResponse(RawSocket &s, bool head = false) {
  std::string bytes;
  while (bytes.find("\r\n\r\n") == std::string::npos) {
    std::string c = s.read(1);
    if (c.empty()) return std::nullopt;
    bytes += c;
  }
  Response r;
  r.headBytes = bytes.size();
  std::istringstream lines(bytes.substr(0, bytes.size() - 4));
  std::string line;
  std::getline(lines, line);
  r.status = line.substr(0, line.size() - 1);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(": ");
    r.headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  if (!head) r.body = s.read(std::stoul(r.headers["Content-Length"]));
  return r;
}

inline std::string be32(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }
inline std::string frame(const std::string &payload) { return be32(uint32_t(payload.size())) + payload; }

} // namespace qlm::testing
