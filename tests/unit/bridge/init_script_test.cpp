#include <gtest/gtest.h>

#include "bridge/init_script.hpp"
#include "page_engine.hpp"

namespace {

using nlohmann::json;

const qm::SemVer kVersion = *qm::SemVer::parse("0.1.2");

// The five facts as the page reads them, and whatever else the script left behind.
json page_sees(const std::string &script) {
  qm::test::PageEngine page;
  page.run(script);
  return {{"values", page.value("[window.__QUILLMAR_MPV__, window.__QUILLMAR_DATA_DIR__, "
                                "window.__QUILLMAR_VERSION__, window.__QUILLMAR_AUTO_UPDATE__, "
                                "window.__QUILLMAR_INVITE_SITE__]")},
          {"added", page.added_globals()}};
}

constexpr const char *kSite = "https://invite.example.org/join";

TEST(InitScript, PageSeesTheFiveFactsAndNothingElse) {
  auto seen = page_sees(
      qm::init_script(true, "/home/ana/.local/share/com.marovex.quillmar.desktop", kVersion, true, kSite));
  EXPECT_EQ(seen["values"], json::parse(R"([true, "/home/ana/.local/share/com.marovex.quillmar.desktop", "0.1.2", true,
                                            "https://invite.example.org/join"])"));
  EXPECT_EQ(seen["added"], json::parse(R"(["__QUILLMAR_MPV__", "__QUILLMAR_DATA_DIR__", "__QUILLMAR_VERSION__",
                                           "__QUILLMAR_AUTO_UPDATE__", "__QUILLMAR_INVITE_SITE__"])"));
  EXPECT_EQ(page_sees(qm::init_script(false, "/d", kVersion, false, "https://a\"b/join"))["values"],
            json::parse(R"([false, "/d", "0.1.2", false, "https://a\"b/join"])"));
}

TEST(InitScript, DataFolderArrivesAsTheSameString) {
  // A quotation mark and a reverse solidus arrive as they are; a byte that is not UTF-8
  // becomes U+FFFD; a non-ASCII name stays as it is.
  auto seen = page_sees(qm::init_script(false, "/home/a\"b\\c/\xff/Müller", kVersion, true, kSite));
  EXPECT_EQ(seen["values"][1], "/home/a\"b\\c/\xEF\xBF\xBD/Müller");
}

TEST(InitScript, ControlCharactersAndPrereleaseKept) {
  auto seen = page_sees(qm::init_script(false, "/tmp/a\nb", *qm::SemVer::parse("1.0.0-beta.2+build.7"), true, kSite));
  EXPECT_EQ(seen["values"][1], "/tmp/a\nb");
  EXPECT_EQ(seen["values"][2], "1.0.0-beta.2+build.7");
}

} // namespace
