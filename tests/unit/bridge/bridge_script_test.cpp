#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "page_engine.hpp"

namespace {

using nlohmann::json;

// The parts of a browser the bridge touches, with a message handler that keeps what it is sent.
const char *kBrowser = R"JS(
  window.top = window;
  window.posted = [];
  window.webkit = { messageHandlers: { quillmarShell: {
    postMessage(m) { window.posted.push(m); return Promise.resolve(); } } } };
  window.crypto = { getRandomValues: (a) => a };
  window.document = { addEventListener() {} };
)JS";

TEST(BridgeScript, InstallsAFrozenHiddenShellWhoseCallsCarryTheSecret) {
  qm::test::PageEngine page(kBrowser);
  page.run(qm::shell::bridge_script("s\"e\\cret", ""));
  EXPECT_EQ(page.added_globals(), json::array({"__quillmarShell"}));
  EXPECT_EQ(page.value("[Object.isFrozen(window.__quillmarShell), Object.keys(window).includes('__quillmarShell')]"),
            json::parse("[true, false]"));
  // Without a media server the page learns that there is none.
  EXPECT_EQ(page.value("window.__quillmarShell.mediaBase === null"), true);
  page.run("window.__quillmarShell.invoke('window:close', { force: true }); window.__quillmarShell.invoke(7);");
  EXPECT_EQ(page.value("window.posted"), json::parse(R"([
    {"secret": "s\"e\\cret", "name": "window:close", "args": {"force": true}},
    {"secret": "s\"e\\cret", "name": "7", "args": {}}])"));
}

TEST(BridgeScript, CarriesTheMediaBaseAndStaysOutOfFrames) {
  qm::test::PageEngine top(kBrowser);
  top.run(qm::shell::bridge_script("k", "http://127.0.0.1:41234/media/"));
  EXPECT_EQ(top.value("window.__quillmarShell.mediaBase"), "http://127.0.0.1:41234/media/");

  qm::test::PageEngine frame(std::string(kBrowser) + "window.top = {};");
  frame.run(qm::shell::bridge_script("k", ""));
  EXPECT_EQ(frame.value("typeof window.__quillmarShell"), "undefined");
}

} // namespace
