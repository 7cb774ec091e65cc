// The task file: its exact text, its strict reading, and that it is private.
#include <sys/stat.h>

#include "downloads/fixture.hpp"

namespace {

using namespace qm::testing;
using qm::downloads::Downloads;
using qm::downloads::TaskState;

mode_t mode_of(const fs::path &p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(TaskFile, StrictReading) {
  struct Case {
    const char *why;
    std::string text;
    std::vector<std::string> ids; // loaded ids; empty: nothing loads
  } cases[] = {
      {"minimal record", R"([{"id":"a","url":"u","destination":"/d/a","state":"paused"}])", {"a"}},
      {"unknown keys ignored", R"([{"id":"a","url":"u","destination":"/d/a","state":"done","extra":[1]}])", {"a"}},
      {"later record of an id wins",
       R"([{"id":"a","url":"1","destination":"/d/a","state":"paused"},{"id":"a","url":"2","destination":"/d/a","state":"failed"}])",
       {"a"}},
      {"unknown state", R"([{"id":"a","url":"u","destination":"/d/a","state":"queued"}])", {}},
      {"one bad record spoils all",
       R"([{"id":"a","url":"u","destination":"/d/a","state":"done"},{"id":"b","url":"u","state":"done"}])",
       {}},
      {"duplicate key", R"([{"id":"a","id":"b","url":"u","destination":"/d/a","state":"done"}])", {}},
      {"duplicate nested key",
       R"([{"id":"a","url":"u","destination":"/d/a","state":"done","headers":{"X":"1","X":"2"}}])",
       {}},
      {"negative count", R"([{"id":"a","url":"u","destination":"/d/a","state":"done","bytes_done":-1}])", {}},
      {"count as text", R"([{"id":"a","url":"u","destination":"/d/a","state":"done","bytes_total":"5"}])", {}},
      {"first answer's total as text",
       R"([{"id":"a","url":"u","destination":"/d/a","state":"failed","answer_total":"5"}])",
       {}},
      {"header not a string", R"([{"id":"a","url":"u","destination":"/d/a","state":"done","headers":{"X":1}}])", {}},
      {"not an array", R"({"id":"a"})", {}},
      {"not JSON", "[{", {}},
  };
  for (const auto &c : cases) {
    auto dir = fresh_dir("tf");
    write_file(dir / "download-tasks.json", c.text);
    auto d = Downloads::create(dir);
    std::vector<std::string> ids;
    for (auto &t : d->snapshot()) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.why;
    EXPECT_EQ(read_file(dir / "download-tasks.json"), c.text) << c.why << ": loading never rewrites the file";
    fs::remove_all(dir);
  }
  auto dir = fresh_dir("tf");
  write_file(
      dir / "download-tasks.json",
      R"([{"id":"a","url":"1","destination":"/d/a","state":"paused"},{"id":"a","url":"2","destination":"/d/b","state":"failed"}])");
  auto t = Downloads::create(dir)->snapshot().at(0);
  EXPECT_EQ(t.url, "2");
  EXPECT_EQ(t.state, TaskState::Failed);
  EXPECT_TRUE(t.headers.empty());
  EXPECT_EQ(t.bytes_done, 0u);
  EXPECT_EQ(t.bytes_total, 0u);
  fs::remove_all(dir);
}

TEST(TaskFile, ExactTextPrivateFileAndRoundTrip) {
  auto top = fresh_dir("tf");
  auto dir = top / "not" / "yet";
  EXPECT_TRUE(Downloads::create(dir)->snapshot().empty());
  EXPECT_FALSE(fs::exists(dir)) << "no file before the first change";

  write_file(
      dir / "download-tasks.json",
      R"([{"id":"a","url":"http://h/x?y=1","destination":"/d/a b","headers":{"X-Emby-Token":"secret","Accept":"*/*"},"state":"downloading","bytes_done":7,"bytes_total":9}])");
  auto d = Downloads::create(dir);
  fs::remove_all(top); // the next save creates the folder again
  d->pause("a");       // a downloading record without a transfer becomes paused and is saved
  EXPECT_EQ(
      read_file(dir / "download-tasks.json"),
      R"([{"id":"a","url":"http://h/x?y=1","destination":"/d/a b","headers":{"Accept":"*/*","X-Emby-Token":"secret"},"state":"paused","bytes_done":7,"bytes_total":9}])");
  EXPECT_EQ(mode_of(dir / "download-tasks.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "download-tasks.json.tmp"));
  EXPECT_EQ(Downloads::create(dir)->snapshot(), d->snapshot());
  fs::remove_all(top);
}

TEST(TaskFile, TemporaryFileIsPrivateBeforeItHoldsHeaders) {
  auto dir = fresh_dir("tf");
  write_file(
      dir / "download-tasks.json",
      R"([{"id":"a","url":"u","destination":"/d/a","headers":{"Authorization":"MediaBrowser Token=t0k"},"state":"downloading"}])");
  auto d = Downloads::create(dir);
  // A left-over temporary file readable by all, and a rename that fails so that the
  // written temporary file stays to be looked at.
  write_file(dir / "download-tasks.json.tmp", "old");
  chmod((dir / "download-tasks.json.tmp").c_str(), 0644);
  fs::remove(dir / "download-tasks.json");
  fs::create_directories(dir / "download-tasks.json" / "blocker");
  d->pause("a");
  EXPECT_EQ(mode_of(dir / "download-tasks.json.tmp"), 0600u);
  EXPECT_NE(read_file(dir / "download-tasks.json.tmp").find("t0k"), std::string::npos);
  fs::remove_all(dir);
}

TEST(TaskFile, ContentRangeTotal) {
  struct Case {
    const char *value;
    std::optional<uint64_t> total;
  } cases[] = {
      {"bytes 1000-4999/5000", 5000},
      {"bytes */5000", 5000},
      {"bytes 0-1/ +77 ", 77},
      {"5000", 5000},
      {"bytes 0-1/*", std::nullopt},
      {"bytes 0-1/x", std::nullopt},
      {"bytes 0-1/18446744073709551616", std::nullopt},
      {"bytes 0-1/18446744073709551615", UINT64_MAX},
      {"bytes 0-1/\x01"
       "5",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(qm::downloads::content_range_total(c.value), c.total) << c.value;
}

} // namespace
