#pragma once
// A real loopback HTTP server (http_server.py), a temporary data folder, a real App and a
// Downloads whose events are recorded instead of sent to a page.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/app_fixture.hpp"
#include "downloads/downloads.hpp"

namespace qm::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path fresh_dir(const std::string &tag) {
  std::string tmpl = (fs::temp_directory_path() / ("qm-dl-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

inline std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path &p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ at every offset, so a misplaced piece shows.
inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto &c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Polls a condition; only a guard against hanging, never a measure of speed.
inline bool eventually(const std::function<bool()> &ok, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

// A small file system of its own at `at` (a tmpfs), for the cases of a full disk. Only a
// process that may mount (root, or root of its own namespaces) can have one; elsewhere
// `mounted()` is false and the case is skipped with `why()`.
class SmallDisk {
 public:
  SmallDisk(fs::path at, const std::string &size) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) mounted_ = true;
    else why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); a full disk needs one";
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }
  // Room again: the same files on a larger disk.
  bool grow(const std::string &size) {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

class TestServer {
 public:
  // The log goes beside the root unless another place is given (for a second server).
  explicit TestServer(fs::path root, fs::path log = {})
      : root_(std::move(root)), log_(log.empty() ? root_.parent_path() / "server-log.jsonl" : std::move(log)) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(QM_PYTHON3, QM_PYTHON3, QM_TEST_SERVER, root_.c_str(), log_.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    port_ = std::stoi(line);
  }
  ~TestServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string &name, const std::string &query = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/f/" + name + (query.empty() ? "" : "?" + query);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<json> log() const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> requests() const {
    std::vector<json> out;
    for (auto &e : log())
      if (e["event"] == "request") out.push_back(e);
    return out;
  }
  const fs::path &root() const { return root_; }

 private:
  fs::path root_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class EventLog {
 public:
  void add(const json &e) {
    std::function<void(const json &)> hook;
    {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      hook = hook_;
    }
    if (hook) hook(e);
    cv_.notify_all();
  }
  std::vector<json> all() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<json> of(const std::string &id) {
    std::vector<json> out;
    for (auto &e : all())
      if (e["id"] == id) out.push_back(e);
    return out;
  }
  std::vector<std::string> types(const std::string &id) {
    std::vector<std::string> out;
    for (auto &e : of(id)) out.push_back(e["type"]);
    return out;
  }
  // Runs on the transfer's thread for every event.
  void on_event(std::function<void(const json &)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> events_;
  std::function<void(const json &)> hook_;
};

// Plays the program's main thread: the App is built on it, so it is the thread the guards
// know as the main one, and the test's own thread is off it as the command queue and the
// transfers are. Closures posted to it run there in order.
class MainThread {
 public:
  MainThread() : thread_([this] { loop(); }) {}
  ~MainThread() {
    post({});
    thread_.join();
  }
  MainThread(const MainThread &) = delete;
  MainThread &operator=(const MainThread &) = delete;

  // An empty closure ends the thread.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs `fn` there and waits for it to return.
  void run(const std::function<void()> &fn) {
    std::promise<void> done;
    post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!fn) return;
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = fresh_dir("t");
    data = top / "data";
    server = std::make_unique<TestServer>(top / "www");
    fs::create_directories(top / "www");
    main_thread->run([&] { app = make_app(); });
    d = open_store();
  }
  void TearDown() override {
    EXPECT_TRUE(d->wait_idle(std::chrono::seconds(30)));
    d.reset();
    main_thread->run([&] { app.reset(); });
    server.reset();
    std::error_code ec;
    fs::remove_all(top, ec);
  }

  std::shared_ptr<downloads::Downloads> open_store() {
    return downloads::Downloads::create(data, [log = events](shell::App &, const json &e) { log->add(e); });
  }
  void serve(const std::string &name, std::string_view bytes) { write_file(server->root() / name, bytes); }
  fs::path dest(const std::string &name) const { return data / "downloads" / name; }
  void start(const std::string &id, const std::string &url, const fs::path &destination, downloads::Headers h = {}) {
    d->start(*app, {id, url, destination.string(), std::move(h)});
  }
  bool settled() { return d->wait_idle(std::chrono::seconds(30)); }
  std::optional<downloads::TaskMeta> task(const std::string &id) {
    for (auto &t : d->snapshot())
      if (t.id == id) return t;
    return std::nullopt;
  }

  fs::path top, data;
  std::unique_ptr<MainThread> main_thread = std::make_unique<MainThread>();
  std::unique_ptr<TestServer> server;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  std::shared_ptr<downloads::Downloads> d;
};

} // namespace qm::testing
