// The keyring commands as the page reaches them: through the program's dispatcher, against a
// real Secret Service (see with_keyring.sh).
#include <gtest/gtest.h>

#include "support/command_call.hpp"

namespace {

using nlohmann::json;

class KeyringDispatch : public ::testing::Test {
 protected:
  void SetUp() override { app = qm::testing::make_app(); }

  std::shared_ptr<qm::testing::RecordingReply> call(const std::string &name, json args = json::object()) {
    return qm::testing::call_command(*app, name, std::move(args));
  }

  std::unique_ptr<qm::shell::App> app;
};

TEST_F(KeyringDispatch, TheCommandsAreInTheTable) {
  for (const char *name : {"secrets_load", "secrets_set", "secrets_remove"}) EXPECT_TRUE(qm::is_command(name)) << name;
}

TEST_F(KeyringDispatch, ThePageLoadsWhatItStoredThroughTheDispatcher) {
  // The program's own schema: clean up whatever an earlier run of this test left.
  for (const char *key : {"token.test-server.test-user", "invite.pending"}) call("secrets_remove", {{"key", key}});
  EXPECT_EQ(call("secrets_set", {{"key", "token.test-server.test-user"}, {"value", "abc"}})->value(), json(nullptr));
  EXPECT_EQ(call("secrets_set", {{"key", "invite.pending"}, {"value", "quillmar://join#x"}})->value(), json(nullptr));
  auto loaded = call("secrets_load")->value();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)["secrets"]["token.test-server.test-user"], "abc");
  EXPECT_EQ((*loaded)["secrets"]["invite.pending"], "quillmar://join#x");
  call("secrets_remove", {{"key", "invite.pending"}});
  EXPECT_FALSE(call("secrets_load")->value()->at("secrets").contains("invite.pending"));
  call("secrets_remove", {{"key", "token.test-server.test-user"}});
}

} // namespace
