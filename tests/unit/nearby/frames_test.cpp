/*
 * Checks the framed text protocol from both ends: frames are built by hand as a four-byte
 * big-endian length plus payload, fed to the parser in chosen pieces, and compared with what comes
 * out after each read. The remaining tests cover the text helpers: UTF-8 repair, identifiers, and
 * the time stamp written into a JSON message.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/utf8.hpp"
#include "frames.hpp"
#include "text.hpp"

namespace {

using qlm::nearby::encodeFrame;
using qlm::nearby::FrameParser;

// Each cast to char keeps only the low eight bits of the shifted value, so 0x00100001 gives the
// bytes 00 10 00 01, highest first.
std::string be32(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }
std::string frame(const std::string &payload) { return be32(uint32_t(payload.size())) + payload; }

// The explicit count of 9 (four length bytes, five of text) is needed because the literal starts
// with NUL, where a plain C string would end.
TEST(Frames, HelloOnTheWire) { EXPECT_EQ(encodeFrame("hello"), std::string("\x00\x00\x00\x05hello", 9)); }

TEST(Frames, ParserCases) {
  // Exactly 1048576 bytes, the largest payload accepted; a length one higher is refused on the
  // prefix alone, with just one payload byte present.
  const std::string mib(1u << 20, 'm');
  struct Case {
    const char *name;
    std::vector<std::string> reads;            // one feed each
    std::vector<std::vector<std::string>> got; // frames completed by each read
    bool bad;                                  // the last read ends the connection
  } cases[] = {
      {"one frame", {frame("hello")}, {{"hello"}}, false},
      {"two frames in one read", {frame("a") + frame("bc")}, {{"a", "bc"}}, false},
      {"split over three reads",
       {std::string("\x00\x00", 2), std::string("\x00\x05he", 4), "llo"},
       {{}, {}, {"hello"}},
       false},
      {"length split from payload", {be32(3), "xyz" + frame("next").substr(0, 2)}, {{}, {"xyz"}}, false},
      {"one MiB is accepted", {frame(mib)}, {{mib}}, false},
      {"length zero closes", {frame("ok") + be32(0) + frame("lost")}, {{"ok"}}, true},
      {"one MiB and one closes", {be32((1u << 20) + 1) + "x"}, {{}}, true},
      {"invalid UTF-8 is skipped", {frame("\xff\xfe") + frame("after")}, {{"after"}}, false},
      {"lone surrogate is skipped", {frame("\xed\xa0\x80") + frame("ok")}, {{"ok"}}, false},
      {"overlong form is skipped", {frame("\xc0\xaf")}, {{}}, false},
      {"NUL and four-byte characters are text",
       {frame(std::string("a\0b\xf0\x9f\x98\x80", 7))},
       {{std::string("a\0b\xf0\x9f\x98\x80", 7)}},
       false},
      {"truncated sequence is skipped", {frame("ab\xe2\x82")}, {{}}, false},
  };
  for (const auto &c : cases) {
    // One parser per case, kept across its reads, since a length or payload cut by a read must
    // carry over to the next.
    FrameParser parser;
    FrameParser::Result r;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      r = parser.feed(c.reads[i]);
      EXPECT_EQ(r.frames, c.got[i]) << c.name << ", read " << i + 1;
    }
    // Only the last read's flag is checked, after the loop.
    EXPECT_EQ(r.badLength, c.bad) << c.name;
  }
}

TEST(Frames, NothingIsParsedAfterABadLength) {
  FrameParser parser;
  EXPECT_TRUE(parser.feed(be32(0)).badLength);
  auto r = parser.feed(frame("late"));
  EXPECT_TRUE(r.badLength);
  EXPECT_TRUE(r.frames.empty());
}

// The literals are split before "b" because b is a hex digit and would otherwise join the \xff
// escape.
TEST(Text, RepairAndUuids) {
  // The module's repair: a U+FFFD for each byte that is not text.
  EXPECT_EQ(qm::utf8::repair("a\xff"
                             "b",
                             qm::utf8::Replace::each_byte),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(qm::utf8::repair("caf\xc3\xa9", qm::utf8::Replace::each_byte), "caf\xc3\xa9");
  auto a = qlm::nearby::newUuid(), b = qlm::nearby::newUuid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);
  // Hex letters must not be lowercase.
  EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos) << a;
}

TEST(Text, SendTimeStamps) {
  struct Case {
    const char *text, *field, *out;
  };
  // The field is set where it stands, or added at the end; what is not a JSON object goes out as
  // it was written.
  const Case cases[] = {
      {R"({"v":1,"t":"ping","id":3,"t0":12.5})", "t0", R"({"v":1,"t":"ping","id":3,"t0":987654.25})"},
      {R"({"v":1,"t":"pong","id":3,"t0":1,"t1":2,"t2":0,"x":"café ☃"})", "t2",
       "{\"v\":1,\"t\":\"pong\",\"id\":3,\"t0\":1,\"t1\":2,\"t2\":987654.25,\"x\":\"caf\xc3\xa9 \xe2\x98\x83\"}"},
      {R"({"v":1,"t":"ping","id":3})", "t0", R"({"v":1,"t":"ping","id":3,"t0":987654.25})"},
      {"not json", "t0", "not json"},
      {"[1,2]", "t0", "[1,2]"},
      {R"({"v":1,)", "t0", R"({"v":1,)"},
  };
  // 987654.25 has an exact binary value, so its printed form can be compared as text.
  for (const auto &c : cases) EXPECT_EQ(qlm::nearby::stampField(c.text, c.field, 987654.25), c.out) << c.text;
  // A time of the module's clock keeps its fraction of a millisecond.
  auto stamped = nlohmann::json::parse(qlm::nearby::stampField(R"({"t0":0})", "t0", 123456789.123456));
  EXPECT_DOUBLE_EQ(stamped["t0"].get<double>(), 123456789.123456);
}

} // namespace
