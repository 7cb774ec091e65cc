// A program killed in the middle of a download; the next one resumes it from the part file.
#include "downloads/fixture.hpp"

namespace {

using namespace qm::testing;

TEST_F(DownloadsTest, KilledProgramResumesThroughExisting) {
  const std::string big = pattern(4 << 20, 3);
  serve("big", big);
  const auto destination = dest("k.bin");
  const auto part = qm::downloads::part_path(destination);

  pid_t child = fork();
  if (child == 0) {
    execl(QM_KILL_HELPER, QM_KILL_HELPER, data.c_str(), server->url("big", "slow=5").c_str(), destination.c_str(),
          nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  bool midway = eventually([&] {
    std::error_code ec;
    auto n = fs::file_size(part, ec);
    return !ec && n >= 256 * 1024;
  });
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(midway);
  const uint64_t kept = fs::file_size(part);
  ASSERT_LT(kept, big.size());

  // This process is the relaunch: the task file says downloading, nothing runs it yet.
  d = open_store();
  auto listed = d->existing(*app);
  ASSERT_EQ(listed.size(), 1u);
  // The keys in the record's own order.
  EXPECT_EQ(
      listed[0].dump(),
      nlohmann::ordered_json({{"id", "k"}, {"state", "downloading"}, {"bytesDone", kept}, {"bytesTotal", 0}}).dump());
  d->existing(*app); // a second call starts nothing more
  ASSERT_TRUE(d->wait_idle(std::chrono::seconds(60)));

  EXPECT_EQ(read_file(destination), big);
  EXPECT_EQ(events->types("k").back(), "done");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["headers"]["range"], "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(requests[1]["headers"].contains("if-range"));
  EXPECT_EQ(requests[1]["headers"]["x-emby-token"], "t") << "headers survive the relaunch";
}

} // namespace
