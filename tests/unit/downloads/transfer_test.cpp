// Downloads against a real loopback server: the state table, resumption, restarts, and the
// faults a careless transfer makes (splicing a changed file, trusting a 416, a stop undone).
#include "bridge/args.hpp"
#include "common/log.hpp"
#include "downloads/fixture.hpp"

namespace {

using namespace qm::testing;
using qm::downloads::TaskState;

const std::string kFile = pattern(5000);

class Transfer : public DownloadsTest {
 protected:
  // The Range and If-Range headers of every request, in order ("-" when absent).
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (auto &r : server->requests()) {
      auto &h = r["headers"];
      out.push_back(h.value("range", "-") + (h.contains("if-range") ? " if " + h["if-range"].get<std::string>() : ""));
    }
    return out;
  }
  json last(const std::string &id) { return events->of(id).back(); }
  // The event types without the progress reports, whose number depends on the pace.
  std::vector<std::string> finals(const std::string &id) {
    std::vector<std::string> out;
    for (auto &t : events->types(id))
      if (t != "progress") out.push_back(t);
    return out;
  }
  // Starts task `id` on a slowly served 1 MiB file and answers the file once part of it is in.
  std::string start_slow(const std::string &id) {
    std::string big = pattern(1 << 20);
    serve(id + "-src", big);
    start(id, server->url(id + "-src", "slow=20"), dest(id + ".bin"));
    auto part = qm::downloads::part_path(dest(id + ".bin"));
    EXPECT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) > 32768; }));
    return big;
  }
};

TEST_F(Transfer, FreshDownloadCompletes) {
  serve("a", kFile);
  start("a", server->url("a"), dest("a.bin"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("a.bin")), kFile);
  EXPECT_FALSE(fs::exists(qm::downloads::part_path(dest("a.bin"))));
  EXPECT_EQ(events->types("a"), (std::vector<std::string>{"begin", "progress", "done"}));
  EXPECT_EQ(events->of("a")[0], json({{"type", "begin"}, {"id", "a"}, {"expected", 5000}}));
  EXPECT_EQ(events->of("a")[1], json({{"type", "progress"}, {"id", "a"}, {"done", 5000}, {"total", 5000}}));
  EXPECT_EQ(last("a"), json({{"type", "done"}, {"id", "a"}, {"bytes", 5000}}));
  auto t = task("a");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, TaskState::Done);
  EXPECT_EQ(t->bytes_done, 5000u);
  EXPECT_EQ(t->bytes_total, 5000u) << "written with the finished state, before any checkpoint";
  EXPECT_EQ(d->existing(*app), nlohmann::ordered_json::array(
                                   {{{"id", "a"}, {"state", "done"}, {"bytesDone", 5000}, {"bytesTotal", 5000}}}));
  EXPECT_EQ(open_store()->snapshot().at(0).bytes_total, 5000u) << "and saved with it";
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});
  EXPECT_EQ(server->requests()[0]["headers"]["user-agent"], "Quillmar Desktop");
}

TEST_F(Transfer, OutcomesByAnswer) {
  struct Case {
    const char *query;
    std::vector<std::string> types;
    json final_event;
  } cases[] = {
      {"status=404", {"error"}, {{"type", "error"}, {"id", "x"}, {"message", "HTTP 404"}, {"code", 404}}},
      {"status=416", {"error"}, {{"type", "error"}, {"id", "x"}, {"message", "HTTP 416"}, {"code", 416}}},
      {"cut=3000",
       {"begin", "error"},
       {{"type", "error"}, {"id", "x"}, {"message", "The connection was lost"}, {"code", 0}}},
      {"chunked=1", {"begin", "progress", "done"}, {{"type", "done"}, {"id", "x"}, {"bytes", 5000}}},
  };
  serve("a", kFile);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    const std::string id = c.query;
    start(id, server->url("a", c.query), dest(id));
    ASSERT_TRUE(settled());
    EXPECT_EQ(events->types(id), c.types);
    auto final_event = c.final_event;
    final_event["id"] = id;
    EXPECT_EQ(last(id), final_event);
    EXPECT_EQ(task(id)->state, c.types.back() == "done" ? TaskState::Done : TaskState::Failed);
  }
  // The chunked body's length was not known: "expected" 0, the final progress raised to done.
  EXPECT_EQ(events->of("chunked=1")[0]["expected"], 0);
  EXPECT_EQ(events->of("chunked=1")[1]["total"], 5000);
  // The cut body left what it had for a resume.
  EXPECT_EQ(read_file(qm::downloads::part_path(dest("cut=3000"))), kFile.substr(0, 3000));
}

TEST_F(Transfer, ResumeAfterACutCarriesRangeAndValidator) {
  serve("a", kFile);
  start("a", server->url("a", "cut=3000"), dest("a.bin"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(qm::downloads::part_path(dest("a.bin"))), kFile.substr(0, 3000));
  const std::string validator = task("a")->validator;
  EXPECT_FALSE(validator.empty());

  // Restarting a failed task with the same destination continues its part file.
  start("a", server->url("a"), dest("a.bin"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("a.bin")), kFile);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=3000- if " + validator}));
  auto ev = events->of("a");
  EXPECT_EQ(ev[ev.size() - 3], json({{"type", "begin"}, {"id", "a"}, {"expected", 5000}}));
  EXPECT_EQ(ev[ev.size() - 2], json({{"type", "progress"}, {"id", "a"}, {"done", 5000}, {"total", 5000}}));
  EXPECT_EQ(task("a")->state, TaskState::Done);
}

TEST_F(Transfer, ARedirectsOwnHeadersAreNotTheAnswers) {
  // The 302 carries a Content-Range that does not continue the part and a validator of its
  // own; only the answer at the end of the redirect counts.
  serve("a", kFile);
  write_file(qm::downloads::part_path(dest("a.bin")), kFile.substr(0, 1000));
  write_file(data / "download-tasks.json", json::array({{{"id", "a"},
                                                         {"url", server->url("a", "redirect=1")},
                                                         {"destination", dest("a.bin").string()},
                                                         {"state", "paused"}}})
                                               .dump());
  d = open_store();
  d->resume(*app, "a");
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("a.bin")), kFile);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=1000-", "bytes=1000-"}));
  EXPECT_EQ(events->of("a")[0], json({{"type", "begin"}, {"id", "a"}, {"expected", 5000}}));
  EXPECT_TRUE(task("a")->validator.starts_with("\"") && task("a")->validator != "\"hop\"") << task("a")->validator;
}

TEST_F(Transfer, TheTokenGoesOnlyToTheOriginItWasGivenFor) {
  // A second server on another port is another origin: a redirect there takes the range
  // along, never the page's token.
  fs::create_directories(top / "elsewhere");
  TestServer other(top / "elsewhere", top / "elsewhere-log.jsonl");
  serve("a", kFile);
  write_file(other.root() / "a", kFile);
  const std::string there = "redirect=1&to=" + std::to_string(other.port());
  const qm::downloads::Headers token = {{"X-Emby-Token", "t0k"}, {"Authorization", "MediaBrowser Token=\"t0k\""}};
  struct Case {
    const char *why;
    std::string query;
    size_t resumed_from;     // a part file of this many bytes, 0 for none
    size_t here, with_token; // requests to this server, and how many carried the token
    size_t elsewhere;        // requests to the other server, none of them with the token
  } cases[] = {
      {"a redirect on the same origin", "redirect=1", 0, 2, 2, 0},
      {"a redirect to another port", there, 0, 1, 1, 1},
      {"a resume redirected to another port", there, 1000, 1, 1, 1},
      {"ten redirects in a row", "redirect=1&hops=10", 0, 11, 11, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(data);
    fs::remove(top / "server-log.jsonl");
    fs::remove(top / "elsewhere-log.jsonl");
    d = open_store();
    if (c.resumed_from) {
      write_file(qm::downloads::part_path(dest("a.bin")), kFile.substr(0, c.resumed_from));
      write_file(data / "download-tasks.json", json::array({{{"id", "a"},
                                                             {"url", server->url("a", c.query)},
                                                             {"destination", dest("a.bin").string()},
                                                             {"headers", token},
                                                             {"state", "paused"}}})
                                                   .dump());
      d = open_store();
      d->resume(*app, "a");
    } else {
      start("a", server->url("a", c.query), dest("a.bin"), token);
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(read_file(dest("a.bin")), kFile);
    size_t with_token = 0;
    for (auto &r : server->requests()) with_token += r["headers"].value("x-emby-token", "") == "t0k";
    EXPECT_EQ(server->requests().size(), c.here);
    EXPECT_EQ(with_token, c.with_token);
    auto elsewhere = other.requests();
    ASSERT_EQ(elsewhere.size(), c.elsewhere);
    for (auto &r : elsewhere) {
      EXPECT_FALSE(r["headers"].contains("x-emby-token")) << r.dump();
      EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();
      EXPECT_EQ(r["headers"].value("range", "-"), c.resumed_from ? "bytes=1000-" : "-");
      EXPECT_EQ(r["headers"]["user-agent"], "Quillmar Desktop");
    }
  }
  // One more is a loop as far as the download can tell.
  start("loop", server->url("a", "redirect=1&hops=11"), dest("loop.bin"), token);
  ASSERT_TRUE(settled());
  EXPECT_EQ(events->types("loop"), std::vector<std::string>{"error"});
  EXPECT_NE(last("loop")["message"].get<std::string>().find("redirect"), std::string::npos) << last("loop");
  EXPECT_FALSE(fs::exists(dest("loop.bin")));
}

TEST_F(Transfer, AnswersThatMustNotBeAppended) {
  // Each case resumes a part file of 1000 bytes; only a consistent 206 may extend it.
  struct Case {
    const char *why;
    std::string part;
    const char *query;
    bool change_file;
    std::vector<std::string> ranges;
  } cases[] = {
      {"server ignores Range: 200 restarts", kFile.substr(0, 1000), "norange=1", false, {"bytes=1000-"}},
      {"206 from another offset restarts", kFile.substr(0, 1000), "start=0", false, {"bytes=1000-", "-"}},
      {"416 with a part shorter than the size restarts",
       kFile.substr(0, 1000),
       "always416=1",
       false,
       {"bytes=1000-", "-"}},
      {"a changed file comes back whole", pattern(1000, 7), "", true, {"bytes=1000-"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(data);
    fs::remove(top / "server-log.jsonl");
    std::string now = c.change_file ? pattern(5000, 9) : kFile;
    serve("a", now);
    write_file(qm::downloads::part_path(dest("a.bin")), c.part);
    // The stored validator belongs to the old content.
    write_file(data / "download-tasks.json", json::array({{{"id", "a"},
                                                           {"url", server->url("a", c.query)},
                                                           {"destination", dest("a.bin").string()},
                                                           {"state", "paused"},
                                                           {"validator", c.change_file ? "\"old\"" : ""}}})
                                                 .dump());
    d = open_store();
    d->resume(*app, "a");
    ASSERT_TRUE(settled());
    EXPECT_EQ(read_file(dest("a.bin")), now);
    auto r = ranges();
    for (auto &x : r) x = x.substr(0, x.find(" if "));
    EXPECT_EQ(r, c.ranges);
    EXPECT_EQ(task("a")->state, TaskState::Done);
  }
}

TEST_F(Transfer, FourSixteenCompletesOnlyAtTheKnownLength) {
  serve("a", kFile);
  write_file(qm::downloads::part_path(dest("a.bin")), kFile);
  write_file(
      data / "download-tasks.json",
      json::array(
          {{{"id", "a"}, {"url", server->url("a")}, {"destination", dest("a.bin").string()}, {"state", "failed"}}})
          .dump());
  d = open_store();
  d->resume(*app, "a");
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("a.bin")), kFile);
  EXPECT_EQ(events->types("a"), std::vector<std::string>{"done"}) << "no begin or progress on this road";
  EXPECT_EQ(last("a")["bytes"], 5000);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=5000-"});
}

TEST_F(Transfer, PauseThenResume) {
  std::string big = pattern(1 << 20);
  serve("big", big);
  start("p", server->url("big", "slow=20"), dest("p.bin"));
  auto part = qm::downloads::part_path(dest("p.bin"));
  ASSERT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) > 32768; }));
  d->pause("p");
  ASSERT_TRUE(settled());
  EXPECT_EQ(finals("p"), std::vector<std::string>{"begin"}) << "a pause sends no final event";
  auto listed = d->existing(*app);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "paused");
  EXPECT_EQ(listed[0]["bytesDone"], fs::file_size(part));
  EXPECT_EQ(task("p")->bytes_done, fs::file_size(part));

  d->resume(*app, "p");
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("p.bin")), big);
  EXPECT_EQ(task("p")->state, TaskState::Done);
  d->resume(*app, "p"); // a done task is not resumed
  EXPECT_TRUE(settled());
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(Transfer, ResumeWhileThePauseWindsDownGoesOn) {
  // The page pauses and resumes at once: the resume reaches the shell while the transfer is
  // still stopping for the pause, and must not be lost.
  std::string big = start_slow("p");
  d->pause("p");
  d->resume(*app, "p");
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("p.bin")), big);
  EXPECT_EQ(task("p")->state, TaskState::Done);

  // A pause after such a resume still wins.
  start_slow("q");
  d->pause("q");
  d->resume(*app, "q");
  d->pause("q");
  ASSERT_TRUE(settled());
  EXPECT_EQ(task("q")->state, TaskState::Paused);
  EXPECT_FALSE(fs::exists(dest("q.bin")));
}

TEST_F(Transfer, PauseWithoutTransferAndFinishRules) {
  write_file(data / "download-tasks.json",
             json::array({{{"id", "run"}, {"url", "u"}, {"destination", dest("r").string()}, {"state", "downloading"}},
                          {{"id", "done"}, {"url", "u"}, {"destination", dest("d").string()}, {"state", "done"}}})
                 .dump());
  write_file(dest("d"), "kept");
  d = open_store();
  d->finish("run"); // downloading: ignored
  EXPECT_TRUE(task("run"));
  d->pause("run");
  EXPECT_EQ(task("run")->state, TaskState::Paused);
  d->finish("done");
  EXPECT_FALSE(task("done"));
  EXPECT_EQ(read_file(dest("d")), "kept");
  d->stop("run");
  EXPECT_FALSE(task("run"));
  d->finish("absent"), d->pause("absent"), d->stop("absent"), d->resume(*app, "absent");
  EXPECT_TRUE(d->snapshot().empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Transfer, StopWhileRunningForgetsTaskAndPart) {
  serve("big", pattern(1 << 20));
  start("s", server->url("big", "slow=20"), dest("s.bin"));
  auto part = qm::downloads::part_path(dest("s.bin"));
  ASSERT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) > 0; }));
  d->stop("s");
  ASSERT_TRUE(settled());
  EXPECT_EQ(finals("s"), std::vector<std::string>{"begin"});
  EXPECT_FALSE(task("s"));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(d->existing(*app).empty());
}

TEST_F(Transfer, StopAfterTheLastPieceIsNeverUndone) {
  // The stop arrives from the final progress report, after the body and before the task
  // settles: the file is complete, but the task must still be forgotten without "done".
  serve("a", kFile);
  events->on_event([&](const json &e) {
    if (e["type"] == "progress" && e["done"] == 5000) d->stop("a");
  });
  start("a", server->url("a"), dest("a.bin"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(events->types("a"), (std::vector<std::string>{"begin", "progress"}));
  EXPECT_FALSE(task("a"));
  EXPECT_EQ(read_file(dest("a.bin")), kFile);
  EXPECT_EQ(read_file(data / "download-tasks.json"), "[]");
}

TEST_F(Transfer, RestartWaitsForTheOldTransfer) {
  // The old transfer is held in a stall; the new one of the same id and part file may not
  // send its request before the old one has let go.
  serve("big", pattern(1 << 20));
  serve("a", kFile);
  start("r", server->url("big", "stall=1500"), dest("r.bin"));
  auto part = qm::downloads::part_path(dest("r.bin"));
  ASSERT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) >= 65536; }));
  start("r", server->url("a"), dest("r.bin"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("r.bin")), kFile);
  std::vector<std::string> order;
  for (auto &e : server->log()) order.push_back(e["event"].get<std::string>() + " " + e["path"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"request /f/big", "stall-end /f/big", "request /f/a"}));
  EXPECT_EQ(finals("r"), (std::vector<std::string>{"begin", "begin", "done"})) << "the replaced transfer ends quietly";
}

TEST_F(Transfer, StartAfterFailureResumesOnlyTheSameDestination) {
  serve("a", kFile);
  start("a", server->url("a", "cut=3000"), dest("a.bin"));
  ASSERT_TRUE(settled());
  start("a", server->url("a"), dest("other.bin"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(dest("other.bin")), kFile);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "-"}));
}

TEST_F(Transfer, DestinationMustLieInsideTheDataFolder) {
  const std::string root = data.string();
  struct Case {
    std::string destination;
    bool accepted;
  } cases[] = {
      {"downloads/x/media.mp4", false},
      {root + "/downloads/../x", false},
      {"/tmp/elsewhere/x", false},
      {root + "x/y", false},
      {root, false},
      {root + "/", false},
      {root + "/.", false},
      {"", false},
      {root + "/downloads/x/media.mp4", true},
      {root + "//downloads/./y.mp4", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.destination);
    std::string error;
    try {
      d->start(*app, {"id", server->url("nothing"), c.destination, {}});
    } catch (const qm::CommandError &e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.accepted ? "" : "the destination is outside the app data folder");
    ASSERT_TRUE(settled());
  }
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(Transfer, ALinkAmongTheFoldersLeadsNowhere) {
  // Links below the data folder, to a folder outside it and to one inside; the text of each
  // destination stays inside.
  fs::create_directories(top / "outside");
  fs::create_directories(data / "downloads" / "real");
  fs::create_symlink(top / "outside", data / "downloads" / "lnk");
  fs::create_symlink(data / "downloads" / "real", data / "downloads" / "inner");
  serve("a", kFile);
  const char *refused = "the destination is outside the app data folder";
  for (const char *name : {"lnk/x.bin", "lnk/new/x.bin", "inner/x.bin"}) {
    SCOPED_TRACE(name);
    std::string error;
    try {
      start(name, server->url("a"), dest(name));
    } catch (const qm::CommandError &e) {
      error = e.what();
    }
    EXPECT_EQ(error, refused);
    EXPECT_FALSE(task(name));
  }

  // The folder became a link after the task was stored: its transfer refuses it too.
  write_file(data / "download-tasks.json", json::array({{{"id", "late"},
                                                         {"url", server->url("a")},
                                                         {"destination", dest("lnk/x.bin").string()},
                                                         {"state", "paused"}}})
                                               .dump());
  d = open_store();
  d->resume(*app, "late");
  ASSERT_TRUE(settled());
  EXPECT_EQ(events->of("late"),
            std::vector<json>{json({{"type", "error"}, {"id", "late"}, {"message", refused}, {"code", 0}})});
  EXPECT_EQ(task("late")->state, TaskState::Failed);
  d->stop("late");
  EXPECT_TRUE(fs::is_empty(top / "outside")) << "nothing written, created or removed outside";
  EXPECT_TRUE(fs::is_empty(data / "downloads" / "real"));
  EXPECT_TRUE(server->requests().empty());

  // Missing folders are made below the data folder; a link as the file's own name is
  // replaced, never written through.
  write_file(top / "outside" / "file", "kept");
  fs::create_symlink(top / "outside" / "file", dest("named.bin"));
  for (const char *name : {"new/deeper/x.bin", "named.bin"}) {
    SCOPED_TRACE(name);
    start(name, server->url("a"), dest(name));
    ASSERT_TRUE(settled());
    EXPECT_EQ(task(name)->state, TaskState::Done);
    EXPECT_FALSE(fs::is_symlink(dest(name)));
    EXPECT_EQ(read_file(dest(name)), kFile);
  }
  EXPECT_EQ(read_file(top / "outside" / "file"), "kept");
}

TEST_F(Transfer, AResumeOfAFileThatChangedStartsOver) {
  // The part file holds the first 3000 bytes of the old file; a splice would be those and the
  // new file's rest. Without ETag or Last-Modified the length the first answer gave is the
  // only sign that the file is another one; with a server that ignores If-Range and a file of
  // the same length, only the validator of its 206.
  struct Case {
    const char *why;
    std::string query;
    std::string now;
    bool validated;
  } cases[] = {
      {"grown, no validators", "etag=0", pattern(6000, 5), false},
      {"shrunk, no validators", "etag=0", pattern(4000, 6), false},
      {"If-Range ignored, a new ETag", "ifrange=0", pattern(5000, 9), true},
      {"If-Range ignored, only a new Last-Modified", "ifrange=0&etag=0&lastmod=1", pattern(5000, 9), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(data);
    fs::remove(top / "server-log.jsonl");
    d = open_store();
    serve("a", kFile);
    fs::last_write_time(server->root() / "a", fs::file_time_type::clock::now() - std::chrono::hours(2));
    start("a", server->url("a", c.query + "&cut=3000"), dest("a.bin"));
    ASSERT_TRUE(settled());
    ASSERT_EQ(task("a")->state, TaskState::Failed);
    const std::string validator = task("a")->validator;
    EXPECT_EQ(validator.empty(), !c.validated);
    EXPECT_EQ(task("a")->answer_total, 5000u);
    EXPECT_EQ(json::parse(read_file(data / "download-tasks.json"))[0]["answer_total"], 5000) << "kept across runs";

    serve("a", c.now);
    d = open_store();
    start("a", server->url("a", c.query), dest("a.bin"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(read_file(dest("a.bin")), c.now) << "spliced from two versions";
    EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=3000-" + (c.validated ? " if " + validator : ""), "-"}));
    EXPECT_EQ(last("a"), json({{"type", "done"}, {"id", "a"}, {"bytes", c.now.size()}}));
    if (c.validated) EXPECT_NE(task("a")->validator, validator) << "the new version's is kept for the next resume";
  }
}

TEST_F(Transfer, DiskFullKeepsThePartFileAndWaitsForRoom) {
  auto small = top / "small";
  SmallDisk disk(small, "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto open_small = [&] {
    return qm::downloads::Downloads::create(small / "data",
                                            [log = events](qm::shell::App &, const json &e) { log->add(e); });
  };
  d = open_small();
  const std::string big = pattern(1 << 20);
  serve("big", big);
  auto destination = small / "data" / "downloads" / "big.bin";
  start("f", server->url("big"), destination);
  ASSERT_TRUE(settled());
  ASSERT_EQ(events->types("f"), (std::vector<std::string>{"begin", "error"}));
  EXPECT_NE(last("f")["message"].get<std::string>().find("disk space"), std::string::npos) << last("f");
  EXPECT_EQ(last("f")["code"], 0);
  auto part = qm::downloads::part_path(destination);
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(task("f")->state, TaskState::Failed);

  // The full disk could not take the failed state: the task file still says downloading. The
  // next start lists the task as paused, with its bytes, and does not start it by itself.
  ASSERT_EQ(json::parse(read_file(small / "data" / "download-tasks.json"))[0]["state"], "downloading");
  d = open_small();
  qm::log::Capture log;
  EXPECT_EQ(d->existing(*app), nlohmann::ordered_json::array(
                                   {{{"id", "f"}, {"state", "paused"}, {"bytesDone", kept}, {"bytesTotal", 0}}}));
  ASSERT_TRUE(settled());
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(fs::file_size(part), kept);
  EXPECT_NE(log.text().find("download f is not resumed, the disk is full"), std::string::npos) << log.text();

  // With room again, a start resumes it and it completes.
  ASSERT_TRUE(disk.grow("16m")) << std::strerror(errno);
  d = open_small();
  EXPECT_EQ(d->existing(*app)[0]["state"], "downloading");
  ASSERT_TRUE(settled());
  EXPECT_EQ(read_file(destination), big);
  EXPECT_EQ(server->requests().back()["headers"]["range"], "bytes=" + std::to_string(kept) + "-");
}

} // namespace
