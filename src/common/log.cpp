#include "common/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qm::log {
namespace {

bool debug_enabled() {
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

void write(const char *level, std::string_view message) {
  std::lock_guard lock(write_mu());
  std::fprintf(stderr, "[quillmar] %s: %.*s\n", level, static_cast<int>(message.size()), message.data());
}

} // namespace

void debug(std::string_view message) {
  if (debug_enabled()) write("debug", message);
}
void info(std::string_view message) { write("info", message); }
void error(std::string_view message) { write("error", message); }

void plain(std::string_view line) {
  std::lock_guard lock(write_mu());
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace qm::log
