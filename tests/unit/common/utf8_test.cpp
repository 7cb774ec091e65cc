// UTF-8 checking and repair: tables of the forms that matter, then every short byte string
// against the libraries whose output the callers had before (GLib's g_utf8_make_valid for
// each_byte, nlohmann's replacing serializer for each_sequence).
#include "common/utf8.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using qm::utf8::is_valid;
using qm::utf8::repair;
using qm::utf8::Replace;

// The bytes EF BF BD are well-formed themselves, so repairing a repaired string changes nothing; a
// row of the repair table checks this.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD
// Takes the length the compiler counted, so a NUL inside the literal is kept. Built from a plain
// char pointer, "a\0b" would end up as just "a".
std::string operator""_b(const char *s, size_t n) { return std::string(s, n); }

// Rows sit on both sides of a limit where there is one: ED 9F BF is the last character before the
// surrogates and ED A0 80 the first surrogate; F4 8F BF BF is U+10FFFF and F4 90 80 80 lies just
// above it.
TEST(Utf8, Validity) {
  struct Case {
    const char *what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "plain text", true},
      {"NUL is a character", "a\0b"_b, true},
      {"two bytes", "caf\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+FFFE is a noncharacter, still well-formed", "\xEF\xBF\xBE", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"first after the surrogates", "\xEE\x80\x80", true},
      {"overlong two bytes C0", "\xC0\xAF", false},
      {"overlong two bytes C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 starts nothing", "\xF5\x80\x80\x80", false},
      {"FF", "\xFF", false},
      {"lone continuation byte", "\x80", false},
      {"truncated two bytes", "\xC3", false},
      {"truncated three bytes", "\xE2\x82", false},
      {"truncated four bytes", "\xF0\x9F\x98", false},
      {"a truncated sequence before ASCII",
       "\xE2\x82"
       "A",
       false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.what;
}

// The two modes differ on truncated input. F0 9F 98 could still have become a character, so
// each_sequence writes one U+FFFD for it and each_byte three. In ED A0 80 the second byte already
// cannot follow the first, so both modes write three.
TEST(Utf8, RepairEachSequenceAndEachByte) {
  struct Case {
    const char *what;
    // Some rows split a literal after an escape because a following "A" or "b" is a hex digit and
    // would be read as part of it.
    std::string bytes;
    // NUL also separates the modes: each_sequence keeps it as a character, each_byte replaces it.
    std::string each_sequence, each_byte;
  } cases[] = {
      {"valid text stays", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"NUL", "a\0b"_b, "a\0b"_b, "a" + R + "b"},
      {"a byte that starts nothing",
       "a\xFF"
       "b",
       "a" + R + "b", "a" + R + "b"},
      {"two continuation bytes", "\x80\x80", R + R, R + R},
      {"overlong", "\xC0\xAF", R + R, R + R},
      {"overlong three bytes", "\xE0\x80\xAF", R + R + R, R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R, R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, R + R + R + R},
      {"truncated at the end", "\xF0\x9F\x98", R, R + R + R},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       R + "A", R + R + "A"},
      {"truncated before a character", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", R + R + "\xE2\x82\xAC"},
      {"truncated two bytes", "\xC3", R, R},
      {"U+FFFD itself stays", R, R, R},
  };
  for (const auto &c : cases) {
    // Without a mode argument the result must equal that of each_sequence, so changing the default
    // fails here.
    EXPECT_EQ(repair(c.bytes), c.each_sequence) << c.what;
    EXPECT_EQ(repair(c.bytes, Replace::each_sequence), c.each_sequence) << c.what;
    EXPECT_EQ(repair(c.bytes, Replace::each_byte), c.each_byte) << c.what;
  }
}

TEST(Utf8, JsonTextReplacesEachSequence) {
  nlohmann::json v = {{"a\xFF",
                       {"\xE2\x82"
                        "A",
                        "ok"}},
                      {"n", 1}};
  // Object keys are repaired as well as values.
  EXPECT_EQ(qm::utf8::json_text(v), "{\"a" + R + "\":[\"" + R + "A\",\"ok\"],\"n\":1}");
  // NUL is valid here, so it is escaped and not replaced.
  EXPECT_EQ(qm::utf8::json_text("a\0b"_b), "\"a\\u0000b\"");
}

// Bytes at every boundary the rules draw.
const unsigned char kAlphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};

// The alphabet has 25 bytes, so lengths 0 to 4 give 1 + 25 + 625 + 15625 + 390625 = 406901
// strings, and the random ones bring the calls to 426901.
template <class F> void every_string_up_to_four(F check) {
  const size_t n = sizeof kAlphabet;
  std::string s;
  for (size_t len = 0; len <= 4; ++len) {
    size_t count = 1;
    for (size_t i = 0; i < len; ++i) count *= n;
    for (size_t k = 0; k < count; ++k) {
      s.clear();
      // Reads k as a number in base n, lowest digit first: with length 2, k = 27 gives digits 2
      // and 1, the bytes 7F 41.
      for (size_t i = 0, v = k; i < len; ++i, v /= n) s += static_cast<char>(kAlphabet[v % n]);
      check(s);
    }
  }
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    s.resize(rng() % 24);
    for (auto &c : s) c = static_cast<char>(rng() % 3 == 0 ? kAlphabet[rng() % n] : rng());
    check(s);
  }
}

// The size is passed because s may hold NULs. GLib replaces those, so reading the result up to its
// terminator loses nothing.
std::string glib_make_valid(const std::string &s) {
  gchar *v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// The replace handler is needed because the default one throws on ill-formed text. Parsing the
// dump again undoes the JSON escapes, which leaves only the replacements to compare.
std::string json_round_trip(const std::string &s) {
  auto text = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(text).get<std::string>();
}

TEST(Utf8, AgreesWithTheLibrariesOnEveryShortString) {
  size_t checked = 0, failures = 0;
  every_string_up_to_four([&](const std::string &s) {
    ++checked;
    // GLib takes NUL for an ill-formed byte; here it is a character.
    std::string no_nul = s;
    // An ASCII letter cuts off an unfinished sequence just as NUL does, so the verdict on the
    // bytes around it stays the same.
    std::replace(no_nul.begin(), no_nul.end(), '\0', 'A');
    bool ok = is_valid(s) == static_cast<bool>(g_utf8_validate_len(no_nul.data(), no_nul.size(), nullptr));
    ok = ok && repair(s, Replace::each_byte) == glib_make_valid(s);
    ok = ok && repair(s, Replace::each_sequence) == json_round_trip(s);
    ok = ok && is_valid(repair(s)) && is_valid(repair(s, Replace::each_byte));
    // Only the first ten failures are reported, so one broken rule does not flood the output.
    if (!ok && ++failures <= 10) {
      std::string hex;
      // Bytes are printed in decimal: E2 82 shows as 226 130.
      for (unsigned char c : s) hex += " " + std::to_string(c);
      ADD_FAILURE() << "bytes:" << hex;
    }
  });
  // Guards against a generator that quietly skips work: without the strings of length four only
  // 36276 would be checked.
  EXPECT_GT(checked, 400000u);
}

} // namespace
