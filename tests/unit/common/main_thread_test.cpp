// The main-thread guard: which thread counts as the main one, and what happens elsewhere in a
// test build.
#include <thread>

#include <gtest/gtest.h>

#include "common/main_thread.hpp"

namespace {

bool on_main_from_another_thread() {
  bool answer = true;
  std::thread([&] { answer = qm::on_main_thread(); }).join();
  return answer;
}

TEST(MainThread, OnlyTheThreadThatWasSetCountsOnceOneWasSet) {
  // Before any application exists there is no main thread to be off.
  EXPECT_TRUE(qm::on_main_thread());
  EXPECT_TRUE(on_main_from_another_thread());
  qm::set_main_thread();
  EXPECT_TRUE(qm::on_main_thread());
  EXPECT_FALSE(on_main_from_another_thread());
}

TEST(MainThreadDeathTest, OffTheMainThreadATestBuildStopsWithTheCallersPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the child sets the main thread, so the other tests of this process see none.
  EXPECT_DEATH(
      {
        qm::set_main_thread();
        qm::assert_main_thread(); // on it: nothing happens
        std::thread([] { qm::assert_main_thread(); }).join();
      },
      "fatal: .* ran off the main thread \\(.*main_thread_test\\.cpp:[0-9]+\\)");
}

} // namespace
