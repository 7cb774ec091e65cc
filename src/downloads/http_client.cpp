#include "downloads/http_client.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace qm::downloads {

HttpClient::HttpClient() {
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
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Transfers run on worker threads; signals would hit an arbitrary one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  return r;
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
  for (unsigned char ch : value)
    if (ch == '\r' || ch == '\n' || ch == '\0') return false;
  // "Name;" is libcurl's way to send a header with an empty value; "Name:" would drop it.
  std::string line = value.empty() ? name + ";" : name + ": " + value;
  curl_slist *next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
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
