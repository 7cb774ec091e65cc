// The keyring behind the page's secret store, against a real Secret Service (gnome-keyring on
// a private bus, see with_keyring.sh) and against a session without one.
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge/args.hpp"
#include "platform/secret/keyring.hpp"
#include "secrets/secrets.hpp"

namespace {

using nlohmann::json;
using qm::secrets::Keyring;

// Each test files its items under a schema of its own, so tests never see each other's items.
std::string fresh_schema() {
  // The process id keeps test processes running at the same time apart, and the counter keeps
  // calls within one process apart: process 1234 gets names ending in test1234_1, then test1234_2.
  static int n = 0;
  return "com.marovex.quillmar.test" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

TEST(Keyring, StoresReplacesAndRemovesByKey) {
  Keyring keyring(fresh_schema());
  // A keyring that answers but holds nothing gives an empty map; nullopt is kept for one that
  // cannot be reached.
  ASSERT_EQ(keyring.load(), (std::map<std::string, std::string>{}));
  keyring.set("token.s1.u1", "first");
  keyring.set("token.s1.u2", "second");
  keyring.set("token.s1.u1", "replaced");
  // Non-ASCII text, quotes, a backslash and braces must come back unchanged, so the value may not
  // be altered by any quoting or encoding on the way.
  keyring.set("ext.weather.apiKey", "ключ \"quoted\" \\ {json}");
  EXPECT_EQ(keyring.load(), (std::map<std::string, std::string>{
                                {"ext.weather.apiKey", "ключ \"quoted\" \\ {json}"},
                                {"token.s1.u1", "replaced"},
                                {"token.s1.u2", "second"},
                            }));
  keyring.remove("token.s1.u1");
  // Removing a key that was never stored must neither throw nor disturb the other items.
  keyring.remove("never.stored");
  EXPECT_EQ(keyring.load(), (std::map<std::string, std::string>{
                                {"ext.weather.apiKey", "ключ \"quoted\" \\ {json}"},
                                {"token.s1.u2", "second"},
                            }));
}

TEST(Keyring, ProgramsWithOtherSchemasDoNotShareItems) {
  Keyring ours(fresh_schema());
  Keyring theirs(fresh_schema());
  ours.set("token.a.b", "ours");
  theirs.set("token.a.b", "theirs");
  EXPECT_EQ(ours.load(), (std::map<std::string, std::string>{{"token.a.b", "ours"}}));
  // The key is the same under both schemas, so a removal that matched by key alone would take our
  // item too.
  theirs.remove("token.a.b");
  EXPECT_EQ(ours.load(), (std::map<std::string, std::string>{{"token.a.b", "ours"}}));
}

TEST(Commands, BadArgumentsAreRefusedWithTheirKey) {
  Keyring keyring(fresh_schema());
  // The pointer's type picks the overloads that take no Prefetch, as there is no launch read to
  // invalidate here.
  struct Case {
    json (*command)(Keyring &, const json &);
    json args;
    const char *error;
  } cases[] = {
      {qm::secrets::set_command,
       {{"value", "v"}},
       "invalid args `key` for command `secrets_set`: command secrets_set missing required key key"},
      {qm::secrets::set_command,
       {{"key", "k"}, {"value", 5}},
       "invalid args `value` for command `secrets_set`: invalid type: integer `5`, expected a string"},
      {qm::secrets::set_command, {{"key", ""}, {"value", "v"}}, "A secret needs a key."},
      {qm::secrets::remove_command,
       {{"key", nullptr}},
       "invalid args `key` for command `secrets_remove`: invalid type: null, expected a string"},
  };
  // ADD_FAILURE records the accepted call and lets the remaining rows run. The whole message is
  // compared, which tells a missing key, a value of the wrong type and an empty key from one
  // another.
  for (const auto &c : cases) {
    try {
      c.command(keyring, c.args);
      ADD_FAILURE() << "accepted " << c.args.dump();
    } catch (const qm::CommandError &e) {
      EXPECT_STREQ(e.what(), c.error) << c.args.dump();
    }
  }
}

TEST(Commands, LoadAnswersEveryStoredSecretUnderItsKey) {
  Keyring keyring(fresh_schema());
  // With nothing stored the answer is an object with empty "secrets", not null, which is what an
  // unreachable keyring gives.
  EXPECT_EQ(qm::secrets::load_command(keyring, json::object()), (json{{"secrets", json::object()}}));
  qm::secrets::set_command(keyring, {{"key", "token.s.u"}, {"value", "abc"}});
  qm::secrets::set_command(keyring, {{"key", "invite.pending"}, {"value", "quillmar://join#x"}});
  qm::secrets::remove_command(keyring, {{"key", "token.s.u"}});
  EXPECT_EQ(qm::secrets::load_command(keyring, json::object()),
            (json{{"secrets", {{"invite.pending", "quillmar://join#x"}}}}));
}

TEST(NoKeyring, LoadAnswersNullAndWritesFailAndTheShellSaysSoOnce) {
  Keyring keyring(fresh_schema());
  ::testing::internal::CaptureStderr();
  // The read made at launch meets the refusal first; the page's first load answers from it.
  qm::secrets::Prefetch prefetch;
  // The read borrows the keyring by reference. The load on the next line waits for that read, so
  // the keyring is not used by two threads in the calls that follow.
  prefetch.start([&keyring] { return keyring.load(); });
  EXPECT_EQ(qm::secrets::load_command(keyring, prefetch, json::object()), json(nullptr));
  // This overload knows no Prefetch and asks the keyring again, so the refusal is met a second
  // time.
  EXPECT_EQ(qm::secrets::load_command(keyring, json::object()), json(nullptr));
  EXPECT_THROW(qm::secrets::set_command(keyring, {{"key", "k"}, {"value", "v"}}), qm::CommandError);
  EXPECT_THROW(qm::secrets::remove_command(keyring, {{"key", "k"}}), qm::CommandError);
  EXPECT_EQ(keyring.load(), std::nullopt);
  std::string said = ::testing::internal::GetCapturedStderr();
  auto first = said.find("No Secret Service answered");
  ASSERT_NE(first, std::string::npos) << said;
  // The keyring was used five times in all: the launch read, a load command, a set, a remove and a
  // direct load. Searching on from just past the first message shows that the later refusals added
  // no second one.
  EXPECT_EQ(said.find("No Secret Service answered", first + 1), std::string::npos) << said;
}

} // namespace
