/*
 * Parses, prints and orders semantic versions. Parsing peels the text from the right, build part
 * first and pre-release second, then reads the three numbers that remain, and any malformed piece
 * rejects the whole text. Ordering splits the stored pre-release again and relies on the form that
 * parsing enforced.
 */
#include "config/semver.hpp"

#include <charconv>
#include <vector>

namespace qm {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// from_chars reports overflow as an error, so 18446744073709551616, one above the 64-bit maximum,
// is refused rather than wrapped.
bool parse_number(std::string_view s, unsigned long long &out) {
  // Leading zeros are not allowed in a numeric part.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Empty pieces are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and empty
// text gives one empty piece. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// With numeric_rules, "01" is refused but "01a" passes, since only all-digit identifiers are
// numbers. Build parts are checked without it, so "01" is fine there.
bool valid_identifiers(std::string_view s, bool numeric_rules) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (numeric_rules && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

} // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part must go first because it may contain a dash: in "1.0.0+a-b" the dash does not
  // start a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) || !parse_number(core[2], v.patch))
    return std::nullopt;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering SemVer::operator<=>(const SemVer &o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it.
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  auto a = split_dots(pre), b = split_dots(o.pre);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      // Without leading zeros the longer number is the larger, so "9" ranks below "10", and
      // numbers too long for an integer still compare correctly.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below an alphanumeric one, so "1" comes before "alpha".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

} // namespace qm
