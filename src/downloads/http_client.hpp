#pragma once
// The one HTTP client of the downloads and the file commands.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <curl/curl.h>

namespace qm::downloads {

struct CurlDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
using Request = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

class HttpClient {
 public:
  HttpClient(); // throws std::runtime_error("an HTTP client ...")

  // A GET request for the url with the client's settings: user agent "Quillmar Desktop",
  // 20 s to connect, 60 s without data at most, no overall limit, http and https only. It
  // follows redirects with every header it has; a request with headers for one server only is
  // sent with perform_following.
  Request request(const std::string &url) const;
};

// The body of an answer, piece by piece: answers the size taken, or CURL_WRITEFUNC_ERROR.
using BodyFn = std::function<size_t(const char *data, size_t size)>;

// Sends the request to `url` and follows its redirects (at most 10) itself. libcurl would send
// every header of the request to whatever server a redirect names; here `own` (tokens among
// them) go only to the origin of `url`, scheme, host and port alike, and every other origin
// gets `anywhere`. `body` hears the final answer's body only; the bodies of redirects are
// dropped. Answers libcurl's result of the last request.
CURLcode perform_following(CURL *request, const std::string &url, curl_slist *own, curl_slist *anywhere,
                           const BodyFn &body);

// Whether two addresses have one origin: scheme, host and port, the port by default when the
// address has none. An address that cannot be read has no origin in common with any.
bool same_origin(const std::string &a, const std::string &b);

// Adds one header line; false when the name or value could not be sent as it is (a line
// break in it would otherwise smuggle in further headers).
bool append_header(HeaderList &list, const std::string &name, const std::string &value);

// The text of a failed libcurl call: the failure and its cause, never the address.
std::string curl_error_text(CURLcode code, CURL *request);

} // namespace qm::downloads
