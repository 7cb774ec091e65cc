/*
 * Tests which texts count as join links, and how accepted ones wait in the app's PendingLinks
 * state until they are taken, all at once.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "app/links.hpp"

namespace {

// The prefix is 15 characters long, so 8192 - 15 letters after it make a text of exactly 8192, the
// longest accepted, and one more is refused. The prefix is matched by case and only at the start.
TEST(Links, AcceptanceRule) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"quillmar://join", true},
      {"quillmar://join#eyJ2IjoxfQ", true},
      {"quillmar://join/abc", true},
      {"Quillmar://join#x", false},
      {"quillmar://joi", false},
      {"https://example.com/quillmar://join", false},
      {"quillmar://join" + std::string(8192 - 15, 'a'), true},
      {"quillmar://join" + std::string(8193 - 15, 'a'), false},
  };
  for (const auto &c : cases) EXPECT_EQ(qm::links::accepts(c.text), c.accepted) << c.text.substr(0, 40);
}

// The mail address is refused and the second "#b" dropped as a duplicate. "#b" stays before "#a",
// so the order is that of arrival and not sorted.
TEST(Links, QueuedOnceInOrderAndTakenWhole) {
  auto app = qm::testing::make_app();
  app->manage(std::make_shared<qm::links::PendingLinks>());
  for (const char *t : {"quillmar://join#b", "mailto:x", "quillmar://join#a", "quillmar://join#b"})
    qm::links::handle_link(*app, t);
  auto pending = app->state<qm::links::PendingLinks>();
  EXPECT_EQ(qm::links::take(*pending), (std::vector<std::string>{"quillmar://join#b", "quillmar://join#a"}));
  EXPECT_TRUE(qm::links::take(*pending).empty());
  // Once taken, the same link may be queued again.
  qm::links::handle_link(*app, "quillmar://join#b");
  EXPECT_EQ(qm::links::take(*pending).size(), 1u);
}

} // namespace
