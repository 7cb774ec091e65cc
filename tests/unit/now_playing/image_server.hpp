/*
 * Answers each connection on a thread of its own. The constructor opens the listener and starts
 * the accept loop; every accepted socket goes to a worker that reads the request head, counts it,
 * waits while its path is held, then replies and closes. Bodies, held paths, counts and the worker
 * list share one mutex, and one condition variable carries both news of arrivals and news of
 * releases.
 */
#pragma once
// A loopback HTTP server for cover images whose answers can be held back until the test
// lets them go, so that "the older image arrives last" is a fixed order, not a race.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

class ImageServer {
 public:
  ImageServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; getsockname reads it back for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters: held workers are released so they can finish, the shutdown makes the
  // blocked accept fail, and only after the acceptor is joined can workers_ be walked without the
  // lock.
  ~ImageServer() {
    release_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto &t : workers_) t.join();
  }

  std::string url(const std::string &path, const std::string &query = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path + (query.empty() ? "" : "?" + query);
  }
  void serve(const std::string &path, std::string body) {
    std::lock_guard lock(mu_);
    bodies_[path] = std::move(body);
  }
  // Requests for this path wait until release.
  void hold(const std::string &path) {
    std::lock_guard lock(mu_);
    held_.insert(path);
  }
  void release(const std::string &path) {
    std::lock_guard lock(mu_);
    held_.erase(path);
    cv_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mu_);
    held_.clear();
    cv_.notify_all();
  }
  int requests(const std::string &path) {
    std::lock_guard lock(mu_);
    return requests_[path];
  }
  // Waits (up to five seconds) until a request for the path has arrived.
  bool wait_request(const std::string &path) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_[path] > 0; });
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { answer(fd); });
    }
  }
  void answer(int fd) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Drops the query: "GET /a?k=1 HTTP/1.1" gives start 4, a stop at 6 and the path "/a".
    auto start = request.find(' ') + 1;
    auto path = request.substr(start, request.find_first_of("? ", start) - start);
    std::string body;
    bool found;
    {
      std::unique_lock lock(mu_);
      // Counted before the wait, so wait_request() also sees a request that is still held. The
      // body is looked up after it, so a serve() made meanwhile counts.
      ++requests_[path];
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_.count(path); });
      found = bodies_.count(path) > 0;
      if (found) body = bodies_[path];
    }
    std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                       "\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    std::string out = head + body;
    for (size_t sent = 0; sent < out.size();) {
      // May send only part, hence the loop; MSG_NOSIGNAL turns a client that has gone into an
      // error instead of a SIGPIPE.
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> bodies_;
  std::set<std::string> held_;
  std::map<std::string, int> requests_;
};

} // namespace qm::testing
