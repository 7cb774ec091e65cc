// The log's lines and the one way to end the program at once.
#include <gtest/gtest.h>

#include "common/fatal.hpp"
#include "common/log.hpp"

namespace {

TEST(Log, LinesOnStandardError) {
  ::testing::internal::CaptureStderr();
  qm::log::info("started");
  qm::log::error("it broke");
  // A plain line gets neither the program's prefix nor a level.
  qm::log::plain("[mpv] as it is");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quillmar] info: started\n[quillmar] error: it broke\n[mpv] as it is\n");
}

// Captures nest: the newest one takes the lines, and when it goes the one before it takes over
// again. Captured lines do not reach standard error, so only `after` shows up there.
TEST(Log, ACaptureTakesEveryLineWhileItLives) {
  using qm::log::Level;
  ::testing::internal::CaptureStderr();
  {
    qm::log::Capture outer;
    qm::log::debug("d");
    {
      qm::log::Capture inner;
      qm::log::error("to the inner one");
      // Debug lines are enabled while a capture lives, which is why `d` was recorded above.
      EXPECT_TRUE(qm::log::debug_enabled());
      EXPECT_EQ(inner.lines(), (std::vector<qm::log::Capture::Line>{{Level::error, "to the inner one"}}));
    }
    qm::log::plain("p");
    EXPECT_EQ(outer.lines(), (std::vector<qm::log::Capture::Line>{{Level::debug, "d"}, {Level::plain, "p"}}));
    EXPECT_EQ(outer.text(), "d\np\n");
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
  }
  qm::log::info("after");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quillmar] info: after\n");
}

TEST(FatalDeathTest, WritesTheLineAndEndsWith101) {
  // This style runs the test binary anew for the child instead of continuing from a bare fork,
  // which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qm::fatal("the main window config"), testing::ExitedWithCode(101), "^the main window config\n$");
}

} // namespace
