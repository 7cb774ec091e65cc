/*
 * Checks version strings three ways: well-formed text comes back unchanged through parse and
 * to_string, malformed text yields a false result, and each entry of an ascending list compares
 * less than the next.
 */
#include <gtest/gtest.h>

#include "config/semver.hpp"

namespace {

TEST(SemVer, ParsesAndPrints) {
  for (const char *text :
       {"0.1.2", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85"}) {
    auto v = qm::SemVer::parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->to_string(), text);
  }
}

TEST(SemVer, RejectsMalformed) {
  for (const char *text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1.2.3-a..b", " 1.2.3"})
    EXPECT_FALSE(qm::SemVer::parse(text)) << text;
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Numeric identifiers compare as numbers, so beta.2 comes before beta.11, and a release follows
  // its own pre-releases.
  const char *ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(*qm::SemVer::parse(ordered[i]), *qm::SemVer::parse(ordered[i + 1])) << ordered[i];
  // Build metadata does not take part in equality.
  EXPECT_EQ(*qm::SemVer::parse("1.0.0+a"), *qm::SemVer::parse("1.0.0+b"));
}

} // namespace
