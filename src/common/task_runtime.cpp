/*
 * Runs posted tasks on two sets of threads: those looping in io_.run() and those of the blocking
 * pool. Exceptions derived from std::exception are logged on both, so the worker goes on to the
 * next task.
 */
#include "common/task_runtime.hpp"

#include <asio/post.hpp>

#include "common/log.hpp"

namespace qm::shell {

TaskRuntime::TaskRuntime(unsigned io_threads, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < io_threads; ++i)
    threads_.emplace_back([this] {
      for (;;) {
        try {
          // Returns once io_ is stopped; after an exception the loop simply enters it again.
          io_.run();
          return;
        } catch (const std::exception &e) {
          // A task that throws must not take the runtime down with it.
          log::error(std::string("task failed: ") + e.what());
        }
      }
    });
}

TaskRuntime::~TaskRuntime() {
  // Tasks still queued are dropped, but a running one is waited for by the joins.
  guard_.reset();
  io_.stop();
  for (auto &t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

void TaskRuntime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  asio::post(blocking_, [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception &e) {
      log::error(std::string("blocking task failed: ") + e.what());
    }
  });
}

} // namespace qm::shell
