#pragma once
// Build-side half of the asset table: reads an exported web client, compresses it, computes
// the perfect-hash index and writes the C++ source that carries it. Also used in-process
// by tests to make small tables.
#include "web_assets/asset_table.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qm::assets::pack {

struct SourceFile {
  std::string key;   // "/" + path relative to the export
  std::string bytes; // unpacked contents
};

// Every regular file below `root`, keyed by its path, in ascending key order.
// Throws std::runtime_error when the folder cannot be read or a file is too large for the table.
std::vector<SourceFile> read_export(const std::filesystem::path &root);

struct PerfectHash {
  uint64_t hash_key = 0;
  std::array<std::array<uint32_t, 2>, kAssetDisplacements> disps{};
  std::vector<size_t> order; // order[slot] = index of the key stored in that slot
};

// A displacement map placing every key in its own slot. The hash keys tried come from a
// fixed sequence, so the same keys always give the same map. Throws std::invalid_argument on
// duplicate keys and std::runtime_error when no map is found.
PerfectHash build_perfect_hash(std::span<const std::string> keys);

// One raw brotli stream (no container) of `data`.
std::string brotli_compress(std::string_view data, int quality = 11);

struct PackedEntry {
  std::string key;
  std::string stream;
  uint32_t unpacked_size = 0;
};

struct PackedTable {
  uint64_t hash_key = 0;
  std::array<std::array<uint32_t, 2>, kAssetDisplacements> disps{};
  std::vector<PackedEntry> entries; // in slot order
};

struct PackOptions {
  int quality = 11;
  unsigned threads = 0; // 0: one per hardware thread
  // Where streams of files already compressed are kept between builds; empty: none.
  std::filesystem::path cache_dir;
};

// Compresses every file and orders the entries by the perfect-hash index.
PackedTable pack_files(const std::vector<SourceFile> &files, const PackOptions &options = {});

// "'sha256-<base64>'" of every file whose key ends in ".js", sorted in ascending byte order.
std::vector<std::string> script_hashes(const std::vector<SourceFile> &files);

// The C++ source defining WEB_ASSETS, WEB_SCRIPT_HASHES and WEB_INLINE_SCRIPT_HASHES.
std::string emit_source(const PackedTable &table, std::span<const std::string> script_hashes);

// An AssetTable over a PackedTable, which must outlive it and stay unchanged.
class TableView {
 public:
  explicit TableView(const PackedTable &packed);
  TableView(const TableView &) = delete;
  TableView &operator=(const TableView &) = delete;
  const AssetTable &table() const noexcept { return table_; }

 private:
  std::vector<WebAsset> assets_;
  AssetTable table_{};
};

} // namespace qm::assets::pack
