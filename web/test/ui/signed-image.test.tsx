// Trickplay sheets, which need the session, against the Jellyfin test server (tests/jellyfin/):
// fetched with the token in a header and never in the address, shown from memory, fetched once
// for everyone who shows the same sheet and let go when the last one goes.
import { renderHook, waitFor } from '@testing-library/react';

import { buildTrickplayUrl } from '@/api/media';
import { useSignedImage } from '@/ui/signedImage';
import { quietFailedRequests, serverForFile } from '../support/jellyfin';

const ids = { anna: 'a0000000000000000000000000000001', film: '10000000000000000000000000000001' };
const server = serverForFile({
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  items: [{ Id: ids.film, Name: 'Film', Type: 'Movie', Trickplay: { [ids.film]: { '320': { Width: 320, Height: 180, TileWidth: 10, TileHeight: 10, ThumbnailCount: 40 } } } }],
});
quietFailedRequests();

// jsdom has no in-memory addresses for blobs; these stand in for the browser's own, and count.
const made: string[] = [];
const revoked: string[] = [];
beforeAll(() => {
  Object.assign(URL, {
    createObjectURL: () => {
      made.push(`blob:sheet-${made.length}`);
      return made[made.length - 1];
    },
    revokeObjectURL: (at: string) => void revoked.push(at),
  });
});
beforeEach(() => {
  made.length = 0;
  revoked.length = 0;
});

const sheetRequests = async () => (await server().requests()).filter((r) => r.method === 'GET' && r.path.includes('/Trickplay/'));

it('fetches a sheet once with the token in a header, shows it from memory, and lets it go with its last user', async () => {
  const token = await server().issueToken('anna');
  const at = { baseUrl: server().url, token, serverId: server().serverId };
  const uri = buildTrickplayUrl(at, { itemId: ids.film, width: 320, sheet: 0, mediaSourceId: ids.film });
  expect(uri).not.toContain(token);
  const first = renderHook(() => useSignedImage(uri, at));
  const second = renderHook(() => useSignedImage(uri, at));
  await waitFor(() => expect(first.result.current).toBe('blob:sheet-0'));
  await waitFor(() => expect(second.result.current).toBe('blob:sheet-0'));
  const requests = await sheetRequests();
  expect(requests).toHaveLength(1);
  expect(requests[0].auth?.Token).toBe(token);
  expect(requests[0].url).not.toContain(token);

  first.unmount();
  expect(revoked).toEqual([]);
  second.unmount();
  await waitFor(() => expect(revoked).toEqual(['blob:sheet-0']));
});

it.each([
  ['a sheet the server does not have', 5, true],
  ['a session the server does not know', 0, false],
])('answers none for %s', async (_, sheet, signedIn) => {
  const token = signedIn ? await server().issueToken('anna') : 'not-a-session';
  const at = { baseUrl: server().url, token, serverId: server().serverId };
  const { result } = renderHook(() => useSignedImage(buildTrickplayUrl(at, { itemId: ids.film, width: 320, sheet, mediaSourceId: ids.film }), at));
  expect(result.current).toBeUndefined();
  await waitFor(() => expect(result.current).toBeNull());
  expect(made).toEqual([]);
});
