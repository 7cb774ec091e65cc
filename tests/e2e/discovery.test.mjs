// The sign-in screen finds a Jellyfin server on the local network, in the real program. The
// discovery broadcast and the subnet scan must never touch the machine's own networks, so the
// test makes a network namespace of its own (an unprivileged user namespace with a veth pair)
// and runs the program, its driver and the test server inside it. This file runs twice: outside,
// it makes the namespace and runs itself in it; inside, it does the test.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

import { startDiscoveryResponder } from "../jellyfin/discovery.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, waitFor } from "./driver.mjs";
import { onScreen } from "./page_client.mjs";

const INSIDE = process.env.QUILLMAR_DISCOVERY_NETNS === "1";
// The program's own address on the namespace's network, and the server's: an address on the
// loopback, so that it is not one of the program's interfaces and the scan asks it too.
const OWN = "192.168.77.1";
const SERVER = "192.168.77.5";
const SETUP = [
  "set -e",
  "ip link set lo up",
  "ip link add qm0 type veth peer name qm1",
  `ip addr add ${OWN}/24 dev qm0`,
  "ip link set qm0 up",
  "ip link set qm1 up",
  `ip addr add ${SERVER}/32 dev lo`,
  // A private session bus: the outer one is bound to the machine's own namespace. Its services
  // have a runtime folder of their own as well: the keyring started for this bus would find the
  // outer session's in the outer folder and leave this bus without one.
  'runtime="$(mktemp -d)"',
  "status=0",
  'XDG_RUNTIME_DIR="$runtime" dbus-run-session -- node "$0" || status=$?',
  'rm -rf "$runtime"',
  'exit "$status"',
].join("\n");

if (!INSIDE) {
  test("the sign-in screen finds a server on a local network (in a network namespace of its own)", async (t) => {
    try {
      execFileSync("unshare", ["-rn", "true"], { stdio: "ignore" });
    } catch {
      t.skip("no unprivileged network namespace can be made here, and the discovery is never tried on the machine's own network");
      return;
    }
    const child = spawn("unshare", ["-rn", "--", "bash", "-c", SETUP, fileURLToPath(import.meta.url)], {
      // Without the runner's own context the inner run reports in plain text and by its exit code.
      env: { ...Object.fromEntries(Object.entries(process.env).filter(([name]) => name !== "NODE_TEST_CONTEXT")), QUILLMAR_DISCOVERY_NETNS: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const timer = setTimeout(() => child.kill("SIGTERM"), 180_000);
    const code = await new Promise((resolve) => child.once("exit", (status, signal) => resolve(status ?? signal)));
    clearTimeout(timer);
    assert.equal(code, 0, output);
  });
} else {
  // Inside: nothing but the loopback and the pair this test made may be there.
  const links = execFileSync("ip", ["-o", "link", "show"], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(":")[1].trim().split("@")[0]);
  assert.deepEqual(links.sort(), ["lo", "qm0", "qm1"], "the test runs only inside its own namespace");

  let s;
  let jellyfin;
  let responder;
  before(async () => {
    jellyfin = await startServer({ host: SERVER, port: 8096, serverName: "Den", version: "10.10.7" });
    responder = await startDiscoveryResponder({
      host: "0.0.0.0",
      info: () => ({ Address: `${jellyfin.url}/`, Id: jellyfin.serverId, Name: "den-box" }),
    });
    jellyfin.knobs.set("/System/Info/Public", { status: 404 });
    s = await launch();
  });
  after(async () => {
    await s?.close();
    await responder?.stop();
    await jellyfin?.stop();
  });

  const rows = () =>
    s.exec(`return [...document.querySelectorAll('[role="button"][aria-label]')]
      .filter((e) => e.offsetParent !== null).map((e) => e.getAttribute('aria-label'))`);
  async function click(session, label) {
    const found = await session.exec(
      `return [...document.querySelectorAll('[role="button"]')].find((e) => e.getAttribute('aria-label') === arguments[0]) ?? null`,
      [label],
    );
    assert.ok(found, label);
    await session.cmd("POST", `/element/${Object.values(found)[0]}/click`, {});
  }

  test("the sign-in screen lists the server that answers the broadcast, and the one the scan finds; choosing it opens its sign-in", async () => {
    await onScreen(s, "quillmar");
    assert.ok(await s.exec(`return document.body.innerText.includes('It searches the local network only while this page is open.')`));

    // While the server's HTTP answer is not Jellyfin's, only the broadcast finds it, under the
    // name and address the broadcast gave.
    const heard = `den-box. http://${SERVER}:8096`;
    await waitFor(async () => (await rows()).includes(heard), { what: "the broadcast's server in the list", timeout: 30000 });
    assert.ok(responder.probes.some((p) => p.address === OWN), JSON.stringify(responder.probes));
    await waitFor(async () => (await rows()).includes("Search again"), { what: "the end of the first search" });

    // Without the broadcast's answer, the scan alone finds it, with the name and version it reports.
    jellyfin.knobs.clear();
    await responder.stop();
    responder = null;
    const before = jellyfin.requests.filter((r) => r.path === "/System/Info/Public").length;
    await click(s, "Search again");
    const scanned = `Den. Jellyfin 10.10.7 · http://${SERVER}:8096`;
    await waitFor(async () => (await rows()).includes(scanned), { what: "the scanned server in the list", timeout: 30000 });
    assert.ok(!(await rows()).includes(heard));
    assert.ok(jellyfin.requests.filter((r) => r.path === "/System/Info/Public").length > before);
    await s.screenshot("discovery-found");

    await click(s, scanned);
    await onScreen(s, "Sign in");
    assert.ok(await s.exec(`return document.body.innerText.includes('Den · Jellyfin 10.10.7')`));
  });
}
