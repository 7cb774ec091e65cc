/*
 * Makes upper-case UUIDs, reads the monotonic clock in milliseconds and rewrites one field of a
 * JSON message; nothing is kept between calls.
 */
#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace qlm::nearby {

std::string newUuid() {
  gchar *uuid = g_uuid_string_random();
  std::string out(uuid);
  g_free(uuid);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

double nearbyMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string stampField(const std::string &text, const std::string &field, double at) {
  // With exceptions off, a failed parse gives a discarded value, so malformed text leaves the same
  // way as an array.
  auto message = nlohmann::ordered_json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return text;
  message[field] = at;
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace qlm::nearby
