#pragma once
// The application's two URL schemes as the web context serves them: WebKit's request goes to a
// handler that the program sets, and the handler's answer becomes WebKit's response.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/fd.hpp"

namespace qm::shell {

class App;

inline constexpr const char *kPageScheme = "app";
inline constexpr const char *kPageOrigin = "app://localhost";
inline constexpr const char *kLocalFileScheme = "asset";

struct SchemeRequest {
  std::string uri;                  // the whole address, still percent-encoded
  std::string path;                 // its path as WebKit reads it
  std::optional<std::string> range; // the Range header's value, if the request had one
};

// Part of a file that the response streams from disk: from `fd`, the file as it was checked
// (never opened again by `path`, which names it in logs); a file that shrank since ends the
// body early.
struct FileRange {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
  UniqueFd fd;
};

struct SchemeAnswer {
  // A load that fails outright: the page sees a network error with `message`, no response.
  enum class Failure { None, NotFound, Forbidden };
  Failure failure = Failure::None;
  std::string message;

  int status = 200;
  // Sent as they are; a Content-Type among them is also the response's content type.
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::monostate, std::string, FileRange> body;
};

// Main thread.
using SchemeHandler = std::function<SchemeAnswer(App &, const SchemeRequest &)>;

} // namespace qm::shell
