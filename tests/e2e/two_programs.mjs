// Several machines on one network, for running several copies of the program side by side as
// different devices would: each machine is a network namespace of its own with its own D-Bus
// system bus and Avahi daemon, on one shared link (a bridge in this process's namespace that
// each machine reaches through a veth pair), and each reaches the test's Jellyfin server through
// an uplink of its own (a second veth pair), so that a machine's link can go down while it still
// sees the server. A program runs on a machine under its own session bus with its own keyring,
// display and data folder, driven through a WebKitWebDriver on that machine that listens on the
// machine's uplink address.
//
// Nothing here is made in the machine's own namespace: the harness refuses to run outside a
// namespace of the test's own (tests/e2e/run.sh gives each shard one), and everything it adds to
// that namespace goes with it. Namespaces are held by a process each; ending that process ends
// the namespace and the veth pairs in it.
import { spawn, execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";

import { launch, waitFor } from "./driver.mjs";

const run = promisify(execFile);
const here = fileURLToPath(new URL(".", import.meta.url));
const withKeyring = join(here, "../unit/secrets/with_keyring.sh");
const display = join(here, "../display.sh");

/** The address the Jellyfin test server takes in this process's namespace, which every machine routes to. */
export const SERVER_ADDRESS = "10.89.0.1";
const LINK = "qlmsw0";

const ownNamespace = () => readlinkSync("/proc/self/ns/net");
function insideTestNamespace() {
  try {
    return readlinkSync("/proc/1/ns/net") !== ownNamespace();
  } catch {
    // The machine's first process is out of sight only from a user namespace of the test's own.
    return true;
  }
}

function daemon(argv, log) {
  // Killed with this process should the test die before its tear-down.
  const child = spawn("setpriv", ["--pdeathsig", "KILL", ...argv], { stdio: ["ignore", "ignore", "ignore"] });
  child.log = log;
  return child;
}
const ended = (child) => (child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((r) => child.once("exit", r)));
async function stop(child) {
  if (!child) return;
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  await ended(child);
}
const slurp = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

const BUS = (socket) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
`;

// Only the shared link is used, and nothing but the addresses is published.
const AVAHI = (name) => `[server]
host-name=${name}
use-ipv4=yes
use-ipv6=yes
allow-interfaces=link0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no
`;

class Machine {
  constructor(index, dir) {
    this.index = index;
    this.name = `qlmmachine${index}`;
    this.dir = dir;
    this.linkAddress = `10.88.0.${index + 1}`;
    this.address = `10.89.${index + 1}.2`;
    this.gateway = `10.89.${index + 1}.1`;
    this.holder = null;
    this.bus = null;
    this.avahi = null;
    this.sessions = [];
    this.launching = new Set();
  }

  get ns() {
    return `/proc/${this.holder.pid}/ns/net`;
  }
  get busAddress() {
    return `unix:path=${join(this.dir, "bus")}`;
  }
  /** Runs a command on this machine to its end. */
  exec(argv) {
    return run("nsenter", [`--net=${this.ns}`, "--", ...argv]);
  }

  async start(switchName) {
    mkdirSync(this.dir, { recursive: true });
    this.holder = daemon(["unshare", "--net", "--", "sleep", "infinity"]);
    const mine = ownNamespace();
    await waitFor(() => {
      try {
        return readlinkSync(this.ns) !== mine;
      } catch {
        return false;
      }
    }, { what: `${this.name}'s namespace` });
    const pid = String(this.holder.pid);
    // The shared link: link0 on the machine, its other end on the switch.
    await run("ip", ["link", "add", `${switchName}p${this.index}`, "type", "veth", "peer", "name", "link0", "netns", pid]);
    await run("ip", ["link", "set", `${switchName}p${this.index}`, "master", switchName, "up"]);
    // The uplink to the test's own namespace, where the server is.
    await run("ip", ["link", "add", `qlmup${this.index}`, "type", "veth", "peer", "name", "up0", "netns", pid]);
    await run("ip", ["addr", "add", `${this.gateway}/30`, "dev", `qlmup${this.index}`]);
    await run("ip", ["link", "set", `qlmup${this.index}`, "up"]);
    // No duplicate-address wait: the IPv6 link-local address is usable at once.
    await this.exec(["sysctl", "-qw", "net.ipv6.conf.link0.accept_dad=0"]);
    await this.exec(["ip", "link", "set", "lo", "up"]);
    await this.exec(["ip", "addr", "add", `${this.linkAddress}/24`, "dev", "link0"]);
    await this.exec(["ip", "link", "set", "link0", "up"]);
    await this.exec(["ip", "addr", "add", `${this.address}/30`, "dev", "up0"]);
    await this.exec(["ip", "link", "set", "up0", "up"]);
    await this.exec(["ip", "route", "add", `${SERVER_ADDRESS}/32`, "via", this.gateway, "dev", "up0"]);

    writeFileSync(join(this.dir, "bus.conf"), BUS(join(this.dir, "bus")));
    this.bus = daemon(["dbus-daemon", `--config-file=${join(this.dir, "bus.conf")}`, "--nofork"]);
    await waitFor(() => existsSync(join(this.dir, "bus")), { what: `${this.name}'s system bus` });
    writeFileSync(join(this.dir, "avahi.conf"), AVAHI(this.name));
    const avahiLog = join(this.dir, "avahi.log");
    // A mount namespace of its own gives each daemon its own /run/avahi-daemon (its pid file).
    // The daemon hands that folder to its user: here that user is root, the one user a user
    // namespace of run.sh's has, so that the hand-over works inside one too.
    const users = (file, line) => readFileSync(file, "utf8").split("\n").filter((l) => l && !l.startsWith("avahi:")).concat(line, "").join("\n");
    writeFileSync(join(this.dir, "passwd"), users("/etc/passwd", "avahi:x:0:0::/:/usr/sbin/nologin"));
    writeFileSync(join(this.dir, "group"), users("/etc/group", "avahi:x:0:"));
    this.avahi = daemon([
      "nsenter", `--net=${this.ns}`, "--", "unshare", "--mount", "--", "sh", "-c",
      'mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && mount --bind "$3/passwd" /etc/passwd && mount --bind "$3/group" /etc/group && ' +
        'exec env DBUS_SYSTEM_BUS_ADDRESS="$0" avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits --no-proc-title >"$2" 2>&1',
      this.busAddress, join(this.dir, "avahi.conf"), avahiLog, this.dir,
    ]);
    await waitFor(() => slurp(avahiLog).includes("Server startup complete"), { what: `${this.name}'s Avahi daemon`, timeout: 30000 })
      .catch((error) => { throw new Error(`${error.message}: ${slurp(avahiLog)}`); });
  }

  /**
   * Starts the program on this machine (see `launch` of the driver for the options). Its session
   * bus, keyring, display and runtime folder are its own.
   */
  async launch(options = {}) {
    // A launch still under way when the machine stops is waited for, so that its program goes too.
    const started = this.#launch(options);
    this.launching.add(started);
    try {
      return await started;
    } finally {
      this.launching.delete(started);
    }
  }

  async #launch({ env = {}, dataHome = mkdtempSync(join(tmpdir(), `quillmar-${this.name}-`)), ...rest } = {}) {
    const session = await launch({
      ...rest,
      dataHome,
      host: this.address,
      wrap: [
        // A keyring and session bus of its own, also under run.sh's: the program is one instance a bus.
        "nsenter", `--net=${this.ns}`, "--", "env", "-u", "QM_KEYRING_INNER", withKeyring, display, "env",
        `XDG_DATA_HOME=${dataHome}`, `DBUS_SYSTEM_BUS_ADDRESS=${this.busAddress}`,
        ...Object.entries(env).map(([k, v]) => `${k}=${v}`),
      ],
    });
    session.machine = this;
    this.sessions.push(session);
    return session;
  }

  /** Takes the machine off the shared link (its uplink to the server stays). */
  linkDown() {
    return this.exec(["ip", "link", "set", "link0", "down"]);
  }
  linkUp() {
    return this.exec(["ip", "link", "set", "link0", "up"]);
  }

  async stop() {
    await Promise.allSettled([...this.launching]);
    for (const s of this.sessions.splice(0)) await s.close().catch(() => {});
    await stop(this.avahi);
    await stop(this.bus);
    await stop(this.holder);
  }
}

/**
 * Starts `count` machines on one link. Answers { machines, serverAddress, stop }; start the
 * Jellyfin test server on `serverAddress` (port 0 is fine) for the programs to sign in to.
 */
export async function startMachines(count) {
  if (!insideTestNamespace()) throw new Error("two_programs.mjs: run the suite through tests/e2e/run.sh, which gives it a network namespace of its own");
  const work = mkdtempSync(join(tmpdir(), "quillmar-machines-"));
  const machines = Array.from({ length: count }, (_, i) => new Machine(i, join(work, `m${i}`)));
  const stopAll = async () => {
    for (const m of machines) await m.stop().catch(() => {});
    await run("ip", ["link", "del", LINK]).catch(() => {});
    await run("ip", ["addr", "del", `${SERVER_ADDRESS}/32`, "dev", "lo"]).catch(() => {});
    rmSync(work, { recursive: true, force: true });
  };
  try {
    await run("ip", ["link", "set", "lo", "up"]);
    await run("ip", ["addr", "add", `${SERVER_ADDRESS}/32`, "dev", "lo"]);
    await run("ip", ["link", "add", LINK, "type", "bridge"]);
    // Frames pass at once, with no listening and learning states first.
    await run("ip", ["link", "set", LINK, "type", "bridge", "stp_state", "0", "forward_delay", "0"]);
    await run("ip", ["link", "set", LINK, "up"]);
    for (const m of machines) await m.start(LINK);
  } catch (error) {
    await stopAll();
    throw error;
  }
  return { machines, serverAddress: SERVER_ADDRESS, stop: stopAll };
}
