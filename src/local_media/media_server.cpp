#include "local_media/media_server.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <sodium.h>

#include "common/fd.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "local_media/local_files.hpp"

namespace qm::assets {
namespace {

using asio::ip::tcp;

// A request's line and headers together; browsers send far less.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// How much of a file is read and written at a time.
constexpr size_t kChunkBytes = 256 * 1024;
// How long, and for how many bytes, a closing connection keeps reading what the client sends.
constexpr std::chrono::seconds kLinger{2};
constexpr size_t kMaxDrainBytes = 64 * 1024;

class Connection;

// The end of a request head: its first empty line, ended by CRLF or by a bare LF. The strict
// grammar refuses the second, but only a head that is complete can be answered at all.
struct HeadEnd {
  template <typename Iterator> std::pair<Iterator, bool> operator()(Iterator begin, Iterator end) const {
    for (Iterator i = begin; i != end; ++i) {
      if (*i != '\n') continue;
      Iterator next = i;
      if (++next == end) return {i, false};
      if (*next == '\r' && ++next == end) return {i, false};
      if (*next == '\n') return {++next, true};
    }
    return {end, false};
  }
};

} // namespace
} // namespace qm::assets

template <> struct asio::is_match_condition<qm::assets::HeadEnd> : std::true_type {};

namespace qm::assets {

struct MediaServer::State {
  State(asio::io_context &io, FileScope files, MediaServer::Limits limits)
      : io(io), scope(std::move(files)), limits(limits), strand(asio::make_strand(io)), acceptor(strand),
        retry(strand) {}

  asio::io_context &io;
  const FileScope scope;
  const MediaServer::Limits limits;
  std::string token;
  asio::strand<asio::io_context::executor_type> strand; // the acceptor's
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  uint16_t port = 0;
  std::atomic<bool> stopped{false};

  std::mutex mu;
  std::unordered_map<Connection *, std::weak_ptr<Connection>> live;
};

namespace {

using State = MediaServer::State;

const char *reason(int status) {
  switch (status) {
  case 200: return "OK";
  case 206: return "Partial Content";
  case 400: return "Bad Request";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 416: return "Range Not Satisfiable";
  case 431: return "Request Header Fields Too Large";
  case 500: return "Internal Server Error";
  default: return "Unknown";
  }
}

using http::iequals;

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

LocalFileResponse plain(int status, std::string text) {
  LocalFileResponse r{status, {}, {}};
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Content-Length", std::to_string(text.size()));
  r.body = std::move(text);
  return r;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<State> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), head_timer_(socket_.get_executor()) {}

  ~Connection() {
    std::lock_guard lock(server_->mu);
    server_->live.erase(this);
  }

  // Runs once the connection is among the server's live ones.
  void start() {
    // stop() may have run between the accept and the registration.
    if (server_->stopped) {
      close();
      return;
    }
    read_request();
  }

  // Runs on the connection's strand; pending operations then end with an error and
  // release their hold on the connection.
  void close() {
    head_timer_.cancel();
    if (linger_) linger_->cancel();
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void read_request() {
    // A head that never completes, or never starts, would hold its connection for good and, with
    // the cap on connections, lock the page out.
    const uint64_t waiting = ++head_wait_;
    head_timer_.expires_after(server_->limits.head_deadline);
    head_timer_.async_wait([self = shared_from_this(), waiting](std::error_code ec) {
      if (ec || waiting != self->head_wait_) return;
      log::debug("media server: closed a connection whose request head did not come in time");
      self->close();
    });
    asio::async_read_until(socket_, asio::dynamic_buffer(in_, kMaxHeaderBytes), HeadEnd{},
                           [self = shared_from_this()](std::error_code ec, size_t n) { self->on_head(ec, n); });
  }

  void on_head(std::error_code ec, size_t n) {
    ++head_wait_;
    head_timer_.cancel();
    if (ec == asio::error::not_found) {
      keep_alive_ = false;
      send(plain(431, "request header too large"), false);
      return;
    }
    if (ec) return; // the client went away, or the server stopped

    // Whatever follows the blank line is the start of a pipelined request: it stays.
    std::string head = in_.substr(0, n);
    in_.erase(0, n);

    // HTTP/1.1's grammar, strictly.
    auto req = http::parse_request_head(head);
    if (!req) {
      keep_alive_ = false;
      send(plain(400, "bad request"), false);
      return;
    }
    handle(*req);
  }

  void handle(const http::RequestHead &req) {
    const bool http11 = req.version == "HTTP/1.1";
    keep_alive_ = http11;
    const std::string *host = nullptr;
    const std::string *range = nullptr;
    std::optional<std::string> content_length;
    bool bad = false;
    for (const auto &[name, value] : req.headers) {
      if (iequals(name, "Host")) {
        bad |= host != nullptr;
        host = &value;
      } else if (iequals(name, "Range")) {
        bad |= range != nullptr;
        range = &value;
      } else if (iequals(name, "Connection")) {
        if (has_token(value, "close")) keep_alive_ = false;
      } else if (iequals(name, "Transfer-Encoding")) {
        // A body this server never reads cannot be framed: refuse rather than guess.
        bad = true;
      } else if (iequals(name, "Content-Length")) {
        bad |= content_length && *content_length != value;
        bad |= value.empty() || value.find_first_not_of("0123456789") != std::string::npos;
        content_length = value;
      }
    }
    if (http11 && !host) bad = true;
    if (bad) {
      keep_alive_ = false;
      send(plain(400, "bad request"), false);
      return;
    }
    // Requests here carry no body; one that announces one is answered, then the
    // connection ends instead of reading the body as the next request.
    if (content_length && content_length->find_first_not_of('0') != std::string::npos) keep_alive_ = false;

    std::string_view path(req.target);
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    const std::string prefix = "/" + server_->token + "/";
    if (path.size() < prefix.size() || sodium_memcmp(path.data(), prefix.data(), prefix.size()) != 0) {
      send(plain(404, "not found"), req.method == "HEAD");
      return;
    }
    const bool head_only = req.method == "HEAD";
    if (req.method != "GET" && !head_only) {
      auto answer = plain(405, "method not allowed");
      answer.headers.emplace_back("Allow", "GET, HEAD");
      send(std::move(answer), false);
      return;
    }
    auto answer = serve_local_file(path.substr(prefix.size() - 1),
                                   range ? std::optional<std::string_view>(*range) : std::nullopt, server_->scope,
                                   Multipart::streamed);
    send(std::move(answer), head_only);
  }

  void send(LocalFileResponse answer, bool head_only) {
    out_head_ = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    bool has_length = false;
    for (const auto &[name, value] : answer.headers) {
      has_length |= iequals(name, "Content-Length");
      out_head_ += name + ": " + value + "\r\n";
    }
    if (!has_length) out_head_ += "Content-Length: 0\r\n";
    if (!keep_alive_) out_head_ += "Connection: close\r\n";
    out_head_ += "\r\n";

    pieces_.clear();
    if (head_only) {
      // Nothing of the file is sent; the descriptor goes with the answer.
    } else if (auto *text = std::get_if<std::string>(&answer.body)) {
      pieces_.push_back({std::move(*text), 0, 0});
    } else if (auto *slice = std::get_if<FileSlice>(&answer.body)) {
      fd_ = std::move(slice->fd);
      pieces_.push_back({{}, slice->offset, slice->length});
    } else if (auto *parts = std::get_if<FileParts>(&answer.body)) {
      fd_ = std::move(parts->fd);
      for (auto &part : parts->parts) pieces_.push_back({std::move(part.head), part.offset, part.length});
      pieces_.push_back({std::move(parts->closing), 0, 0});
    }
    write_next();
  }

  // Sends the head, then each piece's text and bytes of the file in turn, holding no more than
  // one chunk of the file at a time however large the answer is.
  void write_next() {
    while (!pieces_.empty() && out_head_.empty() && pieces_.front().text.empty() && pieces_.front().length == 0)
      pieces_.pop_front();
    std::vector<asio::const_buffer> buffers;
    if (!out_head_.empty()) buffers.push_back(asio::buffer(out_head_));
    if (!pieces_.empty() && !pieces_.front().text.empty()) buffers.push_back(asio::buffer(pieces_.front().text));
    if (!buffers.empty()) {
      asio::async_write(socket_, buffers, [self = shared_from_this()](std::error_code ec, size_t) {
        if (ec) return;
        self->out_head_.clear();
        if (!self->pieces_.empty()) self->pieces_.front().text.clear();
        self->write_next();
      });
      return;
    }
    if (pieces_.empty()) {
      fd_.reset();
      chunk_.reset();
      finish();
      return;
    }
    Piece &piece = pieces_.front();
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkBytes);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.length, kChunkBytes));
    ssize_t got;
    do {
      got = ::pread(fd_.get(), chunk_.get(), want, static_cast<off_t>(piece.offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // The file shrank or failed since the answer was framed: the promised length can no
      // longer be met, so the client must see the connection end.
      log::error("media server: a file ended early while being sent");
      close();
      return;
    }
    piece.offset += static_cast<uint64_t>(got);
    piece.length -= static_cast<uint64_t>(got);
    asio::async_write(socket_, asio::buffer(chunk_.get(), static_cast<size_t>(got)),
                      [self = shared_from_this()](std::error_code ec, size_t) {
                        if (ec) return;
                        self->write_next();
                      });
  }

  void finish() {
    if (keep_alive_ && !server_->stopped) {
      read_request();
      return;
    }
    // Closing with the client's bytes still unread would reset the connection, and a reset
    // can discard the answer before the client reads it. So the sending side closes first
    // and what still arrives is read and dropped, for a short while at most.
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_ = std::make_unique<asio::steady_timer>(socket_.get_executor(), kLinger);
    linger_->async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->close();
    });
    drain(0);
  }

  void drain(size_t so_far) {
    socket_.async_read_some(asio::buffer(drain_buf_),
                            [self = shared_from_this(), so_far](std::error_code ec, size_t n) {
                              if (ec || so_far + n > kMaxDrainBytes) {
                                self->close();
                                return;
                              }
                              self->drain(so_far + n);
                            });
  }

  std::shared_ptr<State> server_;
  tcp::socket socket_;
  std::string in_; // bytes received and not yet parsed
  bool keep_alive_ = true;
  asio::steady_timer head_timer_;
  uint64_t head_wait_ = 0; // which wait for a head the timer is for

  // What an answer still has to send after its head: `text`, then `length` bytes of fd_ from
  // `offset`.
  struct Piece {
    std::string text;
    uint64_t offset;
    uint64_t length;
  };
  std::string out_head_;
  std::deque<Piece> pieces_;
  UniqueFd fd_;
  std::unique_ptr<char[]> chunk_;
  std::unique_ptr<asio::steady_timer> linger_;
  std::array<char, 4096> drain_buf_;
};

void accept_next(const std::shared_ptr<State> &s) {
  s->acceptor.async_accept(asio::make_strand(s->io), [s](std::error_code ec, tcp::socket socket) {
    if (s->stopped || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      log::error("media server cannot accept a connection: " + ec.message());
      s->retry.expires_after(std::chrono::milliseconds(200));
      s->retry.async_wait([s](std::error_code wait_ec) {
        if (!wait_ec && !s->stopped) accept_next(s);
      });
      return;
    }
    auto connection = std::make_shared<Connection>(s, std::move(socket));
    bool admitted = false;
    {
      std::lock_guard lock(s->mu);
      if (s->live.size() < s->limits.connections) {
        s->live.emplace(connection.get(), connection);
        admitted = true;
      }
    }
    if (admitted) {
      asio::post(connection->executor(), [connection] { connection->start(); });
    } else {
      log::debug("media server: closed a connection beyond the " + std::to_string(s->limits.connections) +
                 " it holds at once");
      asio::post(connection->executor(), [connection] { connection->close(); });
    }
    accept_next(s);
  });
}

} // namespace

MediaServer::MediaServer(asio::io_context &io, FileScope scope, Limits limits)
    : state_(std::make_shared<State>(io, std::move(scope), limits)) {
  if (sodium_init() < 0) throw std::runtime_error("the random number source is not available");
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  state_->token = hex;
}

MediaServer::~MediaServer() { stop(); }

void MediaServer::start() {
  auto &acceptor = state_->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  state_->port = acceptor.local_endpoint().port();
  asio::post(state_->strand, [s = state_] { accept_next(s); });
}

std::string MediaServer::base() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->token + "/";
}

void MediaServer::stop() {
  if (state_->stopped.exchange(true)) return;
  asio::post(state_->strand, [s = state_] {
    std::error_code ignored;
    s->acceptor.close(ignored);
    s->retry.cancel();
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(state_->mu);
    for (auto &[raw, weak] : state_->live)
      if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto &c : open) asio::post(c->executor(), [c] { c->close(); });
}

} // namespace qm::assets
