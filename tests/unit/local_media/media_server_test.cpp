#include "local_media/media_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <curl/curl.h>
#include <unistd.h>

#include "local_media/data_folder.hpp"

namespace qm::assets {
namespace {

using testing::DataFolder;
using testing::encode_component;
using testing::LogSink;
namespace fs = std::filesystem;

struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers; // names in lower case
  std::string body;
  long new_connections = 0;
};

// One libcurl handle; requests made one after another on it reuse its connection.
class Client {
 public:
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  Reply request(const std::string &url, const char *range = nullptr, const char *method = "GET") {
    Reply reply;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    if (std::string_view(method) == "HEAD") curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    else if (std::string_view(method) != "GET") curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    if (range) curl_easy_setopt(curl_, CURLOPT_RANGE, range);
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION, +[](char *p, size_t, size_t n, void *out) {
          static_cast<std::string *>(out)->append(p, n);
          return n;
        });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(
        curl_, CURLOPT_HEADERFUNCTION, +[](char *p, size_t, size_t n, void *out) {
          std::string_view line(p, n);
          auto colon = line.find(':');
          if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
            (*static_cast<std::map<std::string, std::string> *>(out))[name] = std::string(value);
          }
          return n;
        });
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply.headers);
    CURLcode rc = curl_easy_perform(curl_);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    return reply;
  }

 private:
  CURL *curl_;
};

// Sends raw bytes and reads until the server closes.
std::string raw_exchange(uint16_t port, const std::string &bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(bytes));
  std::string answer;
  std::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  return answer;
}

uint16_t port_of(const std::string &base) {
  return static_cast<uint16_t>(std::stoi(base.substr(std::string("http://127.0.0.1:").size())));
}

// The request target of a file on a server: its address without the scheme and authority.
std::string target_on(const MediaServer &server, const fs::path &p) {
  const std::string base = server.base();
  return base.substr(base.find('/', std::string("http://").size())) + encode_component(p.string());
}

// A plain blocking connection whose reads give up after a generous while, so that a connection
// the server should have ended fails the test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to), 0) << std::strerror(errno);
    const timeval patience{30, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  void send(std::string_view bytes) { EXPECT_TRUE(try_send(bytes)) << std::strerror(errno); }
  // For a connection the server may already have ended.
  bool try_send(std::string_view bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // What came until the server ended the connection; nothing when it never did.
  std::optional<std::string> read_to_end() {
    std::string got;
    while (true) {
      const ssize_t n = read_some(got);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return got;
      if (n < 0) return std::nullopt;
    }
  }

  // The answer's head (and whatever of its body came with it).
  std::string read_head() {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos)
      if (read_some(got) <= 0) break;
    return got;
  }

 private:
  ssize_t read_some(std::string &into) {
    char buf[4096];
    ssize_t n;
    do {
      n = ::recv(fd_.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    return n;
  }

  UniqueFd fd_;
};

// The resident memory of this process.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big = testing::pattern_bytes(6'000'007, 23);
    testing::write_file(folder.downloads / "big.bin", big);
    server.start();
    // Two threads, as the shell runs its event loop.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }

  void TearDown() override {
    server.stop();
    guard.reset();
    for (auto &t : threads) t.join(); // returns only once every connection has closed
  }

  std::string url_of(const fs::path &p) { return server.base() + encode_component(p.string()); }
  // The request target of a file: the base without its scheme and authority.
  std::string target_of(const fs::path &p) {
    return url_of(p).substr(std::string("http://127.0.0.1:").size() + std::to_string(port()).size());
  }
  uint16_t port() { return port_of(server.base()); }

  DataFolder folder;
  LogSink log;
  std::string big;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  MediaServer server{io, folder.scope()};
  std::vector<std::thread> threads;
};

TEST_F(MediaServerTest, BaseIsLoopbackWithARandomToken) {
  EXPECT_TRUE(std::regex_match(server.base(), std::regex(R"(http://127\.0\.0\.1:[1-9][0-9]*/[0-9a-f]{32}/)")))
      << server.base();
  asio::io_context other_io;
  MediaServer other(other_io, folder.scope());
  other.start();
  EXPECT_NE(other.base(), server.base());
  other.stop();
}

TEST_F(MediaServerTest, ServesTheSameBytesAsTheFile) {
  Client client;
  auto whole = client.request(url_of(folder.downloads / "big.bin"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(big.size()));
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "app://localhost");
  EXPECT_TRUE(whole.body == big) << "the streamed body differs from the file (" << whole.body.size() << " bytes)";

  auto first = client.request(url_of(folder.downloads / "big.bin"), "0-");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.headers["content-range"], "bytes 0-1023999/6000007");
  EXPECT_TRUE(first.body == big.substr(0, 1'024'000));

  auto middle = client.request(url_of(folder.downloads / "big.bin"), "4000000-4300000");
  EXPECT_EQ(middle.status, 206);
  EXPECT_TRUE(middle.body == big.substr(4'000'000, 300'001));

  auto movie = client.request(url_of(folder.downloads / "movie.mp4"), "-100");
  EXPECT_EQ(movie.status, 206);
  EXPECT_EQ(movie.headers["content-type"], "video/mp4");
  EXPECT_EQ(movie.headers["accept-ranges"], "bytes");
  EXPECT_TRUE(movie.body == folder.movie.substr(folder.movie.size() - 100));

  auto parts = client.request(url_of(folder.downloads / "notes.txt"), "0-1,4-5");
  EXPECT_EQ(parts.status, 206);
  EXPECT_EQ(parts.headers["content-type"].rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(parts.body.find("\r\n\r\n01\r\n--"), std::string::npos);

  auto beyond = client.request(url_of(folder.downloads / "notes.txt"), "50-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */20");

  // Every request above went over the one connection.
  EXPECT_EQ(whole.new_connections, 1);
  for (const Reply *r : {&first, &middle, &movie, &parts, &beyond}) EXPECT_EQ(r->new_connections, 0);
}

TEST_F(MediaServerTest, HeadAnswersHeadersOnlyAndTheConnectionStaysUsable) {
  Client client;
  auto head = client.request(url_of(folder.downloads / "big.bin"), nullptr, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(big.size()));
  EXPECT_TRUE(head.body.empty());
  auto ranged_head = client.request(url_of(folder.downloads / "notes.txt"), "0-3", "HEAD");
  EXPECT_EQ(ranged_head.status, 206);
  EXPECT_EQ(ranged_head.headers["content-length"], "4");
  auto multipart_head = client.request(url_of(folder.downloads / "notes.txt"), "0-1,4-5", "HEAD");
  EXPECT_EQ(multipart_head.status, 206);
  EXPECT_NE(multipart_head.headers["content-length"], "0");
  auto refused_head = client.request(url_of(folder.data / "secret.txt"), nullptr, "HEAD");
  EXPECT_EQ(refused_head.status, 403);
  // A body sent after any of these would have ended the connection (or been read as this answer).
  auto get = client.request(url_of(folder.downloads / "notes.txt"));
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, folder.notes);
  for (const Reply *r : {&ranged_head, &multipart_head, &refused_head, &get}) EXPECT_EQ(r->new_connections, 0);

  // libcurl forgives a body after a HEAD answer; read the bytes themselves.
  const std::string notes = target_of(folder.downloads / "notes.txt");
  auto raw = raw_exchange(port(), "HEAD " + notes + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1,4-5\r\n\r\n" + "HEAD " +
                                      target_of(folder.data / "secret.txt") + " HTTP/1.1\r\nHost: x\r\n\r\n" + "GET " +
                                      notes + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 206 ", 0), 0u);
  EXPECT_NE(raw.find("\r\n\r\nHTTP/1.1 403 "), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\n\r\nHTTP/1.1 200 "), std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\n" + folder.notes)) << raw;
}

TEST_F(MediaServerTest, RefusalsCarryTheLocalFileStatuses) {
  Client client;
  EXPECT_EQ(client.request(url_of(folder.data / "secret.txt")).status, 403);
  EXPECT_EQ(client.request(url_of(folder.downloads / "link-out.txt")).status, 403);
  EXPECT_EQ(client.request(url_of(folder.downloads / "nothing.bin")).status, 404);
  auto post = client.request(url_of(folder.downloads / "notes.txt"), nullptr, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["allow"], "GET, HEAD");
  EXPECT_EQ(client.request(url_of(folder.downloads / "notes.txt"), nullptr, "DELETE").status, 405);
}

TEST_F(MediaServerTest, WithoutTheTokenNothingIsLookedUp) {
  const std::string base = server.base();
  const auto slash = base.find('/', std::string("http://").size());
  const std::string origin = base.substr(0, slash);
  const std::string token = base.substr(slash + 1, 32);
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // A path that the serving rules would log as outside the scope, had they seen it.
  const std::string path = encode_component((folder.data / "secret.txt").string());
  Client client;
  for (const std::string &url : {origin + "/" + wrong + "/" + path, origin + "/" + path, origin + "/",
                                 origin + "/" + token, origin + "/" + token.substr(0, 31) + "/" + path}) {
    SCOPED_TRACE(url);
    auto r = client.request(url);
    EXPECT_EQ(r.status, 404);
    auto head = client.request(url, nullptr, "HEAD");
    EXPECT_EQ(head.status, 404);
  }
  EXPECT_EQ(log.all(), "");
}

TEST_F(MediaServerTest, MalformedRequestsAreRefusedAndClosed) {
  const std::string target = target_of(folder.downloads / "notes.txt");
  struct Case {
    const char *what;
    std::string request;
    const char *status_line;
  };
  const Case cases[] = {
      {"no request line", "hello\r\n\r\n", "HTTP/1.1 400 "},
      {"unknown version", "GET " + target + " HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"no Host", "GET " + target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"space before colon", "GET " + target + " HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 "},
      {"folded header", "GET " + target + " HTTP/1.1\r\nHost: x\r\n  more\r\n\r\n", "HTTP/1.1 400 "},
      {"chunked body", "GET " + target + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
      {"two Range headers", "GET " + target + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nRange: bytes=2-3\r\n\r\n",
       "HTTP/1.1 400 "},
      {"header too large",
       "GET " + target + " HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(20'000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      // Not malformed: the client asks to close, and gets the file first.
      {"Connection: close", "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 "},
      {"HTTP/1.0 closes after one answer", "GET " + target + " HTTP/1.0\r\n\r\n", "HTTP/1.1 200 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = raw_exchange(port(), c.request);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
  }
}

TEST_F(MediaServerTest, PipelinedRequestsAreAnsweredInOrder) {
  const std::string target = target_of(folder.downloads / "notes.txt");
  auto answer = raw_exchange(port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n" + "GET " +
                                         target +
                                         " HTTP/1.1\r\nHost: x\r\nRange: bytes=18-\r\nConnection: close\r\n\r\n");
  auto first = answer.find("\r\n\r\n01HTTP/1.1 206 ");
  EXPECT_NE(first, std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nij")) << answer;
}

bool file_is_open(const fs::path &file) {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == file) return true;
  }
  return false;
}

TEST_F(MediaServerTest, AClientLeavingMidBodyReleasesTheFile) {
  // Large and sparse: far more than socket buffers hold, so the server is mid-body when the
  // client leaves.
  const fs::path huge = folder.downloads / "huge.bin";
  testing::write_file(huge, "");
  fs::resize_file(huge, 512ull * 1024 * 1024);

  const std::string target = target_of(huge);
  {
    asio::io_context client_io;
    asio::ip::tcp::socket socket(client_io);
    socket.connect({asio::ip::address_v4::loopback(), port()});
    asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string some(64 * 1024, '\0');
    asio::read(socket, asio::buffer(some));
    EXPECT_EQ(some.rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_TRUE(file_is_open(huge));
  }
  // The server notices on its next write; wait for that rather than for a set time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (file_is_open(huge) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(file_is_open(huge));

  Client client;
  EXPECT_EQ(client.request(url_of(folder.downloads / "notes.txt")).body, folder.notes);
}

TEST_F(MediaServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  // A head deadline far beyond the test, so that only the cap ends a connection here.
  MediaServer capped(io, folder.scope(), {.connections = 64, .head_deadline = std::chrono::minutes(10)});
  capped.start();
  const uint16_t p = port_of(capped.base());
  const std::string request = "GET " + target_on(capped, folder.downloads / "notes.txt") +
                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  // Connections are taken in the order they came, so 64 idle ones fill the server.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 64; ++i) held.push_back(std::make_unique<RawConnection>(p));
  RawConnection extra(p);
  extra.try_send(request);
  EXPECT_EQ(extra.read_to_end(), "") << "the 65th connection was kept";

  // Those it holds are served; once one has gone, a new one takes its place.
  held.back()->send(request);
  auto answer = held.back()->read_to_end();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->rfind("HTTP/1.1 200 ", 0), 0u) << *answer;
  EXPECT_TRUE(answer->ends_with(folder.notes));
  held.pop_back();
  // The server notices the departure on its own; wait for that rather than for a set time.
  std::optional<std::string> later;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    RawConnection next(p);
    next.try_send(request);
    later = next.read_to_end();
    if (!later || !later->empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->rfind("HTTP/1.1 200 ", 0), 0u) << *later;
}

TEST_F(MediaServerTest, AHeadThatDoesNotCompleteInTimeEndsItsConnection) {
  MediaServer strict(io, folder.scope(), {.connections = 64, .head_deadline = std::chrono::milliseconds(500)});
  strict.start();
  const uint16_t p = port_of(strict.base());
  const std::string target = target_on(strict, folder.downloads / "notes.txt");

  RawConnection silent(p), partial(p), bare_line_feeds(p), idle_after_answer(p), trickle(p);
  partial.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n");
  bare_line_feeds.send("GET " + target + " HTTP/1.1\nHost: x\n\n");
  idle_after_answer.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // A byte at a time, each well within the deadline: the deadline is the whole head's.
  std::atomic<bool> ended{false};
  std::thread trickler([&] {
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(200, 'a');
    for (char c : head) {
      if (ended) break;
      if (!trickle.try_send(std::string_view(&c, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_EQ(partial.read_to_end(), "");
  auto refused = bare_line_feeds.read_to_end();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("HTTP/1.1 400 ", 0), 0u) << *refused;
  // A kept-alive connection waits for its next head no longer than for its first.
  auto answered = idle_after_answer.read_to_end();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->rfind("HTTP/1.1 200 ", 0), 0u) << *answered;
  EXPECT_TRUE(answered->ends_with(folder.notes));
  EXPECT_EQ(trickle.read_to_end(), "");
  ended = true;
  trickler.join();
}

// Forty clients that ask for sixteen ranges of the largest size each and read nothing of the
// answers: the server holds a chunk per connection, not the 650 MB of their bodies.
TEST_F(MediaServerTest, MultipartAnswersAreStreamedNotHeld) {
  const fs::path sparse = folder.downloads / "sparse.bin";
  testing::write_file(sparse, "");
  fs::resize_file(sparse, kMaxRanges * kMaxRangeLength + 1000);
  std::string ranges = "bytes=";
  for (uint64_t i = 0; i < kMaxRanges; ++i)
    ranges += (i ? "," : "") + std::to_string(i * kMaxRangeLength) + "-" +
              std::to_string((i + 1) * kMaxRangeLength - 1);
  const std::string request = "GET " + target_of(sparse) + " HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\n\r\n";

  const long before = resident_bytes();
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port()));
    clients.back()->send(request);
  }
  // Each answer has begun once its head has come; the rest stays unread.
  for (auto &c : clients) {
    const std::string head = c->read_head();
    EXPECT_EQ(head.rfind("HTTP/1.1 206 ", 0), 0u) << head.substr(0, 200);
    EXPECT_NE(head.find("Content-Type: multipart/byteranges; boundary="), std::string::npos);
  }
  const long grown = resident_bytes() - before;
  EXPECT_LT(grown, 64l * 1024 * 1024) << "the server's memory grew by " << grown / (1024 * 1024) << " MB";
}

// A folder below downloads swapped for a link that leads out, over and over while requests run.
TEST_F(MediaServerTest, AFolderSwappedForALinkOutServesNothingOutside) {
  testing::FolderSwap swapping(folder);
  Client client;
  int inside = 0, outside = 0, refused = 0;
  for (int i = 0; i < 1000; ++i) {
    auto r = client.request(url_of(swapping.file()));
    if (r.status == 200) (r.body == testing::FolderSwap::kInside ? inside : outside) += 1;
    else if (r.status == 403 || r.status == 404) ++refused;
    else ADD_FAILURE() << r.status;
  }
  EXPECT_EQ(outside, 0) << inside << " served from inside, " << refused << " refused";
}

} // namespace
} // namespace qm::assets
