// The keyring read made at launch for the page's first load, over a fake keyring: it stands in
// for the Secret Service because these cases must hold a read still halfway and make a keyring
// refuse on cue. The real keyring's path is covered by secrets.keyring, secrets.no_keyring and
// the end-to-end token tests.
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/args.hpp"
#include "platform/secret/keyring.hpp"
#include "secrets/secrets.hpp"

namespace {

using nlohmann::json;
using qm::secrets::Keyring;
using qm::secrets::Prefetch;
using Items = std::map<std::string, std::string>;

// One mutex guards all the state, and one condition variable serves both directions: a held read
// waits on it for release(), and a test waits on it for the read counts to grow.
class FakeKeyring : public Keyring {
 public:
  explicit FakeKeyring(Items items) : Keyring("com.marovex.quillmar.test.fake"), items_(std::move(items)) {}

  // The items are copied after the hold ends, so a write made while the read is held is in that
  // read's result as well. The tests therefore check the number of reads and not just the answer,
  // which could be right without a second read.
  std::optional<Items> load() override {
    std::unique_lock lock(mu_);
    ++reads_started_;
    changed_.notify_all();
    // The wait gives up the mutex, so set(), remove() and the counters stay usable while a read is
    // held.
    changed_.wait(lock, [&] { return !held_; });
    std::optional<Items> out;
    // A refused read answers nullopt but still counts as ended, so wait_reads_ended() works for it
    // too.
    if (available_) out = items_;
    ++reads_ended_;
    changed_.notify_all();
    return out;
  }
  void set(const std::string &key, const std::string &value) override {
    std::lock_guard lock(mu_);
    if (!available_) throw qm::secrets::Unavailable("refused");
    items_[key] = value;
  }
  void remove(const std::string &key) override {
    std::lock_guard lock(mu_);
    if (!available_) throw qm::secrets::Unavailable("refused");
    items_.erase(key);
  }

  // Reads that start from now on wait for release().
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void refuse() {
    std::lock_guard lock(mu_);
    available_ = false;
  }
  // The counts only grow, so asking for "at least n" also succeeds when the read got there before
  // the test looked. There is no time limit: a read that never starts hangs the test.
  void wait_reads_started(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return reads_started_ >= n; });
  }
  void wait_reads_ended(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return reads_ended_ >= n; });
  }
  // Counts reads that have started, whether or not they were held or refused.
  int reads() {
    std::lock_guard lock(mu_);
    return reads_started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Items items_;
  bool held_ = false;
  bool available_ = true;
  int reads_started_ = 0;
  int reads_ended_ = 0;
};

// An empty map gives {"secrets":{}}, which differs from the null expected of an unavailable
// keyring.
json secrets_of(Items items) { return json{{"secrets", json(std::move(items))}}; }

// The read owns a share of the keyring, so the fake stays alive for a read that outlasts the
// Prefetch or the test body.
void start(Prefetch &prefetch, const std::shared_ptr<FakeKeyring> &keyring) {
  prefetch.start([keyring] { return keyring->load(); });
}

TEST(Prefetch, TheFirstLoadTakesTheLaunchReadAndLaterLoadsReadAgain) {
  auto keyring = std::make_shared<FakeKeyring>(Items{{"token.s.u", "abc"}});
  Prefetch prefetch;
  start(prefetch, keyring);
  keyring->wait_reads_ended(1);
  // The answer comes from the launch read, so the count stays at 1; a load that read for itself
  // would make it 2.
  EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()), secrets_of({{"token.s.u", "abc"}}));
  EXPECT_EQ(keyring->reads(), 1);
  // A change behind the page's back shows in the next load, which reads the keyring itself.
  keyring->set("invite.pending", "x");
  EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()),
            secrets_of({{"invite.pending", "x"}, {"token.s.u", "abc"}}));
  EXPECT_EQ(keyring->reads(), 2);
  // A second start does not read again.
  start(prefetch, keyring);
  EXPECT_EQ(keyring->reads(), 2);
}

TEST(Prefetch, AWriteBeforeTheTakeMakesTheLoadReadAgain) {
  struct Case {
    const char *name;
    json (*command)(Keyring &, Prefetch &, const json &);
    json args;
    Items answer;
  } cases[] = {
      {"set", qm::secrets::set_command, {{"key", "token.s.u"}, {"value", "new"}}, {{"a", "1"}, {"token.s.u", "new"}}},
      {"set of a new key",
       qm::secrets::set_command,
       {{"key", "b"}, {"value", "2"}},
       {{"a", "1"}, {"b", "2"}, {"token.s.u", "old"}}},
      {"remove", qm::secrets::remove_command, {{"key", "token.s.u"}}, {{"a", "1"}}},
  };
  for (const auto &c : cases) {
    for (bool read_ended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (read_ended ? ", after the launch read" : ", during the launch read"));
      auto keyring = std::make_shared<FakeKeyring>(Items{{"a", "1"}, {"token.s.u", "old"}});
      Prefetch prefetch;
      // The hold has to come before start(), or the read could run to its end before the write is
      // made.
      if (!read_ended) keyring->hold();
      start(prefetch, keyring);
      // Without this wait the write could come before the read had begun, and the "during" case
      // would not be tested.
      keyring->wait_reads_started(1);
      if (read_ended) keyring->wait_reads_ended(1);
      EXPECT_EQ(c.command(*keyring, prefetch, c.args), json(nullptr));
      keyring->release();
      EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()), secrets_of(c.answer));
      // One read at launch and one by the load: the write made the first one's answer unusable,
      // even where it already held the new value.
      EXPECT_EQ(keyring->reads(), 2);
      keyring->wait_reads_ended(keyring->reads());
    }
  }
}

TEST(Prefetch, ALoadWaitsForTheReadStillRunningAndAWriteMeanwhileReadsAgain) {
  for (bool write_meanwhile : {false, true}) {
    SCOPED_TRACE(write_meanwhile ? "a set while the load waits" : "no write");
    auto keyring = std::make_shared<FakeKeyring>(Items{{"a", "1"}});
    Prefetch prefetch;
    keyring->hold();
    start(prefetch, keyring);
    keyring->wait_reads_started(1);
    // The load blocks until the read is released, so it needs a thread of its own; this one has to
    // stay free to release it.
    auto load = std::async(std::launch::async,
                           [&] { return qm::secrets::load_command(*keyring, prefetch, json::object()); });
    // Held, the read cannot have answered, so neither can the load.
    EXPECT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The load's thread may not have reached its wait yet. The expected answer and the count of 2
    // are the same either way.
    if (write_meanwhile) qm::secrets::set_command(*keyring, prefetch, {{"key", "b"}, {"value", "2"}});
    keyring->release();
    EXPECT_EQ(load.get(), write_meanwhile ? secrets_of({{"a", "1"}, {"b", "2"}}) : secrets_of({{"a", "1"}}));
    EXPECT_EQ(keyring->reads(), write_meanwhile ? 2 : 1);
    keyring->wait_reads_ended(keyring->reads());
  }
}

TEST(Prefetch, AnUnavailableKeyringAnswersNullOnceReadAndWritesStillFail) {
  auto keyring = std::make_shared<FakeKeyring>(Items{});
  keyring->refuse();
  Prefetch prefetch;
  start(prefetch, keyring);
  EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()), json(nullptr));
  // A refusal is an answer as well: the first load hands on the launch read's null without trying
  // again. The load after the failed write does read, which brings the count to 2.
  EXPECT_EQ(keyring->reads(), 1);
  EXPECT_THROW(qm::secrets::set_command(*keyring, prefetch, {{"key", "k"}, {"value", "v"}}), qm::CommandError);
  EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()), json(nullptr));
  EXPECT_EQ(keyring->reads(), 2);
}

TEST(Prefetch, ALoadWithNoReadStartedReadsItselfAndALaterStartIsIgnored) {
  auto keyring = std::make_shared<FakeKeyring>(Items{{"a", "1"}});
  Prefetch prefetch;
  EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()), secrets_of({{"a", "1"}}));
  start(prefetch, keyring);
  EXPECT_EQ(keyring->reads(), 1);
}

TEST(Prefetch, GoingAwayWhileTheReadRunsLeavesTheReadSound) {
  auto keyring = std::make_shared<FakeKeyring>(Items{{"a", "1"}});
  keyring->hold();
  {
    // The Prefetch is destroyed at the end of this block while its read is still held. release()
    // comes only afterwards, so a destructor that waited for the read would hang here.
    Prefetch prefetch;
    start(prefetch, keyring);
    keyring->wait_reads_started(1);
  }
  keyring->release();
  keyring->wait_reads_ended(1);
}

TEST(Prefetch, AReadThatThrowsLeavesTheLoadToReadItself) {
  auto keyring = std::make_shared<FakeKeyring>(Items{{"a", "1"}});
  Prefetch prefetch;
  // The promise is fulfilled before the throw, so the wait below shows that the read ran, not that
  // its exception has already been dealt with. The load must cope with both moments.
  std::promise<void> thrown;
  prefetch.start([&thrown]() -> Prefetch::Secrets {
    thrown.set_value();
    throw std::runtime_error("no memory");
  });
  thrown.get_future().wait();
  EXPECT_EQ(qm::secrets::load_command(*keyring, prefetch, json::object()), secrets_of({{"a", "1"}}));
  // The throwing read never touched the keyring, so the single read counted is the load's own.
  EXPECT_EQ(keyring->reads(), 1);
}

} // namespace
