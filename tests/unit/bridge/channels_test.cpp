/*
 * Compares the JavaScript text that script() builds for a channel and a JSON value with an exact
 * expected string; the script itself is not run. One test walks a table of channels and payloads,
 * the other feeds in text that needs escaping. Whole strings are compared, so the spaces around &&
 * count too.
 */
#include <gtest/gtest.h>

#include "bridge/channels.hpp"

namespace {

using qm::channels::Channel;
using qm::channels::script;

TEST(Channels, ExactScripts) {
  // Written as type, total, done but expected as done, total, type: nlohmann::json sorts object
  // keys, so the order given here does not reach the script.
  nlohmann::json v = {{"type", "progress"}, {"total", 10}, {"done", 2}};
  struct Case {
    Channel channel;
    nlohmann::json value;
    const char *script;
  } cases[] = {
      {Channel::Menu, "settings", R"(window.__quillmarDesktop&&window.__quillmarDesktop.menu("settings"))"},
      {Channel::Update, v,
       R"(window.__quillmarDesktop&&window.__quillmarDesktop.update({"done":2,"total":10,"type":"progress"}))"},
      {Channel::Mpv,
       {{"type", "pause"}, {"value", true}},
       R"(window.__quillmarDesktop&&window.__quillmarDesktop.mpv({"type":"pause","value":true}))"},
      {Channel::Remote,
       {{"command", "play"}},
       R"(window.__quillmarDesktop&&window.__quillmarDesktop.remote&&window.__quillmarDesktop.remote({"command":"play"}))"},
      {Channel::Download,
       {{"type", "done"}, {"id", "x"}},
       R"(window.__quillmarDesktop&&window.__quillmarDesktop.download&&window.__quillmarDesktop.download({"id":"x","type":"done"}))"},
      {Channel::Nearby,
       {{"event", "onFrame"}, {"body", {{"b", 1}, {"a", 2}}}},
       R"(window.__quillmarDesktop && window.__quillmarDesktop.nearby && window.__quillmarDesktop.nearby({"body":{"a":2,"b":1},"event":"onFrame"}))"},
      {Channel::Link, nullptr, "window.__quillmarLink && window.__quillmarLink()"},
  };
  // The Link row passes null and expects empty parentheses: its value leaves no trace in the text.
  for (const auto &c : cases) EXPECT_EQ(script(c.channel, c.value), c.script);
}

TEST(Channels, MenuIdsAreEscapedJsonStrings) {
  EXPECT_EQ(script(Channel::Menu, "a\"b\\c\n</script>"),
            R"(window.__quillmarDesktop&&window.__quillmarDesktop.menu("a\"b\\c\n</script>"))");
  // Bytes that are not UTF-8 cannot break out of the string either.
  EXPECT_EQ(script(Channel::Menu, std::string("x\xff")),
            "window.__quillmarDesktop&&window.__quillmarDesktop.menu(\"x\xEF\xBF\xBD\")");
}

} // namespace
