// The download commands through the dispatcher, called from the main thread while the task
// file's save cannot finish: the main thread goes on, and the answers come once it has.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include "app/dispatch.hpp"
#include "downloads/fixture.hpp"

namespace {

using namespace qm::testing;
using qm::downloads::TaskState;

// The task file's temporary name as a FIFO whose pipe holds less than one save writes: every
// save blocks in its write, under the store's lock, until the test reads it.
class StuckSave {
 public:
  explicit StuckSave(fs::path tmp) : tmp_(std::move(tmp)) {
    if (::mkfifo(tmp_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fd_ = qm::UniqueFd(::open(tmp_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ::fcntl(fd_.get(), F_SETPIPE_SZ, 4096);
  }
  // True once a save has begun writing (a hang guard, not a measure).
  bool begun() {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 20000) == 1 && (p.revents & POLLIN);
  }
  // Lets the saves that began finish, and later ones write a plain file; the text that went
  // through the pipe.
  std::string release() {
    ::unlink(tmp_.c_str());
    ::fcntl(fd_.get(), F_SETFL, 0);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  fs::path tmp_;
  qm::UniqueFd fd_;
};

TEST_F(DownloadsTest, CommandsAreAnsweredOffTheMainThreadWhileASaveHangs) {
  // Headers long enough that one save fills the pipe many times over.
  write_file(data / "download-tasks.json",
             json::array({{{"id", "run"}, {"url", "u"}, {"destination", dest("r").string()}, {"state", "downloading"}},
                          {{"id", "big"},
                           {"url", "u"},
                           {"destination", dest("b").string()},
                           {"headers", {{"X-Long", std::string(64 * 1024, 'h')}}},
                           {"state", "paused"}}})
                 .dump());
  d = open_store();
  main_thread->run([&] { app->manage(d); });
  StuckSave stuck(data / "download-tasks.json.tmp");

  // A command whose own save hangs, and one that waits for the lock the first one holds.
  auto pause = std::make_shared<RecordingReply>(), existing = std::make_shared<RecordingReply>(),
       other = std::make_shared<RecordingReply>();
  std::promise<void> dispatched;
  auto went_on = dispatched.get_future();
  main_thread->post([&] {
    qm::shell::Invocation p{"download_pause", {{"id", "run"}}, nullptr, pause};
    qm::shell::Invocation e{"download_existing", json::object(), nullptr, existing};
    qm::dispatch_command(*app, p);
    qm::dispatch_command(*app, e);
    // The main thread is free for the next call meanwhile.
    qm::shell::Invocation o{"desktop_take_links", json::object(), nullptr, other};
    qm::dispatch_command(*app, o);
    dispatched.set_value();
  });
  ASSERT_TRUE(stuck.begun()) << "the pause saves the task file";
  const bool main_went_on = went_on.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(main_went_on) << "the main thread waited for the save";
  EXPECT_EQ(other->answers(), 1);
  EXPECT_EQ(pause->answers(), 0) << "answered before its save";
  EXPECT_EQ(existing->answers(), 0) << "answered while the save held the lock";

  const std::string text = stuck.release();
  ASSERT_TRUE(pause->wait() && existing->wait());
  EXPECT_EQ(pause->value(), json(nullptr));
  auto listed = existing->value().value_or(json());
  std::sort(listed.begin(), listed.end(), [](const json &a, const json &b) { return a["id"] < b["id"]; });
  EXPECT_EQ(listed, json::array({{{"id", "big"}, {"state", "paused"}, {"bytesDone", 0}, {"bytesTotal", 0}},
                                 {{"id", "run"}, {"state", "paused"}, {"bytesDone", 0}, {"bytesTotal", 0}}}));
  EXPECT_NE(text.find(R"("id":"run","url":"u")"), std::string::npos);
  EXPECT_EQ(task("run")->state, TaskState::Paused);
  went_on.wait();
}

} // namespace
