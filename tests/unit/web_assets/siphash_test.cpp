/*
 * Checks the 128-bit SipHash against known digests. A digest is written out as hex in output byte
 * order and compared as text, so a wrong round count, key word, message tail or half order shows
 * up as a different string. One test walks through message lengths 0 to 63 with 2-4 rounds; the
 * other pins the 1-3 variant on a few chosen messages.
 */
#include "web_assets/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qm::assets {
namespace {

// Writes h1 before h2, each from its lowest byte up, by shifting and not by reading memory, so the
// text is the same on hosts of either byte order. An h1 of 0x0102030405060708 starts the string
// with "0807060504030201".
std::string hex128(SipHash128 h) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf adds.
  char byte[3];
  for (uint64_t half : {h.h1, h.h2})
    for (int i = 0; i < 8; ++i) {
      // The zero padding keeps small bytes at two digits, so a digest always takes 32 characters.
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((half >> (8 * i)) & 0xff));
      s += byte;
    }
  return s;
}

// Makes n bytes that start at from and change by step, keeping the low eight bits of each sum.
// With 0xff, 16 and -1 the result is ff, fe, down to f0: adding a negative step to the unsigned
// start wraps, but the low byte stays right.
std::string counting_bytes(unsigned from, size_t n, int step = 1) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(from + step * static_cast<int>(i));
  return s;
}

// Key 00..0f as the two little-endian key words.
constexpr uint64_t kK0 = 0x0706050403020100ULL;
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// SipHash-2-4 with 128-bit output, the authors' reference vectors: message i is the bytes
// 00, 01, ..., i-1, the output its 16 bytes in order.
// clang-format off
constexpr const char *kReference24[64] = {
    "a3817f04ba25a8e66df67214c7550293",
    "da87c1d86b99af44347659119b22fc45",
    "8177228da4a45dc7fca38bdef60affe4",
    "9c70b60c5267a94e5f33b6b02985ed51",
    "f88164c12d9c8faf7d0f6e7c7bcd5579",
    "1368875980776f8854527a07690e9627",
    "14eeca338b208613485ea0308fd7a15e",
    "a1f1ebbed8dbc153c0b84aa61ff08239",
    "3b62a9ba6258f5610f83e264f31497b4",
    "264499060ad9baabc47f8b02bb6d71ed",
    "00110dc378146956c95447d3f3d0fbba",
    "0151c568386b6677a2b4dc6f81e5dc18",
    "d626b266905ef35882634df68532c125",
    "9869e247e9c08b10d029934fc4b952f7",
    "31fcefac66d7de9c7ec7485fe4494902",
    "5493e99933b0a8117e08ec0f97cfc3d9",
    "6ee2a4ca67b054bbfd3315bf85230577",
    "473d06e8738db89854c066c47ae47740",
    "a426e5e423bf4885294da481feaef723",
    "78017731cf65fab074d5208952512eb1",
    "9e25fc833f2290733e9344a5e83839eb",
    "568e495abe525a218a2214cd3e071d12",
    "4a29b54552d16b9a469c10528eff0aae",
    "c9d184ddd5a9f5e0cf8ce29a9abf691c",
    "2db479ae78bd50d8882a8a178a6132ad",
    "8ece5f042d5e447b5051b9eacb8d8f6f",
    "9c0b53b4b3c307e87eaee08678141f66",
    "abf248af69a6eae4bfd3eb2f129eeb94",
    "0664da1668574b88b935f3027358aef4",
    "aa4b9dc4bf337de90cd4fd3c467c6ab7",
    "ea5c7f471faf6bde2b1ad7d4686d2287",
    "2939b0183223fafc1723de4f52c43d35",
    "7c3956ca5eeafc3e363e9d556546eb68",
    "77c6077146f01c32b6b69d5f4ea9ffcf",
    "37a6986cb8847edf0925f0f1309b54de",
    "a705f0e69da9a8f907241a2e923c8cc8",
    "3dc47d1f29c448461e9e76ed904f6711",
    "0d62bf01e6fc0e1a0d3c4751c5d3692b",
    "8c03468bca7c669ee4fd5e084bbee7b5",
    "528a5bb93baf2c9c4473cce5d0d22bd9",
    "df6a301e95c95dad97ae0cc8c6913bd8",
    "801189902c857f39e73591285e70b6db",
    "e617346ac9c231bb3650ae34ccca0c5b",
    "27d93437efb721aa401821dcec5adf89",
    "89237d9ded9c5e78d8b1c9b166cc7342",
    "4a6d8091bf5e7d651189fa94a250b14c",
    "0e33f96055e7ae893ffc0e3dcf492902",
    "e61c432b720b19d18ec8d84bdc63151b",
    "f7e5aef549f782cf379055a608269b16",
    "438d030fd0b7a54fa837f2ad201a6403",
    "a590d3ee4fbf04e3247e0d27f286423f",
    "5fe2c1a172fe93c4b15cd37caef9f538",
    "2c97325cbd06b36eb2133dd08b3a017c",
    "92c814227a6bca949ff0659f002ad39e",
    "dce850110bd8328cfbd50841d6911d87",
    "67f14984c7da791248e32bb5922583da",
    "1938f2cf72d54ee97e94166fa91d2a36",
    "74481e9646ed49fe0f6224301604698e",
    "57fca5de98a9d6d8006438d0583d8a1d",
    "9fecde1cefdc1cbed4763674d9575359",
    "e3040c00eb28f15366ca73cbd872e740",
    "7697009a6a831dfecca91c5993670f7a",
    "5853542321f567a005d547a4f04759bd",
    "5150d1772f50834a503e069a973fbd7c",
};
// clang-format on

TEST(SipHash, MatchesReferenceVectors24With128BitOutput) {
  // The index into the table is also the message length, so the order of the vectors matters.
  // These lengths leave every possible tail of 0 to 7 bytes after the full 8-byte words; length 63
  // is seven words and a tail of 7.
  for (size_t len = 0; len < 64; ++len)
    EXPECT_EQ(hex128(siphash128(2, 4, kK0, kK1, counting_bytes(0, len))), kReference24[len]) << "length " << len;
}

// The 1-3 variant runs through the same code with other round counts. These values come
// from a separate implementation of the published algorithm; they also cover bytes above
// 0x7f, which the reference messages never contain.
TEST(SipHash, Variant13) {
  struct Case {
    // Part of the row because the last one uses other key words than kK0 and kK1.
    uint64_t k0, k1;
    // The 15-byte message ends in a 7-byte tail, while the 16-byte one fills two words and leaves
    // no tail. The path literal is split before "code" because a hex escape takes in all hex
    // digits that follow, and 'c' is one.
    std::string message;
    const char *expected;
  } cases[] = {
      {kK0, kK1, "", "e77ebcb22788a5befd62db6add303001"},
      {kK0, kK1, counting_bytes(0x80, 15), "0c0baecf1b54f9ae67f014c40035183c"},
      {kK0, kK1, counting_bytes(0xff, 16, -1), "b684a612d3afc51b9276a9637fe52084"},
      {kK0, kK1,
       "/assets/\xc3\xbcn\xc3\xaf"
       "code.png",
       "f129d5464de528e2389fbe6fa5477cf0"},
      {0, 0, "", "0db4d9615d9334210333fb31d05e1cb9"},
  };
  // Failures report the length, since some messages are not printable text.
  for (const auto &c : cases)
    EXPECT_EQ(hex128(siphash13_128(c.k0, c.k1, c.message)), c.expected) << c.message.size() << " bytes";
}

} // namespace
} // namespace qm::assets
