// The nearby module's sockets as peers of a together session. A guest opens a link to a host and
// sends its join; the host holds every inbound link until it lets the guest in or turns it away,
// and only links that are up carry session messages. Anything that arrives on a socket is
// somebody else's device talking, so frames are decoded by the protocol's checks, a second join on
// one socket is ignored and a socket that never joined goes without a report.
import type { DesktopLink, ListenerHandle, NearbyEventBody } from '@/desktop/nearby';

import { DECLINED, decode, decodeLink, encode, encodeLink, sendTimeField, type JoinContext, type SessionMessage } from './protocol';
import { realTimers, type Cancel, type Timers } from './timers';

export const JOIN_TIMEOUT_MS = 120_000;
export const NO_ANSWER = 'The host did not answer.';
/** Time a decline has to leave before its socket closes. */
export const DECLINE_CLOSE_MS = 300;

export type LinkNative = Pick<DesktopLink, 'connect' | 'connectAddress' | 'send' | 'close' | 'on'>;

export type JoinTarget = { serviceId: string } | { host: string; port: number };

type Peer =
  | { kind: 'pending-out'; ctx: JoinContext; timer: Cancel | null }
  | { kind: 'pending-in'; ctx: JoinContext | null }
  | { kind: 'up'; ctx: JoinContext | null };

export interface PeerDown {
  declined: boolean;
  reason: string;
  wasUp: boolean;
}

export interface LinkHandlers {
  onRequest?(request: { peerId: string; ctx: JoinContext; code: boolean }): void;
  onPeerUp?(peer: string, ctx: JoinContext | null): void;
  onPeerDown?(peer: string, down: PeerDown): void;
  onMessage?(peer: string, message: SessionMessage, receivedAt: number): void;
  onServiceFound?(found: { serviceId: string; txt: Record<string, string> }): void;
  onServiceLost?(serviceId: string): void;
  onError?(error: NearbyEventBody<'onError'>): void;
}

export interface LinkOptions {
  joinTimeout?: number;
  /** The key of the session this device hosts now, or null. */
  sessionKey?(): string | null;
  /** Whether a key is the current join code's key. */
  isCodeKey?(key: string): boolean;
  timers?: Timers;
}

export class NearbyLink {
  private readonly peers = new Map<string, Peer>();
  private subscriptions: ListenerHandle[] = [];
  private handlers: LinkHandlers = {};
  private readonly timers: Timers;

  constructor(
    private readonly native: LinkNative,
    private readonly options: LinkOptions = {},
  ) {
    this.timers = options.timers ?? realTimers;
  }

  setHandlers(handlers: LinkHandlers): void {
    this.handlers = handlers;
  }

  /** Subscribes to the module's events; calling it again changes nothing. */
  open(): void {
    if (this.subscriptions.length > 0) return;
    const n = this.native;
    this.subscriptions = [
      n.on('onSocketOpen', (b) => this.opened(b.socketId, b.inbound)),
      n.on('onFrame', (b) => this.frame(b.socketId, b.text, b.receivedAt)),
      n.on('onSocketClosed', (b) => this.closed(b.socketId, b.reason ?? '')),
      n.on('onServiceFound', (b) => this.handlers.onServiceFound?.({ serviceId: b.serviceId, txt: b.txt })),
      n.on('onServiceLost', (b) => this.handlers.onServiceLost?.(b.serviceId)),
      n.on('onError', (b) => this.handlers.onError?.(b)),
    ];
  }

  /** Drops every peer and stops hearing the module. */
  close(): void {
    for (const peer of [...this.peers.keys()]) this.drop(peer);
    for (const s of this.subscriptions.splice(0)) s.remove();
  }

  get isOpen(): boolean {
    return this.subscriptions.length > 0;
  }

  join(target: JoinTarget, ctx: JoinContext): string {
    const socket = 'serviceId' in target ? this.native.connect(target.serviceId) : this.native.connectAddress(target.host, target.port);
    const record: Peer = { kind: 'pending-out', ctx, timer: null };
    record.timer = this.timers.after(this.options.joinTimeout ?? JOIN_TIMEOUT_MS, () => {
      if (this.peers.get(socket) !== record) return;
      this.peers.delete(socket);
      this.native.close(socket);
      this.handlers.onPeerDown?.(socket, { declined: false, reason: NO_ANSWER, wasUp: false });
    });
    this.peers.set(socket, record);
    return socket;
  }

  respond(peer: string, accept: boolean): void {
    const record = this.peers.get(peer);
    if (record?.kind !== 'pending-in') return;
    if (accept) {
      this.peers.set(peer, { kind: 'up', ctx: record.ctx });
      this.native.send(peer, encodeLink({ l: 'accept' }));
      this.handlers.onPeerUp?.(peer, record.ctx);
      return;
    }
    this.native.send(peer, encodeLink({ l: 'decline', reason: DECLINED }));
    this.peers.delete(peer);
    this.timers.after(DECLINE_CLOSE_MS, () => this.native.close(peer));
  }

  send(message: SessionMessage, peers?: readonly string[]): void {
    const text = encode(message);
    const stamp = sendTimeField(message);
    for (const peer of peers ?? this.upPeers()) {
      if (this.peers.get(peer)?.kind === 'up') this.native.send(peer, text, stamp);
    }
  }

  /** Forgets the peer and closes its socket, without a report. */
  drop(peer: string): void {
    const record = this.peers.get(peer);
    if (record === undefined) return;
    if (record.kind === 'pending-out') record.timer?.();
    this.peers.delete(peer);
    this.native.close(peer);
  }

  upPeers(): string[] {
    return [...this.peers].filter(([, p]) => p.kind === 'up').map(([id]) => id);
  }

  isUp(peer: string): boolean {
    return this.peers.get(peer)?.kind === 'up';
  }

  /** The join context a host filed for an up or waiting peer. */
  contextOf(peer: string): JoinContext | null {
    const record = this.peers.get(peer);
    return record === undefined ? null : record.ctx;
  }

  private opened(socket: string, inbound: boolean): void {
    if (inbound) {
      if (!this.peers.has(socket)) this.peers.set(socket, { kind: 'pending-in', ctx: null });
      return;
    }
    const record = this.peers.get(socket);
    if (record?.kind === 'pending-out') this.native.send(socket, encodeLink({ l: 'join', context: record.ctx }));
  }

  private frame(socket: string, text: string, receivedAt: number): void {
    const record = this.peers.get(socket);
    if (record === undefined) return;
    if (record.kind === 'up') {
      const message = decode(text);
      if (message !== undefined) this.handlers.onMessage?.(socket, message, receivedAt);
      return;
    }
    const message = decodeLink(text);
    if (message === undefined) return;
    if (record.kind === 'pending-in') {
      if (message.l !== 'join' || record.ctx !== null) return;
      const ctx = message.context;
      const key = this.options.sessionKey?.() ?? null;
      if (ctx.key !== undefined && key !== null && ctx.key === key) {
        this.peers.set(socket, { kind: 'up', ctx });
        this.native.send(socket, encodeLink({ l: 'accept' }));
        this.handlers.onPeerUp?.(socket, ctx);
        return;
      }
      this.peers.set(socket, { kind: 'pending-in', ctx });
      const code = ctx.key !== undefined && (this.options.isCodeKey?.(ctx.key) ?? false);
      this.handlers.onRequest?.({ peerId: socket, ctx, code });
      return;
    }
    if (message.l === 'accept') {
      record.timer?.();
      this.peers.set(socket, { kind: 'up', ctx: null });
      this.handlers.onPeerUp?.(socket, null);
    } else if (message.l === 'decline') {
      record.timer?.();
      this.peers.delete(socket);
      this.native.close(socket);
      this.handlers.onPeerDown?.(socket, { declined: true, reason: message.reason, wasUp: false });
    }
  }

  private closed(socket: string, reason: string): void {
    const record = this.peers.get(socket);
    if (record === undefined) return;
    if (record.kind === 'pending-out') record.timer?.();
    this.peers.delete(socket);
    if (record.kind === 'pending-in' && record.ctx === null) return;
    this.handlers.onPeerDown?.(socket, { declined: false, reason, wasUp: record.kind === 'up' });
  }
}
