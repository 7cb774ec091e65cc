#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "local_media/local_files.hpp"

namespace qm::assets {

// A loopback HTTP/1.1 server for the page's audio and video elements, which cannot load
// from a custom URL scheme. It serves the same files, with the same scope and range rules,
// as the local-file scheme, below a random per-launch token that only the page is told:
// "http://127.0.0.1:<port>/<token>/<percent-encoded absolute path>".
//
// All work runs on the io_context it is given; the context may run on several threads.
class MediaServer {
 public:
  struct Limits {
    // Connections held at once, idle ones included; one more is closed as soon as it is accepted.
    size_t connections = 64;
    // From a connection's start, or the end of its last answer, until its next request's head
    // is complete; then the connection is closed.
    std::chrono::milliseconds head_deadline{5000};
  };

  // What it does goes to common/log.
  MediaServer(asio::io_context &io, FileScope scope, Limits limits);
  MediaServer(asio::io_context &io, FileScope scope) : MediaServer(io, std::move(scope), Limits{}) {}
  ~MediaServer();
  MediaServer(const MediaServer &) = delete;
  MediaServer &operator=(const MediaServer &) = delete;

  // Binds to 127.0.0.1 on a port the system picks and starts accepting; throws on failure.
  void start();
  // "http://127.0.0.1:<port>/<token>/", valid after start().
  std::string base() const;
  // Stops accepting and closes every connection. Safe from any thread; connections finish
  // closing on the io_context.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

} // namespace qm::assets
