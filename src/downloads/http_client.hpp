#pragma once
// The one HTTP client of the downloads and the file commands.
#include <cstdint>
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
  // 20 s to connect, 60 s without data at most, no overall limit, http and https only.
  Request request(const std::string &url) const;
};

// Adds one header line; false when the name or value could not be sent as it is (a line
// break in it would otherwise smuggle in further headers).
bool append_header(HeaderList &list, const std::string &name, const std::string &value);

// The text of a failed libcurl call: the failure and its cause, never the address.
std::string curl_error_text(CURLcode code, CURL *request);

} // namespace qm::downloads
