/*
 * Builds libcurl handles with shared settings and sends requests whose redirects are followed by
 * hand, so that private headers stay with the origin they were meant for. A caller takes a handle
 * from request, fills header lists through append_header and passes both to perform_following,
 * which sets the address, headers and body callback again for each hop. The body callback asks the
 * same redirect test as the loop, so both agree on which answer is final.
 */
#include "downloads/http_client.hpp"

#include <cctype>
#include <cstring>
#include <optional>
#include <utility>
#include <mutex>
#include <stdexcept>

namespace qm::downloads {

namespace {
constexpr int kMaxRedirects = 10;
} // namespace

HttpClient::HttpClient() {
  // Runs once per process, even with several clients; later constructors see the stored result, a
  // failure included.
  static CURLcode init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
  if (init != CURLE_OK)
    throw std::runtime_error(std::string("an HTTP client could not be built: ") + curl_easy_strerror(init));
  // Fail at start-up rather than at the first download when libcurl cannot make handles.
  Request probe(curl_easy_init());
  if (!probe) throw std::runtime_error("an HTTP client could not be built");
}

Request HttpClient::request(const std::string &url) const {
  Request r(curl_easy_init());
  if (!r) return r;
  CURL *c = r.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillmar Desktop");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  // libcurl's stall detection: below one byte a second for 60 s is a body that stopped.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Holds only for a handle performed directly; perform_following turns it off.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // Transfers run on worker threads; signals would hit an arbitrary one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  return r;
}

namespace {

// Scheme HTTPS and host Host without a port give "https host 443 ", the same text as when port 443
// is written out.
std::optional<std::string> origin_of(const std::string &url) {
  std::unique_ptr<CURLU, void (*)(CURLU *)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string origin;
  for (auto [part, flags] :
       {std::pair{CURLUPART_SCHEME, 0u}, {CURLUPART_HOST, 0u}, {CURLUPART_PORT, CURLU_DEFAULT_PORT}}) {
    char *text = nullptr;
    if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
    origin += text;
    origin += ' ';
    curl_free(text);
  }
  for (auto &ch : origin) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return origin;
}

// The answer libcurl has the headers of is a redirect it would follow: its address is known.
bool redirected(CURL *c, const char **next = nullptr) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  char *where = nullptr;
  // libcurl fills this in only while it is not following redirects itself. A redirect status
  // without a target counts as a final answer. The text belongs to the handle.
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &where) != CURLE_OK || !where) return false;
  if (next) *next = where;
  return true;
}

struct Following {
  CURL *request;
  const BodyFn *body;
};

size_t following_body(char *data, size_t size, size_t n, void *p) {
  auto *f = static_cast<Following *>(p);
  // Claiming the whole piece drops it yet keeps the transfer going; a smaller count would end it
  // with a write error.
  if (redirected(f->request)) return size * n;
  return (*f->body)(data, size * n);
}

} // namespace

bool same_origin(const std::string &a, const std::string &b) {
  auto x = origin_of(a);
  // Testing x first keeps two unreadable addresses, both nullopt, from comparing equal.
  return x && x == origin_of(b);
}

CURLcode perform_following(CURL *request, const std::string &url, curl_slist *own, curl_slist *anywhere,
                           const BodyFn &body) {
  Following f{request, &body};
  curl_easy_setopt(request, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(request, CURLOPT_WRITEFUNCTION, following_body);
  curl_easy_setopt(request, CURLOPT_WRITEDATA, &f);
  std::string at = url;
  for (int hops = 0;; ++hops) {
    curl_easy_setopt(request, CURLOPT_URL, at.c_str());
    // Compared with the first address, not the previous hop, so a chain that returns to its
    // starting origin gets `own` again. libcurl does not copy the lists; they must outlive the
    // call.
    curl_easy_setopt(request, CURLOPT_HTTPHEADER, same_origin(at, url) ? own : anywhere);
    CURLcode rc = curl_easy_perform(request);
    const char *next = nullptr;
    if (rc != CURLE_OK || !redirected(request, &next)) return rc;
    // The first request runs with hops at 0, so ten redirects are followed and an eleventh fails.
    if (hops == kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
    at = next; // copied before the next request replaces it
  }
}

namespace {
bool token_char(unsigned char ch) {
  if (ch <= 0x20 || ch >= 0x7f) return false;
  return !std::strchr("\"(),/:;<=>?@[\\]{}", ch);
}
} // namespace

bool append_header(HeaderList &list, const std::string &name, const std::string &value) {
  if (name.empty()) return false;
  for (unsigned char ch : name)
    if (!token_char(ch)) return false;
  // A zero byte would cut the line short when it is passed as a C string.
  for (unsigned char ch : value)
    if (ch == '\r' || ch == '\n' || ch == '\0') return false;
  // "Name;" is libcurl's way to send a header with an empty value; "Name:" would drop it.
  std::string line = value.empty() ? name + ";" : name + ": " + value;
  curl_slist *next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  // Appending to a non-empty list returns the same head, so reset without release would free the
  // list just extended. On failure the old list stays owned and unchanged.
  list.release();
  list.reset(next);
  return true;
}

std::string curl_error_text(CURLcode code, CURL *request) {
  std::string text = curl_easy_strerror(code);
  long os_errno = 0;
  if (request && curl_easy_getinfo(request, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    text += std::string(" (") + std::strerror(static_cast<int>(os_errno)) + ")";
  return text;
}

} // namespace qm::downloads
