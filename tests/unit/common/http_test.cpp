// The HTTP readers as tables: request heads in both grammars, Range in both syntaxes against
// resources of a few sizes, and Content-Range.
#include "common/http.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qm::http;
using Kind = RangeSpec::Kind;
using Outcome = RangeRequest::Outcome;

// The length comes from the literal itself, so a NUL inside the text survives. Built from a plain
// `const char *`, the head with `X: a\0b` would stop at `X: a` and be refused for lacking its
// empty line, not for the NUL.
std::string operator""_b(const char *s, size_t n) { return std::string(s, n); }

// Calls the parser with its default grammar. An accepted head has one space between its three
// parts, CRLF line ends and an empty line at the end. Headers keep their order, the case of their
// names and any repeats, while blanks around a value go: `A:  spaced \t` gives `spaced`, and `B:`
// gives an empty value that still counts as a header.
TEST(RequestHead, Strict) {
  struct Case {
    std::string head;
    // When false, the parser must return nothing, and the remaining fields keep their empty
    // defaults because the loop never compares them.
    bool ok;
    std::string method = {}, target = {}, version = {};
    std::vector<Header> headers = {};
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true, "GET", "/a", "HTTP/1.1", {{"Host", "x"}}},
      {"HEAD /a?b=c HTTP/1.0\r\n\r\n", true, "HEAD", "/a?b=c", "HTTP/1.0"},
      {"GET / HTTP/1.1\r\nA:  spaced \t\r\nB:\r\na: again\r\n\r\n",
       true,
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "spaced"}, {"B", ""}, {"a", "again"}}},
      {"GET / HTTP/1.1\r\nX: caf\xC3\xA9\r\n\r\n", true, "GET", "/", "HTTP/1.1", {{"X", "caf\xC3\xA9"}}}, // obs-text
      {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", true, "GET", "/", "HTTP/1.1"}, // what follows stays
      {"GET / HTTP/1.1\r\n", false},                                                      // no empty line
      {"GET / HTTP/1.1\r\nHost: x\r\n", false},                                           // the same
      {"GET / HTTP/1.1", false},
      {"", false},
      {"\r\n\r\n", false},
      {"GET  / HTTP/1.1\r\n\r\n", false}, // two spaces
      {"GET / HTTP/1.1 \r\n\r\n", false}, // a third space
      {"GET /\r\n\r\n", false},           // no version
      {"GET / HTTP/2\r\n\r\n", false},
      {"GET / http/1.1\r\n\r\n", false},
      {"G(T / HTTP/1.1\r\n\r\n", false},            // the method is a token
      {"GET /caf\xC3\xA9 HTTP/1.1\r\n\r\n", false}, // the target is visible ASCII
      {"GET /a\tb HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", false}, // a blank before the colon
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", false}, // an empty name
      {"GET / HTTP/1.1\r\nX: a\x01"
       "b\r\n\r\n",
       false},
      {"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", false}, // a bare CR
      {"GET / HTTP/1.1\nHost: x\n\n", false},       // bare LF line ends
      {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"_b, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    auto r = parse_request_head(c.head);
    // A wrong answer here ends the whole test, so later rows are not tried. The trace above it
    // names the head that failed.
    ASSERT_EQ(r.has_value(), c.ok);
    // Past the assertion, an empty result means the refusal was expected, and there is nothing to
    // dereference.
    if (!r) continue;
    EXPECT_EQ(r->method, c.method);
    EXPECT_EQ(r->target, c.target);
    EXPECT_EQ(r->version, c.version);
    // The sizes must agree before the loop indexes both lists by the same `i`; a shorter result
    // would otherwise be read past its end.
    ASSERT_EQ(r->headers.size(), c.headers.size());
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(r->headers[i].name, c.headers[i].name);
      EXPECT_EQ(r->headers[i].value, c.headers[i].value);
    }
  }
}

// The tolerant grammar splits the first line on runs of spaces and needs only a method and a
// target. A missing version is empty and a fourth word is dropped. A tab does not split, so
// `/a\tb` is one target. No closing empty line is needed. Header lines without a colon are
// skipped, and a name is whatever precedes the colon: `range :x` is kept as `range ` with its
// blank, a different name from `Range`.
TEST(RequestHead, Tolerant) {
  struct Case {
    std::string head;
    bool ok;
    std::string method = {}, target = {}, version = {};
    std::vector<Header> headers = {};
  } cases[] = {
      {"GET /a HTTP/1.1", true, "GET", "/a", "HTTP/1.1"},
      {"GET   /a   HTTP/1.1", true, "GET", "/a", "HTTP/1.1"},
      {"GET /a", true, "GET", "/a", ""},
      {"get /caf\xC3\xA9 HTTP/1.1 extra", true, "get", "/caf\xC3\xA9", "HTTP/1.1"},
      {"GET /a\tb HTTP/1.1", true, "GET", "/a\tb", "HTTP/1.1"},
      {"GET /a HTTP/1.1\r\nRange: bytes=1-1\r\nno colon\r\nrange :x\r\nRANGE:\t2-3 ",
       true,
       "GET",
       "/a",
       "HTTP/1.1",
       {{"Range", "bytes=1-1"}, {"range ", "x"}, {"RANGE", "2-3"}}},
      {"GET /a HTTP/1.1\r\n", true, "GET", "/a", "HTTP/1.1"},
      {"GET", false},
      {"", false},
      {"  ", false},
      {"\r\nGET /a HTTP/1.1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    // The second argument is what selects this grammar; the strict table leaves it out.
    auto r = parse_request_head(c.head, HeadGrammar::tolerant);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!r) continue;
    EXPECT_EQ(r->method, c.method);
    EXPECT_EQ(r->target, c.target);
    EXPECT_EQ(r->version, c.version);
    ASSERT_EQ(r->headers.size(), c.headers.size());
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(r->headers[i].name, c.headers[i].name);
      EXPECT_EQ(r->headers[i].value, c.headers[i].value);
    }
  }
}

// Lookups ignore case but need the whole name, so `Rang` does not find `Range`. With a repeated
// name the order of arrival decides: `Range: a` comes first and `range: b` last, and both count
// under either spelling.
TEST(RequestHead, HeadersByNameInAnyCase) {
  auto r = parse_request_head("GET / HTTP/1.1\r\nRange: a\r\nHOST: h\r\nrange: b\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->first("range"), "a");
  EXPECT_EQ(*r->last("RANGE"), "b");
  EXPECT_EQ(*r->first("host"), "h");
  EXPECT_EQ(r->count("Range"), 2u);
  // An absent header is a null pointer, which keeps it apart from a header that is present with an
  // empty value.
  EXPECT_EQ(r->first("Rang"), nullptr);
  EXPECT_EQ(r->last("content-length"), nullptr);
  EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
  // These are the UTF-8 bytes of a lower-case and an upper-case accented letter. They differ in
  // the second byte, 0xA9 against 0x89, and folding leaves bytes outside ASCII as they are.
  EXPECT_FALSE(iequals("\xC3\xA9", "\xC3\x89")); // ASCII letters only
}

// Turns one spec into the short text used in the tables. The two positions are read only for a
// satisfiable spec, since the other kinds have no range to show.
std::string show(const RangeSpec &s) {
  switch (s.kind) {
  case Kind::satisfiable: return std::to_string(s.range.first) + "-" + std::to_string(s.range.last);
  case Kind::unsatisfiable: return "unsatisfiable";
  default: return "malformed";
  }
}

// Joins the specs with commas in header order: `bytes=0-2, 15-` on 20 bytes becomes `0-2,15-19`. A
// header with the right unit but no specs gives an empty string, which differs from `no unit`.
std::string show(const RangeRequest &r) {
  std::string out = r.bytes_unit ? "" : "no unit";
  // The comma depends on the text so far, so the first spec gets none unless `no unit` already
  // stands there.
  for (const auto &s : r.specs) out += (out.empty() ? "" : ",") + show(s);
  return out;
}

// Each row checks the specs one by one and then the verdict on the header as a whole. One
// malformed spec, or no spec at all, makes the header ignored, even beside a good range. Otherwise
// one satisfiable spec is enough, and the header is unsatisfiable only when none of its specs can
// be met.
TEST(Range, Standard) {
  struct Case {
    const char *header;
    // Positions count from 0 and both ends are included, so the last valid one is `size - 1`. For
    // 1000 bytes `500-` ends at 999, and the suffix `-100` starts at 1000 - 100 = 900.
    uint64_t size;
    std::string specs;
    // Kept apart from `specs` because the two can differ: `4000-, 5-9` on 1000 bytes has an
    // unsatisfiable spec but a satisfiable outcome.
    Outcome outcome;
  } cases[] = {
      {"bytes=0-99", 1000, "0-99", Outcome::satisfiable},
      {"bytes=0-0", 1, "0-0", Outcome::satisfiable},
      {"bytes=500-", 1000, "500-999", Outcome::satisfiable},
      {"bytes=-100", 1000, "900-999", Outcome::satisfiable},
      {"bytes=-5000", 1000, "0-999", Outcome::satisfiable},                         // a suffix longer than the file
      {"bytes=0-5000", 1000, "0-999", Outcome::satisfiable},                        // cut at the end
      {"bytes=999-99999999999999999999999", 1000, "999-999", Outcome::satisfiable}, // beyond 64 bits
      {"bytes=-99999999999999999999999", 1000, "0-999", Outcome::satisfiable},
      {"BYTES=10-19", 1000, "10-19", Outcome::satisfiable},
      {"  bytes=1-2  ", 1000, "1-2", Outcome::satisfiable},
      {"bytes=0-2, 15-", 20, "0-2,15-19", Outcome::satisfiable},
      {"bytes=,0-1,,", 20, "0-1", Outcome::satisfiable}, // empty elements count for nothing
      {"bytes= , 0-1", 20, "0-1", Outcome::satisfiable},
      {"bytes=4000-, 5-9", 1000, "unsatisfiable,5-9", Outcome::satisfiable},
      {"bytes=1000-", 1000, "unsatisfiable", Outcome::unsatisfiable},
      {"bytes=-0", 1000, "unsatisfiable", Outcome::unsatisfiable},
      {"bytes=0-", 0, "unsatisfiable", Outcome::unsatisfiable}, // nothing of an empty file
      {"bytes=-1", 0, "unsatisfiable", Outcome::unsatisfiable},
      {"bytes=20-10", 1000, "malformed", Outcome::ignored},
      {"bytes=2000-1000", 1000, "malformed", Outcome::ignored}, // malformed before past the end
      {"bytes=1-2, 20-10", 1000, "1-2,malformed", Outcome::ignored},
      {"bytes=abc", 1000, "malformed", Outcome::ignored},
      {"bytes=-", 1000, "malformed", Outcome::ignored},
      {"bytes=1-2-3", 1000, "malformed", Outcome::ignored},
      {"bytes=--5", 1000, "malformed", Outcome::ignored},
      {"bytes=1-2;3", 1000, "malformed", Outcome::ignored},
      {"bytes=5-abc", 1000, "malformed", Outcome::ignored},
      {"bytes=+3-4", 1000, "malformed", Outcome::ignored},
      {"bytes=3 -4", 1000, "malformed", Outcome::ignored},
      {"bytes=", 1000, "", Outcome::ignored},
      {"bytes=,", 1000, "", Outcome::ignored},
      {"items=0-1", 1000, "no unit", Outcome::ignored},
      {"bytes 0-1", 1000, "no unit", Outcome::ignored},
      {"", 1000, "no unit", Outcome::ignored},
  };
  for (const auto &c : cases) {
    // Called without a syntax argument, which accepts the unit in any case and lets blanks
    // surround the header and the list elements, but not stand inside a spec: `3 -4` is malformed.
    auto r = parse_range(c.header, c.size);
    EXPECT_EQ(show(r), c.specs) << c.header << " on " << c.size;
    // The size is printed too, since what a header yields depends on it: `bytes=0-` is
    // unsatisfiable on 0 bytes, though the same form has an answer on a longer resource.
    EXPECT_EQ(r.outcome(), c.outcome) << c.header << " on " << c.size;
  }
  auto r = parse_range("bytes=4000-, 5-9, -1", 1000);
  // `satisfiable()` leaves out what cannot be met and keeps the order of the rest. On 1000 bytes
  // `4000-` starts past the end and is dropped, and `-1` is the last byte, 999 to 999.
  EXPECT_EQ(r.satisfiable(), (std::vector<ByteRange>{{5, 9}, {999, 999}}));
}

// The loose syntax reads numbers more freely: blanks before or after them and a single plus sign
// are accepted. A last position that is no number or is too large means the end of the resource. A
// first position or a suffix length beyond 64 bits has no such reading and is malformed.
TEST(Range, LooseAndLowerCaseUnit) {
  // The two settings are separate. `loose` frees the numbers, while turning off `unit_any_case`
  // makes the unit stricter than in the standard table: `Bytes` and a blank before `bytes` both
  // count as no unit.
  const RangeSyntax loose{.unit_any_case = false, .loose = true};
  struct Case {
    const char *header;
    uint64_t size;
    // Only the specs are compared here, in the form `show` gives them; the outcome is not checked
    // for this syntax.
    std::string specs;
  } cases[] = {
      {"bytes=0-99999", 1000, "0-999"},
      {"bytes=5-abc", 1000, "5-999"}, // a last position that is no number: the end
      {"bytes=0-99999999999999999999", 1000, "0-999"},
      {"bytes= 3 - 4", 1000, "3-4"},
      {"bytes=\t3-\t4", 1000, "3-4"},
      {"bytes=+3-+4", 1000, "3-4"},
      {"bytes=,0-1", 1000, "0-1"},
      {"bytes= ,0-1", 1000, "malformed,0-1"}, // a blank element is not empty
      {"bytes=0-1,5-9", 1000, "0-1,5-9"},
      {"bytes=-99999999999999999999", 1000, "malformed"}, // beyond 64 bits
      {"bytes=99999999999999999999-", 1000, "malformed"},
      {"bytes=++1-2", 1000, "malformed"},
      {"bytes=5-2", 1000, "malformed"},
      {"bytes=1-2-3", 1000, "malformed"},
      {"bytes=-0", 1000, "unsatisfiable"},
      {"Bytes=0-1", 1000, "no unit"},
      {" bytes=0-1", 1000, "no unit"},
  };
  for (const auto &c : cases) EXPECT_EQ(show(parse_range(c.header, c.size, loose)), c.specs) << c.header;
}

TEST(ContentRange, Forms) {
  struct Case {
    std::string value;
    bool ok;
    // Empty when the value gives only a total.
    std::optional<ByteRange> range = {};
    // Empty when the total is given as `*`, so an unknown length is not confused with a length of
    // 0.
    std::optional<uint64_t> total = {};
  } cases[] = {
      {"bytes 0-99/1000", true, ByteRange{0, 99}, 1000},
      {"bytes 1000-4999/5000", true, ByteRange{1000, 4999}, 5000},
      {"bytes 0-0/1", true, ByteRange{0, 0}, 1},
      {"bytes 0-99/*", true, ByteRange{0, 99}, std::nullopt},
      {"bytes */5000", true, std::nullopt, 5000},
      {" BYTES  1000-4999/5000 ", true, ByteRange{1000, 4999}, 5000},
      {"bytes 0-1/ +77 ", true, ByteRange{0, 1}, 77},
      {"bytes 0-1 / 77", true, ByteRange{0, 1}, 77},
      {"*/5000", true, std::nullopt, 5000},
      {"5000", true, std::nullopt, 5000},
      {"bytes 0-1/18446744073709551615", true, ByteRange{0, 1}, UINT64_MAX},
      {"bytes 18446744073709551614-18446744073709551614/*", true, ByteRange{UINT64_MAX - 1, UINT64_MAX - 1}, {}},
      {"bytes 0-1/18446744073709551616", false},
      {"bytes 0-18446744073709551616/*", false},
      {"bytes 0-1/x", false},
      {"bytes */*", false},
      {"bytes 0-1/\x01"
       "5",
       false},
      {"bytes 0-1/5\r\n", false},
      {"bytes 0-1/\xC3\xA9", false},
      {"bytes 5-4/10", false},  // last before first
      {"bytes 0-10/10", false}, // last not below the length
      {"bytes 5-/10", false},
      {"bytes -5/10", false},
      {"bytes x-4999/5000", false},
      {"bytes 5 -9/10", false},
      {"bytes +5-9/10", false},
      {"items 0-1/2", false},
      {"0-1/2", false}, // a range needs its unit
      {"bytes", false},
      {"", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    auto r = parse_content_range(c.value);
    // Refusals cover order and size as well as spelling. In `0-10/10` the last position must be
    // below 10, so 9 is the highest allowed. A total of 18446744073709551615 still fits 64 bits,
    // and one more is refused rather than wrapped to 0.
    ASSERT_EQ(r.has_value(), c.ok);
    if (!r) continue;
    // Compares the optionals whole, so a range that should be absent but came back filled fails,
    // and the reverse does too.
    EXPECT_EQ(r->range, c.range);
    EXPECT_EQ(r->total, c.total);
  }
}

} // namespace
