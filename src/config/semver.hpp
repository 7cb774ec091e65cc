#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A semantic version: major.minor.patch with optional pre-release and build parts.
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;   // without the leading '-'
  std::string build; // without the leading '+'

  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Precedence ordering; the build part takes no part in it.
  std::strong_ordering operator<=>(const SemVer &other) const;
  bool operator==(const SemVer &other) const { return (*this <=> other) == 0; }
};

} // namespace qm
