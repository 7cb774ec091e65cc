// The together sheet's views as the page draws them, over the real together store; the nearby
// service behind them is a recording stand-in (the real one needs the program's nearby module,
// which the e2e suite drives).
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';

import { provide, registerServices } from '@/services/registry';
import { nearbySlot, type NearbyService } from '@/together/nearby';
import { HELP_DELAY_MS } from '@/together/sheetRules';
import { initialTogether, openTogetherSheet, useTogetherStore, type TogetherState } from '@/together/state';
import { TogetherSheetHost } from '@/togetherSheet/TogetherSheet';

const calls: string[] = [];
const service = {
  nearbySupported: true,
  canHostNearby: () => false,
  canHostAudio: () => false,
  browse: () => void calls.push('browse'),
  stopAll: async () => void calls.push('stopAll'),
  respond: (id: string, accept: boolean) => void calls.push(`respond ${id} ${accept}`),
  joinWithCode: (text: string) => (calls.push(`code ${text}`), false),
  setOnlyHostControls: (on: boolean) => void calls.push(`only host ${on}`),
} as unknown as NearbyService;

let unregister: () => void;
beforeEach(() => {
  calls.length = 0;
  unregister = registerServices([provide(nearbySlot, () => service)]);
  useTogetherStore.setState({ ...initialTogether });
});
afterEach(() => {
  unregister();
  jest.useRealTimers();
});

const show = (state: Partial<TogetherState>, where: 'item' | 'player' | 'music' | 'join' = 'player') => {
  useTogetherStore.setState({ ...initialTogether, ...state, sheet: { open: true, where, item: null } });
  return render(<TogetherSheetHost where={where} />);
};
const text = () => document.body.textContent ?? '';

test('a host sees requests, people, who can see it, the code and the controls', async () => {
  show({
    mode: 'nearby',
    role: 'host',
    phase: { name: 'hosting', sessionId: 's' },
    item: { id: 'film', name: 'The Film', type: 'Movie' },
    hostName: 'anna · Desk',
    requests: [{ inviteId: 'r1', peerId: 'p1', name: 'Bea', have: false, code: true, ble: false }],
    ble: 'unsupported',
    joinCode: { link: 'quillmar://join?v=1&a=10.0.0.4&p=5000&s=a1b2c3d4&k=00000000000000000000', short: 'ABCD-EFGH-JKMN-PQRS-T' },
  });
  for (const t of ['The Film', 'Wants to join', 'Streams it from you · Has your code', 'You', 'Waiting for people nearby to join…', 'Apple devices nearby (direct)', 'No Wi-Fi: Android devices cannot find this session', 'ABCD-EFGH-JKMN-PQRS-T', 'Everyone can play, pause, seek and change the speed.', 'End session']) {
    expect(text()).toContain(t);
  }
  // The QR generator loads with the first code the page draws.
  expect(await screen.findByLabelText('The session code. Scan it on the other device.')).toBeTruthy();
  expect(screen.getByLabelText('Code: A B C D - E F G H - J K M N - P Q R S - T')).toBeTruthy();
  fireEvent.click(screen.getByLabelText('Accept Bea'));
  expect(calls).toContain('respond r1 true');
});

test.each([
  [-200, 'Catching up (-200 ms)'],
  [120, 'In sync (120 ms)'],
])('a guest with a drift of %d ms reads %s', (drift, line) => {
  show({
    mode: 'nearby',
    role: 'guest',
    phase: { name: 'joined', hostPeerId: 'p', hostName: 'Ann', sessionId: 's' },
    item: { id: 'film', name: 'The Film', type: 'Movie' },
    hostName: 'Ann',
    source: 'stream',
    onlyHostControls: true,
    sync: { offset: 0, rtt: 4, drift },
  });
  expect(text()).toContain(line);
  expect(text()).toContain('Streams from the host');
  expect(text()).toContain('Guests watch; the host plays, pauses and seeks.');
  expect(text()).toContain('Leave session');
  expect(text()).not.toContain('Visible to');
});

test('joining and ended sessions say what is going on', () => {
  const view = show({ mode: 'nearby', role: 'guest', phase: { name: 'requesting', hostPeerId: 'p', hostName: 'Ann' } });
  expect(text()).toContain('Waiting for Ann to let you in…');
  view.unmount();
  show({ mode: 'nearby', role: 'guest', phase: { name: 'ended', reason: 'host-ended', message: 'Ann ended the session.' } });
  expect(text()).toContain('Session ended');
  expect(text()).toContain('Ann ended the session.');
});

test('browsing shows no help at 7 s and the help at 8 s without another event; a refused code says so', () => {
  jest.useFakeTimers({ now: 1_000_000 });
  act(() => openTogetherSheet('join'));
  useTogetherStore.setState({ mode: 'nearby', role: 'guest', phase: { name: 'browsing', notice: null }, browsingSince: Date.now() });
  render(<TogetherSheetHost where="join" />);
  expect(calls).toContain('browse');
  expect(text()).toContain('Looking for sessions nearby…');
  expect(text()).not.toContain('Start a nearby session');
  act(() => void jest.advanceTimersByTime(7000));
  expect(text()).not.toContain('Not finding the session?');
  act(() => void jest.advanceTimersByTime(HELP_DELAY_MS - 7000 + 100));
  expect(text()).toContain('Not finding the session?');
  fireEvent.click(screen.getByText('Type code'));
  fireEvent.change(screen.getByLabelText('The host’s code'), { target: { value: 'abcd' } });
  fireEvent.click(screen.getByText('Join'));
  expect(calls).toContain('code ABCD');
  expect(text()).toContain('This code is not correct.');
});

test('the sheet other screens place loads when it first opens, and that opening starts looking for sessions', async () => {
  const { togetherScreensImpl } = await import('@/togetherSheet/screens');
  const { SheetHost } = togetherScreensImpl;
  render(<SheetHost where="join" />);
  expect(screen.queryByRole('dialog')).toBeNull();
  act(() => openTogetherSheet('join'));
  expect(await screen.findByRole('dialog')).toBeTruthy();
  await waitFor(() => expect(calls).toContain('browse'));
});
