// The program's update download against a feed that offers what no real one does: a package of
// 2 GiB, one without end, one larger than the disk, wrong signatures, a body cut short. The
// program runs on a data folder on a disk of 64 MiB. Each download must be refused with a clear
// text, without the program growing by more than a fraction of what was offered, and leave no
// package behind: neither stored for an install nor a file in the data folder.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { launch } from "../e2e/driver.mjs";
import { scratch, smallDisk } from "./support.mjs";

export const path = "update package";

// The program may grow by this much while it downloads; it grew by 1.7 GB holding a package of
// 2 GiB in memory.
const MAX_GROWTH = 256 << 20;

let feed, disk, session, home, port;
let offer = null; // { url, signature } of the package the feed offers now
let sent = 0; // bytes of the last package answer that went out
const keys = {};

function key(dir, name) {
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { pub: readFileSync(pub, "utf8").split("\n")[1].trim(), sec };
}
function sign(file, k) {
  execFileSync("minisign", ["-S", "-s", k.sec, "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
  return readFileSync(`${file}.minisig`, "utf8");
}

// Zeros: `length` of them stated and sent, none stated and sent on and on, or `cut` of the
// stated ones sent before the connection is closed.
function zeros(response, { length = null, cut = null } = {}) {
  response.writeHead(200, length === null ? {} : { "content-length": String(length) });
  const piece = Buffer.alloc(1 << 16);
  const until = cut ?? length ?? Infinity;
  sent = 0;
  const pump = () => {
    while (sent < until && !response.destroyed) {
      const n = Math.min(piece.length, until - sent);
      sent += n;
      if (!response.write(n === piece.length ? piece : piece.subarray(0, n))) return void response.once("drain", pump);
    }
    if (cut !== null) response.destroy();
    else response.end();
  };
  pump();
}

export async function before() {
  const top = scratch("update");
  const keyDir = join(top, "keys");
  mkdirSync(keyDir);
  keys.right = key(keyDir, "right");
  keys.other = key(keyDir, "other");
  // A real package, signed by both keys.
  const bundle = join(top, "bundle");
  mkdirSync(join(bundle, "bin"), { recursive: true });
  writeFileSync(join(bundle, "bin", "quillmar-desktop"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  keys.pkg = join(top, "quillmar-99.1.0.tar.gz");
  execFileSync("tar", ["-C", bundle, "-czf", keys.pkg, "."]);
  keys.signedRight = sign(keys.pkg, keys.right);
  writeFileSync(`${keys.pkg}.other`, readFileSync(keys.pkg));
  keys.signedOther = sign(`${keys.pkg}.other`, keys.other);

  feed = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname === "/latest.json") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ version: "99.1.0", notes: "", platforms: { "linux-x86_64": offer } }));
    } else if (url.pathname === "/zeros") {
      const n = (k) => (url.searchParams.has(k) ? Number(url.searchParams.get(k)) : null);
      zeros(response, { length: n("length"), cut: n("cut") });
    } else if (url.pathname === "/package") {
      response.writeHead(200).end(readFileSync(keys.pkg));
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
  port = feed.address().port;

  home = join(top, "home");
  disk = smallDisk(home, "64m");
  session = await launch({
    dataHome: home,
    // The commands are the shell's: its bridge object is all the table needs of the page.
    ready: "return !!window.__quillmarShell",
    env: { QUILLMAR_UPDATER_ENDPOINT: `http://127.0.0.1:${port}/latest.json`, QUILLMAR_UPDATER_PUBKEY: keys.right.pub },
  });
}

export async function after() {
  await session?.close({ keepData: true });
  disk?.release();
  await new Promise((resolve) => (feed ? feed.close(resolve) : resolve()));
}

const invoke = (name) => session.execAsync("return await window.__quillmarShell.invoke(arguments[0], {});", [name]);
const peak = () => Number(/^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${session.program}/status`, "utf8"))[1]) * 1024;
// The files (a package would be one) in the data folder; the page makes folders of its own there.
const dataFiles = () => {
  const folder = join(home, "com.marovex.quillmar.desktop");
  return readdirSync(folder, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name);
};

function refused(name, what, error, { read = Infinity } = {}) {
  return {
    name,
    async run() {
      offer = what();
      const before = { peak: peak(), files: new Set(dataFiles()) };
      const check = await invoke("update_check");
      if (!check.ok || check.value?.version !== "99.1.0") throw new Error(`the check answered ${JSON.stringify(check)}`);
      const download = await invoke("update_download");
      const growth = peak() - before.peak;
      if (growth > MAX_GROWTH) throw new Error(`the program grew by ${Math.round(growth / 2 ** 20)} MiB`);
      if (download.ok || !String(download.value).startsWith(error)) throw new Error(`the download answered ${JSON.stringify(download)}`);
      const found = { wrong: 0, note: [`"${download.value}"`] };
      // A package kept for an install would be installed now (and found no bundle to replace).
      const install = await invoke("update_install_and_relaunch");
      if (install.value !== "The update is not downloaded.") {
        found.wrong += 1;
        found.note.push(`a refused package was kept: ${install.value}`);
      }
      const left = dataFiles().filter((f) => !before.files.has(f));
      found.wrong += left.length;
      if (left.length) found.note.push(`left in the data folder: ${left.join(", ")}`);
      if (sent > read) throw new Error(`${Math.round(sent / 2 ** 20)} MiB were sent before the refusal`);
      found.note.push(`grew by ${Math.round(Math.max(0, growth) / 2 ** 20)} MiB`);
      return { ...found, note: found.note.join("; ") };
    },
  };
}

const zeroOffer = (query) => () => ({ url: `http://127.0.0.1:${port}/zeros?${query}`, signature: keys.signedRight });

export const cases = [
  refused("a stated length of 2 GiB of zeros", zeroOffer(`length=${2 ** 31}`), "The update package is larger than the 1 GiB this program takes.", {
    read: 64 << 20,
  }),
  refused("zeros without a stated length or an end", zeroOffer(""), "There is not enough disk space for the update (", { read: 256 << 20 }),
  refused("a stated length larger than the free space", zeroOffer(`length=${512 << 20}`), "There is not enough disk space for the update: it takes 512 MiB", {
    read: 64 << 20,
  }),
  refused("a body cut short", zeroOffer(`length=${8 << 20}&cut=${1 << 20}`), ""),
  refused("a package signed with another key", () => ({ url: `http://127.0.0.1:${port}/package`, signature: keys.signedOther }), "The update was signed with another key than this program trusts."),
  refused("a package with a garbage signature", () => ({ url: `http://127.0.0.1:${port}/package`, signature: "untrusted comment: x\nAAAA\n" }), "The update signature is not a minisign signature."),
];
