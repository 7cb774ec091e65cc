#include "local_media/media_server.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

} // namespace
} // namespace qm::assets
