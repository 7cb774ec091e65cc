/*
 * Turns a request path into asset table keys and answers with the first of four candidates the
 * table holds. serve_page cleans and decodes the path, then tries the candidates in order through
 * try_asset, and a total miss is logged as an error. No state is kept between calls.
 */
#include "web_assets/page_scheme.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "web_assets/content_type.hpp"

#include <array>
#include <optional>

#include <glib.h>

namespace qm::assets {
namespace {

// `next` is only for the log line; it is empty for the last candidate, whose miss is left to the
// caller to report.
std::optional<std::string> try_asset(const AssetTable &table, const std::string &key, std::string_view next) {
  if (auto body = load_asset(table, key)) return body;
  if (!next.empty() && log::debug_enabled()) log::debug("asset " + key + " not found; trying " + std::string(next));
  return std::nullopt;
}

} // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' that starts no escape stays as it is (GLib's unescaping refuses the whole text).
    const int high = i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 2]) : -1;
    if (text[i] == '%' && high >= 0 && low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      // Skipping both digits keeps decoded output from being decoded again: "%2541" becomes "%41",
      // not "A".
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // A maximal subpart of an ill-formed sequence becomes a single U+FFFD, as WHATWG and
  // Unicode recommend.
  return utf8::repair(bytes);
}

PageResponse serve_page(const AssetTable &table, std::string_view raw_request_path) {
  std::string_view raw = raw_request_path;
  // One slash goes, and before decoding, so a trailing "%2F" is kept. "/chat/" leads to "/chat",
  // "/chat.html", "/chat/index.html", "/index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string_view next = i + 1 < candidates.size() ? std::string_view(candidates[i + 1]) : std::string_view();
    if (auto body = try_asset(table, candidates[i], next)) {
      PageResponse response;
      response.found = true;
      response.content_type = content_type_for(candidates[i], *body);
      // The body is moved only after content_type_for has read it.
      response.body = std::move(*body);
      return response;
    }
  }

  PageResponse response;
  response.error = "asset not found: " + path;
  log::error(response.error);
  return response;
}

} // namespace qm::assets
