/*
 * Computes a keyed 128-bit SipHash with round counts chosen by the caller. siphash128 seeds four
 * words from the key, absorbs the input as 64-bit words plus one closing block, then finalises
 * twice, folding the state once for each half.
 */
#include "web_assets/siphash.hpp"

#include <bit>

namespace qm::assets {
namespace {

struct State {
  uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int n) noexcept {
    for (int i = 0; i < n; ++i) round();
  }

  void absorb(uint64_t m, int c_rounds) noexcept {
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }

  uint64_t folded() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Built byte by byte, so the result depends on neither the host's byte order nor the alignment of
// `p`.
uint64_t load_le64(const unsigned char *p) noexcept {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

} // namespace

SipHash128 siphash128(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view data) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee; // marks the 128-bit output form

  const auto *p = reinterpret_cast<const unsigned char *>(data.data());
  const size_t len = data.size();
  // For 13 bytes, `whole` is 8 and five bytes are left for the last block.
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le64(p + i), c_rounds);

  // The last block carries the remaining bytes and the length's low byte in its top byte.
  uint64_t last = static_cast<uint64_t>(len & 0xff) << 56;
  // At most seven bytes remain, so the highest shift is 48 and the length byte stays untouched.
  for (size_t i = 0; i < (len & 7); ++i) last |= static_cast<uint64_t>(p[whole + i]) << (8 * i);
  s.absorb(last, c_rounds);

  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  const uint64_t h1 = s.folded();
  // The second half continues from the state that gave the first, so this order is fixed.
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  const uint64_t h2 = s.folded();
  return {h1, h2};
}

} // namespace qm::assets
