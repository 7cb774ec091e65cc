#include "common/utf8.hpp"

#include <nlohmann/json.hpp>

namespace qm::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s` (not empty), or the negated length
// of its maximal subpart: the longest prefix that could still begin one, at least 1.
int sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0; // no overlong forms
    if (b0 == 0xED) hi = 0x9F; // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90; // no overlong forms
    if (b0 == 0xF4) hi = 0x8F; // nothing above U+10FFFF
  } else {
    return -1; // a continuation byte, C0, C1 or F5 to FF: starts nothing
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -i;
  }
  return len;
}

} // namespace

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = sequence(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string repair(std::string_view bytes, Replace how) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = sequence(bytes);
    if (n > 0 && !(how == Replace::each_byte && bytes[0] == '\0')) {
      out.append(bytes.substr(0, static_cast<size_t>(n)));
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    out += kReplacement;
    // Each byte of a maximal subpart after the first is a continuation byte, which starts
    // nothing: stepping one byte at a time replaces every byte of it.
    bytes.remove_prefix(how == Replace::each_sequence ? static_cast<size_t>(-n) : 1);
  }
  return out;
}

std::string json_text(const nlohmann::json &value) {
  // nlohmann's replacing serializer decodes with a DFA that rejects at the first byte that
  // cannot continue a sequence and reads that byte again: one U+FFFD per maximal subpart.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text_in_order(const nlohmann::ordered_json &value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace qm::utf8
