// Group members for the SyncPlay service's tests: each is a service of its own, signed in to the
// test server on a device of its own, with the real player ports over a player store. The players
// behind them are stand-ins (no libmpv or audio element runs under jest): a position that moves on
// the wall clock while playing, and a queue key for audio. The e2e suite plays real media.
import { Jellyfin } from '@jellyfin/sdk';
import { create as createHttp } from 'axios';
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { createStore } from 'zustand/vanilla';

import type { GateAction, Interceptor, PlayerState } from '@/playback/playerStore';
import { initialPlayerState } from '@/playback/playerStore';
import { bindAudioPort, bindVideoPort, whenPlayerReady } from '@/playback/ports';
import type { StreamPlan } from '@/playback/streamPlan';
import { isAudioItem } from '@/player/player';
import { createSyncPlay, type AudioNow, type GroupQueue, type SyncPlayService } from '@/syncplay/service';
import type { TogetherFields, TogetherPort } from '@/syncplay/state';

import type { TestServer } from '../support/jellyfin';

const plan = { url: 'about:blank', isHls: false, playMethod: 'DirectPlay' } as unknown as StreamPlan;

/** A player that keeps time: its position runs on the wall clock while it plays. */
export class StandInPlayer {
  readonly store = createStore<PlayerState>(() => ({ ...initialPlayerState }));
  private base = 0;
  private since = 0;
  private rateNow = 1;
  private stalled = false;
  currentKey: string | null = null;
  seeks = 0;
  /** Wall-clock times at which play was pressed. */
  starts: number[] = [];

  get position(): number {
    const s = this.store.getState();
    return s.playing && !this.stalled ? this.base + ((Date.now() - this.since) / 1000) * this.rateNow : this.base;
  }
  /** The stream runs dry for `ms`: the player stays where it is, buffering, then plays on. */
  stall(ms: number): void {
    this.settle();
    this.stalled = true;
    this.store.setState({ status: 'buffering' });
    setTimeout(() => {
      this.stalled = false;
      this.since = Date.now();
      this.store.setState({ status: 'ready' });
    }, ms);
  }
  private settle(): void {
    this.base = this.position;
    this.since = Date.now();
  }
  /** Loads an item paused at `start`: loading for a moment, as the sessions' players are, then ready. */
  show(item: BaseItemDto, kind: 'video' | 'audio', start: number): void {
    this.base = start;
    this.since = Date.now();
    this.store.setState({ now: { kind, item, queue: [], plan, segments: [], chapters: [], trickplay: null, bitrateChoice: null, bitrate: 0, next: null }, status: 'loading', playing: false, position: start });
    setTimeout(() => this.store.setState({ status: 'ready' }), 30);
  }
  play = () => {
    this.settle();
    this.starts.push(Date.now());
    this.store.setState({ playing: true });
  };
  pause = () => {
    this.settle();
    this.store.setState({ playing: false, position: this.base });
  };
  seek = (seconds: number) => {
    this.seeks++;
    this.base = seconds;
    this.since = Date.now();
    this.store.setState({ position: seconds });
  };
  rate = (rate: number) => {
    this.settle();
    this.rateNow = rate;
  };
}

export interface Member {
  user: string;
  service: SyncPlayService;
  player: StandInPlayer;
  together: TogetherFields;
  toasts: string[];
  routes: string[];
  /** What the player's own controls do while the group holds the gate. */
  press(action: GateAction): boolean;
  queueLock: string | null;
}

function togetherOf(): { port: TogetherPort; fields: TogetherFields } {
  const fields: TogetherFields = { mode: 'none', role: null, phase: { name: 'idle' }, notice: null, sync: null, waiting: false, syncplay: { groups: [], group: null, loading: false, error: null } };
  return {
    fields,
    port: {
      get: () => fields,
      set: (changes) => void Object.assign(fields, changes),
      setView: (changes) => void Object.assign(fields.syncplay, changes),
    },
  };
}

export interface MemberOptions {
  /** What an album or playlist holds. */
  tracks?: BaseItemDto[];
  /** The audio queue that plays on this member before the group. */
  playing?: AudioNow | null;
}

export async function member(server: TestServer, user: string, userId: string, { tracks = [], playing = null }: MemberOptions = {}): Promise<Member> {
  const deviceId = `${user}-device`;
  const token = await server.issueToken(user, { Client: 'Quillmar', Device: 'Test', DeviceId: deviceId, Version: '0.1.0' });
  // The client's own calls take their authorization header from the account's HTTP client.
  const sdk = new Jellyfin({ clientInfo: { name: 'Quillmar', version: '0.1.0' }, deviceInfo: { name: 'Test', id: deviceId } });
  const header = sdk.createApi(server.url, token).authorizationHeader;
  const api = sdk.createApi(server.url, token, createHttp({ headers: { Authorization: header }, paramsSerializer: { indexes: null } }));
  const player = new StandInPlayer();
  const { port: together, fields } = togetherOf();
  const toasts: string[] = [];
  const routes: string[] = [];
  const trackListeners = new Set<(key: string) => void>();
  let gate: Interceptor | null = null;
  let queue: GroupQueue | null = null;
  const m: Member = {
    user,
    player,
    together: fields,
    toasts,
    routes,
    queueLock: null,
    press: (action) => gate?.(action) ?? false,
    service: null as unknown as SyncPlayService,
  };
  const moveTo = (key: string, start: number) => {
    const entry = queue?.entries.find((e) => e.key === key);
    if (!entry) return;
    player.currentKey = key;
    player.show(entry.item, 'audio', start);
    for (const listener of trackListeners) listener(key);
  };
  m.service = createSyncPlay({
    account: () => ({ api, userId, userName: user }),
    together,
    player: {
      state: () => player.store.getState(),
      whenReady: (ms) => whenPlayerReady(ms, player.store),
      bind: (kind, onLocal) => (kind === 'video' ? bindVideoPort : bindAudioPort)(onLocal, { direct: player, store: player.store }),
    },
    video: {
      play: async (item, start) => player.show(item, 'video', start),
      stop: async () => player.store.setState({ ...initialPlayerState }),
    },
    audio: {
      now: () => playing,
      tracksOf: async () => tracks,
      async load(q, start) {
        queue = q;
        moveTo(q.entries[q.index].key, start);
      },
      move: async (key, start) => moveTo(key, start),
      release: () => {
        queue = null;
      },
      onTrackChange(listener) {
        trackListeners.add(listener);
        return () => trackListeners.delete(listener);
      },
    },
    gates: {
      control: (interceptor) => {
        gate = interceptor;
      },
      queue: (text) => {
        m.queueLock = text;
      },
    },
    navigate: (path) => void routes.push(path),
    toast: (text) => void toasts.push(text),
    isAudio: isAudioItem,
    now: () => Date.now(),
    log: () => {},
  });
  return m;
}

export async function until(check: () => boolean | Promise<boolean>, what: string, ms = 8000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}
