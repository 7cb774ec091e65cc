// What the full-screen players draw again when the player state changes. The sessions write the
// position four times a second; only the parts that show it may draw again for it, and a change
// a screen does not show draws nothing. The screens render through the page's router with the
// page's services; the spies call the real components through and only count their renders.
import { act, screen } from '@testing-library/react';

import NowPlayingRoute from '@app/now-playing';
import PlayerRoute from '@app/player';
import { sessionStore } from '@/accounts/store';
import { composeApp } from '@/composition';
import { initialPlayerState, setPlayerState, type NowPlaying, type PlayerState } from '@/playback/playerStore';
import type { StreamPlan } from '@/playback/streamPlan';
import * as keyInput from '@/player/KeyInput';
import * as scrubber from '@/player/screen/Scrubber';
import { renderRouter } from '../support/router';
import { signInWithoutServer } from '../support/session';

composeApp();

const plan: StreamPlan = {
  url: 'http://127.0.0.1:9/Videos/film/stream',
  isHls: false,
  playMethod: 'DirectPlay',
  mediaSourceId: 'film',
  playSessionId: null,
  audio: [],
  subtitles: [],
  audioIndex: null,
  subtitleIndex: null,
  burnedSubtitle: false,
};

function playing(kind: NowPlaying['kind']): Partial<PlayerState> {
  const item: NowPlaying['item'] = kind === 'video' ? { Id: 'film', Name: 'Arrival', Type: 'Movie' } : { Id: 'song', Name: 'Halcyon', Type: 'Audio', MediaType: 'Audio' };
  const chapters = [
    { name: 'Opening', start: 0 },
    { name: 'Middle', start: 600 },
  ];
  const now: NowPlaying = { kind, item, queue: [], plan, segments: [], chapters, trickplay: null, bitrateChoice: null, bitrate: 0, next: null };
  return { now, status: 'ready', playing: true, position: 10, duration: 1200, buffered: 20, presentation: 'full' };
}

const routes = { index: () => null, player: PlayerRoute, 'now-playing': NowPlayingRoute };

beforeEach(() => signInWithoutServer());
afterEach(() => {
  jest.restoreAllMocks();
  setPlayerState({ ...initialPlayerState });
  sessionStore().getState().signOut();
});

describe.each([
  ['the video player', 'video', '/player', 'player'],
  ['the audio player', 'audio', '/now-playing', 'now-playing'],
] as const)('%s', (_, kind, url, testId) => {
  it.each<[string, Partial<PlayerState>, { screen: boolean; timeline: boolean }]>([
    ['the position, within a chapter', { position: 11 }, { screen: false, timeline: true }],
    ['the buffered part', { buffered: 40 }, { screen: false, timeline: true }],
    ['the muting, which neither shows', { muted: true }, { screen: false, timeline: false }],
    ['the picture in picture, which neither shows', { pip: true }, { screen: false, timeline: false }],
    ['the position, into the next chapter', { position: 601 }, { screen: true, timeline: true }],
    ['pausing', { playing: false }, { screen: true, timeline: true }],
  ])('draws again for %s: %j', async (__, change, expected) => {
    setPlayerState(playing(kind));
    renderRouter(routes, { initialUrl: url });
    await screen.findByTestId(testId);
    const screenRenders = jest.spyOn(keyInput, 'KeyInput');
    const timelineRenders = jest.spyOn(scrubber, 'Scrubber');
    act(() => setPlayerState(change));
    expect({ screen: screenRenders.mock.calls.length > 0, timeline: timelineRenders.mock.calls.length > 0 }).toEqual(expected);
  });
});

describe('what the parts that read the position show', () => {
  it.each([
    ['the video player', 'video', '/player'],
    ['the audio player', 'audio', '/now-playing'],
  ] as const)('%s follows the position with the time played', async (_, kind, url) => {
    setPlayerState(playing(kind));
    renderRouter(routes, { initialUrl: url });
    expect((await screen.findByTestId('position')).textContent).toBe('0:10');
    act(() => setPlayerState({ position: 75 }));
    expect(screen.getByTestId('position').textContent).toBe('1:15');
  });

  it('the video player offers to skip an intro while the position is inside it', async () => {
    const start = playing('video');
    setPlayerState({ ...start, now: { ...start.now!, segments: [{ kind: 'Intro', start: 30, end: 90 }] } });
    renderRouter(routes, { initialUrl: '/player' });
    await screen.findByTestId('player');
    expect(screen.queryByText('Skip Intro')).toBeNull();
    act(() => setPlayerState({ position: 40 }));
    expect(screen.getByText('Skip Intro')).toBeTruthy();
    act(() => setPlayerState({ position: 95 }));
    expect(screen.queryByText('Skip Intro')).toBeNull();
  });
});
