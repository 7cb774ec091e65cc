#include <gtest/gtest.h>

#include "bridge/init_script.hpp"

namespace {

const qm::SemVer kVersion = *qm::SemVer::parse("0.1.2");

TEST(InitScript, ExactText) {
  EXPECT_EQ(qm::init_script(true, "/home/ana/.local/share/com.marovex.quillmar.desktop", kVersion, true),
            "window.__QUILLMAR_MPV__ = true; window.__QUILLMAR_DATA_DIR__ = "
            "\"/home/ana/.local/share/com.marovex.quillmar.desktop\"; window.__QUILLMAR_VERSION__ = \"0.1.2\"; "
            "window.__QUILLMAR_AUTO_UPDATE__ = true;");
}

TEST(InitScript, DataFolderIsAValidJsonString) {
  // A quotation mark and a reverse solidus are escaped; a byte that is not UTF-8 becomes U+FFFD;
  // a non-ASCII name stays as it is.
  std::string dir = "/home/a\"b\\c/\xff/Müller";
  auto s = qm::init_script(false, dir, kVersion, true);
  EXPECT_EQ(s, "window.__QUILLMAR_MPV__ = false; window.__QUILLMAR_DATA_DIR__ = \"/home/a\\\"b\\\\c/\xEF\xBF\xBD/Müller\"; "
               "window.__QUILLMAR_VERSION__ = \"0.1.2\"; window.__QUILLMAR_AUTO_UPDATE__ = true;");
}

TEST(InitScript, ControlCharactersEscapedAndPrereleaseKept) {
  auto s = qm::init_script(false, "/tmp/a\nb", *qm::SemVer::parse("1.0.0-beta.2+build.7"), true);
  EXPECT_NE(s.find("\"/tmp/a\\nb\""), std::string::npos);
  EXPECT_NE(s.find("window.__QUILLMAR_VERSION__ = \"1.0.0-beta.2+build.7\";"), std::string::npos);
}

} // namespace
