// The BlueZ central's reordering of TX chunks that arrive over several ATT bearers, as pushes
// and what comes out of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_order.hpp"

namespace {

using qlm::nearby::Bytes;
using qlm::nearby::ChunkOrder;

// "3" is index 3, "5L" index 5 and the message's last; a letter tells messages apart ("b0").
Bytes chunk(const std::string &name) {
  std::string digits;
  for (char c : name)
    if (c >= '0' && c <= '9') digits += c;
  bool last = name.back() == 'L';
  Bytes c(1, char((std::stoi(digits) & 0x7F) | (last ? 0x80 : 0)));
  return c + name;
}

std::string nameOf(const Bytes &c) { return c.empty() ? "" : c.substr(1); }

std::vector<std::string> range(const std::string &tag, int from, int to) { // to included
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back(tag + std::to_string(i));
  return names;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChunkOrder, PutsSwappedChunksBackInSendingOrder) {
  struct Case {
    const char *what;
    std::vector<std::string> arrive;
    std::vector<std::string> handedOn;
  } cases[] = {
      {"in order", {"0", "1", "2L"}, {"0", "1", "2L"}},
      {"swapped packets of two chunks each",
       {"0", "1", "4", "5", "2", "3", "6", "7L"},
       {"0", "1", "2", "3", "4", "5", "6", "7L"}},
      {"the next message begins before the last chunk", {"a0", "b0", "a1L", "b1L"}, {"a0", "a1L", "b0", "b1L"}},
      {"the next message's first two before the last chunk",
       {"a0", "a1", "b0", "b1", "a2L", "b2L"},
       {"a0", "a1", "a2L", "b0", "b1", "b2L"}},
      {"a chunk before the first message begins", {"1L", "0"}, {"0", "1L"}},
      {"swapped where the index wraps", range("", 0, 125) + std::vector<std::string>{"0", "126", "127", "2L", "1"},
       range("", 0, 127) + std::vector<std::string>{"0", "1", "2L"}},
      {"an empty chunk goes on at once", {"0", "2L", "", "1"}, {"0", "", "1", "2L"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ChunkOrder order;
    std::vector<std::string> out;
    for (const auto &name : c.arrive)
      for (const auto &got : order.push(name.empty() ? Bytes() : chunk(name))) out.push_back(nameOf(got));
    EXPECT_EQ(out, c.handedOn);
    EXPECT_FALSE(order.holding());
  }
}

// A chunk lost for good holds back the ones after it only until a flush, or until too many
// wait; then they go on as they came, and the next message is whole again.
TEST(ChunkOrder, ALostChunkHoldsTheRestBackOnlyUntilAFlush) {
  ChunkOrder order;
  EXPECT_EQ(order.push(chunk("0")).size(), 1u);
  EXPECT_TRUE(order.push(chunk("2")).empty());
  EXPECT_TRUE(order.push(chunk("3L")).empty());
  EXPECT_TRUE(order.holding());
  std::vector<std::string> flushed;
  for (const auto &c : order.flush()) flushed.push_back(nameOf(c));
  EXPECT_EQ(flushed, (std::vector<std::string>{"2", "3L"}));
  EXPECT_FALSE(order.holding());
  EXPECT_EQ(nameOf(order.push(chunk("b0")).at(0)), "b0");

  ChunkOrder full;
  full.push(chunk("0"));
  std::vector<std::string> out;
  auto early = range("", 2, 2 + int(ChunkOrder::kMaxHeld));
  for (const auto &name : early)
    for (const auto &got : full.push(chunk(name))) out.push_back(nameOf(got));
  EXPECT_EQ(out, early);
  EXPECT_FALSE(full.holding());
}

} // namespace
