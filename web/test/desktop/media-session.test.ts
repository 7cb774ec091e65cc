// The page's media session carried to the shell's Now Playing entry and back: what a player
// tells it becomes now_playing_update and now_playing_clear, and the shell's remote events call
// the player's action handlers. The shell is the recording stand-in of the bridge object; the
// remote events come in through the page's real remote channel.
import { ShellMediaSession, type NowPlayingPort, type PageMediaSession } from '@/desktop';

import { clearPageGlobals, installFakeShell, loadDesktop, type Call } from '../support/shell-fixture';

// jsdom has no media session metadata; a plain record of the same fields stands in for it.
class Metadata {
  title: string;
  artist: string;
  album: string;
  artwork: MediaImage[];
  constructor(init: MediaMetadataInit) {
    this.title = init.title ?? '';
    this.artist = init.artist ?? '';
    this.album = init.album ?? '';
    this.artwork = [...(init.artwork ?? [])];
  }
}
const song = new Metadata({
  title: 'Opening',
  artist: 'The Testers',
  album: 'First Album',
  artwork: [{ src: 'asset://localhost/%2Fcover.png' }, { src: 'http://127.0.0.1:8096/Items/1/Images/Primary?tag=t', sizes: '600x600' }],
}) as unknown as MediaMetadata;

let calls: Call[];
let session: PageMediaSession;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const sent = () => calls.filter(([name]) => name.startsWith('now_playing_'));

beforeEach(() => {
  // The clock stands still, so a position told while playing is the one sent.
  jest.useFakeTimers({ doNotFake: ['setTimeout', 'queueMicrotask', 'nextTick', 'setImmediate'] });
  clearPageGlobals();
  calls = installFakeShell();
  const desktop = loadDesktop();
  calls.length = 0;
  const found = desktop.mediaSession();
  if (found === null) throw new Error('no media session in the desktop');
  session = found;
});
afterEach(() => {
  jest.useRealTimers();
  clearPageGlobals();
});

test('metadata, state and position set one after another reach the shell as one record; dropping the metadata withdraws it once', async () => {
  session.metadata = song;
  session.playbackState = 'playing';
  session.setPositionState({ duration: 180, playbackRate: 1, position: 12.5 });
  await flush();
  expect(sent()).toEqual([
    [
      'now_playing_update',
      {
        info: {
          title: 'Opening',
          subtitle: 'The Testers',
          album: 'First Album',
          artworkUrl: 'http://127.0.0.1:8096/Items/1/Images/Primary?tag=t',
          duration: 180,
          position: 12.5,
          playing: true,
          rate: 1,
        },
      },
    ],
  ]);
  session.playbackState = 'paused';
  await flush();
  expect(sent().at(-1)?.[1]).toMatchObject({ info: { playing: false } });
  session.metadata = null;
  session.playbackState = 'none';
  await flush();
  session.setPositionState();
  await flush();
  expect(sent().slice(2)).toEqual([['now_playing_clear', undefined]]);
});

describe('the shell’s remote events call the page’s action handlers', () => {
  const handled: string[] = [];
  const record: MediaSessionActionHandler = (details) =>
    void handled.push([details.action, details.seekOffset ?? details.seekTime].filter((v) => v !== undefined).join(' '));
  const remote = (event: unknown) => window.__quillmarDesktop?.remote(event);

  beforeEach(async () => {
    handled.length = 0;
    session.metadata = song;
    // Paused, the position stays where it was told.
    session.playbackState = 'paused';
    session.setPositionState({ duration: 180, playbackRate: 1, position: 4 });
    for (const action of ['play', 'pause', 'nexttrack', 'previoustrack', 'seekto'] as MediaSessionAction[]) session.setActionHandler(action, record);
    await flush();
  });

  test.each<[string, unknown, string[]]>([
    ['play', { command: 'play' }, ['play']],
    ['pause', { command: 'pause' }, ['pause']],
    ['next', { command: 'next' }, ['nexttrack']],
    ['previous', { command: 'previous' }, ['previoustrack']],
    ['a position', { command: 'seek', position: 42 }, ['seekto 42']],
    ['no usable position', { command: 'seek', position: null }, []],
    ['a skip forward without skip handlers, as a position', { command: 'skip', seconds: 10 }, ['seekto 14']],
    ['a skip back past the start, as the start', { command: 'skip', seconds: -10 }, ['seekto 0']],
  ])('%s', (_name, event, expected) => {
    remote(event);
    expect(handled).toEqual(expected);
  });

  test('toggle plays what is paused and pauses what plays, and a skip goes to the skip handlers when there are some', async () => {
    remote({ command: 'toggle' });
    session.playbackState = 'playing';
    remote({ command: 'toggle' });
    session.setActionHandler('seekforward', record);
    remote({ command: 'skip', seconds: 10 });
    expect(handled).toEqual(['play', 'pause', 'seekforward 10']);
  });

  test('without metadata the keys are not the page’s: libmpv’s video has them', async () => {
    session.metadata = null;
    await flush();
    remote({ command: 'pause' });
    remote({ command: 'next' });
    expect(handled).toEqual([]);
  });
});

test('everything is passed on to the web view’s own media session, and the position runs on while it plays', async () => {
  const real: string[] = [];
  const own: PageMediaSession = {
    set metadata(value: MediaMetadata | null) {
      real.push(`metadata ${value?.title ?? 'none'}`);
    },
    get metadata() {
      return null;
    },
    set playbackState(value: MediaSessionPlaybackState) {
      real.push(`state ${value}`);
    },
    get playbackState() {
      return 'none';
    },
    setActionHandler: (action) => void real.push(`handler ${action}`),
    setPositionState: (state) => void real.push(`position ${state?.position}`),
  };
  const shell: string[] = [];
  let clock = 1000;
  const port: NowPlayingPort = {
    update: async (info) => void shell.push(`${info.title} at ${info.position}`),
    clear: async () => void shell.push('clear'),
    onRemote: () => () => {},
  };
  const mirror = new ShellMediaSession(own, port, () => clock, (run) => run());
  mirror.metadata = song;
  mirror.playbackState = 'playing';
  mirror.setPositionState({ duration: 180, position: 10 });
  mirror.setActionHandler('play', () => {});
  clock += 2500;
  mirror.setPositionState({ duration: 180, position: 12.5 });
  clock += 1000;
  mirror.playbackState = 'paused';
  expect(real).toEqual(['metadata Opening', 'state playing', 'position 10', 'handler play', 'position 12.5', 'state paused']);
  expect(shell).toEqual(['Opening at 0', 'Opening at 0', 'Opening at 10', 'Opening at 12.5', 'Opening at 13.5']);
});
