#pragma once
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace qm::shell {

// The asynchronous task runtime: an event loop on a few threads for timers and sockets,
// and a separate pool for work that blocks (file I/O, waits on other modules).
class TaskRuntime {
 public:
  // Asynchronous commands run on the blocking pool, since most of them wait: a nearby call
  // holds its worker while the module takes up to a minute to reply, a discovery pass while
  // it listens. The pool leaves room for many of them beside downloads and update checks; the
  // event loop itself only serves sockets and timers. A task of the pool never waits for
  // another task of the pool: with every worker waiting, the awaited tasks could never start.
  static constexpr unsigned kLoopThreads = 2;
  static constexpr unsigned kBlockingThreads = 64;

  explicit TaskRuntime(unsigned io_threads = kLoopThreads, unsigned blocking_threads = kBlockingThreads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime &) = delete;
  TaskRuntime &operator=(const TaskRuntime &) = delete;

  asio::io_context &io() { return io_; }
  asio::thread_pool &blocking() { return blocking_; }

  void spawn(std::function<void()> task);          // on the event loop
  void spawn_blocking(std::function<void()> task); // on the blocking pool

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

} // namespace qm::shell
