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

// The shell answers scalars as such and everything else as JSON text; the page sees the value
// either way, an object with its keys in the order the shell wrote them.
TEST(BridgeScript, AnswersReachThePageAsValuesWithTheirKeysInOrder) {
  qm::test::PageEngine page(R"JS(
    window.top = window;
    window.webkit = { messageHandlers: { quillmarShell: { postMessage: (m) => Promise.resolve(m.args.answer) } } };
    window.crypto = { getRandomValues: (a) => a };
    window.document = { addEventListener() {} };
  )JS");
  page.run(qm::shell::bridge_script("k", ""));
  // Each answer twice: for a call with a handler and for one without.
  page.run(R"JS(
    window.got = [];
    const answers = [undefined, null, false, 0, 2.5, '"a \\u0000 NUL"', '[]',
                     '[{"name":"eth0","address":"10.0.0.2","prefix":24}]', '{"z":1,"a":{"y":2,"b":3}}'];
    answers.forEach((answer, i) => [{ answer, handler() {} }, { answer }].forEach((args, j) =>
      window.__quillmarShell.invoke("x", args).then((v) => {
        window.got[2 * i + j] = v !== null && typeof v === "object" ? JSON.stringify(v) : [typeof v, v];
      })));
  )JS");
  auto twice = [](json list) {
    json out = json::array();
    for (auto &v : list) out.insert(out.end(), {v, v});
    return out;
  };
  EXPECT_EQ(page.value("window.got"), twice(json::parse(R"([
    ["object", null], ["object", null], ["boolean", false], ["number", 0], ["number", 2.5], ["string", "a \u0000 NUL"], "[]",
    "[{\"name\":\"eth0\",\"address\":\"10.0.0.2\",\"prefix\":24}]", "{\"z\":1,\"a\":{\"y\":2,\"b\":3}}"])")));
}

} // namespace
