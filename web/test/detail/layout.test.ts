import type { Item } from '@/api/calls';
import { fitRoundActions, heroHeight, heroLayout, logoImage, ROUND_BUTTON_WIDTH, ROUND_GAPS } from '@/detail/layout';
import { resolutionLabel, videoQuality } from '@/detail/meta';

describe('heroLayout', () => {
  it.each<[string, Item, string]>([
    ['an album is square', { Type: 'MusicAlbum', BackdropImageTags: ['b'] }, 'square'],
    ['a genre is square', { Type: 'Genre' }, 'square'],
    ['an artist is round', { Type: 'MusicArtist' }, 'circle'],
    ['a person is round', { Type: 'Person', BackdropImageTags: ['b'] }, 'circle'],
    ['an episode is always wide', { Type: 'Episode', BackdropImageTags: ['b'], ImageTags: { Primary: 'p' }, PrimaryImageAspectRatio: 0.66 }, 'wide'],
    ['a backdrop of its own', { Type: 'Movie', BackdropImageTags: ['b'], PrimaryImageAspectRatio: 1.78 }, 'backdrop'],
    ["its parent's backdrop", { Type: 'Video', ParentBackdropImageTags: ['b'] }, 'backdrop'],
    ['a wide primary image', { Type: 'Movie', ImageTags: { Primary: 'p' }, PrimaryImageAspectRatio: 1.78 }, 'wide'],
    ['only a thumb', { Type: 'Movie', ImageTags: { Thumb: 't' } }, 'wide'],
    ['a portrait movie without backdrops', { Type: 'Movie', ImageTags: { Primary: 'p' }, PrimaryImageAspectRatio: 0.66 }, 'backdrop'],
    ['a movie without any image', { Type: 'Movie' }, 'backdrop'],
    ['a video without any image', { Type: 'Video' }, 'wide'],
    ['a music video with a poster', { Type: 'MusicVideo', ImageTags: { Primary: 'p' }, PrimaryImageAspectRatio: 0.66 }, 'backdrop'],
  ])('%s', (_, item, expected) => {
    expect(heroLayout(item)).toBe(expected);
  });
});

describe('heroHeight', () => {
  it.each([
    ['wide, one column, short window', 'wide', 800, 600, false, 300],
    ['wide, one column, tall window', 'wide', 400, 1000, false, 225],
    ['wide, two columns, capped at 520', 'wide', 1200, 1200, true, 520],
    ['backdrop, one column', 'backdrop', 400, 800, false, 448],
    ['backdrop, one column, capped at 520', 'backdrop', 400, 1200, false, 520],
    ['backdrop, two columns, half the window', 'backdrop', 1200, 700, true, 350],
    ['backdrop, two columns, capped at 420', 'backdrop', 1200, 1200, true, 420],
    ['rounded to whole points', 'wide', 333, 2000, false, 187],
    ['square art has no hero', 'square', 800, 800, false, 0],
    ['round art has no hero', 'circle', 1200, 800, true, 0],
  ] as const)('%s', (_, kind, pageWidth, windowHeight, twoColumns, expected) => {
    expect(heroHeight(kind, { pageWidth, windowHeight, twoColumns })).toBe(expected);
  });
});

describe('fitRoundActions', () => {
  const row = ['startOver', 'download', 'playlist', 'played', 'favourite', 'more'].map((id) => ({ id, spare: ['playlist', 'played', 'favourite'].includes(id) }));
  const width = (n: number, gap: number) => n * ROUND_BUTTON_WIDTH + (n - 1) * gap;
  const [large, small] = ROUND_GAPS;
  it.each([
    ['everything at the large gap', width(6, large), large, ['startOver', 'download', 'playlist', 'played', 'favourite', 'more']],
    ['everything at the small gap', width(6, large) - 1, small, ['startOver', 'download', 'playlist', 'played', 'favourite', 'more']],
    ['favourite goes first', width(6, small) - 1, small, ['startOver', 'download', 'playlist', 'played', 'more']],
    ['then played', width(5, small) - 1, small, ['startOver', 'download', 'playlist', 'more']],
    ['then playlist', width(4, small) - 1, small, ['startOver', 'download', 'more']],
    ['the others stay even when they do not fit', 10, small, ['startOver', 'download', 'more']],
  ])('%s', (_, available, gap, ids) => {
    const fit = fitRoundActions(row, available);
    expect(fit.gap).toBe(gap);
    expect(fit.shown.map((b) => b.id)).toEqual(ids);
  });
});

describe('video quality', () => {
  it.each([
    [3840, 1600, '4K'],
    [1920, 800, '720p'],
    [1280, 536, '536p'],
    [1920, 1080, '1080p'],
    [3000, 2160, '4K'],
    [1280, 720, '720p'],
    [720, 480, '480p'],
  ])('%i × %i is %s', (w, h, label) => {
    expect(resolutionLabel(w, h)).toBe(label);
  });

  const stream = (extra: object) => ({ MediaStreams: [{ Type: 'Audio' }, { Type: 'Video', Width: 3840, Height: 2160, ...extra }] }) as Item;
  it.each([
    ['SDR is not written', stream({ VideoRangeType: 'SDR' }), '4K'],
    ['Unknown is not written', stream({ VideoRangeType: 'Unknown' }), '4K'],
    ['HDR10 follows the size', stream({ VideoRangeType: 'HDR10' }), '4K HDR10'],
    ['DOVI reads Dolby Vision', stream({ VideoRangeType: 'DOVI' }), '4K Dolby Vision'],
    ['no video stream with a height', { MediaStreams: [{ Type: 'Video' }] } as Item, null],
  ])('%s', (_, item, label) => {
    expect(videoQuality(item)).toBe(label);
  });
});

describe('logoImage', () => {
  it.each<[string, Item, { itemId: string; tag: string } | null]>([
    ['its own logo', { Id: 'm', Type: 'Movie', ImageTags: { Logo: 'l' }, ParentLogoItemId: 'p', ParentLogoImageTag: 'pl' }, { itemId: 'm', tag: 'l' }],
    ["a season's show logo", { Id: 's', Type: 'Season', ParentLogoItemId: 'p', ParentLogoImageTag: 'pl' }, { itemId: 'p', tag: 'pl' }],
    ["never an episode's show logo", { Id: 'e', Type: 'Episode', ParentLogoItemId: 'p', ParentLogoImageTag: 'pl' }, null],
    ['none', { Id: 'm', Type: 'Movie', ImageTags: { Primary: 'x' } }, null],
  ])('%s', (_, item, expected) => {
    expect(logoImage(item)).toEqual(expected);
  });
});
