// The file commands: every path goes through one rule, and the reading ones answer empty
// values rather than fail.
#include "bridge/args.hpp"
#include "support/command_call.hpp"
#include "files/files.hpp"
#include "downloads/fixture.hpp"

namespace {

using namespace qm::testing;
namespace files = qm::downloads::files;

// Adds to the downloads fixture one real file, one real folder, a link named out whose target lies
// outside the data folder, and a link named sublink that stays inside it. The tests below rely on
// these exact names and on "inside" being 6 bytes long.
class Files : public DownloadsTest {
 protected:
  void SetUp() override {
    DownloadsTest::SetUp();
    write_file(data / "downloads" / "x", "inside");
    fs::create_directories(data / "downloads" / "sub");
    write_file(top / "outside" / "secret", "outside");
    // The target exists and holds a readable file, so a command that followed the link would show
    // "outside" or change it, rather than merely find nothing.
    fs::create_symlink(top / "outside", data / "out");
    fs::create_symlink(data / "downloads" / "sub", data / "downloads" / "sublink");
  }
  // Goes by command name through the app, where other tests call files:: directly. The tests that
  // use it hand d to the app with manage() first.
  std::shared_ptr<RecordingReply> call(const std::string &name, json args) {
    return call_command(*app, name, std::move(args));
  }
  // The command's error text, or "" when it succeeded.
  template <class F> std::string error_of(F f) {
    // Only CommandError becomes text. An exception of another type escapes and fails the test, so
    // "" also means that nothing else was thrown.
    try {
      f();
      return "";
    } catch (const qm::CommandError &e) {
      return e.what();
    }
  }
};

// To the reading functions a refused path looks like a missing file: size 0, null text and no
// folders. The changing ones throw, quoting the path as it was given.
TEST_F(Files, PathTable) {
  struct Case {
    std::string path;
    const char *refusal; // nullptr: accepted
    uint64_t size;
    json text;
  } cases[] = {
      {"downloads/x", nullptr, 6, "inside"},
      {"/downloads/x", nullptr, 6, "inside"},
      {"//downloads/./x", nullptr, 6, "inside"},
      {"downloads/missing", nullptr, 0, nullptr},
      {"../x", "not a relative path: ../x", 0, nullptr},
      {"./x", "not a relative path: ./x", 0, nullptr},
      {"downloads/../downloads/x", "not a relative path: downloads/../downloads/x", 0, nullptr},
      {"out/secret", "not a relative path: out/secret", 0, nullptr}, // a link that leads outside
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::size(*d, c.path), c.size);
    EXPECT_EQ(files::read_text(*d, c.path), c.text);
    EXPECT_EQ(files::list_dirs(*d, c.path), json::array());
    std::string refusal = c.refusal ? c.refusal : "";
    // The suffix keeps the write off the file being read, so later rows still find 6 bytes in x.
    // For ../x the expected text becomes "not a relative path: ../x-new". In the out/secret row
    // the new file does not exist yet, and the path is still refused.
    EXPECT_EQ(error_of([&] { files::write_text(*d, c.path + "-new", "t"); }), refusal.empty() ? "" : refusal + "-new");
    // Accepted paths skip this part, since removing downloads/x would take away the file that the
    // next rows read.
    if (c.refusal) {
      EXPECT_EQ(error_of([&] { files::ensure_dir(*d, c.path); }), c.refusal);
      EXPECT_EQ(error_of([&] { files::remove(*d, c.path); }), c.refusal);
    }
  }
  // The error text alone would not show that the outside folder was left untouched, so the disk is
  // checked too.
  EXPECT_EQ(read_file(top / "outside" / "secret"), "outside");
  EXPECT_FALSE(fs::exists(top / "outside" / "secret-new"));
}

TEST_F(Files, TheDataFolderItself) {
  // A path made of slashes alone means the data folder itself and gets a refusal of its own; "."
  // already fails the path rule.
  for (std::string path : {"", "/", "///"}) {
    EXPECT_EQ(error_of([&] { files::remove(*d, path); }), "will not remove the data folder") << path;
  }
  EXPECT_EQ(error_of([&] { files::remove(*d, "."); }), "not a relative path: .");
  EXPECT_TRUE(fs::exists(data / "downloads" / "x"));
  EXPECT_EQ(files::list_dirs(*d, "/"), json({"downloads"})) << "the link \"out\" is not a folder of its own";
  // sublink is left out as well, although it points at a folder inside the data folder.
  EXPECT_EQ(files::list_dirs(*d, "downloads"), json({"sub"}));
}

// The steps share one tree and their order matters: the folder "a" made here is read near the end,
// and downloads goes only after the cases that need it.
TEST_F(Files, ChangingCommands) {
  EXPECT_EQ(error_of([&] { files::write_text(*d, "downloads/new/item.json", "{}"); }), "");
  EXPECT_EQ(read_file(data / "downloads" / "new" / "item.json"), "{}");
  EXPECT_EQ(error_of([&] { files::ensure_dir(*d, "a/b/c"); }), "");
  EXPECT_EQ(error_of([&] { files::ensure_dir(*d, "a/b/c"); }), "") << "an existing folder is fine";
  EXPECT_NE(error_of([&] { files::ensure_dir(*d, "downloads/x/y"); }), "") << "a file in the way";
  // Removing what is not there counts as success.
  EXPECT_EQ(error_of([&] { files::remove(*d, "no/such/thing"); }), "");
  // A link given as the target goes; what it points at stays.
  for (const char *as_folder : {"out/", "out/.", "out//"}) {
    EXPECT_EQ(error_of([&] { files::remove(*d, as_folder); }), "") << as_folder;
    EXPECT_TRUE(fs::exists(top / "outside" / "secret")) << as_folder;
    EXPECT_FALSE(fs::is_symlink(data / "out")) << as_folder;
    // Puts the link back for the next spelling and, after the last one, for the plain "out" case.
    fs::create_symlink(top / "outside", data / "out");
  }
  EXPECT_EQ(error_of([&] { files::remove(*d, "out"); }), "");
  EXPECT_FALSE(fs::is_symlink(data / "out"));
  EXPECT_TRUE(fs::exists(top / "outside" / "secret"));
  EXPECT_EQ(error_of([&] { files::remove(*d, "downloads/sublink"); }), "");
  EXPECT_TRUE(fs::is_directory(data / "downloads" / "sub"));
  // The folder still holds x, sub and new, so this removal has to be recursive.
  EXPECT_EQ(error_of([&] { files::remove(*d, "downloads"); }), "");
  EXPECT_FALSE(fs::exists(data / "downloads"));

  // The bytes FF and FE never occur in valid UTF-8, so the file has no text to give and reads as
  // null.
  write_file(data / "bad.txt", "\xff\xfe");
  EXPECT_EQ(files::read_text(*d, "bad.txt"), nullptr);
  EXPECT_EQ(files::read_text(*d, "a"), nullptr) << "a folder";
}

// Whatever text the page writes, it reads back as it was, through the commands it calls.
TEST_F(Files, ATextWrittenIsReadBackWhole) {
  app->manage(d);
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs: "a\0b"s is 3 bytes long, while the plain literal would end
  // after "a".
  const std::string texts[] = {"", "a\0b"s, "\0"s, "{\"k\":\"v\"}\n\0\0tail"s, "\xF0\x9F\x8E\xB5 \xC3\xA9\r\n\t"};
  for (const auto &text : texts) {
    SCOPED_TRACE(json(text).dump());
    EXPECT_EQ(call("files_write_text", {{"path", "downloads/t/text.json"}, {"text", text}})->value(), json(nullptr));
    // Looks at the raw bytes between the two calls, so an encoding that reading undoes again would
    // still be caught.
    EXPECT_EQ(read_file(data / "downloads/t/text.json"), text);
    EXPECT_EQ(call("files_read_text", {{"path", "downloads/t/text.json"}})->value(), json(text));
  }
}

TEST_F(Files, DiskSpaceCreatesTheFolder) {
  fs::remove_all(data);
  auto space = files::disk_space(*d);
  EXPECT_TRUE(fs::is_directory(data));
  ASSERT_TRUE(space.is_object());
  EXPECT_GT(space["total"].get<uint64_t>(), 0u);
  EXPECT_LE(space["free"].get<uint64_t>(), space["total"].get<uint64_t>());
}

TEST_F(Files, FetchThroughTheDispatcher) {
  serve("art.jpg", "jpegbytes");
  app->manage(d);
  struct Case {
    std::string url, path;
    json headers;
    std::optional<json> value;
    std::optional<std::string> error;
  } cases[] = {
      {server->url("art.jpg"), "downloads/i/art.jpg", {{"X-Emby-Token", "tok"}}, json(9), std::nullopt},
      {server->url("art.jpg"), "downloads/j/art.jpg", nullptr, json(9), std::nullopt},
      {server->url("gone"), "downloads/k/art.jpg", nullptr, std::nullopt, "HTTP 404"},
      {server->url("art.jpg"), "../art.jpg", nullptr, std::nullopt, "not a relative path: ../art.jpg"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = call("files_fetch", {{"url", c.url}, {"path", c.path}, {"headers", c.headers}});
    EXPECT_EQ(reply->value(), c.value);
    EXPECT_EQ(reply->error(), c.error);
    // A failed fetch leaves no file at its target. For ../art.jpg this looks just above the data
    // folder.
    EXPECT_EQ(fs::exists(data / c.path), c.value.has_value());
  }
  auto requests = server->requests();
  // The HTTP 404 row counts as a request, so four rows make three.
  ASSERT_EQ(requests.size(), 3u) << "a refused path makes no request";
  EXPECT_EQ(requests[0]["headers"]["x-emby-token"], "tok");
  EXPECT_EQ(read_file(data / "downloads/i/art.jpg"), "jpegbytes");

  // The synchronous commands answer through the same table.
  EXPECT_EQ(call("files_size", {{"path", "/downloads/i/art.jpg"}})->value(), json(9));
  EXPECT_EQ(call("files_list_dirs", {{"path", "../"}})->value(), json::array());
  EXPECT_EQ(call("files_remove", {{"path", ""}})->error(), "will not remove the data folder");
  EXPECT_EQ(call("download_start", {{"task", {{"id", "a"}, {"url", "u"}, {"destination", "../x"}}}})->error(),
            "the destination is outside the app data folder");
  EXPECT_EQ(call("download_existing", json::object())->value(), json::array());
  EXPECT_EQ(call("download_pause", {{"id", "nothing"}})->value(), json(nullptr));
}

TEST_F(Files, AFetchRedirectedElsewhereTakesNoToken) {
  fs::create_directories(top / "elsewhere");
  // The second server has its own port, root and log, so its requests are counted apart from the
  // first one's.
  TestServer other(top / "elsewhere", top / "elsewhere-log.jsonl");
  write_file(other.root() / "art.jpg", "jpegbytes");
  const std::string url = server->url("art.jpg", "redirect=1&to=" + std::to_string(other.port()));
  EXPECT_EQ(files::fetch(*d, url, "downloads/i/art.jpg", qm::downloads::Headers{{"X-Emby-Token", "tok"}}), 9u);
  EXPECT_EQ(read_file(data / "downloads/i/art.jpg"), "jpegbytes");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0]["headers"]["x-emby-token"], "tok");
  ASSERT_EQ(other.requests().size(), 1u);
  // The first server did receive the token, so its absence here shows that it was dropped on the
  // redirect.
  EXPECT_FALSE(other.requests()[0]["headers"].contains("x-emby-token"));
}

} // namespace
