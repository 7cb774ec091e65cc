#include "app/updater.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

#include "common/http.hpp"
#include "downloads/http_client.hpp"

namespace qm::update {

using nlohmann::json;

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

namespace {

[[noreturn]] void fail(const std::string &text) { throw std::runtime_error(text); }

} // namespace

// ---- requests ----

namespace {

// A response outside 200..299: its code and reason phrase, for the caller to word.
struct BadStatus : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// More than any feed document needs, to bound what a feed may make this program hold.
constexpr std::uint64_t kMaxFeedBytes = 4u << 20;

// A size for a message: whole mebibytes or gibibytes as they are, others to a tenth of one.
std::string size_text(std::uint64_t n) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20, gib = std::uint64_t{1} << 30;
  if (n != 0 && n % gib == 0) return std::to_string(n / gib) + " GiB";
  if (n != 0 && n % mib == 0) return std::to_string(n / mib) + " MiB";
  char text[32];
  if (n >= gib) std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(n) / gib);
  else if (n >= mib) std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / mib);
  else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
  return text;
}

struct Transfer {
  std::string reason;
  std::uint64_t content_length = 0;
  // The body goes to `file` when there is one, else into `body`; either way no more than
  // `limit` bytes of it, which `too_large` words.
  std::string body;
  PackageFile *file = nullptr;
  std::uint64_t limit = kMaxFeedBytes;
  std::string too_large = "The update feed is larger than " + size_text(kMaxFeedBytes) + ".";
  std::uint64_t received = 0;
  bool checked = false;
  // Why the body was refused, thrown once libcurl has let go.
  std::optional<std::string> refusal;
  const Updater::Piece *on_piece = nullptr;
  // The longest time without a byte of the body; zero for none.
  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  curl_off_t last_count = 0;
  bool stalled = false;
  CURL *request = nullptr;
};

std::uint64_t decimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return 0;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

size_t on_header(char *data, size_t size, size_t n, void *p) {
  auto *t = static_cast<Transfer *>(p);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Each response (after a redirect, or a 100 Continue) starts over.
    t->content_length = 0;
    t->reason.clear();
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) t->reason = std::string(line.substr(second + 1));
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && http::iequals(line.substr(0, colon), "content-length"))
    t->content_length = decimal(line.substr(colon + 1));
  return size * n;
}

// The free space of the file system that holds the package file; none when it cannot be told.
std::optional<std::uint64_t> free_space(const PackageFile &file) {
  struct statvfs st {};
  if (::fstatvfs(file.fd(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Before the first byte of the body: the length the answer states, against the limit and the
// free space. A body without one is held to them as it arrives.
std::optional<std::string> refuse_length(const Transfer &t) {
  if (t.content_length > t.limit) return t.too_large;
  if (!t.file) return std::nullopt;
  auto free = free_space(*t.file);
  if (free && t.content_length > *free)
    return "There is not enough disk space for the update: it takes " + size_text(t.content_length) + ", and " +
           size_text(*free) + " are free.";
  return std::nullopt;
}

size_t on_body(char *data, size_t size, size_t n, void *p) {
  auto *t = static_cast<Transfer *>(p);
  std::string_view piece(data, size * n);
  long status = 0;
  curl_easy_getinfo(t->request, CURLINFO_RESPONSE_CODE, &status);
  // A failed answer's body is no package; its status is the message.
  if (status < 200 || status > 299) return size * n;
  if (!std::exchange(t->checked, true)) t->refusal = refuse_length(*t);
  t->received += piece.size();
  if (!t->refusal && t->received > t->limit) t->refusal = t->too_large;
  if (t->refusal) return CURL_WRITEFUNC_ERROR;
  if (t->on_piece && *t->on_piece) (*t->on_piece)(piece, t->content_length);
  try {
    if (t->file) t->file->append(piece);
    else t->body.append(piece);
  } catch (const std::exception &e) {
    t->refusal = e.what();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

int on_progress(void *p, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto *t = static_cast<Transfer *>(p);
  auto clock = std::chrono::steady_clock::now();
  if (now != t->last_count) {
    t->last_count = now;
    t->last_byte = clock;
    return 0;
  }
  if (t->stall.count() > 0 && clock - t->last_byte > t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// A GET request. `whole` limits the whole request; `stall` the time without a byte of the body.
void get(const std::string &url, const char *accept, std::chrono::milliseconds whole, Transfer &t) {
  static const downloads::HttpClient client;
  auto request = client.request(url);
  if (!request) fail("The request could not be made.");
  CURL *c = request.get();
  downloads::HeaderList headers;
  downloads::append_header(headers, "Accept", accept);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(whole.count(), t.stall.count())));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  // The stall limit is this updater's own, byte by byte, rather than libcurl's average speed.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 0L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 0L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  t.last_byte = std::chrono::steady_clock::now();
  t.request = c;
  CURLcode rc = curl_easy_perform(c);
  if (t.refusal) fail(*t.refusal);
  if (t.stalled) fail("The download stalled: no data came for " + seconds_text(t.stall) + ".");
  if (rc != CURLE_OK) fail(downloads::curl_error_text(rc, c));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string text = std::to_string(status);
    if (!t.reason.empty()) text += " " + t.reason;
    throw BadStatus(text);
  }
}

std::optional<std::string> string_member(const json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

} // namespace

Updater::Updater(UpdaterConfig config) : config_(std::move(config)), key_(parse_public_key(config_.pubkey)) {
  if (config_.endpoint.empty()) fail("No update feed is configured.");
}

std::optional<Update> Updater::check() const {
  Transfer t;
  try {
    get(config_.endpoint, "application/json", config_.timeout, t);
  } catch (const BadStatus &e) {
    fail("The update feed answered with status " + std::string(e.what()) + ".");
  }
  auto doc = json::parse(t.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) fail("The update feed is not a JSON object.");
  auto version = string_member(doc, "version");
  if (!version) fail("The update feed names no version.");
  auto offered = SemVer::parse(*version);
  if (!offered) fail("The update feed's version " + json(*version).dump() + " is not a version.");
  if (!(*offered > config_.current)) return std::nullopt;

  auto platforms = doc.find("platforms");
  const json *mine = nullptr;
  if (platforms != doc.end() && platforms->is_object())
    if (auto it = platforms->find(platform_key()); it != platforms->end() && it->is_object()) mine = &*it;
  if (!mine) fail("The update feed offers no package for " + std::string(platform_key()) + ".");
  auto url = string_member(*mine, "url");
  auto signature = string_member(*mine, "signature");
  if (!url || url->empty()) fail("The update feed gives no address of the package.");
  if (!signature || signature->empty()) fail("The update feed gives no signature of the package.");

  Update u;
  u.version = *version;
  u.current = config_.current.to_string();
  u.notes = string_member(doc, "notes");
  u.download_url = *url;
  u.signature = *signature;
  u.raw = std::move(doc);
  return u;
}

PackageFile Updater::fetch(const Update &update, const Piece &on_piece) const {
  PackageFile package(config_.folder);
  Transfer t;
  t.on_piece = &on_piece;
  t.stall = config_.timeout;
  t.file = &package;
  t.limit = config_.max_package_bytes;
  t.too_large = "The update package is larger than the " + size_text(t.limit) + " this program takes.";
  try {
    get(update.download_url, "application/octet-stream", std::chrono::milliseconds(0), t);
  } catch (const BadStatus &e) {
    fail("Download request failed with status: " + std::string(e.what()));
  }
  return package;
}

void Updater::verify(const Update &update, const PackageFile &package) const {
  verify_signature(key_, package, update.signature);
}

void Updater::install(const PackageFile &package) const {
  if (!config_.executable) fail("Cannot find the app on disk.");
  install_bundle(package, config_.executable->parent_path().parent_path());
}

} // namespace qm::update
