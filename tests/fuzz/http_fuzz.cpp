// HTTP/1.1 as the servers and the downloads read it, on the same bytes three ways: as a request
// head (both grammars), as a Range value against files of several sizes (all four syntaxes),
// and as a Content-Range value. What is read keeps inside its limits and writes back to text
// that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/http.hpp"
#include "fuzz.hpp"

namespace http = qm::http;

namespace {

// Accepts 0x21 to 0x7e. The loop variable is unsigned so that bytes from 0x80 up do not compare as
// negative. Empty text passes, which is why callers test for emptiness separately.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Writes one fixed spelling: single spaces in the request line and ": " after each name. Spacing
// that the parser dropped is therefore not restored, and the round trip compares parsed fields,
// not bytes.
std::string write_head(const http::RequestHead &h) {
  std::string out = h.method + " " + h.target + " " + h.version + "\r\n";
  for (const auto &[name, value] : h.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

// Headers are compared by position, so repeated names must keep both their number and their order.
bool same_fields(const http::RequestHead &a, const http::RequestHead &b) {
  if (a.method != b.method || a.target != b.target || a.version != b.version) return false;
  if (a.headers.size() != b.headers.size()) return false;
  for (size_t i = 0; i < a.headers.size(); ++i)
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) return false;
  return true;
}

// Parses the same bytes with both grammars. The tolerant result has to satisfy only the first
// check; everything after the early return concerns heads the strict grammar accepted.
void check_head(std::string_view bytes) {
  const auto strict = http::parse_request_head(bytes, http::HeadGrammar::strict);
  const auto tolerant = http::parse_request_head(bytes, http::HeadGrammar::tolerant);
  if (tolerant) QM_FUZZ_CHECK(!tolerant->method.empty() && !tolerant->target.empty());
  if (!strict) return;

  QM_FUZZ_CHECK(!strict->method.empty() && visible_ascii(strict->method));
  QM_FUZZ_CHECK(!strict->target.empty() && visible_ascii(strict->target));
  QM_FUZZ_CHECK(strict->version == "HTTP/1.1" || strict->version == "HTTP/1.0");
  for (const auto &[name, value] : strict->headers) {
    QM_FUZZ_CHECK(!name.empty() && visible_ascii(name) && name.find(':') == std::string::npos);
    QM_FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    QM_FUZZ_CHECK(value.empty() || (!blank(value.front()) && !blank(value.back())));
    // A name taken from the list must be found again by all three lookups.
    QM_FUZZ_CHECK(strict->count(name) >= 1 && strict->first(name) && strict->last(name));
  }

  // Written out again it reads the same, and the tolerant grammar reads a strict head (up to
  // its blank line) the same way.
  const std::string again = write_head(*strict);
  const auto reread = http::parse_request_head(again, http::HeadGrammar::strict);
  QM_FUZZ_CHECK(reread && same_fields(*reread, *strict));
  // The + 4 keeps the blank line itself and cuts whatever follows it, so the tolerant parser sees
  // the head alone.
  const auto head_only = bytes.substr(0, bytes.find("\r\n\r\n") + 4);
  const auto loose = http::parse_request_head(head_only, http::HeadGrammar::tolerant);
  QM_FUZZ_CHECK(loose && same_fields(*loose, *strict));
}

// Checks one Range value against one file size: first each parsed spec, then the overall outcome,
// then a round trip of the satisfiable ranges.
void check_range(std::string_view value, uint64_t size, const http::RangeSyntax &syntax) {
  using Kind = http::RangeSpec::Kind;
  using Outcome = http::RangeRequest::Outcome;
  const auto r = http::parse_range(value, size, syntax);
  if (!r.bytes_unit) QM_FUZZ_CHECK(r.specs.empty() && r.outcome() == Outcome::ignored);
  // For size 0 no `last` can be below the size, so an empty file must have no satisfiable spec.
  for (const auto &s : r.specs)
    if (s.kind == Kind::satisfiable) QM_FUZZ_CHECK(s.range.first <= s.range.last && s.range.last < size);

  const auto ranges = r.satisfiable();
  // An unsatisfiable outcome needs at least one spec that was read; a value that yields none
  // cannot be reported that way.
  switch (r.outcome()) {
  case Outcome::satisfiable: QM_FUZZ_CHECK(!ranges.empty()); break;
  case Outcome::unsatisfiable: QM_FUZZ_CHECK(ranges.empty() && !r.specs.empty()); break;
  case Outcome::ignored: break;
  }
  if (r.outcome() != Outcome::satisfiable) return;

  // The satisfiable ranges, written as a header, are asked for again exactly.
  std::string text = "bytes=";
  // Ranges are written with both ends resolved. A suffix request "bytes=-5" on 1000 bytes covers
  // 995 to 999 and is written as "bytes=995-999".
  for (size_t i = 0; i < ranges.size(); ++i)
    text += (i ? "," : "") + std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
  const auto again = http::parse_range(text, size, syntax);
  QM_FUZZ_CHECK(again.outcome() == Outcome::satisfiable && again.satisfiable() == ranges);
}

// Either side of the slash may be unknown, but not both. A known range must be ordered and, when
// the total is known too, end before it.
void check_content_range(std::string_view value) {
  const auto c = http::parse_content_range(value);
  if (!c) return;
  QM_FUZZ_CHECK(c->range || c->total);
  if (c->range) QM_FUZZ_CHECK(c->range->first <= c->range->last);
  if (c->range && c->total) QM_FUZZ_CHECK(c->range->last < *c->total);

  const std::string range = c->range ? std::to_string(c->range->first) + "-" + std::to_string(c->range->last)
                                     : std::string("*");
  const std::string total = c->total ? std::to_string(*c->total) : std::string("*");
  const auto again = http::parse_content_range("bytes " + range + "/" + total);
  QM_FUZZ_CHECK(again && again->range == c->range && again->total == c->total);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  check_head(bytes);
  // Each input is tried as a Range value 20 times: five sizes by four syntaxes. The sizes 0 and 1
  // reach the small edge cases, 2^63 and UINT64_MAX those where 64-bit arithmetic could wrap.
  for (uint64_t file : {uint64_t(0), uint64_t(1), uint64_t(1000), uint64_t(1) << 63, UINT64_MAX})
    for (bool any_case : {false, true})
      for (bool loose : {false, true}) check_range(bytes, file, {.unit_any_case = any_case, .loose = loose});
  check_content_range(bytes);
  return 0;
}
