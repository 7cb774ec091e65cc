#include "web_assets/asset_pack.hpp"

#include "web_assets/siphash.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qm::assets::pack {
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// SplitMix64: the fixed sequence of hash keys the index builder tries.
class KeySequence {
 public:
  uint64_t next() noexcept {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_ = 0x71c3a5e0d2b94f86ULL;
};

constexpr int kMaxHashKeys = 1024;

// Tries to place every bucket with one hash key; fills `out` on success.
bool try_displace(std::span<const AssetHashes> hashes, PerfectHash &out) {
  const size_t n = hashes.size();
  std::array<std::vector<uint32_t>, kAssetDisplacements> buckets;
  for (uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % kAssetDisplacements].push_back(i);

  std::array<size_t, kAssetDisplacements> bucket_order;
  std::iota(bucket_order.begin(), bucket_order.end(), size_t{0});
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr size_t kFree = std::numeric_limits<size_t>::max();
  std::vector<size_t> slot_key(n, kFree);
  // Stamps the slots claimed by the current trial, so keys of one bucket cannot share a slot.
  std::vector<uint64_t> trial_of(n, 0);
  uint64_t trial = 0;
  std::vector<uint32_t> slots;

  // d2 only shifts the slots, so 0..n-1 covers its useful range; d1 reshuffles them. The
  // last buckets go into a nearly full table and need many reshuffles once there are more
  // than about 100 keys: this budget reaches about 150.
  const uint32_t d1_limit = static_cast<uint32_t>(std::max<size_t>(n, 64) * 64);
  const uint32_t d2_limit = static_cast<uint32_t>(n);

  for (size_t b : bucket_order) {
    const auto &members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (uint32_t d1 = 0; d1 < d1_limit && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < d2_limit && !placed; ++d2) {
        ++trial;
        slots.clear();
        bool fits = true;
        for (uint32_t k : members) {
          const uint32_t slot = displaced_slot(hashes[k], d1, d2, n);
          if (slot_key[slot] != kFree || trial_of[slot] == trial) {
            fits = false;
            break;
          }
          trial_of[slot] = trial;
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (size_t i = 0; i < members.size(); ++i) slot_key[slots[i]] = members[i];
        out.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  out.order = std::move(slot_key);
  return true;
}

std::string hex(const unsigned char *p, size_t n) {
  std::string s(n * 2 + 1, '\0');
  sodium_bin2hex(s.data(), s.size(), p, n);
  s.pop_back();
  return s;
}

std::array<unsigned char, crypto_hash_sha256_BYTES> sha256(std::string_view data) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size());
  return digest;
}

// Streams are deterministic for a given input, quality and encoder version, so a cached one
// is reused only under exactly those, and only if it still decodes to the file.
class StreamCache {
 public:
  StreamCache(fs::path dir, int quality) : dir_(std::move(dir)), quality_(quality) {
    if (!dir_.empty()) fs::create_directories(dir_);
  }

  std::string compress(const SourceFile &file) {
    if (dir_.empty()) return brotli_compress(file.bytes, quality_);
    const auto digest = sha256(file.bytes);
    const fs::path path = dir_ / (hex(digest.data(), digest.size()) + "-q" + std::to_string(quality_) + "-v" +
                                  std::to_string(BrotliEncoderVersion()) + ".br");
    remember(path.filename().string());
    if (std::ifstream in{path, std::ios::binary}) {
      std::string cached((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto decoded = unpack_asset({file.key, cached, static_cast<uint32_t>(file.bytes.size())});
      if (!in.bad() && decoded && *decoded == file.bytes) return cached;
    }
    std::string stream = brotli_compress(file.bytes, quality_);
    // A cache that cannot be written only costs time on the next build.
    std::error_code ec;
    const fs::path tmp = path.string() + ".tmp" +
                         std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    out.close();
    if (out) fs::rename(tmp, path, ec);
    if (!out || ec) fs::remove(tmp, ec);
    return stream;
  }

  // Drops the streams of files the export no longer has, so the cache stays the size of
  // the export.
  void prune() {
    if (dir_.empty()) return;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir_, ec)) {
      std::lock_guard lock(mutex_);
      if (!used_.count(entry.path().filename().string())) fs::remove(entry.path(), ec);
    }
  }

 private:
  void remember(std::string name) {
    std::lock_guard lock(mutex_);
    used_.insert(std::move(name));
  }

  fs::path dir_;
  int quality_;
  std::mutex mutex_;
  std::set<std::string> used_;
};

void append_literal_bytes(std::string &out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    // Three-digit octal escapes cannot swallow a following digit, unlike hex ones; '?' is
    // escaped so no trigraph warning fires.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
}

std::string view_literal(std::string_view text) {
  std::string s = "std::string_view{\"";
  append_literal_bytes(s, text);
  s += "\", " + std::to_string(text.size()) + "}";
  return s;
}

} // namespace

std::vector<SourceFile> read_export(const fs::path &root) {
  std::vector<SourceFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) throw std::runtime_error("cannot read " + root.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read " + root.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    SourceFile file;
    file.key = "/" + it->path().lexically_relative(root).generic_string();
    file.bytes = read_file(it->path());
    if (file.bytes.size() > std::numeric_limits<uint32_t>::max())
      throw std::runtime_error(it->path().string() + " is too large for the asset table");
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const SourceFile &a, const SourceFile &b) { return a.key < b.key; });
  return files;
}

PerfectHash build_perfect_hash(std::span<const std::string> keys) {
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size())
    throw std::invalid_argument("duplicate asset key");

  KeySequence sequence;
  std::vector<AssetHashes> hashes(keys.size());
  for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
    PerfectHash result;
    result.hash_key = sequence.next();
    if (keys.empty()) return result;
    for (size_t i = 0; i < keys.size(); ++i) hashes[i] = asset_hashes(result.hash_key, keys[i]);
    if (try_displace(hashes, result)) return result;
  }
  throw std::runtime_error("no perfect hash found for " + std::to_string(keys.size()) + " asset keys; " +
                           std::to_string(kAssetDisplacements) + " displacement pairs place about 150 at most");
}

std::string brotli_compress(std::string_view data, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024; // the bound is unknown for very large inputs
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t *>(data.data()), &size,
                             reinterpret_cast<uint8_t *>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

PackedTable pack_files(const std::vector<SourceFile> &files, const PackOptions &options) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto &f : files) {
    if (f.bytes.size() > std::numeric_limits<uint32_t>::max())
      throw std::runtime_error(f.key + " is too large for the asset table");
    keys.push_back(f.key);
  }
  PerfectHash index = build_perfect_hash(keys);

  // Quality 11 is slow: compress the files side by side, largest first so that the long
  // ones do not end up last.
  std::vector<size_t> work(files.size());
  std::iota(work.begin(), work.end(), size_t{0});
  std::stable_sort(work.begin(), work.end(),
                   [&](size_t a, size_t b) { return files[a].bytes.size() > files[b].bytes.size(); });
  std::vector<std::string> streams(files.size());
  StreamCache cache(options.cache_dir, options.quality);
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      try {
        streams[work[i]] = cache.compress(files[work[i]]);
      } catch (...) {
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(work.size(), 1)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto &t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  cache.prune();

  PackedTable table;
  table.hash_key = index.hash_key;
  table.disps = index.disps;
  table.entries.reserve(files.size());
  for (size_t k : index.order)
    table.entries.push_back({files[k].key, std::move(streams[k]), static_cast<uint32_t>(files[k].bytes.size())});
  return table;
}

std::vector<std::string> script_hashes(const std::vector<SourceFile> &files) {
  std::vector<std::string> out;
  for (const auto &f : files) {
    if (!f.key.ends_with(".js")) continue;
    const auto digest = sha256(f.bytes);
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    out.push_back("'sha256-" + std::string(b64) + "'");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string emit_source(const PackedTable &table, std::span<const std::string> hashes) {
  size_t total = 0;
  for (const auto &e : table.entries) total += e.stream.size();

  std::string src;
  src.reserve(total * 3 + 4096 + table.entries.size() * 128);
  src += "// Generated by pack_assets from the exported web client. Do not edit.\n"
         "#include \"web_assets/web_assets.hpp\"\n\n"
         "namespace qm::assets {\n"
         "namespace {\n\n";

  if (!table.entries.empty()) {
    src += "// The brotli streams of all entries, back to back (" + std::to_string(total) + " bytes).\n";
    src += "constexpr char kData[] =\n";
    // Short literal pieces keep the file readable in an editor; the compiler joins them.
    constexpr size_t kPiece = 64;
    for (const auto &e : table.entries) {
      std::string_view rest = e.stream;
      while (!rest.empty()) {
        src += "\"";
        append_literal_bytes(src, rest.substr(0, kPiece));
        src += "\"\n";
        rest.remove_prefix(std::min(kPiece, rest.size()));
      }
    }
    if (total == 0) src += "\"\"";
    src += ";\n\n";

    src += "constexpr WebAsset kEntries[] = {\n";
    size_t offset = 0;
    for (const auto &e : table.entries) {
      src += "    {" + view_literal(e.key) + ", std::string_view{kData + " + std::to_string(offset) + ", " +
             std::to_string(e.stream.size()) + "}, " + std::to_string(e.unpacked_size) + "},\n";
      offset += e.stream.size();
    }
    src += "};\n\n";
  }

  if (!hashes.empty()) {
    src += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto &h : hashes) src += "    " + view_literal(h) + ",\n";
    src += "};\n\n";
  }

  src += "} // namespace\n\n";
  src += "const AssetTable WEB_ASSETS{\n    " + std::to_string(table.hash_key) + "ULL,\n    {{";
  for (size_t i = 0; i < table.disps.size(); ++i) {
    if (i) src += ", ";
    src += "{" + std::to_string(table.disps[i][0]) + "U, " + std::to_string(table.disps[i][1]) + "U}";
  }
  src += "}},\n";
  src += table.entries.empty() ? "    nullptr,\n    0,\n};\n\n"
                               : "    kEntries,\n    " + std::to_string(table.entries.size()) + ",\n};\n\n";
  src += hashes.empty() ? "const std::span<const std::string_view> WEB_SCRIPT_HASHES{};\n"
                        : "const std::span<const std::string_view> WEB_SCRIPT_HASHES{kScriptHashes};\n";
  src += "const std::span<const std::string_view> WEB_INLINE_SCRIPT_HASHES{};\n\n";
  src += "} // namespace qm::assets\n";
  return src;
}

TableView::TableView(const PackedTable &packed) {
  assets_.reserve(packed.entries.size());
  for (const auto &e : packed.entries) assets_.push_back({e.key, e.stream, e.unpacked_size});
  table_.hash_key = packed.hash_key;
  table_.disps = packed.disps;
  table_.entries = assets_.empty() ? nullptr : assets_.data();
  table_.count = assets_.size();
}

} // namespace qm::assets::pack
