/*
 * Sends each line to the innermost live Capture or, with none, to standard error. The named
 * functions all go through write, which holds one lock while it picks the destination and delivers
 * the line. Captures form a stack linked by previous_ with g_capture on top, and the same lock
 * guards their lines, so a test can read them while other threads log.
 */
#include "common/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qm::log {
namespace {

bool debug_asked() {
  // Read once, at the first call; a later change of the environment has no effect.
  static const bool enabled = [] {
    const char *v = std::getenv("QUILLMAR_LOG");
    return v && std::strcmp(v, "debug") == 0;
  }();
  return enabled;
}

std::mutex &write_mu() {
  static std::mutex mu;
  return mu;
}

Capture *g_capture = nullptr; // guarded by write_mu

const char *name(Level level) {
  switch (level) {
  case Level::debug: return "debug";
  case Level::info: return "info";
  case Level::error: return "error";
  case Level::plain: break;
  }
  return "";
}

} // namespace

void write(Level level, std::string_view message) {
  std::lock_guard lock(write_mu());
  // Tested before the debug filter, so that a capture receives debug lines the environment would
  // suppress.
  if (g_capture) {
    g_capture->lines_.push_back({level, std::string(message)});
    return;
  }
  if (level == Level::debug && !debug_asked()) return;
  // A string_view need not end in a null byte, so the length is passed along.
  if (level == Level::plain) std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  else std::fprintf(stderr, "[quillmar] %s: %.*s\n", name(level), static_cast<int>(message.size()), message.data());
}

void debug(std::string_view message) { write(Level::debug, message); }
void info(std::string_view message) { write(Level::info, message); }
void error(std::string_view message) { write(Level::error, message); }
void plain(std::string_view line) { write(Level::plain, line); }

bool debug_enabled() {
  if (debug_asked()) return true;
  std::lock_guard lock(write_mu());
  return g_capture != nullptr;
}

Capture::Capture() {
  std::lock_guard lock(write_mu());
  previous_ = std::exchange(g_capture, this);
}

Capture::~Capture() {
  std::lock_guard lock(write_mu());
  // Captures end in the reverse order of their start.
  if (g_capture == this) g_capture = previous_;
}

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(write_mu());
  return lines_;
}

std::string Capture::text() const {
  std::lock_guard lock(write_mu());
  std::string out;
  for (const auto &l : lines_) out += l.text + "\n";
  return out;
}

void Capture::clear() {
  std::lock_guard lock(write_mu());
  lines_.clear();
}

} // namespace qm::log
