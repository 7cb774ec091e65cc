// nearby_call through the program's dispatcher to the real module, on a real App.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_call.hpp"
#include "nearby/no_bus.hpp"

namespace {

using nlohmann::json;
using qm::testing::RecordingReply;

TEST(NearbyDispatch, ThePageReachesTheModule) {
  auto app = qm::testing::make_app();
  auto call = [&](json args) { return qm::testing::call_command(*app, "nearby_call", std::move(args)); };
  struct Case {
    json args;
    std::optional<std::string> error; // nullopt: resolves
  } cases[] = {
      {{{"cmd", "monotonicNow"}, {"args", json::array()}}, std::nullopt},
      {{{"cmd", "nope"}, {"args", json::array()}}, "Unknown nearby command: nope"},
      {{{"cmd", "connectAddress"}, {"args", {"127.0.0.1", "80"}}}, "Argument 2 must be a number."},
      // Without a system bus Bluetooth is "unsupported"; a scan still resolves.
      {{{"cmd", "bleScan"}, {"args", json::array()}}, std::nullopt},
      {{{"cmd", "startServer"}, {"args", {"Den", {{"v", "1"}}}}}, std::nullopt},
      {{{"cmd", "stopServer"}, {"args", json::array()}}, std::nullopt},
  };
  for (const auto &c : cases) {
    auto reply = call(c.args);
    EXPECT_EQ(reply->error(), c.error) << c.args.dump();
    if (!c.error) {
      EXPECT_TRUE(reply->value().has_value()) << c.args.dump();
    }
  }
  auto now = call({{"cmd", "monotonicNow"}, {"args", json::array()}});
  EXPECT_TRUE(now->value()->is_number());
  auto server = call({{"cmd", "startServer"}, {"args", {"Den", json::object()}}});
  EXPECT_EQ((*server->value())["service"], "Den");
  EXPECT_EQ(now->answers(), 1);
  EXPECT_EQ(server->answers(), 1);
  call({{"cmd", "stopAll"}, {"args", json::array()}});
}

// Each call holds one worker of the blocking pool, never one waiting for another: with three
// times as many calls in flight as the pool has workers, every one is answered.
TEST(NearbyDispatch, MoreCallsThanTheBlockingPoolHasWorkersAllComplete) {
  auto app = qm::testing::make_app();
  constexpr size_t n = 3 * qm::shell::TaskRuntime::kBlockingThreads;
  std::vector<std::shared_ptr<RecordingReply>> replies;
  for (size_t i = 0; i < n; ++i) {
    auto reply = std::make_shared<RecordingReply>();
    qm::shell::Invocation inv{"nearby_call", {{"cmd", "monotonicNow"}, {"args", json::array()}}, nullptr, reply};
    ASSERT_TRUE(qm::dispatch_command(*app, inv));
    replies.push_back(reply);
  }
  for (auto &r : replies) {
    ASSERT_TRUE(r->wait()) << "a call never ended";
    EXPECT_EQ(r->answers(), 1);
    EXPECT_TRUE(r->value() && r->value()->is_number());
  }
}

} // namespace
