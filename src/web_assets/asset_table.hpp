#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::assets {

// One file of the web client as the program carries it.
struct WebAsset {
  std::string_view key;   // "/" + the file's path in the export, UTF-8
  std::string_view data;  // one raw brotli stream (no container)
  uint32_t unpacked_size; // length of the decoded file
};

inline constexpr size_t kAssetDisplacements = 15;

// A static perfect-hash map over WebAsset entries. A key's slot is found from its
// SipHash-1-3 (128-bit, key words 0 and `hash_key`) with one displacement pair; the stored
// key at that slot then decides whether it is present.
struct AssetTable {
  uint64_t hash_key;                                              // second SipHash key word; the first is 0
  std::array<std::array<uint32_t, 2>, kAssetDisplacements> disps; // (d1, d2) pairs
  const WebAsset *entries;                                        // in perfect-hash order
  size_t count;
};

// The parts of a key's hash that pick its slot.
struct AssetHashes {
  uint32_t g;
  uint32_t f1;
  uint32_t f2;
};

AssetHashes asset_hashes(uint64_t hash_key, std::string_view key) noexcept;

// The slot that (d1, d2) gives a key with these hashes in a table of `count` entries (count > 0).
inline uint32_t displaced_slot(const AssetHashes &h, uint32_t d1, uint32_t d2, size_t count) noexcept {
  return static_cast<uint32_t>((d2 + h.f1 * d1 + h.f2) % static_cast<uint32_t>(count));
}

// The entry stored under `key`, or nullptr. Allocates nothing.
const WebAsset *find_asset(const AssetTable &table, std::string_view key) noexcept;

// The unpacked bytes of one entry; nullopt when the stream is broken or does not decode to
// exactly its recorded size.
std::optional<std::string> unpack_asset(const WebAsset &asset);

// The unpacked file under `key`; nullopt when it is absent or its stream is broken.
std::optional<std::string> load_asset(const AssetTable &table, std::string_view key);

} // namespace qm::assets
