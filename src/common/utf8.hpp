#pragma once
// Texts from libmpv reach the page as JSON strings, which must be UTF-8.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::mpv {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
inline std::string valid_utf8(std::string_view text) {
  auto dumped = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(dumped).get<std::string>();
}

} // namespace qm::mpv
