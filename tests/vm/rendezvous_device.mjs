// One device of a Bluetooth rendezvous over real BlueZ, for tests/vm/ble_rendezvous.sh: the web
// client's own rendezvous code, run in Node, on the nearby module of a `ble_peer bridge` child,
// which this script reaches as the shell's `nearby_call` reaches the module.
//
//   node tests/vm/rendezvous_device.mjs <role> <ble_peer> <adapter>
//
// desk-host and desk-guest are this computer: the page's Bluetooth rendezvous of the together
// service on its desktop link, with the module's real `joinWifi` (NetworkManager) and
// `addresses`. phone-guest and phone-host are an Android phone that can make a hotspot, played by
// the page's bare rendezvous machine on a module of its own. The phone's "hotspot" is one of the
// guest's networks: as a guest it gives the WPA2 one (QM_VM_SSID, QM_VM_PASSPHRASE), as a host
// the open one (QM_VM_OPEN_SSID, served from 10.47.1.1), so that each pair makes a real join. As
// a guest, before its real join the phone sends one sealed with the right key but altered in one
// character, which the host must ignore. The TCP connection with the session key that the
// together service would make is a plain socket here, whose key the host checks.
//
// Prints "rdv: <seconds> <role>: ..." lines; exits 0 when this device has reached its end state, 1 when it
// fails or takes too long, 77 when the module has no Bluetooth.
import { spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { register } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

register('../../bench/web/ts-hooks.mjs', import.meta.url);

const SKIPPED = 77;
const LIMIT_MS = Number(process.env.RDV_LIMIT_MS ?? 240_000);
const [role, blePeer, adapter] = process.argv.slice(2);
// "load" only loads the client's modules, which fills the folder of QM_TS_CACHE for the devices.
const ROLES = ['desk-host', 'phone-guest', 'phone-host', 'desk-guest', 'load'];
if (!ROLES.includes(role) || !blePeer || !adapter) {
  console.error(`usage: rendezvous_device.mjs ${ROLES.join('|')} <ble_peer> <adapter>`);
  process.exit(2);
}
// The network of this pair's phone hotspot: WPA2 when the phone is the guest, open when it hosts.
const phoneJoins = role === 'desk-host' || role === 'phone-guest';
const ssid = (phoneJoins ? process.env.QM_VM_SSID : process.env.QM_VM_OPEN_SSID) ?? '';
const passphrase = phoneJoins ? (process.env.QM_VM_PASSPHRASE ?? '') : '';
const PHONE_ADDRESS = '10.47.1.1';
const PHONE = { name: 'Ann', memberId: 'm-ann', platform: 'android', canHotspot: true, canJoinWifi: true };
const DESK = { name: 'Bob · Desk', memberId: 'm-desk', platform: 'apple', canHotspot: false, canJoinWifi: true };
const logDir = process.env.RDV_LOG_DIR ?? '/tmp';

// Seconds since this process started, on each line: the guest is slow, and where the time goes
// is worth seeing.
const say = (text) => console.log(`rdv: ${(performance.now() / 1000).toFixed(1)}s ${role}: ${text}`);

// ---- the shell's side of nearby_call, over the driver's lines ----

const driver = role === 'load' ? null : spawn(blePeer, ['bridge', adapter], { stdio: ['pipe', 'pipe', 'pipe'] });
const pending = new Map();
let nextId = 1;
let finished = false;

function finish(code, text) {
  if (finished) return;
  finished = true;
  say(text);
  driver?.stdin.end();
  driver?.kill('SIGTERM');
  process.exit(code);
}
const fail = (text) => finish(1, `FAILED: ${text}`);
if (driver !== null) {
  driver.stderr.pipe(createWriteStream(path.join(logDir, `${role}.module.log`)));
  driver.on('exit', (code, signal) => fail(`the module's driver ended (${code ?? signal})`));
  // The page warns of what it drops or what fails under it (an event that does not fit its
  // channel, a command the module refused): none of that belongs in a rendezvous that goes right.
  console.warn = (...parts) => fail(`the page warned: ${parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' ')}`);
}
const limit = setTimeout(() => fail(`no end state after ${LIMIT_MS} ms`), LIMIT_MS);
limit.unref();

globalThis.window = {
  __quillmarShell: {
    invoke(name, args) {
      if (name !== 'nearby_call' || driver === null) return Promise.reject(`Command \`${name}\` not found`);
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        driver.stdin.write(`${JSON.stringify({ id, cmd: args.cmd, args: args.args })}\n`);
      });
    },
  },
};

if (driver !== null) createInterface({ input: driver.stdout }).on('line', (line) => {
  const message = JSON.parse(line);
  if ('reply' in message) {
    const waiting = pending.get(message.reply);
    pending.delete(message.reply);
    if (message.ok) waiting?.resolve(message.value);
    else waiting?.reject(message.error);
  } else if (typeof message.event === 'string') {
    window.__quillmarDesktop?.nearby(message);
  }
});

// ---- the client's own modules ----

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/src');
const load = (file) => import(pathToFileURL(path.join(src, file)).href);
const { installDesktop } = await load('desktop/shell.ts');
installDesktop();
const { desktopLink: native } = await load('desktop/nearby.ts');
const { createBleRendezvous } = await load('together/bleRendezvous.ts');
const rdv = await load('together/rendezvous.ts');
const { pickCodeAddress, newSessionKey, shortSession } = await load('together/codes.ts');
const { initialTogether, transition } = await load('together/state.ts');
const { realTimers } = await load('together/timers.ts');
if (role === 'load') finish(0, 'the modules are loaded');

// The service's random source: the link's random bytes.
const random = (count) => Uint8Array.from(atob(native.randomBytes(count)), (c) => c.charCodeAt(0)).slice(0, count);

const state = await native.bleRequestPermission().catch((error) => `error ${error}`);
say(`Bluetooth ${state} on ${adapter}`);
if (state === 'unsupported') finish(SKIPPED, 'SKIPPED: no Bluetooth here');
if (state !== 'on') fail(`Bluetooth is ${state}`);

const expectEqual = (what, got, want) => {
  if (JSON.stringify(got) !== JSON.stringify(want)) fail(`${what}: ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
};

/** The session's port, where a guest comes up with the session key; resolves with the port. */
function sessionServer(sessionKey, admitted) {
  const server = net.createServer((socket) => {
    createInterface({ input: socket }).once('line', (line) => {
      const hello = JSON.parse(line);
      const ok = hello.key === sessionKey;
      say(`a guest came up over TCP, ${ok ? 'with' : 'without'} the session key`);
      socket.end(ok ? 'ok\n' : 'no\n');
      if (ok) admitted(hello.memberId ?? null);
    });
  });
  return new Promise((resolve) => server.listen(0, '0.0.0.0', () => resolve(server.address().port)));
}

/** A guest's connection to a host's session: true once the host has taken the key. */
function connectWithKey(addr, port, key, memberId) {
  say(`connecting to ${addr}:${port}`);
  return new Promise((resolve) => {
    const socket = net.connect(port, addr, () => socket.write(`${JSON.stringify({ key, memberId })}\n`));
    socket.on('error', () => resolve(false));
    createInterface({ input: socket }).once('line', (line) => resolve(line === 'ok'));
  });
}

/** The together service's Bluetooth rendezvous as this computer runs it, over its desktop link. */
function deskRendezvous(over, expected) {
  const progress = [];
  const page = { together: over.hosting ? initialTogether : { ...initialTogether, phase: { name: 'browsing', notice: null } }, requests: [] };
  page.ble = createBleRendezvous({
    native,
    timers: realTimers,
    get: () => page.together,
    set(changes) {
      page.together = { ...page.together, ...changes };
      over.changed?.(changes);
      if (!('rendezvous' in changes)) return;
      const r = changes.rendezvous;
      progress.push(r?.text ?? null);
      if (r?.failed) fail(`the rendezvous failed: ${r.text}`);
      if (r === null) {
        expectEqual('the progress shown', progress, expected);
        finish(0, 'done');
      } else say(`progress "${r.text}"`);
    },
    dispatch: (event) => (page.together = { ...page.together, phase: transition(page.together.phase, event) }).phase,
    random,
    self: () => DESK,
    hosting: () => null,
    reconnecting: () => null,
    addRequest: () => fail('this guest was asked to approve'),
    hostAddresses: async () => fail('this guest was asked for its addresses'),
    connect: async () => fail('the host was asked to connect'),
    ...over,
  });
  native.on('onBleConnected', ({ peerId, role: linkRole }) => say(`${peerId} linked as ${linkRole}`));
  return page;
}

/** The bare machine of an Android phone, whose actions this script plays at once. */
function phoneMachine(config, hooks) {
  const progress = [];
  let timer = null;
  let machine = null;
  const handle = (event) => perform(machine.handle(event));
  const perform = (actions) => {
    for (const a of actions) {
      switch (a.type) {
        case 'send':
          hooks.send(a.text);
          break;
        case 'progress':
          progress.push(a.text);
          say(`progress "${a.text}"`);
          break;
        case 'setTimer':
          clearTimeout(timer);
          timer = setTimeout(() => handle({ type: 'TIMEOUT' }), a.ms);
          break;
        case 'askApproval':
          say(`${a.name} asks to join; let in`);
          setTimeout(() => handle({ type: 'APPROVE' }), 0);
          break;
        case 'startHotspot':
          setTimeout(() => handle({ type: 'HOTSPOT_READY', ssid, password: passphrase }), 0);
          break;
        case 'needAddresses':
          setTimeout(() => handle({ type: 'ADDRESSES', addrs: [PHONE_ADDRESS], port: hooks.port }), 0);
          break;
        case 'connect':
          void connectWithKey(a.addrs[0], a.port, a.rejoinKey, PHONE.memberId).then((ok) => handle({ type: ok ? 'CONNECTED' : 'CONNECT_FAILED' }));
          break;
        case 'done':
          clearTimeout(timer);
          expectEqual('the phone’s progress', progress, hooks.expected);
          // The other side's last step follows this one; give it the time to be seen.
          setTimeout(() => finish(0, 'done'), 2000);
          break;
        case 'fail':
          fail(`the rendezvous failed: ${a.reason}: ${a.message}`);
          break;
        default:
          fail(`unexpected action ${a.type}`);
      }
    }
  };
  machine = rdv.createRendezvous({ ...config, self: PHONE, keyPair: hooks.keyPair, random });
  return { machine, handle, start: () => perform(machine.start()) };
}

// ---- this computer hosting ----

async function deskHost() {
  const sessionId = crypto.randomUUID();
  const sessionKey = newSessionKey(random);
  let page = null;
  const port = await sessionServer(sessionKey, (memberId) => page.ble.guestUp(memberId));
  page = deskRendezvous(
    {
      hosting: () => ({ shortSession: shortSession(sessionId), sessionKey, title: 'Film', kind: 'video' }),
      addRequest(request) {
        page.requests.push(request);
        say(`${request.name} asks to join (has it: ${request.have}); let in`);
        // The request is the real join's, not the altered one's, which named someone else.
        expectEqual('the join requests', page.requests, [{ inviteId: request.peerId, peerId: request.peerId, name: 'Ann', have: false, code: false, ble: true }]);
        setTimeout(() => page.ble.respond(request.peerId, true), 0);
      },
      hostAddresses: async () => {
        const addrs = pickCodeAddress(await native.addresses()).map((a) => a.address);
        say(`sharing ${addrs.join(', ')} port ${port}`);
        return addrs.length === 0 ? null : { addrs, port };
      },
    },
    ["Asking Ann's phone to make a Wi-Fi link…", `Joining the Wi-Fi “${ssid}”…`, 'Connecting…', null],
  );
  await page.ble.host();
  say(`advertising session ${shortSession(sessionId)}`);
}

// ---- this computer joining a phone's session ----

async function deskGuest() {
  let asked = false;
  const page = deskRendezvous(
    {
      connect: async (addrs, port, key) => {
        expectEqual('the addresses given', addrs, [PHONE_ADDRESS]);
        return connectWithKey(addrs[0], port, key, DESK.memberId);
      },
    },
    ['Asking Ann to let you in…', "Asking Ann's phone to make a Wi-Fi link…", `Joining the Wi-Fi “${ssid}”…`, 'Connecting…', 'Connected.', null],
  );
  // The user picks the host from the list once its link is up.
  native.on('onBleConnected', ({ peerId, role: linkRole }) => {
    const listed = page.together.hosts.find((h) => h.peerId === peerId && h.via === 'ble');
    if (linkRole !== 'central' || listed === undefined || asked) return;
    expectEqual('the host listed', listed.advert, { sessionId: listed.advert.sessionId, hostName: 'Ann', itemId: '', itemName: 'Song', serverId: null, kind: 'audio', epoch: 0 });
    asked = true;
    if (!page.ble.join(peerId, true)) fail('the join did not start');
    expectEqual('the phase', page.together.phase, { name: 'requesting', hostPeerId: `ble:${peerId}`, hostName: 'Ann' });
  });
  await page.ble.scan(false);
  say('scanning');
}

// ---- an Android phone hosting, with its hotspot ----

async function phoneHost() {
  const session = shortSession(crypto.randomUUID());
  const sessionKey = newSessionKey(random);
  const keyPair = rdv.generateKeyPair(random);
  let run = null;
  let guest = null;
  const port = await sessionServer(sessionKey, () => run?.handle({ type: 'CONNECTED' }));
  native.on('onBleConnected', ({ peerId, role: linkRole }) => {
    if (linkRole !== 'peripheral' || run !== null) return;
    say(`${peerId} linked as ${linkRole}`);
    guest = peerId;
    run = phoneMachine({ role: 'host', session, rejoinKey: sessionKey }, { keyPair, port, send: (text) => native.bleSend(guest, text), expected: ['Making a Wi-Fi link…', 'Connecting…'] });
    run.start();
  });
  native.on('onBleMessage', ({ peerId, text }) => {
    if (peerId !== guest) return;
    say(`received ${rdv.decodeRendezvous(text)?.t ?? 'an unreadable message'}`);
    run.handle({ type: 'MESSAGE', text });
  });
  native.on('onBleDisconnected', ({ peerId }) => peerId === guest && run.handle({ type: 'LINK_LOST' }));
  native.bleAdvertise(rdv.encodeInfo({ session, host: 'Ann', title: 'Song', kind: 'audio', ...PHONE }), 'Ann phone');
  say(`advertising session ${session}`);
}

// ---- an Android phone joining, with its hotspot ----

function phoneGuest() {
  const keyPair = rdv.generateKeyPair(random);
  const infos = new Map();
  let run = null;
  let hostPeer = null;
  let hostPub = null;

  const send = (text) => {
    if (JSON.parse(text).t === 'join') {
      // A join sealed with the right key, altered in one character of its ciphertext.
      const key = rdv.deriveKey(keyPair.priv, hostPub, infos.get(hostPeer).session);
      const box = rdv.seal(key, { t: 'join', name: 'Mallory', have: true }, random);
      const i = box.length >> 1;
      const altered = box.slice(0, i) + (box[i] === 'A' ? 'B' : 'A') + box.slice(i + 1);
      native.bleSend(hostPeer, rdv.encodeRendezvous({ t: 'join', box: altered }));
      say('sent a join altered in one character, then the real one');
    }
    native.bleSend(hostPeer, text);
  };
  native.on('onBlePeer', ({ peerId, info }) => {
    const decoded = rdv.decodeInfo(info);
    say(`found ${peerId}${decoded ? `: ${decoded.host}, session ${decoded.session}, ${decoded.platform}` : ', info unreadable'}`);
    if (decoded) infos.set(peerId, decoded);
  });
  native.on('onBleConnected', ({ peerId, role: linkRole }) => {
    const info = infos.get(peerId);
    if (linkRole !== 'central' || info === undefined || run !== null) return;
    expectEqual('the host’s info', { platform: info.platform, canHotspot: info.canHotspot, canJoinWifi: info.canJoinWifi, kind: info.kind, title: info.title }, { platform: 'apple', canHotspot: false, canJoinWifi: true, kind: 'video', title: 'Film' });
    hostPeer = peerId;
    run = phoneMachine(
      { role: 'guest', session: info.session, hostName: info.host, have: false },
      { keyPair, send, expected: ['Asking Bob · Desk to let you in…', 'Making a Wi-Fi link…', 'Waiting for Bob · Desk to join the Wi-Fi…', 'Connecting…', 'Connected.'] },
    );
    run.start();
  });
  native.on('onBleMessage', ({ peerId, text }) => {
    if (peerId !== hostPeer || run === null) return;
    const message = rdv.decodeRendezvous(text);
    if (message?.t === 'hello') hostPub = message.pub;
    say(`received ${message?.t ?? 'an unreadable message'}`);
    run.handle({ type: 'MESSAGE', text });
  });
  native.on('onBleDisconnected', ({ peerId }) => peerId === hostPeer && run?.handle({ type: 'LINK_LOST' }));
  native.bleScan();
  say('scanning');
}

await { 'desk-host': deskHost, 'desk-guest': deskGuest, 'phone-host': phoneHost, 'phone-guest': phoneGuest }[role]();
