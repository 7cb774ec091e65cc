#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tools/fixtures.hpp"

namespace {

std::string file_bytes(const std::string &name) {
  std::ifstream in(std::string(QM_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture holds what could break a generated literal: raw-string closers, quotes and
// backslashes (one ending a line), trigraph spellings, a tab, CR LF, a NUL, bytes that are not
// UTF-8, multi-byte UTF-8, a comment closer and no final newline.
TEST(EmbedText, ConstantsHoldTheFilesExactBytes) {
  EXPECT_EQ(qm::test::kAwkward, file_bytes("awkward.txt"));
  EXPECT_TRUE(qm::test::kEmpty.empty());
}

} // namespace
