/*
 * Turns a target into a connected socket through chained asynchronous steps: a Bonjour lookup if
 * it is a service name, a resolver lookup, then a connect. The steps share one Attempt, and
 * whichever settles it first, a failure, the timer or the connect, calls finish, which sets its
 * finished flag. Handlers that come later read that flag and return, so done runs at most once.
 */
#include "dialer.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>

namespace qlm::nearby {

using asio::ip::tcp;

void Dialer::dial(tcp::socket &socket, const Target &target, Bonjour &bonjour, Done done) {
  auto attempt = std::make_shared<Attempt>();
  attempt->done = std::move(done);
  attempt_ = attempt;
  timer_.expires_after(kConnectTimeout);
  timer_.async_wait([this, attempt](std::error_code ec) {
    // Cancelling the timer gives ec, but a wait that has already expired can still arrive without
    // one, so the flag is tested too.
    if (ec || attempt->finished) return;
    finish(attempt, std::make_error_code(std::errc::timed_out).message());
  });
  if (auto *host = std::get_if<HostTarget>(&target)) {
    connectTo(socket, *host, attempt);
    return;
  }
  auto &io = io_;
  bonjour.resolve(std::get<ServiceTarget>(target).name, [this, &io, &socket, attempt](Bonjour::Resolved r) {
    // On Avahi's thread: only hand the answer to our own.
    asio::post(io, [this, &socket, attempt, r = std::move(r)] {
      if (attempt->finished) return;
      if (auto *error = std::get_if<std::string>(&r)) {
        finish(attempt, *error);
        return;
      }
      connectTo(socket, std::get<HostTarget>(r), attempt);
    });
  });
}

void Dialer::connectTo(tcp::socket &socket, const HostTarget &host, std::shared_ptr<Attempt> attempt) {
  resolver_.async_resolve(host.host, std::to_string(host.port), tcp::resolver::numeric_service,
                          [this, &socket, attempt](std::error_code ec, tcp::resolver::results_type results) {
                            if (attempt->finished) return;
                            if (ec) {
                              finish(attempt, ec.message());
                              return;
                            }
                            asio::async_connect(socket, results,
                                                [this, attempt](std::error_code ec, const tcp::endpoint &) {
                                                  if (attempt->finished) return;
                                                  if (ec) finish(attempt, ec.message());
                                                  else finish(attempt, std::nullopt);
                                                });
                          });
}

void Dialer::finish(const std::shared_ptr<Attempt> &attempt, std::optional<std::string> error) {
  // The order matters: the flag silences the attempt's other handlers, and attempt_ is released
  // before done runs, so a cancel from inside done finds nothing to end.
  attempt->finished = true;
  timer_.cancel();
  if (attempt_ == attempt) attempt_.reset();
  attempt->done(std::move(error));
}

void Dialer::cancel() {
  if (!attempt_) return;
  // The socket is not touched: a connect under way later finds this flag and reports nothing.
  attempt_->finished = true;
  attempt_.reset();
  timer_.cancel();
  resolver_.cancel();
}

} // namespace qlm::nearby
