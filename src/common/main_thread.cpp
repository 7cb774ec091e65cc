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

} // namespace

void set_main_thread() { g_main.store(std::this_thread::get_id(), std::memory_order_release); }

bool on_main_thread() {
  auto main = g_main.load(std::memory_order_acquire);
  return main == std::thread::id() || main == std::this_thread::get_id();
}

void assert_main_thread(std::source_location where) {
  if (on_main_thread()) return;
  std::string line = std::string(where.function_name()) + " ran off the main thread (" + where.file_name() + ":" +
                     std::to_string(where.line()) + ")";
#ifdef QM_STRICT_MAIN_THREAD
  log::plain("[quillmar] fatal: " + line);
  std::fflush(stderr);
  std::abort();
#else
  log::error(line);
#endif
}

} // namespace qm
