#include "files/files.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>

#include "bridge/args.hpp"
#include "common/path.hpp"
#include "common/utf8.hpp"

namespace qm::downloads::files {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void refuse(std::string_view path) { throw CommandError("not a relative path: " + std::string(path)); }

} // namespace

fs::path safe_join(const fs::path &root, std::string_view path, bool follow_last) {
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  bool first = true;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    auto c = rest.substr(at, end - at);
    if (!c.empty()) {
      if (c == ".." || (first && c == ".")) refuse(path);
      first = false;
    }
    at = end + 1;
  }
  fs::path joined = rest.empty() ? root : root / fs::path(std::string(rest));
  if (rest.empty()) return joined;

  // The text alone stays inside; a link inside the folder may still point elsewhere, and
  // the page must not reach through it. Links that cannot be resolved are compared as
  // written: the command itself then fails on them.
  fs::path target = joined.lexically_normal();
  if (target.filename().empty()) target = target.parent_path();
  std::error_code ec;
  if (!qm::path::resolve_inside(root, target, ec, {.follow_last = follow_last, .lexical_fallback = true})) refuse(path);
  return joined;
}

uint64_t size(const Downloads &d, std::string_view path) {
  try {
    struct stat st {};
    if (::stat(safe_join(d.data_dir(), path).c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  } catch (const CommandError &) {
    return 0;
  }
}

json read_text(const Downloads &d, std::string_view path) {
  fs::path p;
  try {
    p = safe_join(d.data_dir(), path);
  } catch (const CommandError &) {
    return nullptr;
  }
  std::error_code ec;
  if (fs::is_directory(p, ec)) return nullptr;
  std::ifstream in(p, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return nullptr;
  std::string s = std::move(text).str();
  // A NUL is text like any other: the page may have written one with files_write_text.
  if (!utf8::is_valid(s)) return nullptr;
  return s;
}

json list_dirs(const Downloads &d, std::string_view path) {
  json out = json::array();
  try {
    std::error_code ec;
    fs::directory_iterator it(safe_join(d.data_dir(), path), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
      std::string name = it->path().filename().string();
      if (utf8::is_valid(name)) out.push_back(std::move(name));
    }
  } catch (const CommandError &) {
  }
  return out;
}

json disk_space(const Downloads &d) {
  std::error_code ec;
  fs::create_directories(d.data_dir(), ec);
  struct statvfs st {};
  if (::statvfs(d.data_dir().c_str(), &st) != 0) return nullptr;
  return json{{"free", static_cast<uint64_t>(st.f_bavail) * st.f_frsize},
              {"total", static_cast<uint64_t>(st.f_blocks) * st.f_frsize}};
}

void ensure_dir(const Downloads &d, std::string_view path) {
  auto p = safe_join(d.data_dir(), path);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw CommandError(ec.message());
}

namespace {
void write_whole(const fs::path &p, std::string_view bytes) {
  std::error_code ec;
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw CommandError(ec.message());
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw CommandError(std::string("could not open the file for writing: ") + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) throw CommandError(std::string("could not write the file: ") + std::strerror(errno));
}
} // namespace

void write_text(const Downloads &d, std::string_view path, const std::string &text) {
  write_whole(safe_join(d.data_dir(), path), text);
}

void remove(const Downloads &d, std::string_view path) {
  auto p = safe_join(d.data_dir(), path, false);
  auto bare = [](fs::path x) {
    x = x.lexically_normal();
    return x.filename().empty() ? x.parent_path() : x;
  };
  if (bare(p) == bare(d.data_dir())) throw CommandError("will not remove the data folder");
  // Without a trailing "/" or "/.": "link/" would make the system resolve the link and
  // remove_all would then empty the folder it points at.
  p = bare(p);
  std::error_code ec;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(p, ec);
  if (ec) throw CommandError(ec.message());
}

uint64_t fetch(const Downloads &d, const std::string &url, std::string_view path,
               const std::optional<Headers> &headers) {
  auto p = safe_join(d.data_dir(), path);
  Request req = d.client().request(url);
  if (!req) throw CommandError("the HTTP request could not be created");
  HeaderList list;
  if (headers)
    for (const auto &[name, value] : *headers)
      if (!append_header(list, name, value)) throw CommandError("a request header is not valid: " + name);
  std::string body;
  // The headers (the page's token) are for the server the page named, not for one that a
  // redirect of it names.
  CURLcode rc = perform_following(req.get(), url, list.get(), nullptr, [&body](const char *data, size_t size) {
    body.append(data, size);
    return size;
  });
  if (rc != CURLE_OK) throw CommandError(curl_error_text(rc, req.get()));
  long status = 0;
  curl_easy_getinfo(req.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) throw CommandError("HTTP " + std::to_string(status));
  write_whole(p, body);
  return body.size();
}

} // namespace qm::downloads::files
