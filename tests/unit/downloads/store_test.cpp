// The task file: its exact text, its reading record by record, and that it is private.
#include <sys/stat.h>

#include "common/log.hpp"
#include "downloads/fixture.hpp"

namespace {

using namespace qm::testing;
using qm::downloads::Downloads;
using qm::downloads::TaskState;

// Gives just the permission bits, without the file type, so a caller can compare with 0600
// directly. A failed stat gives 0, which makes a missing file fail such a comparison instead of
// passing it.
mode_t mode_of(const fs::path &p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Each text is loaded by a fresh store and then checked from four sides: the ids that survived,
// the task file itself, the copy kept aside and the log.
TEST(TaskFile, EachRecordIsReadOnItsOwn) {
  // A sound record beside each fault: the fault costs its own record and nothing else.
  const std::string a = R"({"id":"a","url":"u","destination":"/d/a","state":"paused","bytes_done":7})";
  struct Case {
    const char *why;
    std::string text;
    // Compared as a whole list, so a duplicate id that loaded twice would show up as an extra
    // entry.
    std::vector<std::string> ids; // loaded ids
    bool damaged;                 // logged and kept aside
  } cases[] = {
      {"minimal record", R"([{"id":"a","url":"u","destination":"/d/a","state":"paused"}])", {"a"}, false},
      {"unknown keys ignored",
       R"([{"id":"a","url":"u","destination":"/d/a","state":"done","extra":[1]}])",
       {"a"},
       false},
      {"later record of an id wins",
       R"([{"id":"a","url":"1","destination":"/d/a","state":"paused"},{"id":"a","url":"2","destination":"/d/a","state":"failed"}])",
       {"a"},
       false},
      {"unknown state", "[" + a + R"(,{"id":"b","url":"u","destination":"/d/b","state":"queued"}])", {"a"}, true},
      {"missing destination", "[" + a + R"(,{"id":"b","url":"u","state":"done"}])", {"a"}, true},
      {"duplicate key",
       R"([{"id":"b","id":"c","url":"u","destination":"/d/a","state":"done"},)" + a + "]",
       {"a"},
       true},
      {"duplicate nested key",
       "[" + a + R"(,{"id":"b","url":"u","destination":"/d/a","state":"done","headers":{"X":"1","X":"2"}}])",
       {"a"},
       true},
      {"negative count",
       "[" + a + R"(,{"id":"b","url":"u","destination":"/d/b","state":"done","bytes_done":-1}])",
       {"a"},
       true},
      {"count as text",
       "[" + a + R"(,{"id":"b","url":"u","destination":"/d/b","state":"done","bytes_total":"5"}])",
       {"a"},
       true},
      {"first answer's total as text",
       "[" + a + R"(,{"id":"b","url":"u","destination":"/d/b","state":"failed","answer_total":"5"}])",
       {"a"},
       true},
      {"header not a string",
       "[" + a + R"(,{"id":"b","url":"u","destination":"/d/b","state":"done","headers":{"X":1}}])",
       {"a"},
       true},
      {"a record that is not an object", "[" + a + ",[1],7]", {"a"}, true},
      {"cut short inside the second record", "[" + a + R"(,{"id":"b","url":"u","desti)", {"a"}, true},
      {"cut short after a record", "[" + a, {"a"}, true},
      {"garbage after the list", "[" + a + "]x", {"a"}, true},
      {"not an array", R"({"id":"a"})", {}, true},
      {"not JSON", "[{", {}, true},
      {"empty", "", {}, true},
  };
  for (const auto &c : cases) {
    // A folder per case: a copy kept aside by an earlier case would otherwise satisfy or spoil the
    // check of a later one.
    auto dir = fresh_dir("tf");
    write_file(dir / "download-tasks.json", c.text);
    // Opened before the store, because the messages looked for below are written while create()
    // loads the file.
    qm::log::Capture log;
    auto d = Downloads::create(dir);
    std::vector<std::string> ids;
    for (auto &t : d->snapshot()) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.why;
    EXPECT_EQ(read_file(dir / "download-tasks.json"), c.text) << c.why << ": loading never rewrites the file";
    EXPECT_EQ(fs::exists(dir / "download-tasks.json.damaged"), c.damaged) << c.why;
    // Checked in both directions: a damaged file must be named in the log, and a sound one, even
    // with unknown keys or a repeated id, must not be.
    EXPECT_EQ(log.text().find("download-tasks.json: ") != std::string::npos, c.damaged) << c.why << "\n" << log.text();
    if (c.damaged) EXPECT_EQ(read_file(dir / "download-tasks.json.damaged"), c.text) << c.why;
    fs::remove_all(dir);
  }
  // The table compares ids alone, so it cannot tell which of two records with one id was kept.
  // Here they differ in url and state: "2" and failed show that the later one replaced the
  // earlier. Neither gives headers or counts, which also shows the defaults.
  auto dir = fresh_dir("tf");
  write_file(
      dir / "download-tasks.json",
      R"([{"id":"a","url":"1","destination":"/d/a","state":"paused"},{"id":"a","url":"2","destination":"/d/b","state":"failed"}])");
  // The task is copied out, so it outlives the temporary store and its snapshot.
  auto t = Downloads::create(dir)->snapshot().at(0);
  EXPECT_EQ(t.url, "2");
  EXPECT_EQ(t.state, TaskState::Failed);
  EXPECT_TRUE(t.headers.empty());
  EXPECT_EQ(t.bytes_done, 0u);
  EXPECT_EQ(t.bytes_total, 0u);
  fs::remove_all(dir);
}

TEST(TaskFile, ADamagedRecordCostsNoOtherAndTheFileIsKeptAside) {
  // Three tasks, one of them damaged while the program was closed; the next start and its
  // first save keep the other two, and the damaged file stays readable beside the new one.
  auto dir = fresh_dir("tf");
  const std::string text = R"([{"id":"p","url":"u","destination":"/d/p","state":"paused","bytes_done":10},)"
                           R"({"id":"x","url":"u","destination":"/d/x","state":"paused","bytes_done":-1},)"
                           R"({"id":"f","url":"u","destination":"/d/f","state":"failed","bytes_done":3}])";
  write_file(dir / "download-tasks.json", text);
  qm::log::Capture log;
  {
    auto d = Downloads::create(dir);
    // Records are counted from 1 in the message: "x" is the second of the three. Its id is quoted
    // since it could still be read although the record was refused.
    EXPECT_NE(log.text().find(R"(record 2 ("x") is skipped: its bytes_done is not a count)"), std::string::npos)
        << log.text();
    // The failed task is forgotten, and the save writes what is left in memory. Of three records
    // "x" was skipped and "f" is finished, so the file now holds "p" alone.
    d->finish("f"); // a change, saved
  }
  auto tasks = Downloads::create(dir)->snapshot();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].id, "p");
  EXPECT_EQ(tasks[0].bytes_done, 10u);
  EXPECT_EQ(read_file(dir / "download-tasks.json.damaged"), text);

  // A later start that finds another damaged file keeps it under the next name; one that finds
  // the same file still there (nothing was saved since) keeps no second copy of it.
  write_file(dir / "download-tasks.json.tmp", "[{");
  // The rename puts another file under the name instead of writing into the one the store saved.
  fs::rename(dir / "download-tasks.json.tmp", dir / "download-tasks.json");
  // The first start finds the plain .damaged name taken by the earlier text and uses .damaged-2.
  // The second meets the file just kept, so no .damaged-3 may appear.
  Downloads::create(dir);
  Downloads::create(dir);
  EXPECT_EQ(read_file(dir / "download-tasks.json.damaged"), text);
  EXPECT_EQ(read_file(dir / "download-tasks.json.damaged-2"), "[{");
  EXPECT_FALSE(fs::exists(dir / "download-tasks.json.damaged-3"));
  fs::remove_all(dir);
}

TEST(TaskFile, ExactTextPrivateFileAndRoundTrip) {
  auto top = fresh_dir("tf");
  // Two missing levels, so that a save has to create more than the last folder.
  auto dir = top / "not" / "yet";
  EXPECT_TRUE(Downloads::create(dir)->snapshot().empty());
  EXPECT_FALSE(fs::exists(dir)) << "no file before the first change";

  // The headers are given with X-Emby-Token first and are expected back with Accept first: they
  // are saved sorted by name, while the record's own keys keep a fixed order.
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
  // Whole tasks are compared, so a field that is changed or lost between saving and loading fails
  // here.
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
  // Set explicitly, since the mode a new file gets depends on the umask of whoever runs the test.
  chmod((dir / "download-tasks.json.tmp").c_str(), 0644);
  fs::remove(dir / "download-tasks.json");
  // A file cannot be renamed over a directory, and the child inside keeps this one from being
  // removed as empty. The task file has to go first, or no directory could be made under its name.
  fs::create_directories(dir / "download-tasks.json" / "blocker");
  // The task is already in memory, so the pause still has a record to save although the file is
  // gone.
  d->pause("a");
  EXPECT_EQ(mode_of(dir / "download-tasks.json.tmp"), 0600u);
  // The token shows that this is the newly written text and not the left-over "old", so the mode
  // checked above belongs to a file with headers in it.
  EXPECT_NE(read_file(dir / "download-tasks.json.tmp").find("t0k"), std::string::npos);
  fs::remove_all(dir);
}

// The total is read from after the slash, or from the whole value when there is none. Surrounding
// spaces and a plus sign are accepted, a control character is not. The largest 64-bit number still
// counts, and one more gives no total instead of wrapping to 0.
TEST(TaskFile, ContentRangeTotal) {
  struct Case {
    const char *value;
    // Empty means that no total could be read, which stays distinct from a total of 0.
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
