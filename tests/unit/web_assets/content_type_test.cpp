#include "web_assets/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm::assets {
namespace {

TEST(ContentType, NameAndContentPrecedence) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string ttf("\0\x01\0\0\0\x0f\0\x80", 8);
  struct Case {
    const char *name;
    std::string head;
    const char *type;
  } cases[] = {
      {"/a.svg", png, "image/svg+xml"}, // an .svg name decides whatever the bytes say
      {"/A.SVG", "<svg/>", "image/svg+xml"},
      {"/\xc3\xa9t\xc3\xa9.svg", "", "image/svg+xml"},
      {"/font.bin", ttf, "application/font-sfnt"}, // recognised content beats the name
      {"/logo.html", png, "image/png"},
      {"/a.js", "export {}", "text/javascript"},
      {"/a.mp3", "\xff\xfb\x90\x64", "audio/mpeg"},
      {"/a.mp2", "\xff\xfd\x90\x64", "audio/mpeg"},
      // UTF-16LE text starts with FF FE, which is no MPEG audio in use
      {"/subs.txt",
       std::string("\xff\xfe"
                   "1\0\n\0",
                   6),
       "text/plain"},
      {"/settings", "<!DOCTYPE html>", "text/html"},
      {"/a.d/file", "text", "text/html"},
  };
  for (const auto &c : cases) EXPECT_EQ(content_type_for(c.name, c.head), c.type) << c.name;
}

} // namespace
} // namespace qm::assets
