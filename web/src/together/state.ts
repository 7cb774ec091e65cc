// The together state the together screens show and the nearby service consults, and the phase
// machine of a nearby session. `transition` is pure: every event that does not fit the phase it
// arrives in leaves the very same phase record, so the service can tell a change by identity.
import { create } from 'zustand';

import type { Advert, Member, SessionKind, SharedItem } from './protocol';

export type Phase =
  | { name: 'idle' }
  | { name: 'hosting'; sessionId: string }
  | { name: 'browsing'; notice: string | null }
  | { name: 'requesting'; hostPeerId: string; hostName: string }
  | { name: 'syncing'; hostPeerId: string; hostName: string }
  | { name: 'joined'; hostPeerId: string; hostName: string; sessionId: string }
  | { name: 'reconnecting'; hostName: string; sessionId: string; since: number; waitingForHost: boolean }
  | { name: 'ended'; reason: 'lost' | 'host-ended' | 'error'; message: string };

export type PhaseEvent =
  | { type: 'HOST'; sessionId: string }
  | { type: 'BROWSE' }
  | { type: 'REQUEST'; hostPeerId: string; hostName: string }
  | { type: 'CONNECTED'; peerId: string }
  | { type: 'DISCONNECTED'; peerId: string }
  | { type: 'WELCOME'; sessionId: string }
  | { type: 'HOST_ENDED' }
  | { type: 'FAIL'; message: string }
  | { type: 'LINK_LOST'; at: number }
  | { type: 'RELINKED'; hostPeerId: string; hostName: string }
  | { type: 'WAITING_FOR_HOST'; waiting: boolean }
  | { type: 'PROMOTED' }
  | { type: 'GIVE_UP'; message: string };

export const IDLE: Phase = Object.freeze({ name: 'idle' }) as Phase;

export function transition(phase: Phase, event: PhaseEvent): Phase {
  switch (event.type) {
    case 'HOST':
      return phase.name === 'idle' || phase.name === 'ended' ? { name: 'hosting', sessionId: event.sessionId } : phase;
    case 'BROWSE':
      return phase.name === 'idle' || phase.name === 'ended' || phase.name === 'browsing' ? { name: 'browsing', notice: null } : phase;
    case 'REQUEST':
      return phase.name === 'browsing' ? { name: 'requesting', hostPeerId: event.hostPeerId, hostName: event.hostName } : phase;
    case 'CONNECTED':
      return phase.name === 'requesting' && phase.hostPeerId === event.peerId ? { name: 'syncing', hostPeerId: phase.hostPeerId, hostName: phase.hostName } : phase;
    case 'DISCONNECTED':
      if (phase.name === 'requesting' && phase.hostPeerId === event.peerId) return { name: 'browsing', notice: `${phase.hostName} did not let you join.` };
      if ((phase.name === 'syncing' || phase.name === 'joined') && phase.hostPeerId === event.peerId) {
        return { name: 'ended', reason: 'lost', message: `The connection to ${phase.hostName} was lost.` };
      }
      return phase;
    case 'WELCOME':
      return phase.name === 'syncing' ? { name: 'joined', hostPeerId: phase.hostPeerId, hostName: phase.hostName, sessionId: event.sessionId } : phase;
    case 'HOST_ENDED':
      return phase.name === 'syncing' || phase.name === 'joined' ? { name: 'ended', reason: 'host-ended', message: `${phase.hostName} ended the session.` } : phase;
    case 'FAIL':
      return { name: 'ended', reason: 'error', message: event.message };
    case 'LINK_LOST':
      return phase.name === 'joined' ? { name: 'reconnecting', hostName: phase.hostName, sessionId: phase.sessionId, since: event.at, waitingForHost: false } : phase;
    case 'RELINKED':
      return phase.name === 'reconnecting' ? { name: 'joined', hostPeerId: event.hostPeerId, hostName: event.hostName, sessionId: phase.sessionId } : phase;
    case 'WAITING_FOR_HOST':
      return phase.name === 'reconnecting' && phase.waitingForHost !== event.waiting ? { ...phase, waitingForHost: event.waiting } : phase;
    case 'PROMOTED':
      return phase.name === 'reconnecting' ? { name: 'hosting', sessionId: phase.sessionId } : phase;
    case 'GIVE_UP':
      return phase.name === 'reconnecting' ? { name: 'ended', reason: 'lost', message: event.message } : phase;
  }
}

// ---- The together state -------------------------------------------------------------------------

export interface JoinRequest {
  inviteId: string;
  peerId: string;
  name: string;
  have: boolean;
  code: boolean;
  ble: boolean;
}

export interface FoundHost {
  peerId: string;
  advert: Advert;
  via: 'network' | 'ble';
}

export interface SyncView {
  offset: number;
  rtt: number;
  drift: number | null;
}

export type SheetPlace = 'item' | 'player' | 'music' | 'join';

export interface SheetState {
  open: boolean;
  where: SheetPlace;
  /** The item the sheet was opened with (a Jellyfin item as the page holds it). */
  item: object | null;
}

export interface SyncPlayViewState {
  groups: unknown[];
  group: unknown;
  loading: boolean;
  error: string | null;
}

/** A session this device took part in, as saved for resuming or rejoining it. */
export interface SavedSession {
  sessionId: string;
  key: string;
  epoch: number;
  role: 'host' | 'guest';
  hostName: string;
  title: string;
  kind: SessionKind;
  memberId: string;
  itemId: string | null;
  /** Milliseconds since 1970. */
  at: number;
}

export interface TogetherState {
  mode: 'none' | 'nearby' | 'syncplay';
  kind: SessionKind;
  role: 'host' | 'guest' | null;
  phase: Phase;
  item: SharedItem | null;
  members: Member[];
  hostName: string | null;
  onlyHostControls: boolean;
  requests: JoinRequest[];
  hosts: FoundHost[];
  sync: SyncView | null;
  waiting: boolean;
  source: 'local' | 'stream' | null;
  notice: string | null;
  sheet: SheetState;
  syncplay: SyncPlayViewState;
  joinCode: { link: string; short: string } | null;
  visibleTo: string[];
  hotspot: { ssid: string; password: string } | null;
  rendezvous: { text: string; failed: boolean } | null;
  browsingSince: number | null;
  localNetwork: 'unknown' | 'ok' | 'denied';
  ble: 'on' | 'off' | 'unauthorized' | 'unsupported' | 'unknown' | null;
  rejoin: SavedSession | null;
}

export const initialTogether: Readonly<TogetherState> = Object.freeze({
  mode: 'none',
  kind: 'video',
  role: null,
  phase: IDLE,
  item: null,
  members: [],
  hostName: null,
  onlyHostControls: false,
  requests: [],
  hosts: [],
  sync: null,
  waiting: false,
  source: null,
  notice: null,
  sheet: { open: false, where: 'item', item: null },
  syncplay: { groups: [], group: null, loading: false, error: null },
  joinCode: null,
  visibleTo: [],
  hotspot: null,
  rendezvous: null,
  browsingSince: null,
  localNetwork: 'unknown',
  ble: null,
  rejoin: null,
}) as TogetherState;

export const useTogetherStore = create<TogetherState>(() => ({ ...initialTogether }));

export const togetherState = (): TogetherState => useTogetherStore.getState();

export function setTogether(changes: Partial<TogetherState>): void {
  useTogetherStore.setState(changes);
}

export function setSyncPlayView(changes: Partial<SyncPlayViewState>): void {
  useTogetherStore.setState((s) => ({ syncplay: { ...s.syncplay, ...changes } }));
}

export function openTogetherSheet(where: SheetPlace, item: SheetState['item'] = null): void {
  setTogether({ sheet: { open: true, where, item } });
}

export function closeTogetherSheet(): void {
  useTogetherStore.setState((s) => ({ sheet: { ...s.sheet, open: false } }));
}

/**
 * The state after a session is left or ended: the initial one, keeping the sheet, the SyncPlay
 * view, the controls setting, what is known of Bluetooth and the local network, and whatever of
 * `keep` the caller names.
 */
export function resetTogether(keep: Partial<Pick<TogetherState, 'notice' | 'rejoin'>> = {}): void {
  const s = togetherState();
  useTogetherStore.setState({
    ...initialTogether,
    sheet: s.sheet,
    syncplay: s.syncplay,
    onlyHostControls: s.onlyHostControls,
    ble: s.ble,
    localNetwork: s.localNetwork,
    ...keep,
  });
}
