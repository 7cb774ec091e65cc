#pragma once
// Real parts for the player's tests: media made with ffmpeg at run time, a loopback HTTP
// server that only answers the player's user agent, libmpv's software renderer standing in
// for the screen, and a recorder of the event thread's output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <mpv/render.h>
#include <nlohmann/json.hpp>

#include "player/events.hpp"
#include "player/mpv.hpp"

namespace qm::mpv::testing {

namespace fs = std::filesystem;

// A folder for this process's media, made once.
inline const fs::path &media_dir() {
  struct Dir {
    fs::path path = fs::temp_directory_path() / ("qm-mpv-media-" + std::to_string(::getpid()));
    Dir() { fs::create_directories(path); }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

// Makes `name` in the media folder with ffmpeg (once per process) and returns its path.
inline fs::path make_media(const std::string &name, const std::string &ffmpeg_args) {
  fs::path out = media_dir() / name;
  if (!fs::exists(out)) {
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + ffmpeg_args + " '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) throw std::runtime_error("ffmpeg failed: " + cmd);
  }
  return out;
}

// Video of `seconds` with a keyframe every second, and an audio track and a subtitle track
// for the track list.
inline fs::path test_video(int seconds = 3) {
  std::string s = std::to_string(seconds);
  fs::path srt = media_dir() / "embedded.srt";
  if (!fs::exists(srt)) std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nembedded\n";
  return make_media("testsrc-" + s + ".mkv",
                    "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + s +
                        " -f lavfi -i sine=frequency=440:duration=" + s + " -i '" + srt.string() +
                        "' -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -g 25 -c:a aac -c:s srt"
                        " -metadata:s:a:0 language=eng -metadata:s:s:0 language=ger");
}

inline fs::path external_subtitle() {
  fs::path srt = media_dir() / "external.srt";
  if (!fs::exists(srt)) std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:10,000\nexternal\n";
  return srt;
}

// HTTP/1.1 on 127.0.0.1 serving the media folder, with byte ranges. A request without the
// player's user agent gets 403, so media only plays when libmpv sends it.
class LoopbackHttp {
 public:
  explicit LoopbackHttp(fs::path root)
      : root_(std::move(root)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttp() {
    stopping_ = true;
    asio::error_code ec;
    // Wake the blocking accept with a connection of our own.
    asio::ip::tcp::socket s(io_);
    s.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto &t : workers_) t.join();
  }
  std::string url(const std::string &name) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/" + name;
  }
  std::set<std::string> user_agents() {
    std::lock_guard lock(mu_);
    return agents_;
  }
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      auto sock = std::make_shared<asio::ip::tcp::socket>(io_);
      asio::error_code ec;
      acceptor_.accept(*sock, ec);
      if (ec || stopping_) break;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, sock] { serve(*sock); });
    }
  }

  void serve(asio::ip::tcp::socket &sock) {
    asio::error_code ec;
    asio::streambuf buf;
    asio::read_until(sock, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::istream in(&buf);
    std::string method, target, version, line, agent;
    in >> method >> target >> version;
    std::getline(in, line);
    long long from = 0, to = -1;
    bool ranged = false;
    while (std::getline(in, line) && line != "\r") {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r')) value.pop_back();
      for (auto &c : key) c = static_cast<char>(std::tolower(c));
      if (key == "user-agent") agent = value;
      if (key == "range" && value.rfind("bytes=", 0) == 0) {
        ranged = true;
        std::sscanf(value.c_str() + 6, "%lld-%lld", &from, &to);
      }
    }
    {
      std::lock_guard lock(mu_);
      agents_.insert(agent);
      ++requests_;
    }
    fs::path file = root_ / target.substr(1);
    std::string head;
    std::string body;
    if (agent != "Quillmar Desktop") {
      head = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n";
    } else if (target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
      head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
    } else {
      long long size = static_cast<long long>(fs::file_size(file));
      if (to < 0 || to >= size) to = size - 1;
      if (from >= size) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
               "\r\nContent-Length: 0\r\n";
      } else {
        std::ifstream f(file, std::ios::binary);
        f.seekg(from);
        body.resize(static_cast<size_t>(to - from + 1));
        f.read(body.data(), static_cast<std::streamsize>(body.size()));
        head = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                            std::to_string(to) + "/" + std::to_string(size) + "\r\n"
                      : "HTTP/1.1 200 OK\r\n";
        head += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n";
      }
    }
    head += "Connection: close\r\n\r\n";
    asio::write(sock, asio::buffer(head), ec);
    if (!ec && method != "HEAD") asio::write(sock, asio::buffer(body), ec);
    sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  fs::path root_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::set<std::string> agents_;
  int requests_ = 0;
};

// libmpv's software renderer in place of the screen: it takes every frame libmpv offers, as
// the video view does, so playback runs at its own pace.
class SoftwareScreen {
 public:
  explicit SoftwareScreen(mpv_handle *h) {
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&ctx_, h, params) < 0) throw std::runtime_error("no software renderer");
    mpv_render_context_set_update_callback(
        ctx_,
        [](void *me) {
          auto *self = static_cast<SoftwareScreen *>(me);
          std::lock_guard lock(self->mu_);
          self->pending_ = true;
          self->cv_.notify_all();
        },
        this);
    thread_ = std::thread([this] { loop(); });
  }
  ~SoftwareScreen() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    thread_.join();
    mpv_render_context_free(ctx_);
  }
  // Called from the render thread for every frame drawn.
  std::function<void()> on_frame;
  int frames() const { return frames_; }
  // The drawn picture, 0xRRGGBB0 per pixel, as libmpv's "rgb0" format lays it out.
  std::vector<uint8_t> picture() {
    std::lock_guard lock(mu_);
    return pixels_;
  }
  static constexpr int kWidth = 160, kHeight = 120;

 private:
  void loop() {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return pending_ || stopping_; });
        if (stopping_) return;
        pending_ = false;
      }
      if (mpv_render_context_update(ctx_) & MPV_RENDER_UPDATE_FRAME) {
        int size[2] = {kWidth, kHeight};
        size_t stride = kWidth * 4;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                     {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>("rgb0")},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                     {MPV_RENDER_PARAM_SW_POINTER, pixels.data()},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_render(ctx_, params) >= 0) {
          {
            std::lock_guard lock(mu_);
            pixels_ = pixels;
          }
          ++frames_;
          if (on_frame) on_frame();
        }
      }
    }
  }
  mpv_render_context *ctx_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false, stopping_ = false;
  std::atomic<int> frames_{0};
  std::vector<uint8_t> pixels_;
};

// The event thread's output as the page would get it, in order.
class EventLog {
 public:
  using json = nlohmann::json;
  void push(const json &e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // Waits (up to 20 s, a guard against hanging rather than a timing) for an event at or
  // after `from` that matches; returns its index or -1.
  int wait_for(const std::function<bool(const json &)> &match, size_t from = 0) {
    std::unique_lock lock(mu_);
    int found = -1;
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (size_t i = from; i < events_.size(); ++i)
        if (match(events_[i])) return (found = static_cast<int>(i)), true;
      return false;
    });
    return found;
  }
  std::vector<json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

inline std::function<bool(const nlohmann::json &)> of_type(std::string type) {
  return [type](const nlohmann::json &e) { return e.value("type", "") == type; };
}
inline std::function<bool(const nlohmann::json &)> prop(std::string name) {
  return [name](const nlohmann::json &e) { return e.value("type", "") == "prop" && e.value("name", "") == name; };
}

// A real player with the program's options and the software screen. A thread of its own
// stands in for the main loop: the player's wakeups rouse it, and it drains the events as the
// program's main thread does. Unlike the program's player it is shut down after each test.
class LivePlayer {
 public:
  explicit LivePlayer(bool with_screen = true, const fs::path &downloads = media_dir())
      : player(Mpv::create(downloads)) {
    // The test machine has no sound device; without an audio output that opens, libmpv
    // ends files that have audio with an error.
    mpv_set_property_string(player->handle(), "ao", "null");
    if (with_screen) screen = std::make_unique<SoftwareScreen>(player->handle());
    player->set_wakeup([this] {
      std::lock_guard lock(wake_mu_);
      woken_ = true;
      wake_cv_.notify_one();
    });
    events_thread = std::thread([this] {
      EventTranslator translator(property_reader(*player), tree_reader(*player), std::chrono::steady_clock::now);
      auto send = [this](const nlohmann::json &e) { log.push(e); };
      // Events queued before the wakeup was set rouse no one: the first drain does not wait.
      while (drain_events(*player, translator, send)) {
        std::unique_lock lock(wake_mu_);
        wake_cv_.wait(lock, [this] { return woken_; });
        woken_ = false;
      }
    });
  }
  ~LivePlayer() {
    screen.reset();
    const char *quit[] = {"quit", nullptr};
    mpv_command(player->handle(), quit);
    events_thread.join();
    player->set_wakeup(nullptr);
  }
  std::shared_ptr<Mpv> player;
  std::unique_ptr<SoftwareScreen> screen;
  EventLog log;
  std::thread events_thread;

 private:
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
};

} // namespace qm::mpv::testing
