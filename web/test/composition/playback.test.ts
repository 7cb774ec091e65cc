// The video session as the page composes it, playing a downloaded film: where it starts and where
// its positions go, over the real played-state outbox and the page's session, reachability and
// downloads stores. jsdom has no shell to serve the film's file, so the file store here says the
// file is there; the engine records what it is asked.
import { useOnlineStore } from '@/accounts/reachability';
import { sessionStore } from '@/accounts/store';
import { videoOutbox } from '@/composition/offline';
import { makeVideoSession } from '@/composition/playback';
import { inertFiles, type FileStore } from '@/downloads/files';
import { useDownloadsStore } from '@/media/records';
import { addToOutbox, outboxPosition, outboxStore } from '@/offline/outbox';
import { initialPlayerState, setPlayerState } from '@/playback/playerStore';

import { downloadRecord } from '../support/download-record';
import { RecordingEngine } from '../support/recording-engine';
import { signInWithoutServer } from '../support/session';

const RUN = 60_000_000_000;
const present: FileStore = { ...inertFiles, exists: async () => true };

function downloaded(owner: { serverId: string; userId: string }) {
  const item = { Id: 'film', Name: 'Film', Type: 'Movie' as const, RunTimeTicks: RUN, UserData: { PlaybackPositionTicks: 0, Key: 'film', ItemId: 'film' } };
  useDownloadsStore.setState({ records: { film: downloadRecord('film', { ...owner, state: 'completed', mediaFile: 'media.mkv', item }) } });
}

async function playAndStopAt(seconds: number) {
  const engine = new RecordingEngine();
  const video = makeVideoSession(videoOutbox, { engine, files: present });
  await video.play({ item: { Id: 'film', Type: 'Movie' } });
  const startedAt = engine.loads[0]?.startSeconds;
  engine.position = seconds;
  engine.emit({ type: 'time', position: seconds, buffered: seconds });
  await video.stop();
  await video.settled();
  return startedAt;
}

beforeEach(() => {
  outboxStore.write([]);
  setPlayerState({ ...initialPlayerState });
});
afterEach(() => {
  useDownloadsStore.setState({ records: {} });
  useOnlineStore.setState({ reachable: null, checkedAt: 0 });
  sessionStore().getState().signOut();
});

test("a film of the signed-in server played again while the server is away starts where the outbox holds it, and keeps where it stopped", async () => {
  signInWithoutServer();
  useOnlineStore.setState({ reachable: false, checkedAt: Date.now() });
  downloaded({ serverId: 's1', userId: 'u1' });
  addToOutbox({ serverId: 's1', userId: 'u1', itemId: 'film', positionTicks: 1_562_040_000, runTimeTicks: RUN, at: Date.now() - 1000 });

  expect(await playAndStopAt(200)).toBeCloseTo(156.204, 3);
  expect(outboxPosition('s1', 'u1', 'film')).toBe(2_000_000_000);
});

test.each([
  ['of another server than the signed-in one', true],
  ['while nobody is signed in', false],
])('a download %s starts where the outbox holds it and keeps its position for its own account only', async (_, signedIn) => {
  if (signedIn) signInWithoutServer();
  downloaded({ serverId: 's2', userId: 'u2' });
  addToOutbox({ serverId: 's2', userId: 'u2', itemId: 'film', positionTicks: 3_000_000_000, runTimeTicks: RUN, at: Date.now() - 1000 });

  expect(await playAndStopAt(400)).toBe(300);
  expect(outboxStore.read().map((e) => [e.serverId, e.userId, e.positionTicks])).toEqual([['s2', 'u2', 4_000_000_000]]);
});
