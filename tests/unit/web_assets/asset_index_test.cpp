/*
 * Packs small sets of files into a compressed table and checks that a lookup finds each packed
 * key, turns away keys that were not packed, and gives back the exact bytes. The helpers make the
 * files and the absent keys, choosing some of the latter with the table's own hash so that they
 * meet present keys inside the index. Other tests cover output that does not depend on input
 * order, duplicate keys, damaged streams, empty files and the hashes of scripts. Finding an entry
 * and unpacking it are checked separately, since an entry can be found and still fail to load.
 */
#include "web_assets/asset_pack.hpp"
#include "web_assets/pack_fixtures.hpp"
#include "web_assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qm::assets {
namespace {

using pack::PackedTable;
using pack::SourceFile;
using pack::TableView;

// Each file's contents name its key, so a lookup that lands on the wrong entry shows.
std::vector<SourceFile> files_for(const std::vector<std::string> &keys) {
  std::vector<SourceFile> files;
  // The run of x makes the length depend on the key's length as well: "/a" gives 12 + 2 + 14 = 28
  // bytes.
  for (const auto &k : keys) files.push_back({k, "contents of " + k + std::string(k.size() * 7, 'x')});
  return files;
}

std::vector<std::string> numbered_keys(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back("/_expo/static/js/web/route" + std::to_string(i) + ".js");
  return keys;
}

// Keys not in `present` that the index must turn away: near misses of present keys, and
// keys that fall into the same displacement bucket as a present one.
std::vector<std::string> absent_keys(const std::vector<std::string> &present, const AssetTable &table) {
  // The keys in `present` must not be empty, because k.substr(1) throws on an empty string.
  std::set<std::string> have(present.begin(), present.end());
  // The length 12 is given so that the NUL after the eleven characters of "/index.html" stays in
  // the key; without it the string would end there and equal a key that may be present.
  std::vector<std::string> out{"", "/", "/index.htm", "/INDEX.HTML", std::string("/index.html\0", 12)};
  for (const auto &k : present) {
    out.push_back(k + "x");
    out.push_back(k.substr(0, k.size() - 1));
    out.push_back(k + "/");
    out.push_back(k.substr(1));
  }
  std::set<uint32_t> buckets;
  for (const auto &k : present) buckets.insert(asset_hashes(table.hash_key, k).g % kAssetDisplacements);
  // A key in a present key's bucket is looked up with that bucket's displacement, so it can land
  // on a real entry and only a comparison of the keys turns it away. The search stops at 30 such
  // keys or after 10000 tries, so it also ends when `present` is empty and there are no buckets.
  for (int i = 0, found = 0; found < 30 && i < 10000; ++i) {
    std::string k = "/absent/" + std::to_string(i);
    if (buckets.count(asset_hashes(table.hash_key, k).g % kAssetDisplacements)) {
      out.push_back(k);
      ++found;
    }
  }
  // A near miss can itself be a present key: with "/a" and "/a/" both packed, "/a" plus a slash is
  // no absent key.
  std::erase_if(out, [&](const std::string &k) { return have.count(k) > 0; });
  return out;
}

TEST(AssetIndex, FindsEveryKeyAndNothingElse) {
  const std::vector<std::vector<std::string>> key_sets{
      {},
      {"/index.html"},
      {"/a", "/b"},
      // keys that are prefixes of one another
      {"/a", "/a/", "/a/b", "/a/b.html", "/a/b/index.html", "/ab", "/index.html", "/index.html.html"},
      {"/index.html", "/\xc3\xbc.png", "/\xe2\x82\xac/x", "/assets/fonts/NotoSansArabic-400.ttf"},
      numbered_keys(15),
      numbered_keys(16),
      numbered_keys(72),
      numbered_keys(130),
  };
  for (const auto &keys : key_sets) {
    SCOPED_TRACE(std::to_string(keys.size()) + " keys");
    const auto files = files_for(keys);
    const PackedTable packed = pack::pack_files(files, quick());
    const TableView view(packed);
    const AssetTable &table = view.table();
    ASSERT_EQ(table.count, keys.size());

    for (const auto &f : files) {
      const WebAsset *asset = find_asset(table, f.key);
      ASSERT_NE(asset, nullptr) << f.key;
      // The entry's own key is checked before its contents, so a wrong slot is told apart from a
      // stream that unpacks wrongly.
      EXPECT_EQ(asset->key, f.key);
      EXPECT_EQ(asset->unpacked_size, f.bytes.size());
      EXPECT_EQ(load_asset(table, f.key), f.bytes) << f.key;
    }
    for (const auto &k : absent_keys(keys, table)) {
      EXPECT_EQ(find_asset(table, k), nullptr) << k;
      EXPECT_FALSE(load_asset(table, k).has_value()) << k;
    }
  }
}

TEST(AssetIndex, SameFilesGiveTheSameSource) {
  const auto files = files_for(numbered_keys(72));
  auto reversed = files;
  std::reverse(reversed.begin(), reversed.end());
  const auto hashes = pack::script_hashes(files);
  // Neither the order the files come in nor the number of compressing threads shows.
  EXPECT_EQ(pack::emit_source(pack::pack_files(files, quick()), hashes),
            pack::emit_source(pack::pack_files(reversed, quick(1)), hashes));
}

TEST(AssetIndex, RejectsDuplicateKeys) {
  // The two equal keys are not neighbours, so comparing each key just with the one before it would
  // miss them.
  EXPECT_THROW(pack::build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}), std::invalid_argument);
}

TEST(AssetIndex, BrokenStreamsLoadAsNothing) {
  const std::string text(5000, 'q');
  const std::string stream = pack::brotli_compress(text);
  // The intact stream with the right size must unpack first; otherwise the failures below would
  // prove nothing about the damage.
  ASSERT_EQ(unpack_asset({"/f", stream, 5000}), text);

  std::string flipped = stream;
  // The XOR changes one byte in the middle and keeps the length, so the damage cannot be noticed
  // from the stream's size.
  flipped[flipped.size() / 2] ^= 0x5a;
  std::string garbage(stream.size(), '\xff');
  struct Case {
    const char *what;
    std::string data;
    // The size the entry claims. The last two rows pair the intact stream with 4999 and 5001, so
    // the unpacked length has to match exactly, not merely fit.
    uint32_t size;
  } cases[] = {
      {"truncated", stream.substr(0, stream.size() - 1), 5000},
      {"flipped byte", flipped, 5000},
      {"not brotli", garbage, 5000},
      {"empty", "", 5000},
      {"trailing bytes", stream + "\x01", 5000},
      {"size too small", stream, 4999},
      {"size too large", stream, 5001},
  };
  for (const auto &c : cases) EXPECT_FALSE(unpack_asset({"/f", c.data, c.size}).has_value()) << c.what;

  // Through the table, a broken entry is simply absent.
  PackedTable packed = pack::pack_files(files_for({"/index.html", "/app.js"}), quick());
  // Only the stream is replaced after packing; keys and index stay as they were. So find_asset()
  // still finds "/app.js", load_asset() gives nothing, and the other file is unaffected.
  for (auto &e : packed.entries)
    if (e.key == "/app.js") e.stream = flipped;
  const TableView view(packed);
  EXPECT_NE(find_asset(view.table(), "/app.js"), nullptr);
  EXPECT_FALSE(load_asset(view.table(), "/app.js").has_value());
  EXPECT_TRUE(load_asset(view.table(), "/index.html").has_value());
}

TEST(AssetIndex, EmptyFileRoundTrips) {
  const PackedTable packed = pack::pack_files({{"/empty.txt", ""}, {"/index.html", "<html>"}});
  const TableView view(packed);
  // The result must hold an empty string. An empty optional would mean that the file is missing or
  // broken.
  EXPECT_EQ(load_asset(view.table(), "/empty.txt"), "");
}

TEST(ScriptHashes, Sha256OfEachScriptSorted) {
  // SHA-256("abc") and SHA-256("") are the standard's own examples.
  const std::vector<SourceFile> files{
      {"/b.js", "abc"}, {"/a.js", ""}, {"/style.css", "abc"}, {"/x.json", "abc"}, {"/c.jsx", "abc"}};
  // The first hash is that of the empty "/a.js" and the second that of "/b.js", the reverse of the
  // input order, since '4' sorts before 'u'. The single quotes belong to each entry, as a
  // Content-Security-Policy hash source is written with them.
  EXPECT_EQ(pack::script_hashes(files), (std::vector<std::string>{
                                            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
                                            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='",
                                        }));
}

} // namespace
} // namespace qm::assets
