/*
 * Checks how a request path becomes a page response: it is decoded, looked up in an asset table
 * and, on a miss, retried under fallback names that end at the start page. The fixture site goes
 * through the packer and is read back through a table view, so a served body has also been
 * unpacked. A log capture around the request shows which fallbacks were tried, so a right body
 * reached by a wrong route still fails. Percent decoding and tables without a start page have
 * tests of their own.
 */
#include "web_assets/asset_pack.hpp"
#include "web_assets/pack_fixtures.hpp"
#include "web_assets/page_scheme.hpp"
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qm::assets {
namespace {

using pack::PackedTable;
using pack::SourceFile;
using pack::TableView;

using LogLines = std::vector<qm::log::Capture::Line>;
using Level = qm::log::Level;

const std::string kIndex = "<!DOCTYPE html><html><head><title>Quillmar</title></head><body></body></html>";
// The explicit length keeps the embedded zero bytes. Built from the pointer alone, the string
// would end after 8 bytes, at the first zero.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
const std::string kTtf = std::string("\0\x01\0\0\0\x0f\0\x80\0\x03\0\x70GDEF", 16);
const std::string kIco = std::string("\0\0\x01\0\x01\0\x20\x20\0\0\x01\0\x20\0", 14);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"/>";
const std::string kScript = "(()=>{\"use strict\";console.log(\"entry\")})();";

// Keys hold decoded UTF-8 names, so a percent-encoded request matches only after decoding. The
// entry and broken scripts share their content; only the damage done after packing sets them
// apart.
std::vector<SourceFile> site_files() {
  return {
      {"/index.html", kIndex},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/_expo/static/js/web/entry-0123456789abcdef0123456789abcdef.js", kScript},
      {"/_expo/static/js/web/broken-0123456789abcdef0123456789abcdef.js", kScript},
      {"/_expo/static/css/web-0123456789abcdef0123456789abcdef.css", "body{margin:0}"},
      {"/assets/fonts/NotoSansArabic-400.ttf", kTtf},
      {"/assets/images/logo.png", kPng},
      {"/assets/images/mark.svg", kSvg},
      {"/favicon.ico", kIco},
      {"/metadata.json", "{\"version\":0}"},
      {"/assets/\xc3\xbcn\xc3\xaf code.txt", "unicode name"},
      {"/bad\xef\xbf\xbd.txt", "replacement character"},
      {"/50%.txt", "literal percent"},
  };
}

// Only the stream is cut in half. The key stays as packed, so a lookup still finds the entry and
// the failure shows up when it is unpacked.
PackedTable site_table() {
  PackedTable packed = pack::pack_files(site_files(), quick());
  // Damage one stream after packing, as a broken build might.
  for (auto &e : packed.entries)
    if (e.key.find("/broken-") != std::string::npos) e.stream = e.stream.substr(0, e.stream.size() / 2);
  return packed;
}

// Returns the texts in logged order. A line at another level fails the test but is still
// collected, so the caller's comparison shows the whole sequence.
std::vector<std::string> debug_lines(const LogLines &lines) {
  std::vector<std::string> out;
  for (const auto &[level, text] : lines) {
    EXPECT_EQ(level, Level::debug) << text;
    out.push_back(text);
  }
  return out;
}

// Builds the messages for a key that misses under each of its own names. The key carries no
// trailing slash: "/settings" gives "/settings.html", then "/settings/index.html", then
// "/index.html". Nothing is logged for the final hit.
std::vector<std::string> fallbacks_to_index(const std::string &key) {
  return {"asset " + key + " not found; trying " + key + ".html",
          "asset " + key + ".html not found; trying " + key + "/index.html",
          "asset " + key + "/index.html not found; trying /index.html"};
}

TEST(PageScheme, ServesFromTheTable) {
  // Declared before the view built on it, so it is destroyed after the view.
  const PackedTable packed = site_table();
  const TableView view(packed);
  const std::string broken = "/_expo/static/js/web/broken-0123456789abcdef0123456789abcdef.js";

  struct Case {
    std::string request;
    std::string body;
    std::string type;
    // A row that leaves this empty claims a direct hit with no log output. "/index.html/" is such
    // a row: its trailing slash goes without counting as a fallback.
    std::vector<std::string> debug = {};
  } cases[] = {
      {"/", kIndex, "text/html"},
      {"", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/index.html/", kIndex, "text/html"},
      {"/settings", kIndex, "text/html", fallbacks_to_index("/settings")},
      {"/settings/", kIndex, "text/html", fallbacks_to_index("/settings")},
      {"/config.json", kIndex, "text/html", fallbacks_to_index("/config.json")},
      {"/about", "<p>about</p>", "text/html", {"asset /about not found; trying /about.html"}},
      {"/docs/",
       "<p>docs</p>",
       "text/html",
       {"asset /docs not found; trying /docs.html", "asset /docs.html not found; trying /docs/index.html"}},
      // a broken stream is treated as a missing file
      {broken, kIndex, "text/html", fallbacks_to_index(broken)},
      {"/_expo/static/js/web/entry-0123456789abcdef0123456789abcdef.js", kScript, "text/javascript"},
      {"/_expo/static/css/web-0123456789abcdef0123456789abcdef.css", "body{margin:0}", "text/css"},
      {"/assets/fonts/NotoSansArabic-400.ttf", kTtf, "application/font-sfnt"},
      {"/assets/images/logo.png", kPng, "image/png"},
      {"/assets/images/mark.svg", kSvg, "image/svg+xml"},
      {"/favicon.ico", kIco, "image/vnd.microsoft.icon"},
      {"/metadata.json", "{\"version\":0}", "application/json"},
      // percent-encoded UTF-8, in either case of hex digits
      {"/assets/%C3%BCn%c3%af%20code.txt", "unicode name", "text/plain"},
      // ill-formed UTF-8 turns into U+FFFD: a byte that starts nothing, a truncated
      // sequence (one replacement for its whole prefix)
      {"/bad%FF.txt", "replacement character", "text/plain"},
      {"/bad%E2%82.txt", "replacement character", "text/plain"},
      {"/bad%C3.txt", "replacement character", "text/plain"},
      // a '%' that starts no escape stays as it is
      {"/50%.txt", "literal percent", "text/plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    // A fresh capture for each row, in place before the request is served, so the lines compared
    // below belong to this request alone.
    qm::log::Capture log;
    const PageResponse r = serve_page(view.table(), c.request);
    const LogLines lines = log.lines();
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
    // Falling back is no error: even the broken script yields a found page with an empty error
    // text.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(debug_lines(lines), c.debug);
  }
}

// Bytes that form the start of a valid sequence share one replacement; a byte that can't belong to
// one gets its own. In "%E2%82%E2%82%AC" the second E2 can't continue E2 82, so that prefix
// becomes one U+FFFD and the remaining three bytes decode normally. After ED only 80 to 9F may
// follow, so ED A0 80 gives three replacements. In "%%41" the first '%' has no two hex digits
// after it and stays, then "%41" becomes 'A'.
TEST(PageScheme, ReplacesEachIllFormedSequenceOnce) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char *encoded;
    std::string decoded;
  } cases[] = {
      {"a%20b", "a b"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      {"%80%80", fffd + fffd},
      {"%E2%82%E2%82%AC", fffd + "\xe2\x82\xac"},
      {"%ED%A0%80", fffd + fffd + fffd}, // a surrogate is never a valid prefix
      {"%C0%AF", fffd + fffd},           // nor is an overlong form
      {"%F4%90%80%80", fffd + fffd + fffd + fffd},
      {"%F0%9F%98", fffd},
      {"%", "%"},
      {"%4", "%4"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
  };
  for (const auto &c : cases) EXPECT_EQ(percent_decode_lossy(c.encoded), c.decoded) << c.encoded;
}

// With no start page to end at, the fallbacks run out. The error names the page first asked for,
// without its leading slash, and not the last name tried; "/" is reported as "index.html".
TEST(PageScheme, TableWithoutStartPageFails) {
  const PackedTable packed = pack::pack_files({{"/about.html", "<p>about</p>"}}, quick());
  const TableView view(packed);
  const PackedTable empty_packed;
  const TableView empty(empty_packed);

  struct Case {
    // Points into the views above, which must outlive the rows.
    const AssetTable *table;
    std::string request;
    std::string error;
  } cases[] = {
      {&view.table(), "/settings", "asset not found: settings"},
      {&view.table(), "/", "asset not found: index.html"},
      {&empty.table(), "/index.html", "asset not found: index.html"},
  };
  for (const auto &c : cases) {
    qm::log::Capture log;
    const PageResponse r = serve_page(*c.table, c.request);
    const LogLines lines = log.lines();
    EXPECT_FALSE(r.found) << c.request;
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.error, c.error);
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (qm::log::Capture::Line{Level::error, c.error}));
    // The count is the same when the start page itself is requested, so a miss on it also runs
    // through three fallbacks.
    EXPECT_EQ(lines.size(), 4u) << "three fallbacks, then the error";
  }
}

} // namespace
} // namespace qm::assets
