/*
 * Looks up packed files by key and decompresses them. load_asset() chains the two halves:
 * find_asset() hashes the key to one slot and compares the key stored there, then unpack_asset()
 * decodes that entry's brotli stream into a buffer of its recorded size.
 */
#include "web_assets/asset_table.hpp"

#include "web_assets/siphash.hpp"

#include <brotli/decode.h>

#include <memory>

namespace qm::assets {

AssetHashes asset_hashes(uint64_t hash_key, std::string_view key) noexcept {
  const auto h = siphash13_128(0, hash_key, key);
  // The packer places keys with this same function, so changing the split breaks lookups in tables
  // already generated.
  return {static_cast<uint32_t>(h.h1 >> 32), static_cast<uint32_t>(h.h1), static_cast<uint32_t>(h.h2)};
}

const WebAsset *find_asset(const AssetTable &table, std::string_view key) noexcept {
  // Guards the modulo in displaced_slot(), which needs a count above zero.
  if (table.count == 0) return nullptr;
  const auto h = asset_hashes(table.hash_key, key);
  const auto &[d1, d2] = table.disps[h.g % kAssetDisplacements];
  const WebAsset &entry = table.entries[displaced_slot(h, d1, d2, table.count)];
  // An absent key hashes to some slot too, so only this comparison tells it from a stored one.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> unpack_asset(const WebAsset &asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out(asset.unpacked_size, '\0');
  size_t avail_in = asset.data.size();
  const auto *next_in = reinterpret_cast<const uint8_t *>(asset.data.data());
  size_t avail_out = out.size();
  auto *next_out = reinterpret_cast<uint8_t *>(out.data());
  const auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
  // The buffer holds exactly the recorded size: a stream that wants more room, ends early or
  // leaves bytes behind is as broken as one that fails to decode.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0) return std::nullopt;
  return out;
}

std::optional<std::string> load_asset(const AssetTable &table, std::string_view key) {
  const WebAsset *asset = find_asset(table, key);
  if (!asset) return std::nullopt;
  return unpack_asset(*asset);
}

} // namespace qm::assets
