// The shell's nearby_call bridge against a fake module: a table of two C functions whose
// replies the test controls.
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nearby/shell/nearby_call.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qm::nearby::imp::Module;
using qm::nearby::imp::Outcome;
using qm::nearby::imp::Transport;

// The fake module. A call is answered on the calling thread when `answer` gives a text for
// it; otherwise it is only recorded, for the test to answer later from another thread.
struct Fake {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> calls;
  std::vector<std::string> texts;
  int inits = 0;
  qlm_nearby_callback callback = nullptr;
  std::function<std::optional<std::string>(const json &call)> answer;

  void reply(const std::string &text) { callback(text.c_str()); }
  // Waits until n calls have arrived.
  bool arrived(size_t n, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return calls.size() >= n; });
  }
};

Fake *fake = nullptr;
Transport *transport = nullptr;

void fake_init(qlm_nearby_callback callback) {
  std::lock_guard hold(fake->mu);
  ++fake->inits;
  fake->callback = callback;
}
void fake_call(const char *text) {
  json call = json::parse(text);
  std::function<std::optional<std::string>(const json &)> answer;
  {
    std::lock_guard hold(fake->mu);
    fake->calls.push_back(call);
    fake->texts.push_back(text);
    answer = fake->answer;
    fake->cv.notify_all();
  }
  if (answer)
    if (auto reply = answer(call)) fake->reply(*reply);
}
void to_transport(const char *text) { transport->on_message(text); }

// Collects the outcome of one call.
struct Result {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> outcome;
  void set(Outcome o) {
    std::lock_guard hold(mu);
    outcome = std::move(o);
    cv.notify_all();
  }
  Outcome get(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, limit, [&] { return outcome.has_value(); })) << "no outcome";
    return outcome.value_or(Outcome::failure("<none>"));
  }
};

class CallBridge : public ::testing::Test {
 protected:
  void make(std::chrono::milliseconds limit) {
    own_fake = std::make_unique<Fake>();
    fake = own_fake.get();
    own_transport = std::make_unique<Transport>(Module{fake_init, fake_call}, to_transport, limit,
                                                [this](const json &e) {
                                                  std::lock_guard hold(events_mu);
                                                  events.push_back(e);
                                                });
    transport = own_transport.get();
    transport->ensure_init();
  }
  void SetUp() override { make(std::chrono::milliseconds(30s)); }
  void TearDown() override {
    runtime.reset(); // joins the workers before the fake goes
  }

  // Starts n "send" calls as the dispatcher runs them: each call's task on a blocking worker,
  // waiting there for the call's outcome.
  std::vector<std::shared_ptr<Result>> start_waiting(size_t n) {
    std::vector<std::shared_ptr<Result>> results;
    for (size_t i = 0; i < n; ++i) {
      auto r = std::make_shared<Result>();
      results.push_back(r);
      runtime->spawn_blocking([r, i] {
        r->set(qm::nearby::imp::run(*transport, "send", {"d-x-" + std::to_string(i), "t"}));
      });
    }
    return results;
  }

  std::shared_ptr<Result> start(const std::string &cmd, json args = json::array()) {
    auto r = std::make_shared<Result>();
    qm::nearby::imp::start(*runtime, *transport, cmd, args, [r](Outcome o) { r->set(std::move(o)); });
    return r;
  }

  std::unique_ptr<qm::shell::TaskRuntime> runtime = std::make_unique<qm::shell::TaskRuntime>();
  std::unique_ptr<Fake> own_fake;
  std::unique_ptr<Transport> own_transport;
  std::mutex events_mu;
  std::vector<json> events;
};

std::string reply_text(uint64_t id, bool ok, json value) {
  return json{{"reply", id}, {"ok", ok}, {"value", value}}.dump();
}

TEST_F(CallBridge, CallTextsCarryFreshIdsFromOne) {
  fake->answer = [](const json &c) { return reply_text(c["id"], true, nullptr); };
  start("startServer", {"Den", {{"v", 1}}})->get();
  start("send", {"d-a-1", "x\ny\x01"})->get();
  std::lock_guard hold(fake->mu);
  ASSERT_EQ(fake->texts.size(), 2u);
  EXPECT_EQ(fake->texts[0], R"({"args":["Den",{"v":1}],"cmd":"startServer","id":1})");
  EXPECT_EQ(fake->texts[1], R"({"args":["d-a-1","x\ny\u0001"],"cmd":"send","id":2})");
}

TEST_F(CallBridge, ReplyForms) {
  make(300ms); // the dropped forms end at the limit
  const std::string none = "No answer from the nearby transport (probe).";
  struct Case {
    std::string reply; // %ID% stands for the call's id
    bool ok;
    json value;
    std::string error;
  } cases[] = {
      {R"({"reply":%ID%,"ok":true,"value":{"port":5}})", true, {{"port", 5}}, ""},
      {R"({"reply":%ID%,"ok":true})", true, nullptr, ""},
      {R"({"ok":true,"value":[1],"reply":%ID%})", true, {1}, ""},
      {R"({"reply":%ID%,"ok":false,"error":""})", false, nullptr, ""},
      {R"({"reply":%ID%,"ok":false,"error":"Argument 2 must be a string."})", false, nullptr,
       "Argument 2 must be a string."},
      {R"({"reply":%ID%,"ok":false})", false, nullptr, "The nearby command failed."},
      {R"({"reply":%ID%,"ok":false,"error":7})", false, nullptr, "The nearby command failed."},
      {R"({"reply":%ID%,"ok":"true","value":1})", false, nullptr, "The nearby command failed."},
      {R"({"reply":%ID%})", false, nullptr, "The nearby command failed."},
      {"{\"reply\":%ID%,\"ok\":true,\"value\":\"caf\xff\"}", true, "caf\xEF\xBF\xBD", ""},
      // Forms that belong to no call: the call runs into its limit.
      {R"({"reply":null,"ok":false,"error":"The answer is not JSON."})", false, nullptr, none},
      {R"({"reply":-1,"ok":true})", false, nullptr, none},
      {R"({"reply":%ID%.0,"ok":true})", false, nullptr, none},
      {R"({"reply":"%ID%","ok":true})", false, nullptr, none},
      {R"({"reply":%ID%,"ok":true)", false, nullptr, none},
      {R"([%ID%])", false, nullptr, none},
  };
  for (const auto &c : cases) {
    fake->answer = [&](const json &call) {
      std::string text = c.reply;
      for (size_t at; (at = text.find("%ID%")) != std::string::npos;) text.replace(at, 4, call["id"].dump());
      return text;
    };
    Outcome o = start("probe")->get();
    EXPECT_EQ(o.ok, c.ok) << c.reply;
    if (o.ok) {
      EXPECT_EQ(o.value, c.value) << c.reply;
    } else {
      EXPECT_EQ(o.error, c.error) << c.reply;
    }
  }
  EXPECT_EQ(transport->waiting(), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(CallBridge, EachCallGetsItsOwnReplyWhateverTheOrder) {
  constexpr int n = 10;
  std::vector<std::shared_ptr<Result>> results;
  for (int i = 0; i < n; ++i) results.push_back(start("cmd" + std::to_string(i)));
  ASSERT_TRUE(fake->arrived(n));
  std::vector<json> calls;
  {
    std::lock_guard hold(fake->mu);
    calls = fake->calls;
  }
  // Replies come back last call first, each carrying its command's name.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) fake->reply(reply_text((*it)["id"], true, (*it)["cmd"]));
  for (int i = 0; i < n; ++i) {
    Outcome o = results[i]->get();
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.value, "cmd" + std::to_string(i));
  }
}

TEST_F(CallBridge, NoReplyFailsAtTheLimitAndALateReplyIsDropped) {
  make(200ms);
  auto r = start("startBrowsing");
  Outcome o = r->get();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "No answer from the nearby transport (startBrowsing).");
  EXPECT_EQ(transport->waiting(), 0u);
  uint64_t late;
  {
    std::lock_guard hold(fake->mu);
    late = fake->calls.at(0)["id"];
  }
  fake->reply(reply_text(late, true, "too late"));
  EXPECT_EQ(transport->waiting(), 0u);
  // The bridge goes on: the next call has the next id and gets its reply.
  fake->answer = [](const json &c) { return reply_text(c["id"], true, c["id"]); };
  Outcome next = start("monotonicNow")->get();
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.value, late + 1);
}

TEST_F(CallBridge, MoreCallsThanWorkersAllEndAnsweredOrAtTheLimit) {
  // A pool of four workers and three times as many calls, each run as the dispatcher runs
  // it. The module answers every other call at once and never answers the rest: those end at
  // the limit, which holds while calls wait for a worker, and every call ends.
  runtime = std::make_unique<qm::shell::TaskRuntime>(1, 4);
  make(300ms);
  fake->answer = [](const json &c) -> std::optional<std::string> {
    if (c["args"][0].get<int>() % 2) return std::nullopt;
    return reply_text(c["id"], true, c["args"][0]);
  };
  constexpr int n = 12;
  std::vector<std::shared_ptr<Result>> results;
  for (int i = 0; i < n; ++i) results.push_back(start("send", {i, "t"}));
  for (int i = 0; i < n; ++i) {
    Outcome o = results[i]->get();
    if (i % 2) {
      EXPECT_EQ(o.error, "No answer from the nearby transport (send).") << i;
    } else {
      EXPECT_TRUE(o.ok) << i;
      EXPECT_EQ(o.value, i);
    }
  }
  EXPECT_EQ(transport->waiting(), 0u);
}

// More calls than the blocking pool has workers, each run as the dispatcher runs it: its task
// on a blocking worker, waiting for the module's reply. A full pool of waiting calls must not
// keep the others from starting, nor their replies or limits from ending them.
class CallBridgePastThePool : public CallBridge {
 protected:
  static constexpr size_t kCalls = qm::shell::TaskRuntime::kBlockingThreads + 16;

  // Waits for every outcome under one deadline; false when some never came.
  static bool all_ended(const std::vector<std::shared_ptr<Result>> &results, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto &r : results) {
      std::unique_lock lock(r->mu);
      if (!r->cv.wait_until(lock, deadline, [&] { return r->outcome.has_value(); })) return false;
    }
    return true;
  }

  // Workers that wait for each other for good cannot be joined: leave them, and what they use,
  // to the end of the process so that the failure is reported instead of hanging.
  void abandon() {
    (void)runtime.release();
    (void)own_transport.release();
    (void)own_fake.release();
  }
};

TEST_F(CallBridgePastThePool, EveryCallGetsItsReplyWhileThePoolIsFullOfWaitingCalls) {
  auto results = start_waiting(kCalls);
  if (!fake->arrived(qm::shell::TaskRuntime::kBlockingThreads, 20s)) {
    abandon();
    FAIL() << "a pool's worth of calls never reached the module at once";
  }
  // From here on every call is answered as it reaches the module, from a thread of its own.
  std::atomic<bool> stop = false;
  std::thread replier([&] {
    for (size_t answered = 0; answered < kCalls && !stop;) {
      json call;
      {
        std::unique_lock lock(fake->mu);
        if (!fake->cv.wait_for(lock, 100ms, [&] { return fake->calls.size() > answered; })) continue;
        call = fake->calls[answered];
      }
      fake->reply(reply_text(call["id"], true, call["args"][0]));
      ++answered;
    }
  });
  bool ended = all_ended(results, 30s);
  stop = true;
  replier.join();
  if (!ended) {
    abandon();
    FAIL() << "calls past the pool's size never ended";
  }
  for (size_t i = 0; i < kCalls; ++i) {
    Outcome o = results[i]->get();
    EXPECT_TRUE(o.ok) << i;
    EXPECT_EQ(o.value, "d-x-" + std::to_string(i));
  }
  EXPECT_EQ(transport->waiting(), 0u);
}

TEST_F(CallBridgePastThePool, UnansweredCallsEachEndAtTheLimit) {
  make(200ms);
  auto results = start_waiting(kCalls);
  if (!all_ended(results, 30s)) {
    abandon();
    FAIL() << "calls past the pool's size never reached their limit";
  }
  for (const auto &r : results) EXPECT_EQ(r->get().error, "No answer from the nearby transport (send).");
  EXPECT_EQ(transport->waiting(), 0u);
}

TEST_F(CallBridge, RacingFirstCallsInitialiseOnce) {
  own_fake = std::make_unique<Fake>();
  fake = own_fake.get();
  own_transport = std::make_unique<Transport>(Module{fake_init, fake_call}, to_transport, 30s, nullptr);
  transport = own_transport.get();
  std::latch go(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      go.arrive_and_wait();
      transport->ensure_init();
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(fake->inits, 1);
  EXPECT_EQ(fake->callback, &to_transport);
}

TEST_F(CallBridge, EventsPassOnWholeAndOtherMessagesAreDropped) {
  transport->on_message(R"({"event":"onFrame","body":{"socketId":"d-a-1","text":"hi","receivedAt":12.5}})");
  transport->on_message(R"({"body":{},"other":1})");
  transport->on_message(R"("onFrame")");
  transport->on_message("not json at all");
  transport->on_message(nullptr);
  // A message with a reply id is a reply, even when it also has "event".
  transport->on_message(R"({"reply":5,"ok":true,"event":"onFrame"})");
  std::lock_guard hold(events_mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json::parse(R"({"body":{"receivedAt":12.5,"socketId":"d-a-1","text":"hi"},"event":"onFrame"})"));
}

} // namespace
