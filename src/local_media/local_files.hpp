#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/fd.hpp"

namespace qm::assets {

// Part of a file on disk that the caller streams itself, so that a large file never has to
// sit in memory. `fd` is the file that was checked, opened below its scope folder without
// following a link: read from it, never open `path` again (a folder on the way may have been
// swapped for a link since). `path` is its canonical path, for logs. The file may have changed
// since it was checked; a read that comes up short must end the answer rather than pad it.
struct FileSlice {
  std::string path;
  uint64_t offset;
  uint64_t length;
  UniqueFd fd;
};

// The parts of a multipart/byteranges answer, for a caller that streams them: each part's
// head, then its bytes of the file; `closing` ends the body. Read as a FileSlice is.
struct FileParts {
  struct Part {
    std::string head;
    uint64_t offset;
    uint64_t length;
  };
  std::string path;
  std::vector<Part> parts;
  std::string closing;
  UniqueFd fd;
};

struct LocalFileResponse {
  int status;
  // Includes Content-Type and Content-Length whenever there is a body.
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::monostate, std::string, FileSlice, FileParts> body;
};

// The origin of the main window's pages, the only one allowed to read local files.
inline constexpr std::string_view kPageOrigin = "app://localhost";

// Largest number of bytes one ranged answer (or one part of a multipart answer) carries.
inline constexpr uint64_t kMaxRangeLength = 1'024'000;

// Most ranges one request may ask for at once; more are refused as unsatisfiable.
inline constexpr size_t kMaxRanges = 16;

// The folders files are served from, as the configured asset scope names them: a pattern
// "<folder>/**" allows everything strictly below the folder, and "$APPDATA" at its start
// stands for the application data folder ("$APPDATA/downloads/**").
struct FileScope {
  std::vector<std::filesystem::path> folders;
};

// Throws std::invalid_argument for a pattern of any other form.
FileScope file_scope(const std::vector<std::string> &patterns, const std::filesystem::path &data_dir);

// How an answer of several ranges carries its body.
enum class Multipart {
  joined,   // read into one string body
  streamed, // a FileParts body: at most kMaxRanges * kMaxRangeLength bytes that nobody holds at once
};

// Answers a request of the local-file scheme. `path_after_host` is what follows
// "asset://localhost" (it starts with "/"), still percent-encoded; `range` is the Range
// header's value if the request had one. Only files inside the scope are served.
LocalFileResponse serve_local_file(std::string_view path_after_host, std::optional<std::string_view> range,
                                   const FileScope &scope, Multipart multipart = Multipart::joined);

} // namespace qm::assets
