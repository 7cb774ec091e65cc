#pragma once
#include <cstdint>
#include <string_view>

namespace qm::assets {

// The two 64-bit halves of a 128-bit SipHash result; as bytes, h1 comes first (little-endian).
struct SipHash128 {
  uint64_t h1;
  uint64_t h2;
};

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds, 128-bit output.
// The key is (k0, k1), each the little-endian reading of eight key bytes.
SipHash128 siphash128(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view data) noexcept;

// The variant the asset index is built on.
inline SipHash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) noexcept {
  return siphash128(1, 3, k0, k1, data);
}

} // namespace qm::assets
