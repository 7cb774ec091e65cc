#include "local_media/local_files.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <sodium.h>

#include "common/fd.hpp"
#include "common/http.hpp"
#include "common/path.hpp"
#include "common/utf8.hpp"
#include "common/log.hpp"
#include "web_assets/content_type.hpp"

namespace qm::assets {
namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Enough of a file's start for every signature the type sniffing knows.
constexpr size_t kHeadBytes = 512;

// A path as it may appear in a log line: control characters (a request can carry any
// byte) are shown escaped so that they cannot forge or break lines.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char hex[3];
      sodium_bin2hex(hex, sizeof hex, &c, 1);
      out += "\\x";
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

LocalFileResponse text_answer(int status, std::string text) {
  LocalFileResponse r{status, {}, {}};
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Content-Length", std::to_string(text.size()));
  r.body = std::move(text);
  return r;
}

LocalFileResponse forbidden() { return text_answer(403, "forbidden"); }
LocalFileResponse not_found() { return text_answer(404, "not found"); }
LocalFileResponse read_error() { return text_answer(500, "cannot read the file"); }

// Percent-decodes into raw bytes; nothing when an escape is broken.
std::optional<std::string> percent_decode(std::string_view encoded) {
  GError *error = nullptr;
  GBytes *bytes = g_uri_unescape_bytes(encoded.data(), static_cast<gssize>(encoded.size()), nullptr, &error);
  if (!bytes) {
    g_clear_error(&error);
    return std::nullopt;
  }
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// Why a decoded path is not a plain absolute path naming one file, or nothing when it is.
std::optional<std::string> unsafe_reason(std::string_view path) {
  if (path.empty() || path.front() != '/') return "it is not an absolute path";
  std::string_view rest = path.substr(1);
  while (true) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part.empty()) return "it has an empty part";
    if (part == ".") return "it has a \".\" part";
    if (part == "..") return "it has a \"..\" part, which could leave the allowed folder";
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

bool read_exact(int fd, char *out, uint64_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pread(fd, out, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    length -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

using http::ByteRange;

// The satisfiable ranges of a Range header against a file of `size` bytes, each cut to the
// per-answer limit. Ranges past the end are dropped; nothing when the header is malformed,
// asks for too many ranges, or none of them can be satisfied.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, uint64_t size) {
  const auto request = http::parse_range(header, size);
  if (request.outcome() != http::RangeRequest::Outcome::satisfiable || request.specs.size() > kMaxRanges)
    return std::nullopt;
  auto ranges = request.satisfiable();
  for (auto &r : ranges) r.last = std::min(r.last, r.first + (kMaxRangeLength - 1));
  return ranges;
}

std::string random_boundary() {
  static const int ready = sodium_init(); // idempotent; libsodium's random source also works without it
  (void)ready;
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

// The checked `target` opened from `folder`'s descriptor by its names below the folder, with
// no link followed: the check went by path, and a folder on the way may since have been swapped
// for a link that leads out. The folder itself is opened as the scope names it, links and all.
UniqueFd open_below(const fs::path &folder, const fs::path &target, std::error_code &ec) {
  int raw;
  do {
    raw = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  const UniqueFd dir(raw);
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return {};
  // A folder moved since the check leaves a path that climbs, which opens nothing.
  return qm::path::open_beneath(dir.get(), target.lexically_relative(root).native(), O_RDONLY | O_NONBLOCK | O_NOCTTY,
                                ec);
}

std::string content_range(const ByteRange &r, uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

} // namespace

FileScope file_scope(const std::vector<std::string> &patterns, const fs::path &data_dir) {
  constexpr std::string_view kDataFolder = "$APPDATA", kEverythingBelow = "/**";
  FileScope scope;
  for (const auto &pattern : patterns) {
    auto refuse = [&](const char *why) { throw std::invalid_argument("the asset scope \"" + pattern + "\" " + why); };
    std::string_view folder = pattern;
    if (!folder.ends_with(kEverythingBelow)) refuse("does not end in /**");
    folder.remove_suffix(kEverythingBelow.size());
    if (folder.find_first_of("*?[") != std::string_view::npos) refuse("names no single folder");
    if (folder.starts_with(kDataFolder) && (folder.size() == kDataFolder.size() || folder[kDataFolder.size()] == '/')) {
      folder.remove_prefix(kDataFolder.size());
      scope.folders.push_back(folder.empty() ? data_dir : data_dir / fs::path(folder.substr(1)));
    } else if (folder.starts_with('/')) {
      scope.folders.emplace_back(folder);
    } else {
      refuse("is neither absolute nor below $APPDATA");
    }
  }
  return scope;
}

LocalFileResponse serve_local_file(std::string_view path_after_host, std::optional<std::string_view> range,
                                   const FileScope &scope, Multipart multipart) {
  if (path_after_host.starts_with('/')) path_after_host.remove_prefix(1);

  auto raw = percent_decode(path_after_host);
  if (!raw) {
    log::error("asset protocol path \"" + printable(path_after_host) +
               "\" is not valid: its percent-encoding is broken");
    return forbidden();
  }
  // A NUL would cut the path short in every system call; nothing with one is in the scope.
  if (raw->find('\0') != std::string::npos) {
    log::error("asset protocol not configured to allow the path: " + printable(*raw));
    return forbidden();
  }
  // Each byte that is not part of a character becomes U+FFFD (the input holds no NUL).
  const std::string path = utf8::repair(*raw, utf8::Replace::each_byte);

  if (auto why = unsafe_reason(path)) {
    log::error("asset protocol path \"" + printable(path) + "\" is not valid: " + *why);
    return forbidden();
  }

  // The scope is checked on resolved paths, so that a link below downloads cannot lead
  // out of it and a data folder reached through a link still matches; "downloads-old" is not
  // taken for "downloads".
  std::error_code ec;
  std::optional<fs::path> resolved;
  fs::path base;
  for (const auto &folder : scope.folders) {
    base = fs::absolute(folder, ec);
    if (!ec)
      resolved = qm::path::resolve_inside(base, fs::path(path), ec, {.inside = qm::path::Inside::strictly_below});
    if (ec || resolved) break;
  }
  if (ec) {
    log::error("asset protocol cannot resolve the path " + printable(path) + ": " + ec.message());
    return forbidden();
  }
  if (!resolved) {
    log::error("asset protocol not configured to allow the path: " + printable(path));
    return forbidden();
  }
  const fs::path target = *resolved;

  UniqueFd fd = open_below(base, target, ec);
  if (!fd) {
    const int err = ec.value();
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV) {
      log::debug("asset protocol: no such file: " + printable(path));
      return not_found();
    }
    log::error("asset protocol cannot open " + printable(path) + ": " + std::strerror(err));
    return err == EACCES || err == EPERM ? forbidden() : read_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    log::error("asset protocol cannot read " + printable(path) + ": " + std::strerror(errno));
    return read_error();
  }
  if (!S_ISREG(st.st_mode)) {
    log::debug("asset protocol: not a file: " + printable(path));
    return not_found();
  }
  const auto size = static_cast<uint64_t>(st.st_size);

  std::string head(static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes)), '\0');
  if (!read_exact(fd.get(), head.data(), head.size(), 0)) {
    log::error("asset protocol cannot read " + printable(path));
    return read_error();
  }
  const std::string type = content_type_for(path, head);

  LocalFileResponse r{200, {}, {}};
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));

  if (!range) {
    r.headers.emplace_back("Content-Type", type);
    r.headers.emplace_back("Content-Length", std::to_string(size));
    r.body = FileSlice{target.string(), 0, size, std::move(fd)};
    return r;
  }

  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Access-Control-Expose-Headers", "content-range");
  auto ranges = parse_ranges(*range, size);
  if (!ranges) {
    log::debug("asset protocol: unsatisfiable range \"" + printable(*range) + "\" for " + printable(path));
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }

  r.status = 206;
  if (ranges->size() == 1) {
    const auto &one = ranges->front();
    const uint64_t length = one.last - one.first + 1;
    r.headers.emplace_back("Content-Type", type);
    r.headers.emplace_back("Content-Range", content_range(one, size));
    r.headers.emplace_back("Content-Length", std::to_string(length));
    r.body = FileSlice{target.string(), one.first, length, std::move(fd)};
    return r;
  }

  const std::string boundary = random_boundary();
  FileParts parts{target.string(), {}, "\r\n--" + boundary + "--\r\n", std::move(fd)};
  uint64_t total = parts.closing.size();
  for (const auto &part : *ranges) {
    const uint64_t length = part.last - part.first + 1;
    parts.parts.push_back({"\r\n--" + boundary + "\r\n" + "Content-Type: " + type + "\r\n" +
                               "Content-Range: " + content_range(part, size) + "\r\n\r\n",
                           part.first, length});
    total += parts.parts.back().head.size() + length;
  }
  r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
  r.headers.emplace_back("Content-Length", std::to_string(total));
  if (multipart == Multipart::streamed) {
    r.body = std::move(parts);
    return r;
  }

  std::string body;
  body.reserve(static_cast<size_t>(total));
  for (const auto &part : parts.parts) {
    body += part.head;
    const size_t at = body.size();
    body.resize(at + static_cast<size_t>(part.length));
    if (!read_exact(parts.fd.get(), body.data() + at, part.length, part.offset)) {
      log::error("asset protocol cannot read " + printable(path));
      return read_error();
    }
  }
  body += parts.closing;
  r.body = std::move(body);
  return r;
}

} // namespace qm::assets
