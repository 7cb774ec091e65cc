import type { Phase } from '@/together/state';
import {
  HELP_DELAY_MS,
  guestHelp,
  helpCopy,
  peopleFooter,
  pillText,
  requestDetail,
  sheetContent,
  sheetTitle,
  togetherLabel,
  visibleTo,
  type GuestHelpFacts,
  type TogetherView,
} from '@/together/sheetRules';

const view = (over: Partial<TogetherView> = {}): TogetherView => ({
  mode: 'nearby',
  kind: 'video',
  phase: { name: 'idle' },
  requests: [],
  members: [],
  waiting: false,
  hostName: null,
  item: null,
  group: null,
  ...over,
});
const member = (away = false) => ({ id: `m${Math.random()}`, name: 'Bo', local: true, buffering: false, away });
const request = { inviteId: 'r', peerId: 'r', name: 'Cy', have: false, code: false, ble: false };
const hosting: Phase = { name: 'hosting', sessionId: 's' };
const joined: Phase = { name: 'joined', hostPeerId: 'p', hostName: 'Ann', sessionId: 's' };
const reconnecting = (waitingForHost: boolean): Phase => ({ name: 'reconnecting', hostName: 'Ann', sessionId: 's', since: 0, waitingForHost });

describe('the together label', () => {
  test.each<[string, Partial<TogetherView>, string | null]>([
    ['nothing running', { mode: 'none' }, null],
    ['idle', {}, null],
    ['browsing', { phase: { name: 'browsing', notice: null } }, null],
    ['requesting', { phase: { name: 'requesting', hostPeerId: 'p', hostName: 'Ann' } }, null],
    ['hosting alone', { phase: hosting }, 'Together · 1 person'],
    ['hosting two', { phase: hosting, members: [member(), member()] }, 'Together · 3 people'],
    ['hosting with requests', { phase: hosting, requests: [request, { ...request, inviteId: 'q' }], members: [member(true)] }, 'Together · 2 want to join'],
    ['hosting with a member away', { phase: hosting, members: [member(), member(true)], waiting: true }, 'Together · Reconnecting…'],
    ['hosting while waiting', { phase: hosting, members: [member()], waiting: true }, 'Together · Waiting for everyone'],
    ['syncing', { phase: { name: 'syncing', hostPeerId: 'p', hostName: 'Ann' } }, 'Together · Connecting'],
    ['joined', { phase: joined }, 'Together · with Ann'],
    ['joined to a nameless host', { phase: { ...joined, hostName: '' } }, 'Together · with the host'],
    ['joined while waiting', { phase: joined, waiting: true }, 'Together · Waiting for everyone'],
    ['reconnecting', { phase: reconnecting(false) }, 'Together · Reconnecting…'],
    ['waiting for the host', { phase: reconnecting(true) }, 'Together · Waiting for the host'],
    ['ended', { phase: { name: 'ended', reason: 'lost', message: 'gone' } }, 'Together · Ended'],
    ['a SyncPlay group of one', { mode: 'syncplay', group: { name: 'G', state: 'Playing', participants: ['anna'] } }, 'Together · 1 person'],
    ['a SyncPlay group of two', { mode: 'syncplay', group: { name: 'G', state: 'Paused', participants: ['anna', 'ben'] } }, 'Together · 2 people'],
    ['a waiting SyncPlay group', { mode: 'syncplay', waiting: true, group: { name: 'G', state: 'Playing', participants: ['anna'] } }, 'Together · Waiting for everyone'],
  ])('%s', (_, over, label) => expect(togetherLabel(view(over))).toBe(label));

  test.each([
    ['Together · Reconnecting…', 'Reconnecting…'],
    ['Together · Waiting for the host', 'Waiting'],
    ['Together · Waiting for everyone', 'Waiting'],
    ['Together · with Ann', 'Together'],
    ['Together · Connecting', 'Together'],
  ])('the pill shows %s as %s', (label, short) => expect(pillText(label)).toBe(short));
});

describe('the sheet', () => {
  test.each<[string, Partial<TogetherView>, string, boolean, string]>([
    ['from the player', {}, 'player', false, 'Watch together'],
    ['from music', {}, 'music', false, 'Listen together'],
    ['for an album', {}, 'item', true, 'Listen together'],
    ['while browsing', { phase: { name: 'browsing', notice: null }, item: { name: 'Old' } }, 'item', false, 'Watch together'],
    ['in a session', { phase: hosting, item: { name: 'Film' } }, 'item', false, 'Film'],
    ['in a session without item', { phase: hosting, kind: 'audio' }, 'item', false, 'Listen together'],
    ['in a group', { mode: 'syncplay', group: { name: 'Movie night', state: 'Idle', participants: [] } }, 'item', false, 'Movie night'],
  ])('is titled %s', (_, over, where, audio, title) => expect(sheetTitle(view(over), where, audio)).toBe(title));

  test.each<[Partial<TogetherView>, string]>([
    [{ mode: 'none' }, 'start'],
    [{ phase: { name: 'browsing', notice: null } }, 'start'],
    [{ phase: { name: 'requesting', hostPeerId: 'p', hostName: 'Ann' } }, 'session'],
    [{ phase: { name: 'ended', reason: 'lost', message: 'x' } }, 'session'],
    [{ mode: 'syncplay', group: { name: 'G', state: 'Idle', participants: [] } }, 'syncplay'],
  ])('shows %o as the %s view', (over, content) => expect(sheetContent(view(over))).toBe(content));

  test('reads join requests and sync as the host and guest see them', () => {
    expect(requestDetail({ have: true, code: false, ble: false })).toBe('Has it downloaded');
    expect(requestDetail({ have: false, code: true, ble: true })).toBe('Streams it from you · Has your code · Over Bluetooth');
    expect(peopleFooter({ waiting: false, guest: true, sync: { drift: -200 } })).toBe('Catching up (-200 ms)');
    expect(peopleFooter({ waiting: false, guest: true, sync: { drift: 120 } })).toBe('In sync (120 ms)');
    expect(peopleFooter({ waiting: false, guest: true, sync: { drift: -149.6 } })).toBe('In sync (150 ms)');
    expect(peopleFooter({ waiting: true, guest: true, sync: { drift: null } })).toBe('Waiting while someone loads. Syncing…');
    expect(peopleFooter({ waiting: false, guest: false, sync: { drift: 400 } })).toBeUndefined();
  });
});

describe('who sees a hosted session', () => {
  test.each<[string, Parameters<typeof visibleTo>[0], string[]]>([
    ['this computer, network unknown, no Bluetooth', { platform: 'mac', network: null, ble: 'unsupported', hotspot: null }, ['Apple devices nearby (direct)', 'No Wi-Fi: Android devices cannot find this session']],
    ['this computer with Bluetooth on', { platform: 'mac', network: null, ble: 'on', hotspot: null }, ['Apple devices nearby (direct)', 'Android devices nearby over Bluetooth']],
    ['a phone on a named Wi-Fi', { platform: 'android', network: { kind: 'wifi', ssid: 'Home' }, ble: 'off', hotspot: null }, ['Devices on the Wi-Fi “Home”']],
    ['a phone with a hotspot', { platform: 'android', network: null, ble: 'on', hotspot: { ssid: 'Q' } }, ['Devices that join the Wi-Fi “Q”', 'Phones and tablets nearby over Bluetooth']],
    ['a phone with nothing', { platform: 'android', network: { kind: 'cellular', ssid: null }, ble: 'off', hotspot: null }, ['No Wi-Fi: nobody can find this session. Make a hotspot.']],
    ['Ethernet', { platform: 'web', network: { kind: 'ethernet', ssid: null }, ble: null, hotspot: null }, ['Devices on this network']],
  ])('%s', (_, facts, lines) => expect(visibleTo(facts)).toEqual(lines));
});

describe('help for a guest', () => {
  const facts = (over: Partial<GuestHelpFacts> = {}): GuestHelpFacts => ({
    platform: 'mac',
    elapsedMs: HELP_DELAY_MS,
    found: 0,
    network: null,
    localNetwork: 'ok',
    ble: 'unsupported',
    canMakeHotspot: false,
    hasMobileData: false,
    ...over,
  });
  const ids = (over: Partial<GuestHelpFacts>) => guestHelp(facts(over)).items.map((i) => (i.action && i.action !== i.id ? `${i.id}:${i.action}` : i.id));

  test('shows after 8 s without results, not at 7 s nor with a result', () => {
    expect(guestHelp(facts({ elapsedMs: 7000 })).show).toBe(false);
    expect(guestHelp(facts({ elapsedMs: 8000 })).show).toBe(true);
    expect(guestHelp(facts({ found: 1, elapsedMs: 60_000 })).show).toBe(false);
    expect(guestHelp(facts({ elapsedMs: 0, localNetwork: 'denied' })).show).toBe(true);
  });

  test.each<[string, Partial<GuestHelpFacts>, string[]]>([
    ['this computer', {}, ['same-wifi', 'apple-direct', 'android-hotspot', 'scan-code', 'type-code']],
    ['this computer with Bluetooth off', { ble: 'off' }, ['bluetooth-off:open-settings', 'same-wifi', 'apple-direct', 'android-hotspot', 'scan-code', 'type-code']],
    ['Bluetooth not allowed', { ble: 'unauthorized' }, ['bluetooth-denied:ask-permission', 'same-wifi', 'apple-direct', 'android-hotspot', 'scan-code', 'type-code']],
    ['local network denied', { localNetwork: 'denied' }, ['local-network-denied:open-settings', 'same-wifi', 'apple-direct', 'android-hotspot', 'scan-code', 'type-code']],
    ['an iPhone on Wi-Fi with data', { platform: 'ios', network: { kind: 'wifi', ssid: null }, hasMobileData: true }, ['same-wifi', 'apple-direct', 'personal-hotspot', 'isolated-wifi', 'scan-code', 'type-code']],
    ['an Android phone off Wi-Fi', { platform: 'android', network: { kind: 'cellular', ssid: null }, canMakeHotspot: true }, ['same-wifi', 'android-hotspot:make-hotspot', 'scan-code', 'type-code']],
  ])('lists for %s', (_, over, list) => expect(ids(over)).toEqual(list));

  test('names the hotspot item by whether this device can make one', () => {
    expect(helpCopy({ id: 'android-hotspot', action: null })).toMatchObject({ title: 'No Wi-Fi with an Android device', action: null });
    expect(helpCopy({ id: 'android-hotspot', action: 'make-hotspot' })).toMatchObject({ title: 'Make a hotspot', action: { label: 'Make a hotspot' } });
    expect(helpCopy({ id: 'type-code', action: 'type-code' }).action).toEqual({ id: 'type-code', label: 'Type code' });
  });
});
