// The player's creation, its commands and properties, and what it refuses, on real libmpv.
#include <gtest/gtest.h>

#include <unistd.h>

#include "bridge/args.hpp"
#include "player/mpv_fixtures.hpp"

namespace {

using namespace qm::mpv;
using namespace qm::mpv::testing;
namespace fs = std::filesystem;

// Lets a refusal and a success be compared as plain text in one table. Only qm::CommandError is
// caught, so an exception of another type leaves the helper and fails the test that called it.
std::string error_of(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const qm::CommandError &e) {
    return e.what();
  }
  return "<no error>";
}

TEST(MpvCreate, ARejectedOptionIsSkippedAndTheOther21AreSet) {
  auto good = Mpv::create(media_dir());
  // A copy with one value that is not a number; MPV_OPTIONS itself stays intact as the list of
  // names walked below.
  std::vector<MpvOption> table(MPV_OPTIONS.begin(), MPV_OPTIONS.end());
  for (auto &o : table)
    if (std::string_view(o.name) == "sub-font-size") o.value = "abc";
  ::testing::internal::CaptureStderr();
  // The capture spans this creation alone, and its whole text is compared, so a complaint about a
  // second option would fail the test too.
  auto bad = Mpv::create(media_dir(), table);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[mpv] sub-font-size: error setting option\n");
  ASSERT_TRUE(bad);

  // The two players are compared with each other, not with the text of the table, because libmpv
  // reads values back in its own form, such as 46.000000. An option lost after the rejected one
  // shows up wherever its value differs from libmpv's default.
  for (const auto &o : MPV_OPTIONS) {
    std::string key = std::string("options/") + o.name;
    if (std::string_view(o.name) == "sub-font-size") {
      EXPECT_EQ(good->get_property(key), "46.000000");
      EXPECT_EQ(bad->get_property(key), "55.000000") << "libmpv's default stays";
    } else {
      EXPECT_EQ(bad->get_property(key), good->get_property(key)) << o.name;
    }
  }
  // A few whose effect is plain from their text.
  EXPECT_EQ(good->get_property("options/user-agent"), "Quillmar Desktop");
  EXPECT_EQ(good->get_property("options/vo"), "libmpv");
  EXPECT_EQ(good->get_property("options/idle"), "yes");
  EXPECT_EQ(good->get_property("options/keep-open"), "no");
  EXPECT_EQ(good->get_property("options/audio-client-name"), "Quillmar");
  EXPECT_EQ(good->get_property("options/sid"), "no");
  // This libmpv's loadfile has no index argument.
  EXPECT_FALSE(good->loadfile_takes_index());
}

TEST(MpvCommands, ErrorTextsNameTheCommandOrTheProperty) {
  auto player = Mpv::create(media_dir());
  // The cases run in order on one player. The last one sets pause to yes, and the reading after
  // the loop depends on it.
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { player->command({}); }, "command: invalid parameter"},
      {[&] { player->command({"loadfile"}); }, "loadfile: invalid parameter"},
      {[&] {
         player->command({"seek", "abc"});
       },
       "seek: invalid parameter"},
      {[&] {
         // The explicit length keeps the NUL and the x after it. Built from the bare literal, the
         // string would end at "1" and be an ordinary seek.
         player->command({"seek", std::string("1\0x", 3)});
       },
       "a NUL byte in \"1\\0x\""},
      {[&] {
         // Five bytes: a, a quote, b, a backslash and a NUL. In the message the quote, the
         // backslash and the NUL each become two characters, so the text between the outer quotes
         // is eight characters long.
         player->command({"stop", std::string("a\"b\\\0", 5)});
       },
       "a NUL byte in \"a\\\"b\\\\\\0\""},
      {[&] { player->set_property("speed", "fast"); }, "speed: unsupported format for accessing property"},
      {[&] { player->set_property("pause", std::string("y\0", 2)); }, "a NUL byte in \"y\\0\""},
      {[&] { player->set_property(std::string("pa\0use", 6), "yes"); }, "a NUL byte in \"pa\\0use\""},
      {[&] { player->command({"stop"}); }, "<no error>"},
      {[&] { player->set_property("pause", "yes"); }, "<no error>"},
  };
  for (auto &c : cases) EXPECT_EQ(error_of(c.call), c.error);

  EXPECT_EQ(player->get_property("pause"), "yes");
  player->set_property("pause", "no");
  EXPECT_EQ(player->get_property("pause"), "no");
  EXPECT_EQ(player->get_property("no-such-property"), std::nullopt);
  // Six bytes, the last a NUL. If the name were cut there it would read as pause and give "no", so
  // an absent value shows that it is not shortened.
  EXPECT_EQ(player->get_property(std::string("pause\0", 6)), std::nullopt);
  // Nothing loaded: the property exists but has no value.
  EXPECT_EQ(player->get_property("time-pos"), std::nullopt);
  // A property without a value still gives an event, with null as its value.
  EXPECT_EQ(time_pos_event(property_reader(*player)),
            nlohmann::json::parse(R"({"type":"prop","name":"time-pos","value":null})"));

  // Whole values keep their forms; texts come repaired as the single readings do.
  player->set_property("force-media-title", "a\xff"
                                            "b");
  // The byte 0xff is not valid UTF-8 and comes back as U+FFFD. The literal above is split because
  // a "b" directly after \xff would be read as part of the hex escape.
  EXPECT_EQ(player->get_property_tree("options/force-media-title"), "a\ufffdb");
  // The tree keeps the type: the same property that get_property returns as the text "no" is the
  // boolean false here.
  EXPECT_EQ(player->get_property_tree("pause"), false);
  EXPECT_EQ(player->get_property_tree("options/user-agent"), "Quillmar Desktop");
  // An empty list is a value of its own, unlike time-pos below, which has none.
  EXPECT_EQ(player->get_property_tree("track-list"), nlohmann::json::array());
  auto devices = player->get_property_tree("audio-device-list");
  // This has to stop the test on failure, since the next line dereferences the result and takes
  // its first element.
  ASSERT_TRUE(devices && devices->is_array() && !devices->empty());
  EXPECT_EQ((*devices)[0]["name"], "auto");
  EXPECT_EQ(player->get_property_tree("no-such-property"), std::nullopt);
  EXPECT_EQ(player->get_property_tree(std::string("pause\0", 6)), std::nullopt);
  EXPECT_EQ(player->get_property_tree("time-pos"), std::nullopt);
}

// The player owns its render context: made once, on the parameters that libmpv accepts, and
// kept, so libmpv refuses a second one on the handle until the player goes.
TEST(MpvOwner, TheRenderContextIsMadeOnceAndKept) {
  auto player = Mpv::create(media_dir());
  mpv_render_param unknown[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>("no-such-api")},
                                {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_param software[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
  // A failed creation returns null and is not remembered, so the next call can still succeed on
  // the same player.
  EXPECT_EQ(player->render_context(unknown), nullptr);
  mpv_render_context *ctx = player->render_context(software);
  ASSERT_NE(ctx, nullptr);
  // Once a context exists the parameters no longer matter: even those refused above return the
  // kept one.
  EXPECT_EQ(player->render_context(unknown), ctx);
  mpv_render_context *second = nullptr;
  EXPECT_LT(mpv_render_context_create(&second, player->handle(), software), 0);
}

TEST(MpvOwner, WakeupsArriveWhileSetAndNeverAfterTheyAreCleared) {
  auto player = Mpv::create(media_dir());
  std::atomic<int> wakeups{0};
  // The counter is atomic because libmpv may call back from a thread of its own. It is declared
  // after the player and so destroyed before it, which makes clearing the callback below necessary
  // as well as tested.
  player->set_wakeup([&] { ++wakeups; });
  mpv_wakeup(player->handle());
  EXPECT_GT(wakeups.load(), 0);
  player->set_wakeup(nullptr);
  // Read after the clearing, so that a wakeup arriving just before it is not counted as a late
  // one.
  int before = wakeups.load();
  mpv_wakeup(player->handle());
  player->command({"stop"});
  EXPECT_EQ(wakeups.load(), before);
}

// Anything that could make libmpv run programs, load code, write files or open sockets is
// refused before libmpv sees it; each case would otherwise leave a trace at `trace`.
TEST(MpvCommands, TheAllowListsRefuseAndLibmpvReceivesNothing) {
  auto player = Mpv::create(media_dir());
  fs::path dir = media_dir() / "refused";
  fs::create_directories(dir);
  std::string trace = (dir / "trace").string();
  // A playable file, so a loadfile that slipped past its options would really load something and
  // idle-active would show it.
  std::string url = test_video(1).string();
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] {
         player->command({"run", "touch", trace});
       },
       "run: command not allowed"},
      {[&] {
         player->command({"subprocess", "touch", trace});
       },
       "subprocess: command not allowed"},
      {[&] {
         // The first word is judged as it stands, so a prefix cannot carry a refused command
         // behind it.
         player->command({"no-osd", "run", "touch", trace});
       },
       "no-osd: command not allowed"},
      {[&] {
         player->command({"load-script", trace});
       },
       "load-script: command not allowed"},
      {[&] {
         player->command({"screenshot-to-file", trace});
       },
       "screenshot-to-file: command not allowed"},
      {[&] { player->command({"quit"}); }, "quit: command not allowed"},
      {[&] {
         // Here set itself passes and the property it names is judged, so the error names the
         // property and not the command. The same holds for cycle below.
         player->command({"set", "stream-record", trace});
       },
       "stream-record: property not allowed"},
      {[&] {
         player->command({"set", "options/stream-record", trace});
       },
       "options/stream-record: property not allowed"},
      {[&] {
         player->command({"cycle", "input-ipc-server"});
       },
       "input-ipc-server: property not allowed"},
      {[&] {
         // The options follow an index here and stand in its place in the next case; both
         // positions are checked. The list is split at commas: start=0 passes and the second entry
         // is refused by its name.
         player->command({"loadfile", url, "replace", "-1", "start=0,stream-record=" + trace});
       },
       "stream-record: option not allowed"},
      {[&] {
         player->command({"loadfile", url, "replace", "start=0,record-file=" + trace});
       },
       "record-file: option not allowed"},
      {[&] {
         // Inside quotes a comma need not separate options, so splitting at commas would no longer
         // tell which options are set. Quoted lists are therefore refused whole.
         player->command({"loadfile", url, "replace", "-1", "start=\"0,stream-record=" + trace + "\""});
       },
       "loadfile: quoted options not allowed"},
      {[&] { player->set_property("stream-record", trace); }, "stream-record: property not allowed"},
      {[&] { player->set_property("record-file", trace); }, "record-file: property not allowed"},
      {[&] { player->set_property("input-ipc-server", trace); }, "input-ipc-server: property not allowed"},
      {[&] { player->set_property("screenshot-directory", dir.string()); },
       "screenshot-directory: property not allowed"},
      {[&] { player->set_property("script-opts", "a=b"); }, "script-opts: property not allowed"},
      {[&] { player->set_property("scripts", trace); }, "scripts: property not allowed"},
      {[&] { player->set_property("file-local-options/stream-record", trace); },
       "file-local-options/stream-record: property not allowed"},
  };
  for (auto &c : cases) EXPECT_EQ(error_of(c.call), c.error);
  EXPECT_FALSE(fs::exists(trace));
  EXPECT_EQ(player->get_property("stream-record"), "");
  EXPECT_EQ(player->get_property("input-ipc-server"), "");
  EXPECT_EQ(player->get_property("idle-active"), "yes") << "nothing was loaded";
}

// libmpv opens more than files and web addresses: its lavfi source runs a filter graph whose
// metadata printer writes a file of the page's choosing, and file://, edl:// and memory://
// reach outside the downloads folder or make sources of their own. The three commands that
// open a source take only http and https addresses and files below the downloads folder.
class MpvSources : public ::testing::Test {
 protected:
  // The same playable file lies on both sides of the folder's border, so a refused path outside it
  // cannot be put down to a missing file. The old link goes first because creating one over an
  // existing name throws.
  void SetUp() override {
    video = test_video(1);
    fs::create_directories(outside);
    fs::create_directories(downloads);
    fs::copy_file(video, outside / "video.mkv", fs::copy_options::overwrite_existing);
    fs::copy_file(video, downloads / "video.mkv", fs::copy_options::overwrite_existing);
    fs::remove(downloads / "out");
    fs::create_directory_symlink(outside, downloads / "out");
    fs::remove(trace);
  }
  // The link inside the downloads is removed as a link and not followed. The video in the media
  // folder lies outside root and stays for other tests.
  void TearDown() override { fs::remove_all(root); }
  // The lavfi source that makes libmpv write `trace` as soon as its graph is built.
  std::string printing_graph() const {
    // Commas separate filters and colons separate their options, and the path goes in unescaped,
    // so the temporary folder's path must contain neither.
    return "av://lavfi:sine=frequency=440:duration=0.2,ametadata=mode=print:file=" + trace.string();
  }

  fs::path video;
  fs::path root = media_dir() / "sources";
  fs::path outside = root / "outside";
  // Two levels below root, so that ".." twice leads back to root and on to the outside folder. The
  // members are initialised in this order, and root must come before those built from it.
  fs::path downloads = root / "data" / "downloads";
  fs::path trace = root / "trace";
};

TEST_F(MpvSources, TheLavfiPrinterWritesItsFileWhenLibmpvGetsIt) {
  // What the allow-list stands between: sent to libmpv directly, the graph writes the file.
  LivePlayer live(false);
  const std::string graph = printing_graph();
  const char *load[] = {"loadfile", graph.c_str(), "replace", nullptr};
  // Success only means that libmpv took the command. The file is opened later, hence the wait for
  // end-file before looking for the trace.
  ASSERT_GE(mpv_command(live.player->handle(), load), 0);
  ASSERT_GE(live.log.wait_for(of_type("end-file")), 0);
  EXPECT_TRUE(fs::exists(trace));
}

TEST_F(MpvSources, OtherProtocolsAndPathsOutsideTheDownloadsAreRefused) {
  auto player = Mpv::create(downloads);
  // Besides other protocols, the list holds an upper-case scheme, an address without a host,
  // relative paths, the folder itself, and ways out through a link and through "..". The "-old"
  // path begins with the same characters as the folder, so a bare comparison of prefixes would let
  // it in.
  const std::string refused[] = {
      printing_graph(),
      "av://lavfi:testsrc=duration=1",
      "lavfi://sine",
      "file://" + (downloads / "video.mkv").string(),
      "file:///etc/passwd",
      "edl://" + (downloads / "video.mkv").string() + ",0,1",
      "memory://#EXTM3U",
      "fd://0",
      "tcp://127.0.0.1:9",
      "HTTP://127.0.0.1/x.mkv",
      "http://",
      "",
      "video.mkv",
      "downloads/video.mkv",
      (outside / "video.mkv").string(),
      (downloads / "out" / "video.mkv").string(),
      (downloads / ".." / ".." / "outside" / "video.mkv").string(),
      downloads.string(),
      downloads.string() + "-old/video.mkv",
      "/etc/passwd",
  };
  for (const char *command : {"loadfile", "sub-add", "audio-add"}) {
    const std::string error = std::string(command) +
                              ": only http and https addresses and files in the downloads folder can be opened";
    for (const auto &address : refused) {
      std::vector<std::string> args{command, address};
      // loadfile gets its full form with options that are accepted elsewhere, so the address is
      // the only thing left to refuse.
      if (std::string_view(command) == "loadfile") args.insert(args.end(), {"replace", "-1", "start=0.000,sid=no"});
      EXPECT_EQ(error_of([&] { player->command(args); }), error) << address;
    }
  }
  EXPECT_FALSE(fs::exists(trace));
  EXPECT_EQ(player->get_property("idle-active"), "yes") << "nothing was loaded";
  // A loadfile that got through would leave its entry in the playlist.
  EXPECT_EQ(player->get_property("playlist-count"), "0");
}

TEST_F(MpvSources, AFileBelowTheDownloadsPlaysFromItsResolvedPath) {
  // A link that stays inside the folder is followed, and libmpv is given where it leads.
  fs::create_directories(downloads / "item");
  fs::create_symlink(downloads / "video.mkv", downloads / "item" / "link.mkv");
  // Canonical, so the comparison also holds where the temporary folder is itself reached through a
  // link.
  const std::string target = fs::canonical(downloads / "video.mkv").string();
  LivePlayer live(true, downloads);
  // Paused, so that each file stays loaded for what comes after it.
  live.player->set_property("pause", "yes");
  for (const auto &address : {(downloads / "video.mkv").string(), (downloads / "item" / "link.mkv").string(),
                              (downloads / "item" / ".." / "video.mkv").string()}) {
    // Taken before the command, so the file-loaded event of the previous round cannot end the
    // wait, and one that arrives at once is not missed.
    size_t mark = live.log.size();
    live.player->command({"loadfile", address, "replace", "-1", "start=0.000,sid=no"});
    ASSERT_GE(live.log.wait_for(of_type("file-loaded"), mark), 0) << address;
    EXPECT_EQ(live.player->get_property("path"), target) << address;
  }
  // An external subtitle from the folder is added as well.
  fs::copy_file(external_subtitle(), downloads / "item" / "sub.srt");
  size_t mark = live.log.size();
  live.player->command({"sub-add", (downloads / "item" / "sub.srt").string(), "select", "Extra", "fre"});
  // The test video brings three tracks: picture, sound and its embedded subtitle. The added file
  // makes the fourth. The type is tested first because indexing a const json with a key it lacks
  // is undefined.
  auto four_tracks = [](const nlohmann::json &e) { return e["type"] == "tracks" && e["tracks"].size() == 4; };
  EXPECT_GE(live.log.wait_for(four_tracks, mark), 0) << nlohmann::json(live.log.events()).dump();
}

} // namespace
