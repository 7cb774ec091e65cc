// The page's four mpv commands through the real dispatcher, and the exit handler.
#include <gtest/gtest.h>

#include "support/command_call.hpp"
#include "player/mpv_fixtures.hpp"

namespace {

using nlohmann::json;
using qm::testing::RecordingReply;
using namespace qm::mpv;
using namespace qm::mpv::testing;

// The app and the test hold the same MpvState, so a test sets up a case by writing state->player
// or state->failure and then sends commands by name, as the page does.
class MpvDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::shell::AppBuilder b;
    b.manage(state);
    app = qm::testing::make_app(std::move(b));
  }
  std::shared_ptr<RecordingReply> call(const std::string &name, json args) {
    return qm::testing::call_command(*app, name, std::move(args));
  }
  std::shared_ptr<MpvState> state = std::make_shared<MpvState>();
  std::unique_ptr<qm::shell::App> app;
};

// The empty argument list gets the same answer as a valid command here, while with a live player
// it is an invalid parameter: the missing player is reported first.
TEST_F(MpvDispatch, WithoutAPlayerEveryCommandIsRefused) {
  struct Case {
    const char *name;
    json args;
    const char *error;
  } cases[] = {
      {"mpv_command", {{"args", {"stop"}}}, "libmpv is not running"},
      {"mpv_command", {{"args", json::array()}}, "libmpv is not running"},
      {"mpv_set_property", {{"name", "pause"}, {"value", "yes"}}, "libmpv is not running"},
      {"mpv_get_property", {{"name", "pause"}}, "libmpv is not running"},
      {"mpv_set_video_visible", {{"visible", true}}, "no video view"},
  };
  for (const auto &c : cases) EXPECT_EQ(call(c.name, c.args)->error().value_or("<answered>"), c.error) << c.name;
}

// The cases run in order on one player, so each read of pause checks the write before it. An
// unknown property is answered with null, not refused, and an existing one that is unset gives an
// empty string; the two must stay distinct.
TEST_F(MpvDispatch, AnswersAndRefusalsOfALivePlayer) {
  LivePlayer live;
  state->player = live.player;
  struct Case {
    const char *name;
    json args;
    std::optional<json> value;
    std::optional<std::string> error;
  } cases[] = {
      {"mpv_set_property", {{"name", "pause"}, {"value", "yes"}}, json(nullptr), std::nullopt},
      {"mpv_get_property", {{"name", "pause"}}, json("yes"), std::nullopt},
      {"mpv_set_property", {{"name", "pause"}, {"value", "no"}}, json(nullptr), std::nullopt},
      {"mpv_get_property", {{"name", "pause"}}, json("no"), std::nullopt},
      {"mpv_get_property", {{"name", "not-a-property"}}, json(nullptr), std::nullopt},
      {"mpv_get_property", {{"name", "stream-record"}}, json(""), std::nullopt},
      {"mpv_command", {{"args", json::array()}}, std::nullopt, "command: invalid parameter"},
      {"mpv_command", {{"args", {"run", "sh"}}}, std::nullopt, "run: command not allowed"},
      {"mpv_set_property",
       {{"name", "input-ipc-server"}, {"value", "/tmp/x"}},
       std::nullopt,
       "input-ipc-server: property not allowed"},
      {"mpv_command", {{"args", {"stop"}}}, json(nullptr), std::nullopt},
      // Without a video view (no window here) showing it is refused.
      {"mpv_set_video_visible", {{"visible", false}}, std::nullopt, "no video view"},
  };
  // Value and error are both compared, so a refusal that also carried a value, or an answer that
  // also carried an error, would fail.
  for (const auto &c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_EQ(reply->value(), c.value) << c.name << " " << c.args.dump();
    EXPECT_EQ(reply->error(), c.error) << c.name << " " << c.args.dump();
  }
}

TEST_F(MpvDispatch, ExitStopsAPlayingFileOnceAndKeepsThePlayer) {
  LivePlayer live;
  state->player = live.player;
  const std::string video = test_video(10).string();
  auto reply = call("mpv_command", {{"args", {"loadfile", video, "replace", "-1", "start=0.000,sid=no"}}});
  ASSERT_EQ(reply->error(), std::nullopt);
  // The file must really be playing before the exit event, or the checks below would see an idle
  // player that nothing had stopped.
  ASSERT_GE(live.log.wait_for(of_type("playback-restart")), 0);

  // Ready stands for the events the handler must ignore: idle-active still reads "no" after it, so
  // the file is still loaded.
  stop_on_exit(*app, qm::shell::RunEvent::Ready);
  EXPECT_EQ(live.player->get_property("idle-active"), "no") << "only the exit event stops";
  stop_on_exit(*app, qm::shell::RunEvent::Exit);
  int end = live.log.wait_for(of_type("end-file"));
  ASSERT_GE(end, 0);
  // The reason is "stop" with a null error, the same event the page gets for its own stop command,
  // so leaving is not reported as a failure.
  EXPECT_EQ(live.log.events()[end], json::parse(R"({"type":"end-file","reason":"stop","error":null})"));
  EXPECT_EQ(live.player->get_property("idle-active"), "yes");
  // The handle still answers and still plays.
  live.player->command({"loadfile", video, "replace"});
  // Searched from the end-file onwards, because the log still holds the file-loaded of the first
  // load, which would match at once.
  EXPECT_GE(live.log.wait_for(of_type("file-loaded"), end), 0);
}

// The start made here is the shell's own, which the main window's video view then draws; a
// failed start leaves its reason, which every command answers with.
TEST_F(MpvDispatch, AStartedPlayerAnswersTheCommands) {
  // Nothing is put into state->player by hand here, so the answers below depend on start() having
  // made the player available to the commands.
  ASSERT_TRUE(start(*app, media_dir()));
  EXPECT_EQ(call("mpv_get_property", {{"name", "pause"}})->value(), json("no"));
  EXPECT_EQ(call("mpv_set_property", {{"name", "pause"}, {"value", "yes"}})->value(), json(nullptr));
  EXPECT_EQ(call("mpv_get_property", {{"name", "pause"}})->value(), json("yes"));
  EXPECT_EQ(call("mpv_command", {{"args", {"stop"}}})->value(), json(nullptr));
  EXPECT_EQ(state->failure, "");
}

// The reason is written by hand and no player is set. It must replace both usual refusals, "libmpv
// is not running" and "no video view", whatever the arguments are.
TEST_F(MpvDispatch, AFailedStartFailsEveryCommandWithItsReason) {
  state->failure = "start libmpv: invalid parameter";
  struct Case {
    const char *name;
    json args;
  } cases[] = {
      {"mpv_set_video_visible", {{"visible", true}}},
      {"mpv_command", {{"args", {"loadfile", "http://127.0.0.1:9/a.mkv"}}}},
      {"mpv_get_property", {{"name", "pause"}}},
      {"mpv_set_property", {{"name", "pause"}, {"value", "yes"}}},
      {"mpv_command", {{"args", {"stop"}}}},
      {"mpv_set_video_visible", {{"visible", false}}},
  };
  for (const auto &c : cases) EXPECT_EQ(call(c.name, c.args)->error().value_or("<answered>"), state->failure) << c.name;
  // With neither player nor view the exit handler still has to return normally, since the app also
  // exits after a failed start.
  stop_on_exit(*app, qm::shell::RunEvent::Exit);
}

} // namespace
