#pragma once
// One serial queue of the module: an io_context run by a thread of its own, which starts when
// the first piece of work is queued. The session core and the media relay each own one, so
// each changes its state on one thread and needs no lock.
#include <pthread.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "common/log.hpp"

namespace qlm::nearby {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}
  ~SerialQueue() { shutdown(); }

  // Stops the thread; the owner calls it before the objects that live on the queue go.
  void shutdown() {
    if (thread_.joinable()) {
      work_.reset();
      io_.stop();
      thread_.join();
    }
  }
  SerialQueue(const SerialQueue &) = delete;
  SerialQueue &operator=(const SerialQueue &) = delete;

  // The context, its thread started. Objects that live on the queue are made with it.
  asio::io_context &context() {
    std::call_once(started_, [this] {
      work_.emplace(asio::make_work_guard(io_));
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        for (;;) {
          try {
            io_.run();
            return;
          } catch (const std::exception &e) {
            // One failed handler must not stop everything else on the queue.
            qm::log::plain(std::string("[nearby] queue task failed: ") + e.what());
          }
        }
      });
    });
    return io_;
  }

  template <class F> void post(F f) { asio::post(context(), std::move(f)); }

  // Runs f on the queue and waits for its result; runs it at once when already there.
  template <class F> auto sync(F f) -> decltype(f()) {
    using R = decltype(f());
    auto &q = context();
    if (q.get_executor().running_in_this_thread()) return f();
    std::promise<R> done;
    auto result = done.get_future();
    asio::post(q, [&] {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          done.set_value();
        } else {
          done.set_value(f());
        }
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    return result.get();
  }

 private:
  const std::string label_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::once_flag started_;
  std::thread thread_;
};

} // namespace qlm::nearby
