#pragma once
// Answers the page scheme (app://localhost/...) from the asset table.
#include "web_assets/asset_table.hpp"

#include <string>
#include <string_view>

namespace qm::assets {

struct PageResponse {
  bool found = false;
  std::string body;
  std::string content_type;
  std::string error; // "asset not found: <path>" when nothing could be served
};

// `raw_request_path` is the request URL's path, still percent-encoded, without query or
// fragment. Paths the table does not hold fall back to "<path>.html", "<path>/index.html" and
// finally "/index.html", so the client's router sees every route it knows. Each fallback is a
// debug line of common/log, a failure an error line.
PageResponse serve_page(const AssetTable &table, std::string_view raw_request_path);

// Percent-decodes `text` and replaces each ill-formed UTF-8 sequence of the result with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

} // namespace qm::assets
