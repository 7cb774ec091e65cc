#pragma once
// A failed accept (no descriptor left for the connection, no memory for its buffers) leaves the
// listener as good as before, but accepting again at once would fail the same way, over and
// over, in a loop that takes a whole core. The next accept waits instead, a little longer after
// each failure in a row, and the first success makes the wait short again.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace qlm::nearby {

class AcceptBackoff {
 public:
  static constexpr std::chrono::steady_clock::duration kFirst = std::chrono::milliseconds(50);
  static constexpr std::chrono::steady_clock::duration kLongest = std::chrono::seconds(1);

  // Runs next on io once the current wait is over, and doubles the wait for a failure that
  // follows. next checks itself that its listener is still the current one.
  template <class F> void retry(asio::io_context &io, F next) {
    auto timer = std::make_shared<asio::steady_timer>(io, wait_);
    wait_ = std::min(wait_ * 2, kLongest);
    timer->async_wait([timer, next = std::move(next)](std::error_code ec) mutable {
      if (!ec) next();
    });
  }
  void succeeded() { wait_ = kFirst; }

 private:
  std::chrono::steady_clock::duration wait_ = kFirst;
};

} // namespace qlm::nearby
