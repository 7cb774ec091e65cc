#pragma once
// A real App, without a display: enough for everything that does not draw.
#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "platform/gtk/app.hpp"
#include "bridge/bridge.hpp"

namespace qm::testing {

// Remembers the one answer of a call and lets a test wait for it.
class RecordingReply : public shell::Reply {
 public:
  void resolve(const nlohmann::json &value) override { finish(value, std::nullopt, value.dump()); }
  void resolve_in_order(const nlohmann::ordered_json &value) override {
    finish(nlohmann::json(value), std::nullopt, value.dump());
  }
  void reject(std::string message) override { finish(std::nullopt, std::move(message), std::nullopt); }

  // Waits up to five seconds for the answer.
  bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return answers_ > 0; });
  }
  std::optional<nlohmann::json> value() {
    std::lock_guard lock(mu_);
    return value_;
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mu_);
    return error_;
  }
  // The answer's JSON text as the page gets it, with the keys in the order it gets them.
  std::optional<std::string> text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  int answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  void finish(std::optional<nlohmann::json> v, std::optional<std::string> e, std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    ++answers_;
    text_ = std::move(text);
    value_ = std::move(v);
    error_ = std::move(e);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int answers_ = 0;
  std::optional<nlohmann::json> value_;
  std::optional<std::string> error_;
  std::optional<std::string> text_;
};

inline std::unique_ptr<shell::App> make_app(shell::AppBuilder builder = {}) {
  return builder.build(config::build_context());
}

} // namespace qm::testing
