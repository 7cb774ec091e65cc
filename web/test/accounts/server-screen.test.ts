// The saved server screen's decisions: each address's status line, the row's quick removal, and
// what saving a typed address ends in before any request (the requests themselves are checked in
// Chromium against the Jellyfin test server).
import { UNKNOWN_CONNECTION, type ConnectionState } from '@/accounts/connection';
import type { SavedServer } from '@/accounts/model';
import { addressStatus, offersQuickRemove, placeAddress, saveAddress, withOfferFirst } from '@/accounts/serverScreen';

const A = 'http://192.168.1.5:8096';
const B = 'https://media.example.org';
const server: SavedServer = {
  id: 'srv',
  name: 'Living room',
  version: '10.10.7',
  addresses: [
    { url: A, kind: 'internal' },
    { url: B, kind: 'external' },
  ],
  mode: 'auto',
  wifi: { enabled: false, ssids: [] },
  lastUrl: A,
  users: [],
};
const probed = (results: ConnectionState['results']): ConnectionState => ({ ...UNKNOWN_CONNECTION, status: 'connected', url: A, results });
const STALE = Date.UTC(2026, 0, 2);

describe('address status', () => {
  it.each([
    ['not checked', { url: A, kind: 'internal' as const }, UNKNOWN_CONNECTION, null, false, 'Not checked yet', false],
    ['answered', { url: A, kind: 'internal' as const }, probed({ [A]: { url: A, ok: true, ms: 12 } }), STALE, false, 'Answers in 12 ms', false],
    ['failed', { url: A, kind: 'internal' as const }, probed({ [A]: { url: A, ok: false, reason: 'timeout' } }), null, false, 'No answer', true],
    ['stale before the failure', { url: A, kind: 'internal' as const }, probed({ [A]: { url: A, ok: false, reason: 'unreachable' } }), STALE, false, `Not reached since ${new Date(STALE).toLocaleDateString()}`, true],
    ['blocked on an https page', { url: A, kind: 'internal' as const }, probed({ [A]: { url: A, ok: true, ms: 3 } }), null, true, 'Blocked: this page uses https and this address uses http', true],
    ['learned on this network', { url: A, kind: 'internal' as const, found: true }, UNKNOWN_CONNECTION, null, false, 'Found on this network · Not checked yet', false],
  ])('%s', (_name, address, connection, staleAt, https, text, warning) => {
    expect(addressStatus(address, connection, staleAt, https)).toEqual({ text, warning });
  });

  it('offers the quick removal only for a silent stale address of a server with another one', () => {
    const silent = probed({ [B]: { url: B, ok: false, reason: 'timeout' } });
    expect(offersQuickRemove(server.addresses[1], server, silent, STALE)).toBe(true);
    expect(offersQuickRemove(server.addresses[1], server, silent, null)).toBe(false);
    expect(offersQuickRemove(server.addresses[1], server, probed({ [B]: { url: B, ok: true, ms: 4 } }), STALE)).toBe(false);
    expect(offersQuickRemove(server.addresses[0], { ...server, addresses: [server.addresses[0]] }, silent, STALE)).toBe(false);
  });
});

describe('saving an address', () => {
  const noRequest = () => Promise.reject(new Error('no request expected'));

  it('changes only the kind of an edited address without asking the server', async () => {
    const findAt = jest.fn(noRequest);
    const outcome = await saveAddress({ server, index: 0, text: ` ${A}/ `, kind: 'external', pageHttps: false }, findAt);
    expect(findAt).not.toHaveBeenCalled();
    expect(outcome).toEqual({ kind: 'save', addresses: [{ url: A, kind: 'external' }, server.addresses[1]] });
  });

  it('offers an http address on an https page for saving without a check', async () => {
    const findAt = jest.fn(noRequest);
    const outcome = await saveAddress({ server, index: null, text: 'http://Jelly.lan:8096/web', kind: 'internal', pageHttps: true }, findAt);
    expect(findAt).not.toHaveBeenCalled();
    expect(outcome).toMatchObject({ kind: 'error', unchecked: 'http://jelly.lan:8096' });
  });

  it('offers an address that does not answer, or asks for a real one', async () => {
    expect(await saveAddress({ server, index: null, text: 'jelly.lan:8096', kind: 'internal', pageHttps: false }, noRequest)).toEqual({
      kind: 'error',
      text: 'No answer from this address now. You can save it, and the app uses it when it answers as this server.',
      unchecked: 'https://jelly.lan:8096',
    });
    expect(await saveAddress({ server, index: null, text: 'not an address!', kind: 'internal', pageHttps: false }, noRequest)).toEqual({
      kind: 'error',
      text: 'Enter an address, for example https://jellyfin.example.com',
    });
  });

  it('refuses a URL that another entry already has, and puts a reported address first', () => {
    expect(placeAddress(server, 0, `${B}/`, 'internal')).toEqual({ kind: 'error', text: 'This address is in the list.' });
    expect(withOfferFirst(server.addresses, 'http://10.0.0.2:8096').map((a) => [a.url, a.kind])).toEqual([
      ['http://10.0.0.2:8096', 'internal'],
      [A, 'internal'],
      [B, 'external'],
    ]);
  });
});
