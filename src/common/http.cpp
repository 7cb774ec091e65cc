/*
 * Parses HTTP request heads, Range headers and Content-Range values out of text already in memory.
 * Heads go through one of two parsers, strict or tolerant, chosen by the caller. A Range header is
 * split at its commas and each piece is resolved against the resource's size straight away; the
 * outcome for the whole header is worked out afterwards from the kinds of those pieces. All
 * numbers pass through one overflow-checked decimal reader. Bad input is reported in the returned
 * value, and no state is kept between calls.
 */
#include "common/http.hpp"

#include <algorithm>
#include <limits>

namespace qm::http {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so comparisons do not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters HTTP allows in a token. Bytes of 0x80 and above fail both tests.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits; nothing for anything else, or, unless `saturate`, for a value beyond 64
// bits (which saturates to the largest value otherwise).
std::optional<uint64_t> decimal(std::string_view s, bool saturate) {
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests for v * 10 + d > kMax without overflowing. With v at 1844674407370955161, a next digit
    // of 5 just reaches kMax, while 6 is too much.
    if (v > (kMax - d) / 10) {
      if (!saturate) return std::nullopt;
      // Once at kMax, v fails the test above for every further digit and so stays there.
      v = kMax;
    } else {
      v = v * 10 + d;
    }
  }
  return v;
}

// ---- request heads ----

std::optional<RequestHead> strict_head(std::string_view head) {
  RequestHead req;
  auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, line_end);
  head.remove_prefix(line_end + 2);

  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const auto sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so "GET  / HTTP/1.1" with a doubled space is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
  const auto method = line.substr(0, sp1);
  const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return std::nullopt;
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  req.method = method;
  req.target = target;
  req.version = version;

  for (;;) {
    line_end = head.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    // The only successful way out: a head without its closing blank line is refused, and whatever
    // follows that line is not looked at.
    if (line.empty()) return req;
    const auto colon = line.find(':');
    // Folded lines and blanks before the colon are refused, as the grammar asks.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    const auto value = line.substr(colon + 1);
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(value))});
  }
}

std::optional<RequestHead> tolerant_head(std::string_view head) {
  RequestHead req;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::vector<std::string_view> words;
  // Splits on runs of spaces, so doubled spaces do no harm. Two words suffice, which leaves the
  // version empty; words after the third are dropped.
  for (size_t at = 0; at < line.size();) {
    const auto space = std::min(line.find(' ', at), line.size());
    if (space > at) words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  if (words.size() < 2) return std::nullopt;
  req.method = words[0];
  req.target = words[1];
  if (words.size() > 2) req.version = words[2];

  // Each pass steps over the line end last found. A final line without CRLF is still read, and
  // lines without a colon, blank ones included, are skipped without ending the scan.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return req;
}

// ---- ranges ----

// A number of a range spec; `loose` as RangeSyntax has it.
std::optional<uint64_t> position(std::string_view s, bool loose) {
  // Strictly, a number beyond 64 bits is still valid and merely lies past any size, so it
  // saturates. Loosely, one leading plus is accepted and such a number is refused.
  if (!loose) return decimal(s, true);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return decimal(s, false);
}

// Resolves one spec to inclusive offsets. For a size of 1000, "0-499" gives 0 to 499, "900-" gives
// 900 to 999, "-200" gives 800 to 999, and "1000-" is unsatisfiable.
RangeSpec read_spec(std::string_view spec, uint64_t size, bool loose) {
  using Kind = RangeSpec::Kind;
  const RangeSpec malformed{Kind::malformed, {}};
  const RangeSpec unsatisfiable{Kind::unsatisfiable, {}};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find('-', dash + 1) != std::string_view::npos) return malformed;
  auto first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  if (loose) {
    first_text = trim(first_text);
    last_text = trim(last_text);
  }
  if (first_text.empty()) { // the last n bytes
    const auto n = position(last_text, loose);
    if (!n) return malformed;
    // Must come before size - 1 below, which would wrap around for an empty resource.
    if (*n == 0 || size == 0) return unsatisfiable;
    return {Kind::satisfiable, {*n >= size ? 0 : size - *n, size - 1}};
  }
  const auto first = position(first_text, loose);
  if (!first) return malformed;
  uint64_t last = kMax;
  if (!last_text.empty()) {
    // In loose mode an unreadable end counts as absent, so "5-x" reads as "5-". A readable end
    // before the start is malformed in both modes.
    if (const auto n = position(last_text, loose)) {
      if (*n < *first) return malformed;
      last = *n;
    } else if (!loose) {
      return malformed;
    }
  }
  // Also catches a size of 0, so size - 1 cannot wrap. An open end is still kMax here and is cut
  // to the last byte.
  if (*first >= size) return unsatisfiable;
  return {Kind::satisfiable, {*first, std::min(last, size - 1)}};
}

} // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The pointer leads into `headers` and holds only while that list is unchanged.
const std::string *RequestHead::first(std::string_view name) const {
  for (const auto &h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

const std::string *RequestHead::last(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->name, name)) return &it->value;
  return nullptr;
}

size_t RequestHead::count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const Header &h) { return iequals(h.name, name); }));
}

std::optional<RequestHead> parse_request_head(std::string_view head, HeadGrammar grammar) {
  return grammar == HeadGrammar::strict ? strict_head(head) : tolerant_head(head);
}

// One malformed spec voids the whole header, even beside good ones. Otherwise a single satisfiable
// spec is enough: "0-1,5000-" on 1000 bytes is satisfiable.
RangeRequest::Outcome RangeRequest::outcome() const {
  if (!bytes_unit || specs.empty()) return Outcome::ignored;
  bool any = false;
  for (const auto &s : specs) {
    if (s.kind == RangeSpec::Kind::malformed) return Outcome::ignored;
    any |= s.kind == RangeSpec::Kind::satisfiable;
  }
  return any ? Outcome::satisfiable : Outcome::unsatisfiable;
}

// Keeps the order of the request; overlapping ranges are not merged.
std::vector<ByteRange> RangeRequest::satisfiable() const {
  std::vector<ByteRange> out;
  for (const auto &s : specs)
    if (s.kind == RangeSpec::Kind::satisfiable) out.push_back(s.range);
  return out;
}

RangeRequest parse_range(std::string_view header, uint64_t size, const RangeSyntax &syntax) {
  RangeRequest r;
  if (!syntax.loose) header = trim(header);
  constexpr std::string_view unit = "bytes=";
  const auto prefix = header.substr(0, unit.size());
  // Leaving here keeps bytes_unit false, which outcome() reports as ignored.
  if (!(syntax.unit_any_case ? iequals(prefix, unit) : prefix == unit)) return r;
  r.bytes_unit = true;
  header.remove_prefix(unit.size());
  for (;;) {
    const auto comma = header.find(',');
    const auto piece = header.substr(0, comma);
    const auto element = syntax.loose ? piece : trim(piece);
    // Empty list elements are dropped, so ",0-1,," yields one spec. In loose mode a piece of
    // blanks is not empty and becomes a malformed spec.
    if (!element.empty()) r.specs.push_back(read_spec(element, size, syntax.loose));
    if (comma == std::string_view::npos) return r;
    header.remove_prefix(comma + 1);
  }
}

// ---- Content-Range ----

std::optional<ContentRange> parse_content_range(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return std::nullopt;
  value = trim(value);
  // The unit counts only when a blank follows it.
  const bool unit = value.size() > 5 && iequals(value.substr(0, 5), "bytes") && is_blank(value[5]);
  if (unit) value = trim(value.substr(5));

  auto length = [](std::string_view s) -> std::optional<uint64_t> {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return decimal(s, false);
  };
  ContentRange out;
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) { // a bare length
    out.total = length(value);
    if (!out.total) return std::nullopt;
    return out;
  }
  const auto left = trim(value.substr(0, slash)), right = trim(value.substr(slash + 1));
  // "*" means the total is unknown and leaves it unset.
  if (right != "*") {
    out.total = length(right);
    if (!out.total) return std::nullopt;
  }
  if (left == "*") {
    if (!out.total) return std::nullopt; // "*/*" says nothing
    return out;
  }
  const auto dash = left.find('-');
  if (!unit || dash == std::string_view::npos) return std::nullopt;
  const auto first = decimal(left.substr(0, dash), false), last = decimal(left.substr(dash + 1), false);
  if (!first || !last || *last < *first) return std::nullopt;
  // Offsets are inclusive, so the last must lie below the total: "bytes 0-999/1000" passes and
  // "bytes 0-1000/1000" does not.
  if (out.total && *last >= *out.total) return std::nullopt;
  out.range = ByteRange{*first, *last};
  return out;
}

} // namespace qm::http
