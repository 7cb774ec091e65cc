#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <glib.h>

namespace qlm::nearby {

bool isValidUtf8(std::string_view bytes) {
  auto s = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;      // overlong
      else if (c == 0xED) hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;      // overlong
      else if (c == 0xF4) hi = 0x8F; // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string repairUtf8(const char *text) { return repairUtf8(std::string_view(text)); }

std::string repairUtf8(std::string_view bytes) {
  gchar *valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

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

} // namespace qlm::nearby
