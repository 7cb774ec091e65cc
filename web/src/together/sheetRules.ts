// What the together screens say: the pill's label, the sheet's title, who can see a hosted
// session, the help for a guest that finds nothing, and the small texts of the session view. All
// pure, over a view of the together state that holds a SyncPlay group too.
import type { Member } from './protocol';
import type { JoinRequest, Phase } from './state';

export const HELP_DELAY_MS = 8000;

export type Platform = 'ios' | 'mac' | 'android' | 'web';
export type NetworkKind = 'wifi' | 'ethernet' | 'cellular' | 'none' | 'other';

export interface NetworkSnapshot {
  kind: NetworkKind;
  ssid: string | null;
  hasMobileData?: boolean;
}

export interface GroupLike {
  name: string;
  state: string;
  participants: string[];
}

/** The together state as the screens read it: the nearby session's, or a SyncPlay group's. */
export interface TogetherView {
  mode: 'none' | 'nearby' | 'syncplay';
  kind: 'video' | 'audio';
  phase: Phase;
  requests: readonly JoinRequest[];
  members: readonly Member[];
  waiting: boolean;
  hostName: string | null;
  item: { name: string } | null;
  group: GroupLike | null;
}

const APPLE = new Set<Platform>(['ios', 'mac']);
const isApple = (platform: Platform) => APPLE.has(platform);

const people = (n: number) => `Together · ${n} ${n === 1 ? 'person' : 'people'}`;

export function togetherLabel(s: TogetherView): string | null {
  if (s.mode === 'syncplay' && s.group !== null) return s.waiting || s.group.state === 'Waiting' ? 'Together · Waiting for everyone' : people(s.group.participants.length);
  if (s.mode !== 'nearby') return null;
  const phase = s.phase;
  switch (phase.name) {
    case 'hosting':
      if (s.requests.length > 0) return `Together · ${s.requests.length} want to join`;
      if (s.members.some((m) => m.away === true)) return 'Together · Reconnecting…';
      if (s.waiting) return 'Together · Waiting for everyone';
      return people(s.members.length + 1);
    case 'syncing':
      return 'Together · Connecting';
    case 'joined':
      return s.waiting ? 'Together · Waiting for everyone' : `Together · with ${phase.hostName || s.hostName || 'the host'}`;
    case 'reconnecting':
      return phase.waitingForHost ? 'Together · Waiting for the host' : 'Together · Reconnecting…';
    case 'ended':
      return 'Together · Ended';
    default:
      return null;
  }
}

/** The pill's own short text for a label. */
export function pillText(label: string): string {
  if (label.includes('Reconnecting…')) return 'Reconnecting…';
  if (label.includes('Waiting')) return 'Waiting';
  return 'Together';
}

const PAST_BROWSING = new Set(['requesting', 'syncing', 'joined', 'reconnecting', 'hosting', 'ended']);

/** A nearby session runs that has gone past looking for hosts. */
export const inNearbySession = (s: Pick<TogetherView, 'mode' | 'phase'>): boolean => s.mode === 'nearby' && PAST_BROWSING.has(s.phase.name);

export type SheetContent = 'syncplay' | 'session' | 'start';

export function sheetContent(s: Pick<TogetherView, 'mode' | 'phase' | 'group'>): SheetContent {
  if (s.mode === 'syncplay' && s.group !== null) return 'syncplay';
  if (inNearbySession(s)) return 'session';
  return 'start';
}

export function sheetTitle(s: TogetherView, where: string, itemIsAudio: boolean): string {
  if (s.mode === 'syncplay' && s.group !== null) return s.group.name;
  if (inNearbySession(s) && s.item?.name) return s.item.name;
  const runningAudio = inNearbySession(s) && s.kind === 'audio';
  return where === 'music' || itemIsAudio || runningAudio ? 'Listen together' : 'Watch together';
}

export function visibleTo({ platform, network, ble, hotspot }: { platform: Platform; network: NetworkSnapshot | null; ble: string | null; hotspot: { ssid: string } | null }): string[] {
  const apple = isApple(platform);
  const lines: string[] = [];
  if (apple) lines.push('Apple devices nearby (direct)');
  if (network?.kind === 'wifi') lines.push(network.ssid ? `Devices on the Wi-Fi “${network.ssid}”` : 'Devices on this Wi-Fi');
  else if (network?.kind === 'ethernet') lines.push('Devices on this network');
  if (hotspot !== null) lines.push(`Devices that join the Wi-Fi “${hotspot.ssid}”`);
  const bleOn = ble === 'on';
  if (bleOn) lines.push(apple ? 'Android devices nearby over Bluetooth' : 'Phones and tablets nearby over Bluetooth');
  if (network?.kind !== 'wifi' && network?.kind !== 'ethernet' && hotspot === null && !bleOn) {
    lines.push(apple ? 'No Wi-Fi: Android devices cannot find this session' : 'No Wi-Fi: nobody can find this session. Make a hotspot.');
  }
  return lines;
}

export type HelpId =
  | 'local-network-denied'
  | 'bluetooth-off'
  | 'bluetooth-denied'
  | 'same-wifi'
  | 'apple-direct'
  | 'android-hotspot'
  | 'personal-hotspot'
  | 'isolated-wifi'
  | 'scan-code'
  | 'type-code';
export type HelpAction = 'open-settings' | 'ask-permission' | 'make-hotspot' | 'scan-code' | 'type-code' | null;

export interface HelpItem {
  id: HelpId;
  action: HelpAction;
}

export interface GuestHelpFacts {
  platform: Platform;
  elapsedMs: number;
  found: number;
  network: NetworkSnapshot | null;
  localNetwork: 'unknown' | 'ok' | 'denied';
  ble: string | null;
  canMakeHotspot: boolean;
  hasMobileData: boolean;
}

export function guestHelp(f: GuestHelpFacts): { show: boolean; items: HelpItem[] } {
  const denied = f.localNetwork === 'denied';
  const show = denied || (f.found === 0 && f.elapsedMs >= HELP_DELAY_MS);
  const items: HelpItem[] = [];
  if (denied) items.push({ id: 'local-network-denied', action: 'open-settings' });
  if (f.ble === 'off') items.push({ id: 'bluetooth-off', action: 'open-settings' });
  else if (f.ble === 'unauthorized') items.push({ id: 'bluetooth-denied', action: 'ask-permission' });
  items.push({ id: 'same-wifi', action: null });
  if (isApple(f.platform)) items.push({ id: 'apple-direct', action: null });
  const kind = f.network?.kind;
  if (kind !== 'wifi' && kind !== 'ethernet') {
    items.push({ id: 'android-hotspot', action: !isApple(f.platform) && f.canMakeHotspot ? 'make-hotspot' : null });
  }
  if (f.platform === 'ios' && f.hasMobileData) items.push({ id: 'personal-hotspot', action: null });
  if (kind === 'wifi') items.push({ id: 'isolated-wifi', action: null });
  items.push({ id: 'scan-code', action: 'scan-code' }, { id: 'type-code', action: 'type-code' });
  return { show, items };
}

export const helpHeading = (localNetwork: string): string => (localNetwork === 'denied' ? 'Quillmar cannot look for sessions' : 'Not finding the session?');

export interface HelpCopy {
  icon: string;
  title: string;
  detail: string;
  action: { id: Exclude<HelpAction, null>; label: string } | null;
}

const BLE_WHY = 'Bluetooth finds nearby devices with no shared Wi-Fi.';

export function helpCopy(item: HelpItem): HelpCopy {
  switch (item.id) {
    case 'local-network-denied':
      return {
        icon: 'wifi.exclamationmark',
        title: 'Allow local network access',
        detail: 'Quillmar cannot find devices on this network. Turn on Local Network for Quillmar in Settings.',
        action: { id: 'open-settings', label: 'Open Settings' },
      };
    case 'bluetooth-off':
      return { icon: 'dot.radiowaves.left.and.right', title: 'Turn on Bluetooth', detail: `${BLE_WHY} Turn it on in Settings.`, action: { id: 'open-settings', label: 'Open Settings' } };
    case 'bluetooth-denied':
      return { icon: 'dot.radiowaves.left.and.right', title: 'Allow Bluetooth', detail: `${BLE_WHY} Quillmar needs your permission to use it.`, action: { id: 'ask-permission', label: 'Allow Bluetooth' } };
    case 'same-wifi':
      return { icon: 'wifi', title: 'Use the same Wi-Fi', detail: 'Connect this device and the host to the same Wi-Fi network.', action: null };
    case 'apple-direct':
      return {
        icon: 'antenna.radiowaves.left.and.right',
        title: 'Apple devices connect directly',
        detail: 'An iPhone, iPad or Mac host connects with no Wi-Fi network. Keep Wi-Fi and Bluetooth on, and stay near the host.',
        action: null,
      };
    case 'android-hotspot':
      return item.action === 'make-hotspot'
        ? {
            icon: 'personalhotspot',
            title: 'Make a hotspot',
            detail: 'With no Wi-Fi, this phone can make a Wi-Fi network. The host joins it, then you can join the session.',
            action: { id: 'make-hotspot', label: 'Make a hotspot' },
          }
        : {
            icon: 'personalhotspot',
            title: 'No Wi-Fi with an Android device',
            detail: 'The Android device makes the Wi-Fi network, as host or as guest. Then this device joins that network.',
            action: null,
          };
    case 'personal-hotspot':
      return { icon: 'personalhotspot', title: 'Personal Hotspot', detail: 'If your iPhone has mobile data, Personal Hotspot also works. The other device joins it.', action: null };
    case 'isolated-wifi':
      return {
        icon: 'exclamationmark.triangle',
        title: 'Some Wi-Fi blocks devices',
        detail: 'Some Wi-Fi networks, for example in hotels and on planes, do not let devices see each other. Use the code from the host.',
        action: null,
      };
    case 'scan-code':
      return { icon: 'qrcode', title: 'Scan the host’s code', detail: 'On the host, open the session and show the code. Scan it with this device.', action: { id: 'scan-code', label: 'Scan code' } };
    case 'type-code':
      return { icon: 'keyboard', title: 'Type the host’s code', detail: 'Type the short code that the host shows under the QR code.', action: { id: 'type-code', label: 'Type code' } };
  }
}

/** The detail of a join request's row. */
export function requestDetail(r: Pick<JoinRequest, 'have' | 'code' | 'ble'>): string {
  return [r.have ? 'Has it downloaded' : 'Streams it from you', r.code ? 'Has your code' : null, r.ble ? 'Over Bluetooth' : null].filter((t) => t !== null).join(' · ');
}

/** The footer of the people section. */
export function peopleFooter({ waiting, guest, sync }: { waiting: boolean; guest: boolean; sync: { drift: number | null } | null }): string | undefined {
  const parts: string[] = [];
  if (waiting) parts.push('Waiting while someone loads.');
  if (guest && sync !== null) {
    if (sync.drift === null) parts.push('Syncing…');
    else if (Math.abs(sync.drift) < 150) parts.push(`In sync (${Math.round(Math.abs(sync.drift))} ms)`);
    else parts.push(`Catching up (${Math.round(sync.drift)} ms)`);
  }
  return parts.length > 0 ? parts.join(' ') : undefined;
}

/** The line under a visible-to row picks its icon from what the line says. */
export function visibleIcon(line: string): { icon: string; warning: boolean } {
  if (line.startsWith('No Wi-Fi')) return { icon: 'exclamationmark.triangle', warning: true };
  if (line.includes('Bluetooth')) return { icon: 'dot.radiowaves.left.and.right', warning: false };
  if (line.includes('direct')) return { icon: 'antenna.radiowaves.left.and.right', warning: false };
  return { icon: 'wifi', warning: false };
}

const VIDEO = new Set(['Movie', 'Episode', 'Video', 'MusicVideo']);
const AUDIO = new Set(['Audio', 'AudioBook', 'MusicAlbum']);

/** Whether a together session can be about an item: its kind, or null. */
export function entryKind(item: { Type?: string | null; MediaType?: string | null } | null | undefined): 'video' | 'audio' | null {
  const type = item?.Type ?? '';
  if (VIDEO.has(type)) return 'video';
  if (AUDIO.has(type) || (type === 'Playlist' && item?.MediaType === 'Audio')) return 'audio';
  return null;
}

/** "Code: " and the code's characters one by one, as a screen reader should spell it. */
export const spokenCode = (code: string): string => `Code: ${Array.from(code).join(' ')}`;
