#pragma once
// HTTP/1.1 as the program's servers and its downloads read it: request heads, the Range
// header of a request and the Content-Range header of an answer. Pure functions of their
// text; what a caller answers is its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::http {

// ASCII letters compared without regard to case, as header names and the range unit are.
bool iequals(std::string_view a, std::string_view b);

struct Header {
  std::string name;  // as sent
  std::string value; // without the blanks around it
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;         // "HTTP/1.1" or "HTTP/1.0"; empty when the tolerant reading found none
  std::vector<Header> headers; // in the order sent, repeated names kept

  // The value of the first (last) header of that name, names compared without regard to case.
  const std::string *first(std::string_view name) const;
  const std::string *last(std::string_view name) const;
  size_t count(std::string_view name) const;
};

enum class HeadGrammar {
  // RFC 9112: "method SP target SP version CRLF", then header lines each ending in CRLF and an
  // empty line (bytes after it are left alone). The method and each header name are tokens,
  // the target is visible ASCII, the version HTTP/1.1 or HTTP/1.0; a value holds no control
  // character but HT. A folded line, a blank before a colon or a line without one is refused.
  strict,
  // The request line split at runs of spaces, its first two words taken as method and target
  // (any bytes) and a third, if any, as the version; header lines split at CRLF and at their
  // first colon, lines without one skipped; no blank line needed at the end.
  tolerant,
};

// The request head, or nothing when it does not follow the grammar.
std::optional<RequestHead> parse_request_head(std::string_view head, HeadGrammar grammar = HeadGrammar::strict);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0; // inclusive
  bool operator==(const ByteRange &) const = default;
};

// One range of a Range header, against the size of the resource.
struct RangeSpec {
  enum class Kind {
    satisfiable,   // `range` holds it, its end cut at the resource's end
    unsatisfiable, // well-formed, but beginning at or past the end (or a suffix of 0 bytes)
    malformed,
  } kind = Kind::malformed;
  ByteRange range;
  bool operator==(const RangeSpec &) const = default;
};

struct RangeSyntax {
  // The unit "bytes" in any case, as RFC 9110 has it; false: lower case only.
  bool unit_any_case = true;
  // Numbers as RFC 9110 writes them: decimal digits, beyond 64 bits read as past any end.
  // Loose: blanks around a number and one "+" sign allowed, a last position that is no number
  // read as the end, a number beyond 64 bits malformed, and an element of the list that is
  // blank but not empty malformed.
  bool loose = false;
};

struct RangeRequest {
  // False when the header is not "bytes=" and a list: it is then to be ignored.
  bool bytes_unit = false;
  // Each non-empty element of the list, in the order asked.
  std::vector<RangeSpec> specs;

  enum class Outcome {
    ignored,       // no bytes unit, an empty list or a malformed element: RFC 9110 ignores it
    unsatisfiable, // every element well-formed and none satisfiable: 416
    satisfiable,
  };
  Outcome outcome() const;
  // The satisfiable ranges in the order asked (for a satisfiable outcome).
  std::vector<ByteRange> satisfiable() const;
};

// A Range header's value ("bytes=0-99", "bytes=500-", "bytes=-500", "bytes=0-0, -1") against
// a resource of `size` bytes.
RangeRequest parse_range(std::string_view header, uint64_t size, const RangeSyntax &syntax = {});

struct ContentRange {
  std::optional<ByteRange> range; // nothing for "*" (the unsatisfied-range form "bytes */1000")
  std::optional<uint64_t> total;  // the complete length; nothing for "*"
};

// A Content-Range header's value: "bytes 0-99/1000", "bytes 0-99/*" or "bytes */1000", read
// tolerantly: the unit in any case, blanks around the "/", a "+" before the length, and for a
// length alone the unit may be left out ("*/1000", and "1000" taken for its total). Nothing for
// control characters, bytes beyond ASCII, a number beyond 64 bits, a last position before the
// first or not below the length, a unit other than bytes, or any other text.
std::optional<ContentRange> parse_content_range(std::string_view value);

} // namespace qm::http
