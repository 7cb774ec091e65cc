/*
 * Keeps the id of one thread and compares the caller's with it. Both guards pass in silence until
 * set_main_thread has run, and hand a violation to report, which aborts or only logs depending on
 * the build.
 */
#include "common/main_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/log.hpp"

namespace qm {
namespace {

std::atomic<std::thread::id> g_main{};

void report(const std::string &text) {
#ifdef QM_STRICT_MAIN_THREAD
  log::plain("[quillmar] fatal: " + text);
  std::fflush(stderr);
  std::abort();
#else
  log::error(text);
#endif
}

} // namespace

void set_main_thread() { g_main.store(std::this_thread::get_id(), std::memory_order_release); }

bool on_main_thread() {
  auto main = g_main.load(std::memory_order_acquire);
  return main == std::thread::id() || main == std::this_thread::get_id();
}

void assert_main_thread(const char *function, const char *file, unsigned line) {
  if (on_main_thread()) return;
  report(std::string(function) + " ran off the main thread (" + file + ":" + std::to_string(line) + ")");
}

void assert_off_main_thread(const char *function, const char *file, unsigned line) {
  // on_main_thread would not do here: it is true before a main thread is set, whereas the default
  // id equals no running thread's.
  if (g_main.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
  report(std::string(function) + " ran on the main thread (" + file + ":" + std::to_string(line) + ")");
}

} // namespace qm
