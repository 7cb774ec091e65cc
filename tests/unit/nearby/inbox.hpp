#pragma once
// Collects the texts a nearby module posts (through its callback, or a peer process's output)
// and lets a test wait for the ones it expects.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qlm::testing {

using nlohmann::json;

class Inbox {
 public:
  // A text that is not JSON (a line a peer process printed) is kept as {"line": text}.
  void post(const std::string &text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) value = json{{"line", text}};
    std::lock_guard hold(mu_);
    messages_.push_back({std::move(value), false});
    cv_.notify_all();
  }

  // The first unclaimed message that matches, claimed; nullopt after the limit.
  std::optional<json> take(const std::function<bool(const json &)> &match,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    std::optional<json> found;
    cv_.wait_for(lock, limit, [&] {
      for (auto &m : messages_)
        if (!m.claimed && match(m.value)) {
          m.claimed = true;
          found = m.value;
          return true;
        }
      return false;
    });
    return found;
  }

  std::optional<json> reply(const json &id) {
    return take([&](const json &m) { return m.contains("reply") && m["reply"] == id; });
  }

  // The body of the next event of that name whose socketId matches.
  std::optional<json> event(const std::string &name, const std::string &socketId) {
    auto m = take(
        [&](const json &m) { return m.value("event", "") == name && m["body"].value("socketId", "") == socketId; });
    if (!m) return std::nullopt;
    return (*m)["body"];
  }

  bool line(const std::string &text) {
    return take([&](const json &m) { return m.value("line", "") == text; }).has_value();
  }

  // Everything posted so far, claimed or not.
  std::vector<json> all() {
    std::lock_guard hold(mu_);
    std::vector<json> out;
    for (auto &m : messages_) out.push_back(m.value);
    return out;
  }

 private:
  struct Message {
    json value;
    bool claimed;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

inline bool isUuid(const std::string &s) {
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_match(s, uuid);
}

} // namespace qlm::testing
