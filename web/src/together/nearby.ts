// The nearby together service: a session between devices on one local network, with no server
// between them. As host it publishes a session for a downloaded video or the audio queue, admits
// guests and runs the room; as guest it finds sessions, asks to join, plays the host's item (its
// own download, else the host's file through the media relay) and follows the group. It keeps a
// session going when links drop: a guest plays on and reconnects, the earliest-joined guest that
// holds a copy takes over from a host that is gone, and a device that reloads its page may resume
// or rejoin. The players, downloads, storage and routes come in as ports from the composition
// module; the nearby module comes in as the desktop link.
import type { StoreApi } from 'zustand';

import type { DesktopLink } from '@/desktop/nearby';
import type { DownloadRecord } from '@/media/records';
import type { GateAction, Interceptor } from '@/playback/playerStore';
import type { LocalAction, PlayerPort } from '@/playback/ports';
import { serviceSlot } from '@/services/registry';

import { BLE_PREFIX, createBleRendezvous, type BleRendezvous } from './bleRendezvous';
import { isLocalIpv4, joinLink, keyMatches, parseJoinLink, parseShortCode, pickCodeAddress, shortCode, shortSession, MAX_NAME } from './codes';
import { positionAt, type Anchor } from './drift';
import { Follower } from './follower';
import { hostQueue, sharedAudioItem, type HostQueueSource, type SharedPaths } from './hostQueue';
import { NearbyLink, type JoinTarget, type PeerDown } from './link';
import { decodeAdvert, encodeAdvert, type Advert, type Control, type JoinContext, type Member, type SessionKind, type SessionMessage, type SharedItem, type SharedQueue, type SharedStream, type Welcome } from './protocol';
import {
  DEMOTE_WATCH_MS,
  REJOIN_CHECK_MS,
  REJOIN_LOOK_MS,
  REJOIN_WINDOW,
  afterHostLoss,
  handoverAnchor,
  handoverJump,
  retryDelay,
  shouldRetry,
} from './reconnect';
import { HostRoom, type HostQueue } from './room';
import { extensionOf, guestSource, HostShares, localRecord, type ShareDownloads } from './shares';
import { initialTogether, transition, useTogetherStore, type JoinRequest, type PhaseEvent, type SavedSession, type TogetherState } from './state';
import { realTimers, type Cancel, type Timers } from './timers';

export const DOWNLOAD_FIRST = 'Download this item first to watch it together nearby.';
export const PLAY_AUDIO_FIRST = 'Play some music or an audiobook first.';
export const NO_RANDOM = 'No secure random source.';
export const NO_STREAM = 'Could not open the stream from the host.';
export const NOT_SHARED = 'The host cannot share this item.';
export const NOT_PLAYED = 'The video could not be played.';
export const SESSION_ENDED = 'The session ended.';
export const HOST_PLAYS_QUEUE = 'The host plays the queue in this session.';
export const BACK_IN = 'Back in the session.';
export const NOW_HOST = 'You are the host now.';
export const UNREACHABLE = 'Could not reach the host. Check that both devices are on the same Wi-Fi.';
const HOST_READY_MS = 20_000;
const GUEST_READY_MS = 30_000;
const HOST_END_MS = 300;
const GUEST_LEAVE_MS = 200;
const SHEET_CLOSE_MS = 350;
const TRACK_CHANGE_SLACK_MS = 500;
const TRACK_CHANGE_WITHIN_MS = 2000;
// Each waiting request is a row and a toast on the host; a flood of joins from somebody else's
// device is turned away past this many instead of growing without end.
export const MAX_REQUESTS = 16;
const VIDEO_TYPES = new Set(['Movie', 'Episode', 'Video', 'MusicVideo']);
// Stands in for an old host whose member id never came, so that nobody is taken for it.
const UNKNOWN_HOST = 'unknown-host';

// ---- Ports --------------------------------------------------------------------------------------

/** What the service needs of an item it may host: a Jellyfin item as the page holds it. */
export interface HostItem {
  Id?: string | null;
  ServerId?: string | null;
  Name?: string | null;
  Type?: string | null;
  SeriesName?: string | null;
  RunTimeTicks?: number | null;
  Album?: string | null;
  AlbumId?: string | null;
}

export interface AudioNow {
  queue: { entries: readonly { key: string; item: HostItem }[]; index: number; shuffle: boolean; repeat: 'off' | 'all' | 'one' };
  /** The queue's source (album, playlist) name, if any. */
  sourceName: string | null;
  current: HostItem | null;
  playing: boolean;
}

export interface NearbyDeps {
  native: DesktopLink | null;
  /** The watch-together feature is on (it is off in TV mode). */
  enabled(): boolean;
  userName(): string | null;
  deviceName(): string;
  downloads: ShareDownloads & {
    /** The download's saved resume position, seconds. */
    resumeSeconds(record: DownloadRecord): number;
  };
  saved: {
    read(): unknown;
    write(saved: SavedSession): void;
    remove(): void;
  };
  player: {
    /** Whether the video player shows that item now. */
    shows(itemId: string): boolean;
    whenReady(limitMs: number): Promise<boolean>;
    bind(kind: SessionKind, onLocal: (action: LocalAction) => void, endPauses: boolean): PlayerPort;
  };
  video: {
    /** Plays the downloaded file, not playing, from `startSeconds`. */
    playDownload(record: DownloadRecord, startSeconds: number): Promise<void>;
    playStream(uri: string, item: SharedItem, startSeconds: number): Promise<void>;
    pause(): void;
    stop(): Promise<void>;
  };
  audio: {
    now(): AudioNow | null;
    /** The audio session as the host's queue binding reads it, with the shares' paths. */
    queueSource(shared: (item: HostItem) => SharedPaths): HostQueueSource;
    load(queue: SharedQueue, resolve: (item: SharedItem) => string | null, start: number, autoplay: boolean): Promise<void>;
    update(queue: SharedQueue, resolve: (item: SharedItem) => string | null): Promise<void>;
    move(key: string, start: number, playing: boolean): Promise<void>;
    /** Seconds left in the current entry and the rate, or null when unknown. */
    remaining(): { seconds: number; rate: number } | null;
    release(): void;
    stop(): Promise<void>;
  };
  gates: {
    control(interceptor: Interceptor | null): void;
    queue(text: string | null): void;
  };
  navigate(path: '/player' | '/now-playing'): void;
  /** Leaves the video player: back, or to the start or sign-in screen. */
  leavePlayer(): void;
  toast(text: string, action?: { label: string; onPress(): void }): void;
  /** Whether a together sheet is open elsewhere than the player or music screen; closes it. */
  closeSheetElsewhere(): boolean;
  openSheet(where: 'player' | 'music'): void;
  /** Hears the media relay's base address while a guest has one, and null when it goes. */
  onRelay?(base: string | null): void;
  together?: StoreApi<TogetherState>;
  /** Milliseconds since 1970. */
  wallNow?(): number;
  timers?: Timers;
  log?(message: string): void;
}

interface SessionRecord {
  id: string;
  key: string;
  epoch: number;
  kind: SessionKind;
  title: string;
  itemId: string | null;
}

interface Reconnect {
  since: number;
  attempt: number;
  timer: Cancel | null;
  /** The socket of an open join attempt. */
  trying: string | null;
  tryingTarget: JoinTarget | null;
  /** The name the advert of the attempt's host gave, when it came from one. */
  tryingName: string | null;
  oldHostId: string | null;
}

interface Takeover {
  anchor: Anchor;
  members: Member[];
  epoch: number;
  sessionId: string;
  key: string;
  title: string;
  itemId: string | null;
}

export interface NearbyService {
  readonly nearbySupported: boolean;
  canHostNearby(item: HostItem | null | undefined): boolean;
  canHostAudio(): boolean;
  host(item: HostItem, saved?: SavedSession): Promise<void>;
  hostAudio(saved?: SavedSession): Promise<void>;
  respond(requestId: string, accept: boolean): void;
  setOnlyHostControls(on: boolean): void;
  browse(): void;
  join(peerId: string): void;
  rejoin(): void;
  dismissRejoin(): void;
  loadSaved(): Promise<void>;
  stopAll(): Promise<void>;
  dismiss(): Promise<void>;
  /** Joins with a typed short code or a join link; false when the text is neither. */
  joinWithCode(text: string): boolean;
  /** Asks for Bluetooth (and scans, and advertises while hosting). */
  askBluetooth(): Promise<void>;
  openSettings(): void;
  mediaStats(): { served: number; requests: number; relayed: number };
  displayName(): string;
}

const hexOf = (base64: string): string => Array.from(atob(base64), (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');

const toControl = (a: GateAction): Control => {
  switch (a.type) {
    case 'play':
    case 'pause':
    case 'next':
    case 'previous':
      return { action: a.type };
    case 'seek':
      return { action: 'seek', position: a.position };
    case 'rate':
      return { action: 'rate', rate: a.rate };
    case 'jump':
      return { action: 'jump', key: a.key };
    case 'shuffle':
      return { action: 'shuffle', on: a.on };
    case 'repeat':
      return { action: 'repeat', mode: a.mode };
  }
};

export function isSavedSession(v: unknown): v is SavedSession {
  if (typeof v !== 'object' || v === null) return false;
  const s = v as Record<string, unknown>;
  return (
    typeof s.sessionId === 'string' &&
    typeof s.key === 'string' &&
    typeof s.epoch === 'number' &&
    (s.role === 'host' || s.role === 'guest') &&
    typeof s.memberId === 'string' &&
    typeof s.at === 'number' &&
    (s.kind === 'video' || s.kind === 'audio')
  );
}

export function createNearby(deps: NearbyDeps): NearbyService {
  const native = deps.native;
  const store = deps.together ?? useTogetherStore;
  const timers = deps.timers ?? realTimers;
  const wallNow = deps.wallNow ?? (() => Date.now());
  const log = deps.log ?? ((m: string) => console.warn(m));
  const now = () => (native ? native.monotonicNow() : wallNow());
  const get = () => store.getState();
  const set = (changes: Partial<TogetherState>) => store.setState(changes);
  const dispatch = (event: PhaseEvent) => {
    const phase = get().phase;
    const next = transition(phase, event);
    if (next !== phase) set({ phase: next });
    return next;
  };
  const reset = (keep: Partial<Pick<TogetherState, 'notice' | 'rejoin'>> = {}) => {
    const s = get();
    store.setState({ ...initialTogether, sheet: s.sheet, syncplay: s.syncplay, onlyHostControls: s.onlyHostControls, ble: s.ble, localNetwork: s.localNetwork, ...keep });
  };
  const sleep = (ms: number) => new Promise<void>((resolve) => timers.after(ms, resolve));

  const randomHex = (bytes: number): string => {
    const hex = native ? hexOf(native.randomBytes(bytes)) : '';
    if (hex.length < bytes * 2) throw new Error(NO_RANDOM);
    return hex.slice(0, bytes * 2);
  };
  const randomUuid = (): string => {
    const h = randomHex(16).split('');
    h[12] = '4';
    h[16] = ((parseInt(h[16], 16) & 0x3) | 0x8).toString(16);
    const s = h.join('');
    return `${s.slice(0, 8)}-${s.slice(8, 12)}-${s.slice(12, 16)}-${s.slice(16, 20)}-${s.slice(20)}`;
  };

  let link: NearbyLink | null = null;
  let room: HostRoom | null = null;
  let follower: Follower | null = null;
  let port: PlayerPort | null = null;
  let queueBinding: HostQueue | null = null;
  let session: SessionRecord | null = null;
  let codeKey: string | null = null;
  let serviceName: string | null = null;
  let serverPort: number | null = null;
  let memberId: string | null = null;
  let hostPeer: string | null = null;
  let hostTarget: JoinTarget | null = null;
  let lastAddress: { host: string; port: number } | null = null;
  let mediaBase: string | null = null;
  let joinAdvert: Advert | null = null;
  let loadToken = 0;
  let loaded = false;
  let audioLoaded = false;
  let reconnect: Reconnect | null = null;
  let demoteWatch: Cancel | null = null;
  let demotedJoin: string | null = null;
  let rejoinLook: Cancel[] = [];
  // The rest of a list of host addresses being tried one after the other, for the socket tried now.
  let codeFallback: { peer: string; rest: string[]; port: number; key: string; hostName: string; settle: ((up: boolean) => void) | null } | null = null;

  const ownMemberId = () => (memberId ??= randomUuid());

  const displayName = () => {
    const user = deps.userName();
    return user ? `${user} · ${deps.deviceName()}` : deps.deviceName();
  };

  const nearbySupported = () => deps.enabled() && native !== null;
  const downloadedVideo = (itemId: string, serverId?: string | null) => localRecord(deps.downloads, itemId, serverId);
  const canHostAudio = () => {
    const a = deps.audio.now();
    return nearbySupported() && a !== null && a.playing && a.queue.entries.length > 0;
  };

  // ---- Saved session ----

  const save = (role: 'host' | 'guest', hostName: string) => {
    if (session === null) return;
    deps.saved.write({ sessionId: session.id, key: session.key, epoch: session.epoch, role, hostName, title: session.title, kind: session.kind, memberId: ownMemberId(), itemId: session.itemId, at: wallNow() });
  };
  const forgetSaved = () => deps.saved.remove();

  // ---- The link ----

  const ensureLink = (): NearbyLink => {
    if (link === null) {
      link = new NearbyLink(native!, {
        sessionKey: () => (room !== null && session !== null ? session.key : null),
        isCodeKey: (key) => keyMatches(key, codeKey),
        timers,
      });
      link.setHandlers({
        onRequest: ({ peerId, ctx, code }) => onRequest(peerId, ctx, code),
        onPeerUp: (peer, ctx) => onPeerUp(peer, ctx),
        onPeerDown: (peer, down) => onPeerDown(peer, down),
        onMessage: (peer, message, at) => onMessage(peer, message, at),
        onServiceFound: ({ serviceId, txt }) => onServiceFound(serviceId, txt),
        onServiceLost: (serviceId) => set({ hosts: get().hosts.filter((h) => h.peerId !== serviceId) }),
        onError: (error) => {
          // Only a platform that asks before the local network is used sends this code.
          if ((error.code as string) === 'local-network-denied') set({ localNetwork: 'denied' });
          else set({ notice: error.message });
        },
      });
    }
    link.open();
    return link;
  };
  const closeLink = () => link?.close();

  const send = (message: SessionMessage, peers?: string[]) => link?.send(message, peers);

  // ---- Bluetooth: a module without it answers with errors, and the session goes on without ----

  const randomBytes = (count: number): Uint8Array => {
    const text = native ? atob(native.randomBytes(count)) : '';
    return Uint8Array.from(text, (c) => c.charCodeAt(0)).slice(0, count);
  };

  const ble: BleRendezvous | null = native
    ? createBleRendezvous({
        native,
        timers,
        get,
        set,
        dispatch,
        random: randomBytes,
        self: () => ({ name: displayName(), memberId: ownMemberId(), platform: 'apple', canHotspot: false, canJoinWifi: true }),
        hosting: () => (room !== null && session !== null ? { shortSession: shortSession(session.id), sessionKey: session.key, title: session.title, kind: session.kind } : null),
        reconnecting: () => (get().phase.name === 'reconnecting' && session !== null ? shortSession(session.id) : null),
        addRequest: (request) => fileRequest(request),
        hostAddresses: async () => {
          const addrs = pickCodeAddress(await native.addresses()).map((a) => a.address);
          return serverPort === null || addrs.length === 0 ? null : { addrs, port: serverPort };
        },
        connect: (addrs, port, key, hostName, blePeer) => connectOverWifi(addrs, port, key, hostName, blePeer),
      })
    : null;
  const stopBle = () => ble?.stop();

  // ---- Hosting ----

  const videoItemOf = (record: DownloadRecord, item: HostItem): SharedItem => {
    const it = record.item as HostItem;
    return {
      id: record.itemId,
      serverId: record.serverId || item.ServerId || null,
      name: it.Name || item.Name || 'Video',
      type: it.Type || item.Type || 'Video',
      seriesName: it.SeriesName ?? item.SeriesName ?? null,
      runTimeTicks: it.RunTimeTicks ?? item.RunTimeTicks ?? null,
      mediaSourceId: record.mediaSourceId || null,
      container: extensionOf(record.mediaFile, '') || null,
      path: null,
      art: null,
    };
  };

  const publishHost = () => {
    if (room === null) return;
    const members = room.memberList();
    const { waiting } = room.state();
    set({ members, waiting, onlyHostControls: get().onlyHostControls });
    const allAway = members.length > 0 && members.every((m) => m.away === true);
    if (allAway && demoteWatch === null) {
      native!.startBrowsing();
      demoteWatch = timers.every(DEMOTE_WATCH_MS, () => native!.startBrowsing());
    } else if (!allAway && demoteWatch !== null) stopDemoteWatch(true);
  };
  const stopDemoteWatch = (stopBrowsing: boolean) => {
    if (demoteWatch === null) return;
    demoteWatch();
    demoteWatch = null;
    if (stopBrowsing) native!.stopBrowsing();
  };

  const hostGate = (a: GateAction) => {
    room?.apply(toControl(a));
    return true;
  };

  interface StartOptions {
    kind: SessionKind;
    port: PlayerPort;
    record?: DownloadRecord;
    item?: HostItem;
    saved?: SavedSession;
    takeover?: Takeover;
  }

  const startSession = async (o: StartOptions): Promise<void> => {
    ensureLink();
    const t = o.takeover;
    const sv = o.saved;
    if (sv && !t) memberId = sv.memberId;
    let id: string;
    let key: string;
    try {
      id = t?.sessionId ?? sv?.sessionId ?? randomUuid();
      key = t?.key ?? sv?.key ?? randomHex(10);
      codeKey = randomHex(10);
      serviceName = `qlm-${randomHex(4)}`;
    } catch (error) {
      o.port.dispose();
      deps.toast(`Could not start the nearby session: ${(error as Error).message}`);
      return;
    }
    const epoch = t?.epoch ?? sv?.epoch ?? 0;
    const audioNow = o.kind === 'audio' ? deps.audio.now() : null;
    const current = audioNow?.current ?? null;
    const title = t?.title ?? (o.kind === 'audio' ? audioNow?.sourceName || current?.Album || current?.Name || 'Music' : o.item?.Name || (o.record?.item as HostItem | undefined)?.Name || 'Video');
    const itemId = o.kind === 'video' ? (o.record?.itemId ?? null) : null;
    const advertItem = o.kind === 'video' ? (o.record?.itemId ?? 'queue') : (current?.Id ?? 'queue');
    const serverId = o.record?.serverId || o.item?.ServerId || current?.ServerId || null;
    const txt = encodeAdvert({ sessionId: id, hostName: displayName(), itemId: advertItem, itemName: title, serverId, kind: o.kind, epoch });
    let started: { port: number; service: string };
    try {
      started = await native!.startServer(serviceName, txt);
    } catch (error) {
      o.port.dispose();
      set({ mode: 'none' });
      deps.toast(`Could not start the nearby session: ${error instanceof Error ? error.message : String(error)}`);
      return;
    }
    serviceName = started.service;
    serverPort = started.port;
    session = { id, key, epoch, kind: o.kind, title, itemId };
    const sh = (new HostShares(randomHex(12), deps.downloads, (p, f, m) => native!.shareFile(p, f, m)));
    let item: SharedItem;
    let stream: SharedStream | null = null;
    if (o.kind === 'video') {
      const record = o.record!;
      const path = sh.mediaPath(record.itemId, record.serverId);
      item = { ...videoItemOf(record, o.item ?? {}), path, art: sh.artPath(record.itemId) };
      stream = path === null ? null : { service: started.service, path };
    } else {
      const shared = (it: HostItem): SharedPaths => ({
        path: it.Id ? sh.mediaPath(it.Id, it.ServerId) : null,
        art: it.AlbumId ? (sh.artPath(it.AlbumId) ?? (it.Id ? sh.artPath(it.Id) : null)) : it.Id ? sh.artPath(it.Id) : null,
      });
      item = current ? sharedAudioItem(current as never, shared(current)) : { id: 'queue', name: title, type: 'Audio' };
      queueBinding = hostQueue(deps.audio.queueSource(shared));
    }
    port = o.port;
    room = new HostRoom(
      {
        sessionId: id,
        item,
        stream,
        onlyHostControls: get().onlyHostControls,
        kind: o.kind,
        queue: queueBinding,
        key,
        epoch,
        hostId: ownMemberId(),
        anchor: t?.anchor,
        members: t?.members,
      },
      { send: (m, peers) => send(m, peers), now, player: o.port, timers, onChange: publishHost, log },
    );
    set({ mode: 'nearby', role: 'host', kind: o.kind, item, hostName: displayName(), requests: [], notice: null, rejoin: null });
    if (t) dispatch({ type: 'PROMOTED' });
    else {
      set({ phase: initialTogether.phase });
      dispatch({ type: 'HOST', sessionId: id });
    }
    deps.gates.control(hostGate);
    save('host', displayName());
    publishHost();
    await refreshJoinCode();
    await ble?.host();
  };

  // The link and short code for guests whose network hides the host's adverts.
  const refreshJoinCode = async () => {
    const s = session;
    if (room === null || s === null || codeKey === null || serverPort === null) return;
    let addrs: string[] = [];
    try {
      addrs = pickCodeAddress(await native!.addresses()).map((a) => a.address);
    } catch {
      addrs = [];
    }
    if (room === null || session !== s) return;
    if (addrs.length === 0) {
      set({ joinCode: null });
      return;
    }
    const payload = { v: 1 as const, addrs, port: serverPort, session: shortSession(s.id), key: codeKey, name: Array.from(displayName()).slice(0, MAX_NAME).join('') };
    set({ joinCode: { link: joinLink(payload), short: shortCode(payload) } });
  };

  const host = async (item: HostItem, saved?: SavedSession): Promise<void> => {
    const record = native && item.Id ? downloadedVideo(item.Id, item.ServerId) : null;
    if (record === null) {
      deps.toast(DOWNLOAD_FIRST);
      return;
    }
    if (get().mode !== 'none') await stopAll();
    if (!deps.player.shows(record.itemId)) {
      try {
        await deps.video.playDownload(record, deps.downloads.resumeSeconds(record));
      } catch (error) {
        deps.toast(`Could not start the nearby session: ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      deps.navigate('/player');
      // A player that is slow to start still hosts; the group waits for it.
      await deps.player.whenReady(HOST_READY_MS);
    }
    const p = deps.player.bind('video', (a) => room?.apply({ action: a.action }), true);
    await startSession({ kind: 'video', port: p, record, item, saved });
  };

  const hostAudio = async (saved?: SavedSession): Promise<void> => {
    if (!native || !canHostAudio()) {
      deps.toast(PLAY_AUDIO_FIRST);
      return;
    }
    if (get().mode !== 'none') await stopAll();
    const p = deps.player.bind('audio', (a) => room?.apply({ action: a.action }), false);
    await startSession({ kind: 'audio', port: p, saved });
  };

  const onRequest = (peerId: string, ctx: JoinContext, code: boolean) => {
    fileRequest({ inviteId: peerId, peerId, name: ctx.name, have: ctx.have, code, ble: false });
  };

  const fileRequest = (request: JoinRequest) => {
    const others = get().requests.filter((r) => r.peerId !== request.peerId);
    if (room === null || others.length >= MAX_REQUESTS) {
      if (request.ble) ble?.respond(request.peerId, false);
      else link?.respond(request.peerId, false);
      return;
    }
    set({ requests: [...others, request] });
    deps.toast(`${request.name} wants to join you`, { label: 'View', onPress: () => deps.openSheet(get().kind === 'audio' ? 'music' : 'player') });
  };

  const respond = (requestId: string, accept: boolean) => {
    const request = get().requests.find((r) => r.inviteId === requestId);
    if (request === undefined) return;
    set({ requests: get().requests.filter((r) => r !== request) });
    if (request.ble) ble?.respond(request.peerId, accept);
    else link?.respond(request.peerId, accept);
  };

  // ---- Browsing and joining ----

  const onServiceFound = (serviceId: string, txt: Record<string, string>) => {
    const advert = decodeAdvert(txt);
    if (advert === undefined) return;
    set({ localNetwork: 'ok' });
    if (room !== null) {
      if (session !== null && advert.sessionId === session.id && advert.epoch > session.epoch && serviceId !== serviceName) void demote(serviceId, advert);
      return;
    }
    if (get().phase.name === 'reconnecting') {
      const r = reconnect;
      if (r !== null && session !== null && advert.sessionId === session.id && advert.epoch >= session.epoch && r.trying === null) {
        r.tryingTarget = { serviceId };
        r.tryingName = advert.hostName;
        r.trying = ensureLink().join({ serviceId }, joinContext(false, session.key));
      }
      return;
    }
    const short = shortSession(advert.sessionId);
    const hosts = get().hosts.filter((h) => h.peerId !== serviceId && !(h.via === 'ble' && shortSession(h.advert.sessionId) === short));
    set({ hosts: [...hosts, { peerId: serviceId, advert, via: 'network' }] });
  };

  const pastBrowsing = () => ['requesting', 'syncing', 'joined', 'reconnecting', 'hosting'].includes(get().phase.name);

  const browse = () => {
    if (!nearbySupported() || pastBrowsing()) return;
    ensureLink();
    set({ mode: 'nearby', role: 'guest', hosts: [], notice: null, phase: initialTogether.phase, browsingSince: wallNow(), localNetwork: get().localNetwork === 'denied' ? 'denied' : 'unknown' });
    dispatch({ type: 'BROWSE' });
    native!.startBrowsing();
    void ble?.scan(false);
  };

  const joinContext = (have: boolean, key?: string): JoinContext => ({ v: 1, name: displayName(), have, memberId: ownMemberId(), ...(key ? { key } : {}) });

  const advertDownloaded = (advert: Advert | null) => advert !== null && advert.kind === 'video' && downloadedVideo(advert.itemId, advert.serverId) !== null;

  const startJoin = (target: JoinTarget, hostName: string, key?: string) => {
    const l = ensureLink();
    const socket = l.join(target, joinContext(advertDownloaded(joinAdvert), key));
    if ('host' in target) lastAddress = target;
    hostTarget = target;
    dispatch({ type: 'REQUEST', hostPeerId: socket, hostName });
    set({ notice: null, hostName });
  };

  /** Joins the first address, keeping the rest for when that link goes down without a decline. */
  const tryAddresses = (addrs: string[], port: number, key: string, hostName: string, settle: ((up: boolean) => void) | null) => {
    if (addrs.length === 0) {
      const phase = get().phase;
      if (phase.name === 'requesting') dispatch({ type: 'DISCONNECTED', peerId: phase.hostPeerId });
      set({ notice: UNREACHABLE });
      settle?.(false);
      return;
    }
    startJoin({ host: addrs[0], port }, hostName, key);
    const phase = get().phase;
    codeFallback = phase.name === 'requesting' ? { peer: phase.hostPeerId, rest: addrs.slice(1), port, key, hostName, settle } : null;
  };

  const connectOverWifi = (addrs: string[], port: number, key: string, hostName: string, blePeer: string): Promise<boolean> => {
    lastAddress = { host: addrs[0], port };
    const r = reconnect;
    if (get().phase.name === 'reconnecting' && r !== null) {
      if (r.trying === null) {
        r.tryingTarget = lastAddress;
        r.tryingName = hostName;
        r.trying = ensureLink().join(lastAddress, joinContext(false, key));
      }
      return Promise.resolve(true);
    }
    dispatch({ type: 'DISCONNECTED', peerId: BLE_PREFIX + blePeer });
    return new Promise((resolve) => tryAddresses(addrs, port, key, hostName, resolve));
  };

  const joinWithCode = (text: string): boolean => {
    if (!nearbySupported()) return false;
    const t = typeof text === 'string' ? text.trim() : '';
    const link = parseJoinLink(t);
    const code = link === null ? parseShortCode(text) : null;
    if (link === null && code === null) return false;
    const addrs = (link !== null ? link.addrs : [code!.addr]).filter(isLocalIpv4);
    if (addrs.length === 0) return false;
    const port = link !== null ? link.port : code!.port;
    const key = link !== null ? link.key : code!.keyPrefix;
    const hostName = link?.name || 'the host';
    joinAdvert = null;
    if (get().mode !== 'nearby') {
      ensureLink();
      set({ mode: 'nearby', role: 'guest', hosts: [], notice: null, phase: initialTogether.phase });
    }
    if (get().phase.name !== 'browsing') dispatch({ type: 'BROWSE' });
    tryAddresses(addrs, port, key, hostName, null);
    return true;
  };

  const join = (peerId: string) => {
    const found = get().hosts.find((h) => h.peerId === peerId);
    if (found === undefined) return;
    if (found.via === 'ble') {
      joinAdvert = null;
      ble?.join(peerId, true);
      return;
    }
    joinAdvert = found.advert;
    startJoin({ serviceId: peerId }, found.advert.hostName);
  };

  const resolveMediaBase = async (): Promise<string | null> => {
    const t = hostTarget;
    if (t === null) return null;
    try {
      mediaBase = 'serviceId' in t ? await native!.mediaBase(t.serviceId, null, 0) : await native!.mediaBase(null, t.host, t.port);
    } catch {
      mediaBase = null;
    }
    deps.onRelay?.(mediaBase);
    return mediaBase;
  };

  const publishGuest = () => {
    const f = follower;
    if (f === null) return;
    const stats = f.stats();
    set({
      members: [...f.members()],
      onlyHostControls: f.onlyHostControls(),
      waiting: f.isWaiting(),
      sync: stats.clock === null ? null : { offset: stats.clock.offset, rtt: stats.clock.rtt, drift: stats.drift === null ? null : stats.drift * 1000 },
    });
  };

  const guestGate = (a: GateAction) => {
    follower?.request(toControl(a));
    return true;
  };

  const onGuestLocal = (a: LocalAction) => {
    const f = follower;
    if (f === null) return;
    if (!f.request({ action: a.action })) {
      if (a.action === 'play') port?.pause();
      else port?.play();
    }
  };

  const makeFollower = (peer: string) => {
    const f = new Follower({
      send: (m) => send(m, [peer]),
      now,
      timers,
      onChange: publishGuest,
      onDenied: (reason) => {
        set({ notice: reason });
        deps.toast(reason);
      },
      onQueue: (q) => void onGuestQueue(q),
      onTrackMismatch: (track, anchor) => onTrackMismatch(track, anchor),
      log,
    });
    return f;
  };

  const startFollower = (peer: string) => {
    hostPeer = peer;
    native!.stopBrowsing();
    native!.bleStopScan();
    follower = makeFollower(peer);
    const have = joinAdvert !== null && advertDownloaded(joinAdvert) ? [joinAdvert.itemId] : [];
    follower.start(displayName(), have, { memberId: ownMemberId(), canHost: have.length > 0, maker: false });
    void resolveMediaBase();
  };

  const onPeerUp = (peer: string, ctx: JoinContext | null) => {
    if (room !== null) {
      // A guest that came by Bluetooth joins with the session key and needs no request.
      if (ctx?.key !== undefined && session !== null && ctx.key === session.key) ble?.guestUp(ctx.memberId ?? null);
      return;
    }
    if (get().phase.name === 'reconnecting') {
      if (reconnect !== null && peer === reconnect.trying) relinked(peer);
      return;
    }
    const phase = get().phase;
    if (phase.name === 'requesting' && phase.hostPeerId === peer) {
      const settle = codeFallback?.peer === peer ? codeFallback.settle : null;
      codeFallback = null;
      dispatch({ type: 'CONNECTED', peerId: peer });
      settle?.(true);
      if (demotedJoin === peer) {
        demotedJoin = null;
        hostPeer = peer;
        follower = makeFollower(peer);
        follower.start(displayName(), [], { memberId: ownMemberId(), canHost: true, maker: false });
        if (port !== null) follower.attach(port, true);
        deps.gates.control(guestGate);
        void resolveMediaBase();
        return;
      }
      startFollower(peer);
    }
  };

  const onPeerDown = (peer: string, down: PeerDown) => {
    if (room !== null) {
      room.removeMember(peer);
      set({ requests: get().requests.filter((r) => r.peerId !== peer) });
      return;
    }
    const phase = get().phase;
    if (phase.name === 'requesting' && phase.hostPeerId === peer) {
      const fallback = codeFallback?.peer === peer ? codeFallback : null;
      codeFallback = null;
      if (fallback !== null && !down.declined) {
        dispatch({ type: 'DISCONNECTED', peerId: peer });
        tryAddresses(fallback.rest, fallback.port, fallback.key, fallback.hostName, fallback.settle);
        return;
      }
      fallback?.settle?.(false);
      const next = dispatch({ type: 'DISCONNECTED', peerId: peer });
      if (next.name === 'browsing') set({ notice: down.declined ? down.reason : down.reason ? `Could not join: ${down.reason}` : next.notice });
      return;
    }
    if (phase.name === 'reconnecting') {
      if (reconnect !== null && reconnect.trying === peer) {
        reconnect.trying = null;
        reconnect.tryingTarget = null;
        reconnect.tryingName = null;
      }
      return;
    }
    if ((phase.name === 'syncing' || phase.name === 'joined') && phase.hostPeerId === peer) {
      // Before the welcome there is no session to go on with; the guest stays until it cancels.
      if (phase.name === 'syncing') return;
      linkLost(phase.hostName);
    }
  };

  const onMessage = (peer: string, message: SessionMessage, at: number) => {
    if (room !== null) {
      room.receive(peer, message, at);
      return;
    }
    if (peer !== hostPeer || follower === null) return;
    follower.receive(message, at);
    if (message.t === 'welcome') onWelcome(message);
    else if (message.t === 'end') {
      const next = dispatch({ type: 'HOST_ENDED' });
      void closeGuest(next.name === 'ended' ? next.message : SESSION_ENDED);
    }
  };

  const hostNameNow = () => get().hostName ?? 'Host';

  const onWelcome = (w: Welcome) => {
    const kind = w.kind ?? 'video';
    const previous = session;
    const title = kind === 'audio' ? joinAdvert?.itemName || w.item.name : w.item.name;
    session = { id: w.sessionId, key: w.key ?? previous?.key ?? '', epoch: w.epoch ?? 0, kind, title, itemId: kind === 'video' ? w.item.id : null };
    dispatch({ type: 'WELCOME', sessionId: w.sessionId });
    set({ item: w.item, kind, onlyHostControls: w.onlyHostControls });
    save('guest', hostNameNow());
    if (!loaded) {
      if (kind === 'video') {
        loaded = true;
        void loadVideo(w.item);
      }
    } else if (previous !== null && previous.epoch !== session.epoch && get().source === 'stream' && kind === 'video') {
      void loadVideo(w.item, true);
    }
  };

  const groupPosition = (): number => {
    const f = follower;
    const anchor = f?.groupAnchor() ?? null;
    if (anchor === null) return 0;
    const hostNow = f!.hostNow();
    return hostNow === null ? anchor.position : positionAt(anchor, hostNow);
  };

  const loadVideo = async (item: SharedItem, reload = false) => {
    const token = ++loadToken;
    const f = follower;
    const base = mediaBase ?? (await resolveMediaBase());
    if (token !== loadToken) return;
    const src = guestSource(deps.downloads, item, base);
    if (src === null) {
      await failGuest(item.path ? NO_STREAM : NOT_SHARED);
      return;
    }
    set({ source: src.local ? 'local' : 'stream' });
    if (deps.closeSheetElsewhere()) {
      await sleep(SHEET_CLOSE_MS);
      if (token !== loadToken) return;
    }
    await deps.audio.stop();
    const start = groupPosition();
    const playing = reload && (f?.groupAnchor()?.playing ?? false);
    try {
      if (src.local) await deps.video.playDownload(src.record, start);
      else await deps.video.playStream(src.uri, item, start);
    } catch {
      if (token === loadToken && follower === f) await failGuest(NOT_PLAYED);
      return;
    }
    deps.navigate('/player');
    const ready = await deps.player.whenReady(GUEST_READY_MS);
    if (token !== loadToken || follower !== f || f === null) return;
    if (!ready) {
      await failGuest(NOT_PLAYED);
      return;
    }
    port?.dispose();
    port = deps.player.bind('video', onGuestLocal, false);
    if (playing) port.play();
    f.attach(port, src.local);
    deps.gates.control(guestGate);
  };

  const resolver = (item: SharedItem) => guestSource(deps.downloads, item, mediaBase)?.uri ?? null;
  const allLocal = (q: SharedQueue) => q.entries.length > 0 && q.entries.every((e) => guestSource(deps.downloads, e.item, null) !== null);

  const reportBuffering = (q: SharedQueue) => {
    if (hostPeer === null) return;
    const local = allLocal(q);
    send({ t: 'buffering', buffering: port?.isBuffering() ?? false, local, canHost: local }, [hostPeer]);
  };

  const onGuestQueue = async (q: SharedQueue) => {
    const f = follower;
    if (f === null) return;
    if (audioLoaded) {
      await deps.audio.update(q, resolver);
      reportBuffering(q);
      return;
    }
    audioLoaded = true;
    loaded = true;
    const token = ++loadToken;
    if (mediaBase === null) await resolveMediaBase();
    if (token !== loadToken) return;
    await deps.video.stop();
    deps.gates.queue(HOST_PLAYS_QUEUE);
    await deps.audio.load(q, resolver, groupPosition(), false);
    if (token !== loadToken || follower !== f) return;
    set({ source: allLocal(q) ? 'local' : 'stream' });
    if (deps.closeSheetElsewhere()) await sleep(SHEET_CLOSE_MS);
    deps.navigate('/now-playing');
    port?.dispose();
    port = deps.player.bind('audio', onGuestLocal, false);
    f.attach(port, allLocal(q));
    deps.gates.control(guestGate);
    reportBuffering(q);
  };

  const onTrackMismatch = (track: string, anchor: Anchor) => {
    const f = follower;
    const p = port;
    if (f === null || p === null) return;
    const move = () => {
      if (follower !== f || p.track?.() === track) return;
      const hostNow = f.hostNow();
      void deps.audio.move(track, hostNow === null ? anchor.position : positionAt(anchor, hostNow), anchor.playing).then(() => {
        if (follower === f && port !== null) f.attach(port, get().source === 'local');
      });
    };
    const q = f.queue();
    const at = q?.entries.findIndex((e) => e.key === p.track?.()) ?? -1;
    const left = deps.audio.remaining();
    if (q !== null && at >= 0 && q.entries[at + 1]?.key === track && left !== null) {
      const ms = (left.seconds * 1000) / Math.max(0.25, left.rate);
      if (ms <= TRACK_CHANGE_WITHIN_MS) {
        timers.after(ms + TRACK_CHANGE_SLACK_MS, move);
        return;
      }
    }
    move();
  };

  // ---- Ending ----

  const endReconnect = () => {
    reconnect?.timer?.();
    reconnect = null;
  };

  const teardownGuest = () => {
    loadToken++;
    endReconnect();
    follower?.dispose();
    follower = null;
    deps.gates.control(null);
    deps.gates.queue(null);
    if (audioLoaded) deps.audio.release();
    audioLoaded = false;
    port?.dispose();
    port = null;
    hostPeer = null;
    hostTarget = null;
    mediaBase = null;
    deps.onRelay?.(null);
    joinAdvert = null;
    demotedJoin = null;
    codeFallback = null;
  };

  const closeGuest = async (message: string) => {
    const wasLoaded = loaded;
    const local = get().source === 'local';
    const kind = session?.kind ?? get().kind;
    teardownGuest();
    if (wasLoaded) {
      if (local && deps.userName() !== null) deps.video.pause();
      else if (kind === 'audio') await deps.audio.stop();
      else {
        deps.leavePlayer();
        await deps.video.stop();
      }
    }
    loaded = false;
    stopBle();
    native?.stopRelay();
    native?.stopAll();
    closeLink();
    session = null;
    forgetSaved();
    deps.toast(message);
    reset();
  };

  const failGuest = async (message: string) => {
    dispatch({ type: 'FAIL', message });
    await closeGuest(message);
  };

  const releaseHost = () => {
    serverPort = null;
    stopDemoteWatch(false);
    room?.dispose();
    room = null;
    queueBinding?.dispose();
    queueBinding = null;
    deps.gates.control(null);
    port?.dispose();
    port = null;
  };

  const stopAll = async (): Promise<void> => {
    for (const c of rejoinLook.splice(0)) c();
    if (room !== null) {
      room.end();
      stopDemoteWatch(false);
      await sleep(HOST_END_MS);
      native!.unshareAll();
      native!.stopAll();
      releaseHost();
      stopBle();
    } else if (follower !== null || get().role === 'guest') {
      const streamed = get().source === 'stream';
      const localSignedOut = get().source === 'local' && deps.userName() === null;
      const kind = session?.kind ?? get().kind;
      if (follower !== null) follower.leave();
      else if (hostPeer !== null) send({ t: 'leave' }, [hostPeer]);
      await sleep(GUEST_LEAVE_MS);
      stopBle();
      native?.stopRelay();
      native?.stopAll();
      const wasLoaded = loaded;
      teardownGuest();
      loaded = false;
      if (wasLoaded && (streamed || localSignedOut)) {
        if (kind === 'audio') await deps.audio.stop();
        else {
          deps.leavePlayer();
          await deps.video.stop();
        }
      }
    } else if (native) {
      stopBle();
      native.stopAll();
    }
    session = null;
    closeLink();
    forgetSaved();
    reset({ notice: get().notice, rejoin: null });
  };

  // ---- Reconnecting ----

  const canHostNow = (): boolean => {
    if (session === null) return false;
    if (session.kind === 'video') return session.itemId !== null && downloadedVideo(session.itemId, get().item?.serverId) !== null;
    const q = follower?.queue() ?? null;
    return q !== null && allLocal(q);
  };

  const linkLost = (hostName: string) => {
    const f = follower;
    dispatch({ type: 'LINK_LOST', at: wallNow() });
    reconnect = { since: wallNow(), attempt: 0, timer: null, trying: null, tryingTarget: null, tryingName: null, oldHostId: f?.facts()?.hostId ?? null };
    hostPeer = null;
    deps.toast(`Lost the link to ${hostName || 'the host'}. Playing on and reconnecting…`);
    native!.startBrowsing();
    void ble?.scan(true);
    scheduleRetry();
  };

  const scheduleRetry = () => {
    const r = reconnect;
    if (r === null) return;
    r.timer = timers.after(retryDelay(r.attempt), retry);
  };

  const retry = () => {
    const r = reconnect;
    const f = follower;
    if (r === null || f === null || session === null) return;
    r.attempt += 1;
    const phase = get().phase;
    const hostName = phase.name === 'reconnecting' ? phase.hostName : 'the host';
    if (!shouldRetry(r.since, wallNow())) {
      const message = `The connection to ${hostName || 'the host'} was lost.`;
      dispatch({ type: 'GIVE_UP', message });
      reconnect = null;
      void closeGuest(message);
      return;
    }
    const selfId = f.facts()?.selfId ?? ownMemberId();
    const mine = f.allMembers().find((m) => m.id === selfId);
    const self: Member = { id: selfId, name: displayName(), local: true, buffering: false, joinedAt: mine?.joinedAt, canHost: canHostNow(), away: false };
    const members = [...f.members().filter((m) => m.id !== selfId), self];
    const decision = afterHostLoss({ selfId, oldHostId: r.oldHostId ?? UNKNOWN_HOST, members, elapsed: wallNow() - r.since });
    dispatch({ type: 'WAITING_FOR_HOST', waiting: decision.kind === 'wait-for-host' });
    if (decision.kind === 'become-host') {
      void promote();
      return;
    }
    if (r.trying === null && lastAddress !== null && decision.kind !== 'follow') {
      r.tryingTarget = lastAddress;
      r.tryingName = null;
      r.trying = ensureLink().join(lastAddress, joinContext(false, session.key));
    }
    scheduleRetry();
  };

  const relinked = (peer: string) => {
    const r = reconnect;
    const f = follower;
    if (r === null || f === null) return;
    hostTarget = r.tryingTarget ?? hostTarget;
    const phase = get().phase;
    const hostName = r.tryingName ?? (phase.name === 'reconnecting' ? phase.hostName : hostNameNow());
    endReconnect();
    hostPeer = peer;
    native!.stopBrowsing();
    native!.bleStopScan();
    void resolveMediaBase();
    f.relink((m) => send(m, [peer]), true, { canHost: canHostNow() });
    dispatch({ type: 'RELINKED', hostPeerId: peer, hostName });
    set({ hostName });
    deps.toast(BACK_IN);
  };

  const promote = async () => {
    const f = follower;
    const r = reconnect;
    if (f === null || session === null) return;
    endReconnect();
    const old = port;
    const t = now();
    const groupAnchor = f.groupAnchor();
    const offset = f.offset() ?? 0;
    const position = old?.position() ?? 0;
    const anchor = groupAnchor !== null ? handoverAnchor(groupAnchor, offset, t, { position }) : { playing: old?.isPlaying() ?? false, rate: 1, hostTime: t, position };
    if (groupAnchor !== null) log(`[together] handover: position change ${Math.round(handoverJump(groupAnchor, offset, anchor, t) * 1000)} ms`);
    const selfId = f.facts()?.selfId ?? ownMemberId();
    const oldHostId = r?.oldHostId ?? null;
    const remaining = f.allMembers().filter((m) => m.id !== selfId && m.id !== oldHostId);
    f.release();
    follower = null;
    native!.stopBrowsing();
    memberId = selfId;
    const kind = session.kind;
    const next = deps.player.bind(kind, (a) => room?.apply({ action: a.action }), kind === 'video');
    old?.dispose();
    port = null;
    deps.gates.queue(null);
    if (audioLoaded) deps.audio.release();
    audioLoaded = false;
    hostPeer = null;
    const takeover: Takeover = { anchor, members: remaining, epoch: session.epoch + 1, sessionId: session.id, key: session.key, title: session.title, itemId: session.itemId };
    const record = kind === 'video' && session.itemId !== null ? downloadedVideo(session.itemId) : null;
    await startSession({ kind, port: next, record: record ?? undefined, item: record ? (record.item as HostItem) : undefined, takeover });
    set({ source: null });
    deps.toast(NOW_HOST);
  };

  const demote = async (serviceId: string, advert: Advert) => {
    if (room === null || session === null) return;
    stopDemoteWatch(false);
    deps.toast(`${advert.hostName} is the host now. You join as a member.`);
    room.dispose();
    room = null;
    queueBinding?.dispose();
    queueBinding = null;
    deps.gates.control(null);
    native!.stopServer();
    const kind = session.kind;
    port?.dispose();
    session = { ...session, epoch: advert.epoch };
    set({ role: 'guest', phase: { name: 'browsing', notice: null }, requests: [], joinCode: null, members: [] });
    loaded = true;
    joinAdvert = advert;
    port = deps.player.bind(kind, onGuestLocal, false);
    set({ source: 'local' });
    startJoin({ serviceId }, advert.hostName, session.key);
    const phase = get().phase;
    if (phase.name === 'requesting') demotedJoin = phase.hostPeerId;
  };

  // ---- Resuming and rejoining ----

  const loadSaved = async (): Promise<void> => {
    const saved = deps.saved.read();
    if (isSavedSession(saved) && wallNow() - saved.at < REJOIN_WINDOW) set({ rejoin: saved });
    else if (saved !== null && saved !== undefined) forgetSaved();
  };

  const rejoin = () => {
    const saved = get().rejoin;
    if (saved === null || !nearbySupported()) return;
    memberId = saved.memberId;
    session = { id: saved.sessionId, key: saved.key, epoch: saved.epoch, kind: saved.kind, title: saved.title, itemId: saved.itemId };
    set({ rejoin: null });
    browse();
    set({ notice: `Looking for “${saved.title}”…` });
    const look = () => {
      const found = get().hosts.find((h) => h.via === 'network' && h.advert.sessionId === saved.sessionId);
      if (found === undefined) return false;
      for (const c of rejoinLook.splice(0)) c();
      joinAdvert = found.advert;
      startJoin({ serviceId: found.peerId }, found.advert.hostName, saved.key);
      forgetSaved();
      return true;
    };
    rejoinLook = [
      timers.every(REJOIN_CHECK_MS, () => void look()),
      timers.after(REJOIN_LOOK_MS, () => {
        for (const c of rejoinLook.splice(0)) c();
        if (look()) return;
        if (saved.role === 'host') {
          const record = saved.kind === 'video' && saved.itemId ? downloadedVideo(saved.itemId) : null;
          if (saved.kind === 'video' && record !== null) {
            forgetSaved();
            set({ phase: initialTogether.phase, mode: 'none' });
            native!.stopBrowsing();
            void host(record.item as HostItem, saved);
            return;
          }
          if (saved.kind === 'audio' && canHostAudio()) {
            forgetSaved();
            set({ phase: initialTogether.phase, mode: 'none' });
            native!.stopBrowsing();
            void hostAudio(saved);
            return;
          }
        }
        set({ notice: `“${saved.title}” is not nearby.` });
      }),
    ];
  };

  const dismissRejoin = () => {
    forgetSaved();
    set({ rejoin: null });
  };

  return {
    get nearbySupported() {
      return nearbySupported();
    },
    canHostNearby: (item) => nearbySupported() && !!item?.Id && VIDEO_TYPES.has(item.Type ?? '') && downloadedVideo(item.Id, item.ServerId) !== null,
    canHostAudio,
    host,
    hostAudio,
    respond,
    setOnlyHostControls(on) {
      set({ onlyHostControls: on });
      room?.setOnlyHostControls(on);
    },
    browse,
    join,
    joinWithCode,
    async askBluetooth() {
      // Scanning asks for the permission first; a hosted session is advertised once it is on.
      await ble?.scan(true);
      await ble?.host();
    },
    openSettings: () => native?.openSettings(),
    rejoin,
    dismissRejoin,
    loadSaved,
    stopAll,
    async dismiss() {
      if (room === null && follower === null) await stopAll();
    },
    mediaStats: () => native?.mediaStats() ?? { served: 0, requests: 0, relayed: 0 },
    displayName,
  };
}

/** The page's one service, made by the composition module on first use. */
export const nearbySlot = serviceSlot<NearbyService>('nearby together');

export const nearby = (): NearbyService => nearbySlot.get();

/** The service as the root layout starts it. */
export const nearbyService = {
  loadSaved: (): Promise<void> => nearby().loadSaved(),
};
