/*
 * Checks the asset table linked into the program against the export it was packed from. The export
 * is read again from disk, then its files, script hashes and start page are compared with what the
 * table yields. Both must come from the same build: an export changed afterwards makes these tests
 * fail.
 */
#include "web_assets/asset_pack.hpp"
#include "web_assets/page_scheme.hpp"
#include "web_assets/web_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm::assets {
namespace {

// The export the build packed; QM_WEB_DIST_DIR names it.
const std::vector<pack::SourceFile> &exported_files() {
  // Read once, on the first call; the tests share the result.
  static const auto files = pack::read_export(QM_WEB_DIST_DIR);
  return files;
}

TEST(WebAssets, EveryExportedFileRoundTrips) {
  const auto &files = exported_files();
  ASSERT_FALSE(files.empty());
  // Together with the lookups below, this rules out surplus entries in the table.
  EXPECT_EQ(WEB_ASSETS.count, files.size());
  for (const auto &f : files) {
    const WebAsset *asset = find_asset(WEB_ASSETS, f.key);
    // Stops the test before the null pointer would be dereferenced.
    ASSERT_NE(asset, nullptr) << f.key;
    EXPECT_EQ(asset->unpacked_size, f.bytes.size()) << f.key;
    const auto loaded = load_asset(WEB_ASSETS, f.key);
    ASSERT_TRUE(loaded.has_value()) << f.key;
    EXPECT_TRUE(*loaded == f.bytes) << f.key; // not EXPECT_EQ: megabytes in a failure message
  }
}

TEST(WebAssets, ScriptHashesMatchTheScripts) {
  const auto &files = exported_files();
  const auto scripts = std::count_if(files.begin(), files.end(), [](const auto &f) { return f.key.ends_with(".js"); });
  ASSERT_EQ(WEB_SCRIPT_HASHES.size(), static_cast<size_t>(scripts));
  EXPECT_TRUE(std::is_sorted(WEB_SCRIPT_HASHES.begin(), WEB_SCRIPT_HASHES.end()));
  const auto expected = pack::script_hashes(files);
  EXPECT_TRUE(std::equal(WEB_SCRIPT_HASHES.begin(), WEB_SCRIPT_HASHES.end(), expected.begin(), expected.end()));
  for (auto h : WEB_SCRIPT_HASHES) {
    // The opening quote and "sha256-" take 8 characters, the base64 of 32 bytes takes 44 and the
    // closing quote 1.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
  EXPECT_TRUE(WEB_INLINE_SCRIPT_HASHES.empty());
}

TEST(WebAssets, StartPageIsServed) {
  const auto &files = exported_files();
  const auto index = std::find_if(files.begin(), files.end(), [](const auto &f) { return f.key == "/index.html"; });
  ASSERT_NE(index, files.end());
  for (const char *path : {"/", "/settings"}) {
    const PageResponse r = serve_page(WEB_ASSETS, path);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_TRUE(r.body == index->bytes);
  }
}

} // namespace
} // namespace qm::assets
