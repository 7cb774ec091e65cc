// The update flow against a real feed and package server on 127.0.0.1, with packages and keys
// made by minisign and tar; and the unpacking of packages that try to leave their folder.
#include <sys/resource.h>

#include <future>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "app/update.hpp"
#include "common/command_error.hpp"
#include "update_fixture.hpp"

namespace {

using namespace qm::testing;
using nlohmann::json;
using qm::update::PendingUpdate;

// Gives each test its own folder, loopback server, signing key and program whose feed and key
// settings point at them. A test publishes a package, then calls check and download, which pass
// their state on through the one `pending`: check fills in the update, download adds the package,
// and installing needs both. Order matters, since a newly published feed is noticed only at the
// next check.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    top = fresh_dir("upd");
    www = top / "www";
    fs::create_directories(www);
    server = std::make_unique<TestServer>(www);
    key = std::make_unique<SigningKey>(top / "keys");
    // The server and the key have to exist by now, because the program's settings take the feed's
    // address and the public key line from them.
    app = app_with_feed(server->url("feed.json"), key->line());
    pending.folder = top / "data";
  }
  // The program goes before the server it talks to, and the folder goes last because the server
  // serves files from it.
  void TearDown() override {
    app.reset();
    server.reset();
    fs::remove_all(top);
  }

  // Starts from the built-in settings and replaces the first endpoint and the key. Without
  // `max_package` the limit's setting is left untouched, so the default applies.
  static std::unique_ptr<qm::shell::App> app_with_feed(const std::string &endpoint, const std::string &pubkey,
                                                       std::optional<uint64_t> max_package = std::nullopt) {
    auto ctx = qm::config::build_context();
    ctx->config.plugins["updater"]["endpoints"][0] = endpoint;
    ctx->config.plugins["updater"]["pubkey"] = pubkey;
    if (max_package) ctx->config.plugins["updater"]["maxPackageBytes"] = *max_package;
    return qm::shell::AppBuilder().build(std::move(ctx));
  }

  // A signed package of version `version` in the server's folder, and the feed offering it.
  std::string publish(const std::string &version, const std::string &query = "", size_t padding = 0) {
    auto bundle = top / ("bundle-" + version);
    make_bundle(bundle, version);
    // Padding makes the package big enough to arrive in several pieces, which the progress test
    // needs.
    if (padding) write_file(bundle / "share" / "quillmar-desktop" / "padding", pattern(padding));
    auto pkg = make_package(bundle, www / ("quillmar-" + version + ".tar.gz"));
    // The signature covers the file as it is now. A test that rewrites the package after
    // publishing therefore gets a feed whose signature no longer fits.
    auto sig = key->sign(pkg);
    // There is one feed.json, so the last version published is the one offered, even when it is
    // older than the one before. Package files of other versions stay in the folder.
    write_file(www / "feed.json", feed(version, server->url(pkg.filename().string(), query), sig).dump());
    return read_file(pkg);
  }

  // The sink only appends, so a test that downloads more than once clears this first to see the
  // events of one download.
  std::vector<json> events;
  qm::update::EventSink sink() {
    return [this](const json &e) { events.push_back(e); };
  }
  // Plain json sorts its keys, which is fine for comparing values. The order of the keys is lost
  // in this conversion, so check_text dumps the answer directly to compare the exact text.
  json check() { return json(qm::update::check(*app, pending)); }
  std::string check_text() { return qm::update::check(*app, pending).dump(); }
  // Answers the message of a CommandError, or an empty string when the download succeeds. An
  // exception of another type passes through and fails the test.
  std::string download_error() {
    try {
      qm::update::download(*app, pending, sink());
    } catch (const qm::CommandError &e) {
      return e.what();
    }
    return "";
  }
  // Counts the package requests the server has noted. Requests for the feed are left out by their
  // ending, so the number tells whether a download really went to the server.
  size_t package_requests() {
    size_t n = 0;
    for (auto &r : server->requests())
      if (r["path"].get<std::string>().ends_with(".tar.gz")) ++n;
    return n;
  }

  fs::path top, www;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<SigningKey> key;
  std::unique_ptr<qm::shell::App> app;
  PendingUpdate pending;
};

// Walks one PendingUpdate through a series of feeds: the running version 0.1.2, an older one, a
// newer one, the same again, another newer one and at last an older one. The steps build on each
// other, so their order cannot be changed.
TEST_F(UpdateFlow, CheckOffersOnlyNewerVersionsAndKeepsThePackageOfTheSameOne) {
  publish("0.1.2");
  EXPECT_EQ(check(), json(nullptr)) << "the running version is not an update";
  publish("0.1.1");
  EXPECT_EQ(check(), json(nullptr));

  auto bytes = publish("0.2.0");
  EXPECT_EQ(check_text(), R"({"version":"0.2.0","current":"0.1.2","notes":"Fixes","date":"2026-12-01T00:00:00Z"})");
  EXPECT_EQ(qm::update::download(*app, pending, sink()), json(nullptr));
  ASSERT_TRUE(pending.package);
  EXPECT_EQ(contents(*pending.package), bytes);
  EXPECT_TRUE(fs::is_empty(pending.folder)) << "the package has no name in its folder";

  // The same version again: the package stays, and a download answers at once.
  events.clear();
  // The feed has not changed since the download. The second download must answer from the package
  // already held: it brings no event, and the server's count stays at 1.
  check();
  EXPECT_EQ(qm::update::download(*app, pending, sink()), json(nullptr));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(package_requests(), 1u);

  // Another version: the package goes.
  publish("0.3.0");
  // The check alone drops the package of 0.2.0, before a download of 0.3.0 is asked for. Otherwise
  // an install could use a package that does not belong to the update on offer.
  check();
  EXPECT_FALSE(pending.package);
  // And nothing newer at all: the update goes too.
  publish("0.1.0");
  EXPECT_EQ(check(), json(nullptr));
  EXPECT_FALSE(pending.update);
  EXPECT_EQ(download_error(), "No update was found. Check for updates again.");
}

TEST_F(UpdateFlow, ProgressIsReportedAtMostEvery100msAndOnceAtTheEnd) {
  // A small package arrives at once: the first piece's event and the last one.
  auto bytes = publish("0.2.0");
  check();
  qm::update::download(*app, pending, sink());
  // The count is asserted and not merely expected, because the lines below index the two events.
  ASSERT_EQ(events.size(), 2u) << json(events).dump();
  EXPECT_EQ(events[0]["type"], "progress");
  EXPECT_EQ(events[0]["total"], bytes.size());
  EXPECT_EQ(events[1], qm::update::progress(bytes.size(), bytes.size()));
  EXPECT_EQ(events[1].dump(), R"({"done":)" + std::to_string(bytes.size()) + R"(,"total":)" +
                                  std::to_string(bytes.size()) + R"(,"type":"progress"})");

  // Without a Content-Length every event's total is 0, but the last's. The pieces come 150 ms
  // apart, so each brings an event.
  events.clear();
  bytes = publish("0.3.0", "chunked=1&slow=150", 40000);
  check();
  qm::update::download(*app, pending, sink());
  // Two events on the way and the closing one are the least that can show a growing count.
  ASSERT_GE(events.size(), 3u) << json(events).dump();
  uint64_t last_done = 0;
  // The last event is left out, since it alone carries the real total. Writing i + 1 < size avoids
  // a subtraction that would wrap around for an empty list.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["total"], 0) << i;
    // Starting from 0, this also demands that the first event already reports some bytes.
    EXPECT_GT(events[i]["done"].get<uint64_t>(), last_done) << i;
    last_done = events[i]["done"];
  }
  EXPECT_EQ(events.back(), qm::update::progress(bytes.size(), bytes.size()));
}

TEST_F(UpdateFlow, FailedDownloadsStoreNothing) {
  struct Case {
    std::string name, query;
    bool break_signature;
    std::string error;
  } cases[] = {
      {"a package signed for other bytes", "", true, "The update package's signature does not verify."},
      {"a missing package", "status=404", false, "Download request failed with status: 404 Not Found"},
  };
  for (const auto &c : cases) {
    auto bytes = publish("0.2.0", c.query);
    // The package is changed after it was signed and put in the feed. The transfer itself
    // succeeds, and the refusal comes from the signature.
    if (c.break_signature) write_file(www / "quillmar-0.2.0.tar.gz", bytes + "tampered");
    check();
    events.clear();
    EXPECT_EQ(download_error(), c.error) << c.name;
    EXPECT_FALSE(pending.package) << c.name;
    // Installing must fail too, since a refused download has left no package behind.
    EXPECT_THROW(qm::update::install_and_relaunch(*app, pending), qm::CommandError) << c.name;
  }
  // A signature by another key is refused as well.
  auto bytes = publish("0.2.0");
  SigningKey other(top / "other");
  write_file(www / "feed.json",
             feed("0.2.0", server->url("quillmar-0.2.0.tar.gz"), other.sign(www / "quillmar-0.2.0.tar.gz")).dump());
  // The version is still 0.2.0, so this check must take over the new signature although the
  // version is the one already pending. With the old signature the download would succeed.
  check();
  // A minisign signature names its key by an ID, so a foreign key can be told from changed bytes
  // and has a message of its own.
  EXPECT_EQ(download_error(), "The update was signed with another key than this program trusts.");
  EXPECT_FALSE(pending.package);
}

TEST_F(UpdateFlow, FeedFailuresLeaveTheStateAlone) {
  // A good check comes first, so that there is a pending update which the failing checks below
  // could spoil.
  publish("0.2.0");
  check();
  ASSERT_TRUE(pending.update);
  struct Case {
    std::string feed_text;
    std::string error;
  } cases[] = {
      {"not json", "The update feed is not a JSON object."},
      {R"({"version": "two"})", R"(The update feed's version "two" is not a version.)"},
      {R"({"version": "0.9.0", "platforms": {}})",
       "The update feed offers no package for " + std::string(qm::update::platform_key()) + "."},
  };
  for (const auto &c : cases) {
    write_file(www / "feed.json", c.feed_text);
    try {
      check();
      ADD_FAILURE() << c.feed_text;
    } catch (const qm::CommandError &e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // The update from the good feed must survive. The third feed tests this hardest: it offers the
    // newer 0.9.0 and fails only for want of a package for this platform.
    EXPECT_EQ(pending.update->version, "0.2.0");
  }
  // A second program with another endpoint shares the same `pending`, so a feed that is not there
  // is tried against the same state.
  auto missing = app_with_feed(server->url("nothing.json"), key->line());
  try {
    qm::update::check(*missing, pending);
    ADD_FAILURE();
  } catch (const qm::CommandError &e) {
    EXPECT_EQ(std::string(e.what()), "The update feed answered with status 404 Not Found.");
  }
  auto bad_key = app_with_feed(server->url("feed.json"), "not a key");
  EXPECT_THROW(qm::update::check(*bad_key, pending), qm::CommandError);
}

TEST_F(UpdateFlow, BothSignatureFormsOfMinisignVerify) {
  auto pkg = www / "p.bin";
  // Larger than one piece of a package file's reading.
  write_file(pkg, pattern(3u << 20));
  auto pub = qm::update::parse_public_key(key->line());
  // Puts bytes into a package file on disk, so that verifying from a file is tested beside
  // verifying from a string in memory.
  auto stored = [&](const std::string &bytes) {
    qm::update::PackageFile file(top / "data");
    file.append(bytes);
    return file;
  };
  // Without `legacy` minisign signs a hash of the file, with it the file itself. Both forms must
  // accept the true bytes and refuse changed ones.
  for (bool legacy : {false, true}) {
    auto sig = key->sign(pkg, legacy);
    EXPECT_NO_THROW(qm::update::verify_signature(pub, read_file(pkg), sig)) << legacy;
    EXPECT_THROW(qm::update::verify_signature(pub, read_file(pkg) + "x", sig), std::runtime_error) << legacy;
    EXPECT_NO_THROW(qm::update::verify_signature(pub, stored(read_file(pkg)), sig)) << legacy;
    auto changed = read_file(pkg);
    // Flips one bit of the last byte and keeps the length, so the change is noticed only if the
    // reading goes on to the very end of the file.
    changed[changed.size() - 1] ^= 1;
    EXPECT_THROW(qm::update::verify_signature(pub, stored(changed), sig), std::runtime_error) << legacy;
    // The trusted comment is signed too.
    auto forged = sig;
    // Both words have 8 letters, so only the comment's text changes and the signature lines stay
    // as they were.
    forged.replace(forged.find("quillmar test package"), 8, "QUILLMAR");
    EXPECT_THROW(qm::update::verify_signature(pub, read_file(pkg), forged), std::runtime_error) << legacy;
  }
  // The whole public key file, encoded once more, is a key as well.
  auto file = read_file(key->pub);
  // libsodium ends the program when the buffer is too small. 512 characters, closing zero
  // included, hold the encoding of up to 381 bytes, which is ample for the two lines of a public
  // key file.
  char b64[512];
  sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char *>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(qm::update::parse_public_key(b64).key, pub.key);
}

TEST_F(UpdateFlow, PackageDownloadsHaveAStallLimitAndNoLimitOnTheWhole) {
  // With the limit at 2 s: 36 pieces of 16 KiB 150 ms apart take longer than the limit in all
  // and arrive; a package that stops for 5 s after its first 64 KiB fails after 2 s without a
  // byte. The shipped limit is 30 s.
  EXPECT_EQ(PendingUpdate{}.timeout, std::chrono::seconds(30));
  auto steady_app = app_with_feed(server->url("steady.json"), key->line());
  auto stalled_app = app_with_feed(server->url("stalled.json"), key->line());
  auto bundle = top / "bundle-big";
  make_bundle(bundle, "0.2.0");
  write_file(bundle / "share" / "quillmar-desktop" / "padding", pattern(36 * 16384));
  auto pkg = make_package(bundle, www / "big.tar.gz");
  auto sig = key->sign(pkg);
  auto size = fs::file_size(pkg);
  // Makes sure that compression did not shrink the padding away. Above 35 x 16 KiB the package
  // needs at least 36 pieces, about 5 s at 150 ms each and so well over the limit of 2 s.
  ASSERT_GT(size, 35u * 16384);
  write_file(www / "steady.json", feed("0.2.0", server->url("big.tar.gz", "slow=150"), sig).dump());
  write_file(www / "stalled.json", feed("0.2.0", server->url("big.tar.gz", "stall=5000"), sig).dump());

  // The two downloads run at the same time, so each has its own program and its own pending state.
  // Only the folder is shared.
  PendingUpdate steady, stalled;
  steady.timeout = stalled.timeout = std::chrono::seconds(2);
  steady.folder = stalled.folder = pending.folder;
  qm::update::check(*steady_app, steady);
  qm::update::check(*stalled_app, stalled);
  auto run = [](qm::shell::App &a, PendingUpdate &p) -> std::string {
    try {
      qm::update::download(a, p, [](const json &) {});
      return "";
    } catch (const qm::CommandError &e) {
      return e.what();
    }
  };
  // Run side by side, the two take as long as the slower one and not the sum. The launch policy is
  // named because the default may put the work off until get().
  auto steady_run = std::async(std::launch::async, run, std::ref(*steady_app), std::ref(steady));
  auto stalled_run = std::async(std::launch::async, run, std::ref(*stalled_app), std::ref(stalled));
  EXPECT_EQ(stalled_run.get(), "The download stalled: no data came for 2 s.");
  EXPECT_FALSE(stalled.package);
  EXPECT_EQ(steady_run.get(), "");
  ASSERT_TRUE(steady.package);
  EXPECT_EQ(steady.package->size(), size);
}

TEST_F(UpdateFlow, APackageGoesToDiskAndIsRefusedPastTheLimitOrTheFreeSpace) {
  // Feeds that offer zeros, with and without a stated length. None of them may be stored,
  // leave a file behind, or be read on for long past its refusal.
  auto small = top / "small";
  // A file system of 512 KiB makes the shortage of space real. Where it cannot be mounted the test
  // is skipped and says why.
  SmallDisk disk(small, "512k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const uint64_t two_mib = 2u << 20, two_gib = uint64_t{2} << 30;
  struct Case {
    const char *why;
    std::optional<uint64_t> limit; // the setting, none for the default
    fs::path folder;
    uint64_t size;
    bool chunked;
    std::string error; // the beginning of the message
  } cases[] = {
      {"2 GiB stated, the default limit", std::nullopt, top / "data", two_gib, false,
       "The update package is larger than the 1 GiB this program takes."},
      {"a stated length beyond the limit", 1u << 20, top / "data", two_mib, false,
       "The update package is larger than the 1 MiB this program takes."},
      {"no stated length, on beyond the limit", 1u << 20, top / "data", two_gib, true,
       "The update package is larger than the 1 MiB this program takes."},
      {"a stated length beyond the free space", std::nullopt, small, two_mib, false,
       "There is not enough disk space for the update: it takes 2 MiB, and "},
      {"no stated length, on beyond the free space", std::nullopt, small, two_gib, true,
       "There is not enough disk space for the update (No space left on device)."},
  };
  // The feed needs a signature that can be read, but this one belongs to another file. The
  // expected messages are about size and space, so the refusal has to come before the signature is
  // checked.
  write_file(top / "other", "other");
  const auto signature = key->sign(top / "other");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    // An earlier case's "zeros-end" line would otherwise be taken for the end of this one.
    fs::remove(top / "server-log.jsonl");
    auto query = "zeros=" + std::to_string(c.size) + (c.chunked ? "&chunked=1" : "");
    write_file(www / "feed.json", feed("0.2.0", server->url("pkg", query), signature).dump());
    // The limit is part of the program's settings, so each case gets a program of its own.
    app = app_with_feed(server->url("feed.json"), key->line(), c.limit);
    PendingUpdate p;
    p.folder = c.folder;
    qm::update::check(*app, p);
    std::string error;
    try {
      qm::update::download(*app, p, [](const json &) {});
    } catch (const qm::CommandError &e) {
      error = e.what();
    }
    // Only the beginning is compared, because the message about free space goes on with an amount
    // that depends on the disk.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_FALSE(p.package);
    EXPECT_TRUE(fs::is_empty(c.folder));
    uint64_t sent = 0;
    // The server notes how much it sent once its sending has ended, which may be after the
    // download has failed here, so the line is waited for.
    ASSERT_TRUE(eventually([&] {
      for (auto &e : server->log())
        if (e["event"] == "zeros-end") sent = e["sent"];
      return sent > 0;
    }));
    // The server can send more than was read, as the sockets buffer some of it. 64 MiB leaves room
    // for that and is still a small part of the 2 GiB bodies.
    EXPECT_LT(sent, 64u << 20) << "read on past the refusal";
  }
}

TEST_F(UpdateFlow, ALargePackageIsHeldOnDiskNotInMemory) {
  // 48 MiB of zeros under the default limit: the program grows by far less than the package,
  // which it then checks from the disk (and refuses: it is not the signed file).
  write_file(top / "other", "other");
  const uint64_t size = 48u << 20;
  write_file(www / "feed.json",
             feed("0.2.0", server->url("pkg", "zeros=" + std::to_string(size)), key->sign(top / "other")).dump());
  check();
  // ru_maxrss is the peak of the resident memory, in KiB on Linux. A peak never falls, so a buffer
  // that was freed again would still show, and the difference below cannot go under zero.
  auto resident = [] {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  };
  const uint64_t before = resident();
  // This message also shows that the 48 MiB were taken in full: a refusal for size or space reads
  // differently.
  EXPECT_EQ(download_error(), "The update package's signature does not verify.");
  // A third of the package is 16 MiB, which leaves room for buffers but not for a copy of the 48
  // MiB.
  EXPECT_LT(resident() - before, size / 3) << "the package was held in memory";
  EXPECT_FALSE(pending.package);
  EXPECT_TRUE(fs::is_empty(pending.folder));
}

TEST_F(UpdateFlow, WithoutABundleTheDownloadedUpdateCannotBeInstalled) {
  publish("0.2.0");
  check();
  qm::update::download(*app, pending, sink());
  ASSERT_TRUE(pending.package);
  // The tests run from the build tree, which is no bundle.
  EXPECT_FALSE(qm::update::current_bundle());
  // The same call is made twice. The first finds no bundle to replace and drops the package as it
  // fails, so the second stops earlier, for want of a package.
  for (const char *expected : {"Cannot find the app on disk.", "The update is not downloaded."}) {
    try {
      qm::update::install_and_relaunch(*app, pending);
      ADD_FAILURE();
    } catch (const qm::CommandError &e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_FALSE(pending.package);
  }
}

TEST_F(UpdateFlow, AnInstalledUpdateOpensOnceTheOldProcessHasEnded) {
  // The installed program: the helper in a bundle folder of its own.
  auto bundle = top / "Quillmar";
  make_bundle(bundle, "0.1.2");
  // make_bundle has put a shell script at this path, and copy_file fails on an existing file
  // unless told to overwrite it.
  fs::copy_file(QM_RELAUNCH_HELPER, bundle / "bin" / "quillmar-desktop", fs::copy_options::overwrite_existing);
  // The new version's program notes whether the old process still runs when it starts.
  auto next = top / "next";
  // kill -0 sends no signal and only asks whether the process exists. $0 notes the path the new
  // program was started from.
  make_bundle(next, "0.2.0",
              "if kill -0 \"$QM_TEST_OLD_PID\" 2>/dev/null; then s=running; else s=ended; fi\n"
              "echo \"$s $0\" > \"$QM_TEST_MARKER\"\n");
  auto pkg = make_package(next, www / "next.tar.gz");
  write_file(www / "feed.json", feed("0.2.0", server->url("next.tar.gz"), key->sign(pkg)).dump());

  auto marker = top / "started";
  auto answers = top / "answers";
  // The installing program runs as a process of its own, since it ends itself for the relaunch and
  // would take the tests with it.
  pid_t pid = fork();
  if (pid == 0) {
    // Exec keeps the process ID, so the child's own ID is the helper's. The variables are
    // inherited by the helper and from it by the program it relaunches.
    setenv("QM_TEST_OLD_PID", std::to_string(getpid()).c_str(), 1);
    setenv("QM_TEST_MARKER", marker.c_str(), 1);
    auto exe = (bundle / "bin" / "quillmar-desktop").string();
    execl(exe.c_str(), exe.c_str(), server->url("feed.json").c_str(), key->line().c_str(), answers.c_str(), nullptr);
    // Reached only when exec fails. _exit leaves out the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  int status = 0;
  // Waiting also reaps the child. Until then an ended process still answers kill -0, and the new
  // program would take it for running.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(answers), "check: {\"version\":\"0.2.0\",\"current\":\"0.1.2\",\"notes\":\"Fixes\","
                                "\"date\":\"2026-12-01T00:00:00Z\"}\n"
                                "download: null\ninstall: null\n"
                                "install failed: The update is not downloaded.\n");
  // The relaunched program is no child of this process and cannot be waited for, so its marker
  // file is polled. The closing newline tells that the line has been written in full.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && read_file(marker).ends_with("\n"); }));
  // The new program must run from the old bundle's path, not from a temporary folder used during
  // the swap.
  EXPECT_EQ(read_file(marker), "ended " + (bundle / "bin" / "quillmar-desktop").string() + "\n");
  EXPECT_EQ(read_file(bundle / "share" / "quillmar-desktop" / "version"), "0.2.0");
  // The old bundle is gone, and nothing of the swap is left beside the new one.
  std::vector<std::string> beside;
  for (auto &e : fs::directory_iterator(top))
    if (e.path().filename().string().starts_with(".")) beside.push_back(e.path().filename().string());
  // The message is built only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(beside.empty()) << beside.front();
}

// ---- unpacking ----

struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo };
  // Not explicit and with defaults, so that in the tables {"bin/quillmar-desktop"} stands for a
  // plain file and only links need a target.
  Entry(std::string n, Kind k = File, std::string t = {}) : name(std::move(n)), kind(k), target(std::move(t)) {}
  std::string name;
  Kind kind;
  std::string target; // of links
};

// Builds the package in memory through libarchive, so that names such as ../evil or /tmp/evil go
// in exactly as a case gives them.
std::string tar_gz(const std::vector<Entry> &entries) {
  archive *a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // libarchive does not enlarge this buffer, so the whole compressed package has to fit into 1
  // MiB.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto &e : entries) {
    archive_entry *en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, 0755);
    // The content names its entry, so reading through a link later tells which file was reached.
    std::string body = "content of " + e.name;
    switch (e.kind) {
    case Entry::File:
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_size(en, static_cast<la_int64_t>(body.size()));
      break;
    case Entry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
    case Entry::Symlink:
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.target.c_str());
      break;
    case Entry::Hardlink:
      // A hard link is a regular entry with a target. It gets no size and no data, as its content
      // is that of the target.
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_hardlink(en, e.target.c_str());
      break;
    case Entry::Fifo: archive_entry_set_filetype(en, AE_IFIFO); break;
    }
    archive_write_header(a, en);
    if (e.kind == Entry::File) archive_write_data(a, body.data(), body.size());
    archive_entry_free(en);
  }
  // Closing writes out what the gzip filter still holds and the end of the archive. Only then is
  // `used` the full length, which the return below relies on.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

TEST(UpdatePackage, EntriesThatLeaveTheFolderAreRefusedAndNothingIsWrittenOutside) {
  auto top = fresh_dir("tar");
  // These come before a case's own entries, so something has already been unpacked when the
  // refusal comes and its removal can be seen.
  const std::vector<Entry> good = {{"bin", Entry::Dir}, {"bin/quillmar-desktop"}};
  // The links that leave only when followed show why comparing names is not enough. As text, b/..
  // comes back to the folder itself, but b points to the folder, so following b and then .. ends
  // in its parent.
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error; // empty: unpacked
  } cases[] = {
      {"plain files, folders and inside links",
       {{"./", Entry::Dir},
        {"./share/dot"},
        {"share/a/b"},
        {"share/l", Entry::Symlink, "a/b"},
        {"share/up", Entry::Symlink, "../bin"},
        {"share/h", Entry::Hardlink, "share/a/b"}},
       ""},
      {"a parent step", {{"../evil"}}, "The update package holds an entry that leaves its folder: ../evil"},
      {"a parent step inside",
       {{"a/../../evil"}},
       "The update package holds an entry that leaves its folder: a/../../evil"},
      {"an absolute path", {{"/tmp/evil"}}, "The update package holds an entry with an absolute path: /tmp/evil"},
      {"an absolute link",
       {{"l", Entry::Symlink, "/etc"}},
       "The update package holds a link that leaves its folder: l"},
      {"a link upwards",
       {{"a/l", Entry::Symlink, "../../x"}},
       "The update package holds a link that leaves its folder: a/l"},
      {"an entry through a link",
       {{"d", Entry::Dir}, {"l", Entry::Symlink, "d"}, {"l/x"}},
       "The update package holds an entry that passes through a link: l/x"},
      {"links that leave only when followed",
       {{"b", Entry::Symlink, "."}, {"a", Entry::Symlink, "b/.."}},
       "The update package holds a link that leaves its folder: a"},
      {"a hard link to outside",
       {{"h", Entry::Hardlink, "/etc/passwd"}},
       "The update package holds an entry with an absolute path: h"},
      {"a hard link upwards",
       {{"h", Entry::Hardlink, "../evil"}},
       "The update package holds an entry that leaves its folder: h"},
      {"a fifo",
       {{"p", Entry::Fifo}},
       "The update package holds an entry that is neither a file, a folder nor a link: p"},
  };
  for (const auto &c : cases) {
    auto sandbox = top / "sandbox";
    // Two levels down, so that an escape by one step stays inside the sandbox and is found:
    // ../evil would become deep/evil.
    auto into = sandbox / "deep" / "new";
    // Only the parent is made here. The unpacking creates `into` itself and must remove it again
    // on a refusal.
    fs::create_directories(into.parent_path());
    auto entries = good;
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    std::string error;
    try {
      qm::update::unpack_package(tar_gz(entries), into);
    } catch (const std::runtime_error &e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(read_file(into / "share/a/b"), "content of share/a/b");
      // share/l points to a/b relative to its own folder, so it reads share/a/b. In the same way
      // share/up leads to the package's bin folder.
      EXPECT_EQ(read_file(into / "share/l"), "content of share/a/b");
      EXPECT_EQ(read_file(into / "share/h"), "content of share/a/b");
      EXPECT_TRUE(fs::is_directory(into / "share/up"));
    } else {
      EXPECT_FALSE(fs::exists(into)) << c.name << ": the half-unpacked folder is removed";
    }
    // Nothing beside the folder, or above it.
    std::vector<std::string> found;
    // Allows the folder, its parent and what lies below the folder. The added slash keeps a
    // neighbour such as "new2" from passing as part of "new".
    for (auto &e : fs::recursive_directory_iterator(sandbox))
      if (!(e.path() == into || e.path() == into.parent_path() || e.path().string().starts_with(into.string() + "/")))
        found.push_back(e.path().string());
    EXPECT_TRUE(found.empty()) << c.name << ": " << found.front();
    fs::remove_all(sandbox);
  }
  // An absolute path would land outside the sandbox, where the scan above cannot see it.
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  fs::remove_all(top);
}

TEST(UpdatePackage, InstallKeepsTheOldBundleWhenThePackageIsRefused) {
  auto top = fresh_dir("inst");
  auto bundle = top / "Quillmar";
  make_bundle(bundle, "0.1.2");
  struct Case {
    std::string name, package;
  } cases[] = {
      {"an escaping package", tar_gz({{"bin", Entry::Dir}, {"bin/quillmar-desktop"}, {"../evil"}})},
      {"a package without the program", tar_gz({{"share/x"}})},
      {"not a package", "plain text"},
  };
  // The three packages fail at different points: an entry that escapes, a sound archive that lacks
  // the program, and bytes that are no archive. The old version must still be in place after each.
  for (const auto &c : cases) {
    EXPECT_THROW(qm::update::install_bundle(c.package, bundle), std::runtime_error) << c.name;
    EXPECT_EQ(read_file(bundle / "share/quillmar-desktop/version"), "0.1.2") << c.name;
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(top)) names.push_back(e.path().filename().string());
    // The packages are held in memory, so the bundle is the only name expected here. Another name
    // would be a folder left over from the unpacking or the swap.
    EXPECT_EQ(names, std::vector<std::string>{"Quillmar"}) << c.name;
  }
  // A system folder is never taken for a bundle.
  EXPECT_FALSE(qm::update::is_bundle("/usr"));

  // Installed through a link to the bundle, the real folder is replaced and the link kept.
  auto next = top / "next";
  make_bundle(next, "0.2.0");
  // The package is read into memory, as install_bundle takes its bytes, and the folder it was made
  // from can then go.
  auto pkg = read_file(make_package(next, top / "next.tar.gz"));
  fs::remove_all(next);
  fs::create_directory_symlink(bundle, top / "Link");
  qm::update::install_bundle(pkg, top / "Link");
  EXPECT_TRUE(fs::is_symlink(top / "Link"));
  // Read by the real path and not through the link, so it shows that the folder behind the link
  // was replaced.
  EXPECT_EQ(read_file(bundle / "share/quillmar-desktop/version"), "0.2.0");
  fs::remove_all(top);
}

} // namespace
