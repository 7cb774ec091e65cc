// The nearby module as the page's link sees it, on the test's own clock: sockets that two pages
// open to each other, Bonjour adverts that every browsing page hears, and a file server and relay
// that only record what they were told. The real module is native code of the program and runs
// only there; the e2e suite drives it, and these tests check the page's side over this stand-in.
import type { DesktopLink, NearbyEventBody, NearbyEventName } from '@/desktop/nearby';

import type { ManualClock } from './sim';

type Listener = (body: unknown) => void;

export const SERVER_PORT = 40000;

export class FakeNet {
  readonly nodes: FakeNearby[] = [];
  /** socket id to [its end, the other end's node and socket id] */
  readonly wires = new Map<string, { node: FakeNearby; peer: FakeNearby; peerSocket: string }>();
  /** "address:port" to the node that listens there. */
  readonly listening = new Map<string, FakeNearby>();
  private seq = 0;
  constructor(readonly clock: ManualClock) {}

  node(name: string): FakeNearby {
    const n = new FakeNearby(this, name);
    this.nodes.push(n);
    return n;
  }

  nextId(prefix: string): string {
    return `${prefix}-${++this.seq}`;
  }

  /** Delivers after a millisecond, as a network would: never inside the sender's call. */
  later(run: () => void): void {
    this.clock.after(1, run);
  }

  services(): { name: string; txt: Record<string, string>; node: FakeNearby }[] {
    return this.nodes.flatMap((n) => (n.service === null || n.down ? [] : [{ name: n.service.name, txt: n.service.txt, node: n }]));
  }

  announce(): void {
    for (const n of this.nodes) if (n.browsing && !n.down) for (const s of this.services()) n.emit('onServiceFound', { serviceId: s.name, name: s.name, txt: s.txt });
  }
}

export class FakeNearby implements DesktopLink {
  readonly platform = 'apple' as const;
  readonly calls: string[] = [];
  readonly shared = new Map<string, { file: string; mime: string }>();
  readonly sent: { socket: string; text: string }[] = [];
  service: { name: string; txt: Record<string, string> } | null = null;
  browsing = false;
  /** What `addresses` reports: the node's interfaces. */
  addressList: { name: string; address: string; kind: string }[] = [];
  /** A node whose network link is down: its sockets close and nothing reaches it. */
  down = false;
  /** How far this node's module clock is ahead of the test's clock. */
  clockOffset = 0;
  /** How long a send waits between the page and the module, as on a busy machine. */
  bridgeDelay = 0;
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly open = new Set<string>();

  constructor(
    private readonly net: FakeNet,
    readonly name: string,
  ) {}

  emit(event: string, body: unknown): void {
    for (const l of [...(this.listeners.get(event) ?? [])]) l(body);
  }

  on<E extends NearbyEventName>(event: E, listener: (body: NearbyEventBody<E>) => void) {
    let set = this.listeners.get(event);
    if (set === undefined) this.listeners.set(event, (set = new Set()));
    set.add(listener as Listener);
    return { remove: () => void set.delete(listener as Listener) };
  }

  monotonicNow = () => this.net.clock.now() + this.clockOffset;
  randomBytes(count: number): string {
    return btoa(String.fromCharCode(...Array.from({ length: count }, () => Math.floor(Math.random() * 256))));
  }

  async startServer(name: string, txt: Record<string, string>) {
    this.calls.push('startServer');
    this.service = { name, txt };
    this.net.later(() => this.net.announce());
    return { port: SERVER_PORT, service: name };
  }
  stopAdvertising() {
    this.calls.push('stopAdvertising');
    this.service = null;
  }
  shareFile(urlPath: string, file: string, mime: string) {
    this.calls.push('shareFile');
    this.shared.set(urlPath, { file, mime });
  }
  unshareAll() {
    this.calls.push('unshareAll');
    this.shared.clear();
  }
  stopServer() {
    this.calls.push('stopServer');
    this.service = null;
  }
  startBrowsing() {
    this.calls.push('startBrowsing');
    this.browsing = true;
    this.net.later(() => this.net.announce());
  }
  stopBrowsing() {
    this.calls.push('stopBrowsing');
    this.browsing = false;
  }
  connect(serviceId: string): string {
    this.calls.push('connect');
    return this.wire(this.net.services().find((s) => s.name === serviceId)?.node);
  }
  /**
   * Reaches the node the test said listens at that address and port, or else the node that has
   * that address and serves on the server port.
   */
  connectAddress(host: string, port: number): string {
    this.calls.push(`connectAddress ${host}:${port}`);
    const listener = this.net.listening.get(`${host}:${port}`);
    if (listener !== undefined) return this.wire(listener.service ? listener : undefined);
    return this.wire(this.net.nodes.find((n) => n.addressList.some((a) => a.address === host) && n.service !== null && port === SERVER_PORT));
  }
  private wire(target: FakeNearby | undefined): string {
    const id = this.net.nextId(`${this.name}-out`);
    this.net.later(() => {
      if (target === undefined || target.down || this.down) {
        this.emit('onSocketClosed', { socketId: id, reason: 'Could not connect.' });
        return;
      }
      const inbound = this.net.nextId(`${target.name}-in`);
      this.net.wires.set(id, { node: this, peer: target, peerSocket: inbound });
      this.net.wires.set(inbound, { node: target, peer: this, peerSocket: id });
      this.open.add(id);
      target.open.add(inbound);
      target.emit('onSocketOpen', { socketId: inbound, inbound: true });
      this.emit('onSocketOpen', { socketId: id, inbound: false });
    });
    return id;
  }
  async mediaBase() {
    this.calls.push('mediaBase');
    return 'http://127.0.0.1:45000';
  }
  stopRelay() {
    this.calls.push('stopRelay');
  }
  send(socketId: string, text: string, stamp?: string): boolean {
    if (!this.open.has(socketId)) return false;
    this.sent.push({ socket: socketId, text });
    const write = () => {
      const wire = this.net.wires.get(socketId);
      if (wire === undefined) return;
      // As the module does: the named field takes the module's clock as the frame is written.
      const out = stamp === undefined ? text : JSON.stringify({ ...(JSON.parse(text) as object), [stamp]: this.monotonicNow() });
      this.net.later(() => wire.peer.open.has(wire.peerSocket) && wire.peer.emit('onFrame', { socketId: wire.peerSocket, text: out, receivedAt: wire.peer.monotonicNow() }));
    };
    if (this.bridgeDelay > 0) this.net.clock.after(this.bridgeDelay, write);
    else write();
    return true;
  }
  close(socketId: string) {
    this.calls.push('close');
    this.drop(socketId, 'Closed.', true);
  }
  /** Ends a socket: this side hears nothing, the other side hears it closed. */
  drop(socketId: string, reason: string, quiet: boolean) {
    if (!this.open.delete(socketId)) return;
    if (!quiet) this.emit('onSocketClosed', { socketId, reason });
    const wire = this.net.wires.get(socketId);
    if (wire === undefined) return;
    this.net.wires.delete(socketId);
    this.net.wires.delete(wire.peerSocket);
    this.net.later(() => {
      if (wire.peer.open.delete(wire.peerSocket)) wire.peer.emit('onSocketClosed', { socketId: wire.peerSocket, reason });
    });
  }
  /** The network link of this node goes down: every socket closes on both sides. */
  cut() {
    this.down = true;
    for (const s of [...this.open]) this.drop(s, 'The connection was lost.', false);
  }
  async addresses() {
    this.calls.push('addresses');
    return this.addressList;
  }
  stopAll() {
    this.calls.push('stopAll');
    for (const s of [...this.open]) this.drop(s, 'Closed.', true);
    this.service = null;
    this.browsing = false;
  }
  mediaStats() {
    return { served: 0, requests: 0, relayed: 0 };
  }
  /** The Bluetooth state the module answers; null for a module without Bluetooth. */
  bleAnswer: string | null = null;
  /** Hears what the page sends over Bluetooth. */
  onBleSend: ((peerId: string, text: string) => void) | null = null;
  readonly wifiJoins: string[] = [];
  async bleState(): Promise<string> {
    this.calls.push('bleState');
    if (this.bleAnswer === null) throw new Error('not available');
    return this.bleAnswer;
  }
  async bleRequestPermission(): Promise<string> {
    throw new Error('not available');
  }
  advertised: { info: string; name: string } | null = null;
  bleAdvertise(info: string, name: string) {
    this.advertised = { info, name };
  }
  bleStopAdvertising() {}
  bleScan() {}
  bleStopScan() {}
  bleSend(peerId: string, text: string): true {
    const hear = this.onBleSend;
    if (hear !== null) this.net.later(() => hear(peerId, text));
    return true;
  }
  bleDisconnect() {}
  bleStopAll() {
    this.calls.push('bleStopAll');
  }
  async joinWifi(ssid: string) {
    this.wifiJoins.push(ssid);
  }
  leaveWifi() {}
  openSettings() {}
}
