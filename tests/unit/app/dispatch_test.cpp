/*
 * Sends commands to the dispatcher by name with JSON arguments, as a page would, and compares what
 * the recording reply received. The fixture builds an app with the states the commands look up,
 * and its `call` makes the invocation, dispatches it, notes in `handled` whether the name was
 * taken, and waits for the answer if it was. Argument errors are compared as whole texts, so their
 * wording is part of what is kept fixed here. One test goes round `call` to have several commands
 * under way at once.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

#include "support/app_fixture.hpp"
#include "common/fd.hpp"
#include "app/dispatch.hpp"
#include "downloads/downloads.hpp"
#include "app/links.hpp"
#include "now_playing/media.hpp"
#include "player/mpv.hpp"
#include "app/update.hpp"

namespace {

using nlohmann::json;
using qm::testing::RecordingReply;

// GoogleTest makes a new fixture object for each test, so neither the folder nor the states carry
// anything over from one test to the next.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data folder of this run's own, so that runs side by side share nothing.
    std::string folder = (std::filesystem::temp_directory_path() / "qm-dispatch-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer,
    // and `folder` holds the real path only after this call.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    data = folder;
    // The states go in before the app is made, as the builder is moved into it. A command whose
    // state is absent answers with an error, which MissingStateIsAPlainFailure relies on.
    qm::shell::AppBuilder b;
    b.manage(std::make_shared<qm::update::PendingUpdate>())
        .manage(std::make_shared<qm::mpv::MpvState>())
        .manage(std::make_shared<qm::media::MediaState>())
        .manage(std::make_shared<qm::links::PendingLinks>())
        .manage(qm::downloads::Downloads::create(data));
    app = qm::testing::make_app(std::move(b));
  }
  void TearDown() override {
    // The app is let go before its folder is removed, because its downloads state was created on
    // that folder.
    app.reset();
    std::error_code ec;
    // The overload with an error code is used so that a folder that cannot be removed does not
    // throw out of the teardown.
    std::filesystem::remove_all(data, ec);
  }

  // Calls a command and waits for its answer; nullopt when the name is not a command.
  std::shared_ptr<RecordingReply> call(const std::string &name, json args = json::object()) {
    // The reply is returned whether or not the name was a command; `handled` tells the two apart.
    // For an unknown name there is no wait, since no answer would come.
    auto reply = std::make_shared<RecordingReply>();
    // The null stands where the calling window would be, so a command that needs its window
    // answers that it is gone.
    qm::shell::Invocation inv{name, std::move(args), nullptr, reply};
    handled = qm::dispatch_command(*app, inv);
    if (handled) {
      EXPECT_TRUE(reply->wait()) << name;
    }
    return reply;
  }

  std::filesystem::path data;
  std::unique_ptr<qm::shell::App> app;
  // Belongs to the latest `call`, so it has to be read before the next one.
  bool handled = false;
};

TEST_F(Dispatch, NamesMatchExactly) {
  struct Case {
    const char *name;
    bool command;
  } cases[] = {
      {"files_size", true},
      {"Files_size", false},
      {"files_size ", false},
      {"files_sizes", false},
      {" files_size", false},
      {"files_siz", false},
      {"", false},
      {"update_install_and_relaunch", true},
      {"nearby_call", true},
      {"desktop_is_fullscreen", true},
  };
  // `is_command` and the dispatcher must agree on each name. The arguments are the same for all
  // the cases, and it does not matter whether they suit the command: an argument error is an
  // answer too.
  for (const auto &c : cases) {
    EXPECT_EQ(qm::is_command(c.name), c.command) << c.name;
    auto reply = call(c.name, {{"path", "/x"}});
    EXPECT_EQ(handled, c.command) << c.name;
    if (!c.command) {
      // A refused name must leave the reply untouched, so that the caller can still answer it.
      EXPECT_EQ(reply->answers(), 0) << c.name;
    }
  }
  // The length is given because a plain C string would end at the NUL and yield the valid name:
  // "files_size" is 10 characters, and the NUL makes 11.
  std::string with_nul("files_size\0", 11);
  EXPECT_FALSE(qm::is_command(with_nul));
}

// The error names the top-level key even when the fault lies deeper: the 3 inside the `args` list
// is reported against `args`, and the missing `destination` against `task`. For a u64, -1 is an
// invalid value but 1.5 an invalid type.
TEST_F(Dispatch, ArgumentErrorsNameTheKeyAndTheCommand) {
  struct Case {
    const char *name;
    json args;
    const char *error;
  } cases[] = {
      {"files_size", json::object(),
       "invalid args `path` for command `files_size`: command files_size missing required key path"},
      {"files_size",
       {{"path", 5}},
       "invalid args `path` for command `files_size`: invalid type: integer `5`, expected a string"},
      {"mpv_command",
       {{"args", {"loadfile", 3}}},
       "invalid args `args` for command `mpv_command`: invalid type: integer `3`, expected a string"},
      {"mpv_set_video_visible",
       {{"visible", "yes"}},
       "invalid args `visible` for command `mpv_set_video_visible`: invalid type: string \"yes\", expected a boolean"},
      {"files_write_text",
       {{"path", "/x"}},
       "invalid args `text` for command `files_write_text`: command files_write_text missing required key text"},
      {"discovery_udp",
       {{"timeoutMs", -1}},
       "invalid args `timeoutMs` for command `discovery_udp`: invalid value: integer `-1`, expected u64"},
      {"discovery_udp",
       {{"timeoutMs", 1.5}},
       "invalid args `timeoutMs` for command `discovery_udp`: invalid type: floating point `1.5`, expected u64"},
      {"files_fetch",
       {{"url", "http://x"}, {"path", "/x"}, {"headers", {{"A", 1}}}},
       "invalid args `headers` for command `files_fetch`: invalid type: integer `1`, expected a string"},
      {"download_start",
       {{"task", {{"id", "a"}, {"url", "u"}}}},
       "invalid args `task` for command `download_start`: missing field `destination`"},
      {"now_playing_update",
       {{"info", {{"subtitle", "x"}}}},
       "invalid args `info` for command `now_playing_update`: missing field `title`"},
      {"nearby_call",
       {{"cmd", "startServer"}, {"args", {{"a", 1}}}},
       "invalid args `args` for command `nearby_call`: invalid type: a map, expected a sequence"},
  };
  for (const auto &c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_TRUE(handled);
    // The fallback text makes a command that succeeded show up as a mismatch, where reading an
    // empty optional would be undefined.
    EXPECT_EQ(reply->error().value_or("<answered>"), c.error) << c.name;
  }
}

// A frame origin is an http or https origin as a page states it, and nothing more: not the
// application's own scheme, a file, a path or a differently written origin.
TEST_F(Dispatch, FrameOriginsAreWebOriginsOnly) {
  const char *refused = "invalid args `origin` for command `desktop_allow_frame`: not an http or https origin";
  struct Case {
    json origin;
    const char *error;
  } cases[] = {
      {"app://localhost", refused},
      {"asset://localhost", refused},
      {"file:///etc", refused},
      {"javascript:alert(1)", refused},
      {"http://127.0.0.1:8080/panel", refused},
      {"http://127.0.0.1:80", refused},
      {"HTTP://Example.localhost", refused},
      {"http://", refused},
      {"", refused},
      {5, "invalid args `origin` for command `desktop_allow_frame`: invalid type: integer `5`, expected a string"},
      // A fitting origin gets past the check to the window, which a unit test has none of.
      {"http://127.0.0.1:8080", "The calling window is gone."},
      {"https://media.localhost", "The calling window is gone."},
      {"http://[::1]:3000", "The calling window is gone."},
  };
  // Passing the check shows as the window error, failing it as `refused`. Port 80 is refused
  // because it is the default for http, which an origin leaves out, while 8080 has to be written
  // and passes.
  for (const auto &c : cases) {
    auto reply = call("desktop_allow_frame", {{"origin", c.origin}});
    EXPECT_TRUE(handled);
    EXPECT_EQ(reply->error().value_or("<answered>"), c.error) << c.origin.dump();
  }
}

// A port of 127.0.0.1 that refuses connections for as long as the owner lives: bound, never
// listening, so no other program can take it meanwhile.
struct ClosedPort {
  // Opened by the member initialiser, so the socket exists before the constructor's body binds it.
  qm::UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  std::string url;
  ClosedPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0 from the zeroed struct, which makes the kernel pick a free one;
    // getsockname then reads it back into `addr`, in network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), len), 0);
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&addr), &len), 0);
    url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }
};

TEST_F(Dispatch, OptionalHeadersAndUnknownKeysAreNoError) {
  // The fetches fail at once, without leaving this machine.
  ClosedPort closed;
  // `closed` has to outlive the loop: once its socket is closed, another program could take the
  // port and answer.
  const std::string &url = closed.url;
  // The headers are absent, then null, then given along with a key the command does not know.
  for (json args : {json{{"url", url}, {"path", "/p"}}, json{{"url", url}, {"path", "/p"}, {"headers", nullptr}},
                    json{{"url", url}, {"path", "/p"}, {"headers", {{"Authorization", "x"}}}, {"extra", 1}}}) {
    auto reply = call("files_fetch", args);
    ASSERT_TRUE(reply->error());
    // Searching backwards from position 0 can match only at the very start, so npos means that the
    // error does not begin with these words. An error is still expected, that of the refused
    // connection.
    EXPECT_EQ(reply->error()->rfind("invalid args", 0), std::string::npos) << *reply->error();
  }
}

TEST_F(Dispatch, TakeLinksEmptiesTheQueue) {
  auto pending = app->state<qm::links::PendingLinks>();
  // Written straight into the app's own state, past the checks made when a link arrives.
  pending->links = {"quillmar://join#a", "quillmar://join#b"};
  auto first = call("desktop_take_links");
  EXPECT_EQ(first->value(), json({"quillmar://join#a", "quillmar://join#b"}));
  EXPECT_EQ(call("desktop_take_links")->value(), json::array());
}

TEST_F(Dispatch, MissingStateIsAPlainFailure) {
  // Replaces the app from the setup with one that has no states registered.
  app = qm::testing::make_app();
  auto reply = call("desktop_take_links");
  ASSERT_TRUE(reply->error());
  EXPECT_NE(reply->error()->find("desktop_take_links"), std::string::npos);
}

// Even turns call `nearby_call` and odd ones `update_check`, four of each. All eight are
// dispatched before the first wait, so a dispatcher that mixed up replies or answered one twice
// would show in the counts.
TEST_F(Dispatch, AsynchronousCallsOverlapAndEachGetsOneAnswer) {
  std::vector<std::shared_ptr<RecordingReply>> replies;
  for (int i = 0; i < 8; ++i) {
    auto reply = std::make_shared<RecordingReply>();
    // Neither of these leaves the machine: the nearby module answers its clock from here.
    json args = i % 2 ? json::object() : json{{"cmd", "monotonicNow"}, {"args", json::array()}};
    qm::shell::Invocation inv{i % 2 ? "update_check" : "nearby_call", std::move(args), nullptr, reply};
    ASSERT_TRUE(qm::dispatch_command(*app, inv));
    replies.push_back(reply);
  }
  for (auto &r : replies) {
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->answers(), 1);
  }
  // An argument error of an asynchronous command is reported from its task.
  auto bad = call("discovery_udp", {{"timeoutMs", "soon"}});
  EXPECT_EQ(bad->error().value_or(""),
            "invalid args `timeoutMs` for command `discovery_udp`: invalid type: string \"soon\", expected u64");
}

} // namespace
