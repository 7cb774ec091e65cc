#include "shared_files.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <asio/write.hpp>

#include "common/http.hpp"
#include "common/utf8.hpp"

namespace qlm::nearby {

using asio::ip::tcp;

namespace {

HttpAnswer status(int code, std::string reason) {
  HttpAnswer a;
  a.status = code;
  a.reason = std::move(reason);
  a.headers = {{"Content-Length", "0"}, {"Connection", "keep-alive"}};
  return a;
}

} // namespace

std::optional<std::pair<uint64_t, uint64_t>> parseRange(std::string_view value, uint64_t size) {
  // The first element only, as the module's peers send it: the unit in lower case, blanks
  // and "+" signs in the numbers, a last position that is no number read as the end.
  auto request = qm::http::parse_range(value, size, {.unit_any_case = false, .loose = true});
  if (request.specs.empty() || request.specs.front().kind != qm::http::RangeSpec::Kind::satisfiable)
    return std::nullopt;
  const auto &range = request.specs.front().range;
  return std::pair{range.first, range.last};
}

HttpAnswer answerRequest(std::string_view head, const SharedFiles &files) {
  auto request = qm::http::parse_request_head(head, qm::http::HeadGrammar::tolerant);
  if (!request) return status(400, "Bad Request");
  const std::string &method = request->method;
  std::string path = request->target.substr(0, request->target.find('?'));
  // A header given twice counts with its last value.
  const std::string *range = request->last("range");

  if (method != "GET" && method != "HEAD") return status(405, "Method Not Allowed");
  auto share = files.files.find(path);
  if (share == files.files.end()) return status(404, "Not Found");
  struct stat st {};
  // Only regular files: a directory or a device would pass for a size it cannot deliver.
  if (::stat(share->second.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return status(404, "Not Found");
  uint64_t size = uint64_t(st.st_size);

  HttpAnswer a;
  a.file = share->second.path;
  if (range) {
    auto r = parseRange(*range, size);
    if (!r) {
      HttpAnswer refused = status(416, "Range Not Satisfiable");
      refused.headers["Content-Range"] = "bytes */" + std::to_string(size);
      return refused;
    }
    a.status = 206;
    a.reason = "Partial Content";
    a.start = r->first;
    a.length = r->second - r->first + 1;
    a.headers["Content-Range"] = "bytes " + std::to_string(r->first) + "-" + std::to_string(r->second) + "/" +
                                 std::to_string(size);
  } else {
    a.status = 200;
    a.reason = "OK";
    a.length = size;
  }
  a.headers["Content-Type"] = share->second.mime;
  a.headers["Content-Length"] = std::to_string(a.length);
  a.headers["Accept-Ranges"] = "bytes";
  a.headers["Connection"] = "keep-alive";
  a.sendBody = method == "GET" && a.length > 0;
  return a;
}

std::string formatHead(const HttpAnswer &answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  for (const auto &[name, value] : answer.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

HttpConnection::HttpConnection(tcp::socket socket, SharedFiles &files, PeerLimits limits, OnClose onClose)
    : socket_(std::move(socket)), files_(files), limits_(limits), onClose_(std::move(onClose)),
      idle_(socket_.get_executor()) {}

HttpConnection::~HttpConnection() = default;

void HttpConnection::start(std::string_view sniffed) {
  buffer_.assign(sniffed);
  touch();
  readHeader();
}

void HttpConnection::touch() {
  headStarted_ = false;
  closeAt(std::chrono::steady_clock::now() + limits_.idle);
}

// Set once when a head's first bytes are there; the reads that follow do not move it.
void HttpConnection::startHeadDeadline() {
  if (headStarted_) return;
  headStarted_ = true;
  closeAt(std::chrono::steady_clock::now() + limits_.head);
}

void HttpConnection::closeAt(std::chrono::steady_clock::time_point when) {
  deadline_ = when;
  if (timerSet_ && idle_.expiry() <= when) return;
  timerSet_ = true;
  idle_.expires_at(when);
  idle_.async_wait([self = shared_from_this()](std::error_code ec) { self->onTimer(ec); });
}

void HttpConnection::onTimer(std::error_code ec) {
  if (ec || closed_) return; // set again for an earlier deadline, or closed
  timerSet_ = false;
  if (std::chrono::steady_clock::now() < deadline_) closeAt(deadline_);
  else close();
}

void HttpConnection::close() {
  if (closed_) return;
  closed_ = true;
  idle_.cancel();
  file_.reset();
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  auto onClose = std::move(onClose_);
  if (onClose) onClose(this);
}

void HttpConnection::readHeader() {
  if (closed_) return;
  size_t end = buffer_.find("\r\n\r\n");
  if (end != std::string::npos) {
    // One U+FFFD for each byte that is not text, NUL included: a NUL never reaches a path.
    std::string head = qm::utf8::repair(std::string_view(buffer_).substr(0, end), qm::utf8::Replace::each_byte);
    buffer_.erase(0, end + 4);
    touch(); // the answer goes out under the idle limit
    handleRequest(std::move(head));
    return;
  }
  if (buffer_.size() > kMaxHeadBytes) {
    close(); // a head that never ends gets no answer
    return;
  }
  // Between requests the connection may stay idle; once a head begins, it must end in time.
  if (!buffer_.empty()) startHeadDeadline();
  piece_.resize(kMaxHeadBytes);
  socket_.async_read_some(asio::buffer(piece_), [self = shared_from_this()](std::error_code ec, size_t n) {
    if (self->closed_) return;
    self->buffer_.append(self->piece_.data(), n);
    if (ec) {
      self->close();
      return;
    }
    self->readHeader();
  });
}

void HttpConnection::handleRequest(std::string head) {
  ++files_.requests;
  HttpAnswer answer = answerRequest(head, files_);
  head_ = formatHead(answer);
  // With a body to follow, the head waits in the socket for the body's first bytes and leaves
  // in the same packet, as with TCP_CORK but without two more system calls.
  int flags = answer.sendBody ? MSG_MORE : 0;
  socket_.async_send(asio::buffer(head_), flags,
                     [self = shared_from_this(), answer = std::move(answer)](std::error_code ec, size_t n) mutable {
                       if (self->closed_) return;
                       if (ec) {
                         self->close();
                         return;
                       }
                       if (n == self->head_.size()) {
                         self->afterHead(std::move(answer));
                         return;
                       }
                       asio::async_write(self->socket_, asio::buffer(self->head_) + n,
                                         [self, answer = std::move(answer)](std::error_code ec, size_t) mutable {
                                           if (self->closed_) return;
                                           if (ec) {
                                             self->close();
                                             return;
                                           }
                                           self->afterHead(std::move(answer));
                                         });
                     });
}

void HttpConnection::afterHead(HttpAnswer answer) {
  touch();
  if (!answer.sendBody) {
    readHeader();
    return;
  }
  qm::UniqueFd fd(::open(answer.file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    close();
    return;
  }
  file_ = std::move(fd);
  offset_ = answer.start;
  remaining_ = answer.length;
  sendBody();
}

// The body goes from the page cache to the socket with sendfile, never through this process:
// as much as the socket takes at once, then again when it can take more.
void HttpConnection::sendBody() {
  if (closed_) return;
  if (!socket_.native_non_blocking()) {
    std::error_code ec;
    socket_.native_non_blocking(true, ec);
    if (ec) {
      close();
      return;
    }
  }
  while (remaining_ > 0) {
    auto at = off_t(offset_);
    size_t want = size_t(std::min<uint64_t>(remaining_, kBodyPiece));
    ssize_t sent = ::sendfile(socket_.native_handle(), file_.get(), &at, want);
    if (sent > 0) {
      files_.bytesServed += int64_t(sent);
      offset_ += uint64_t(sent);
      remaining_ -= uint64_t(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      touch();
      socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](std::error_code ec) {
        if (self->closed_) return;
        if (ec) {
          self->close();
          return;
        }
        self->sendBody();
      });
      return;
    }
    close(); // the file shrank or went away after its head was sent, or the peer left
    return;
  }
  file_.reset();
  touch();
  readHeader();
}

} // namespace qlm::nearby
