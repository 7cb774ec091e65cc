// Tiles as the page draws them: what they read out, which badge they carry, how wide the
// progress bar is.
import { render, screen } from '@testing-library/react';

import type { Item } from '@/api/calls';
import { useDownloadsStore } from '@/media/records';
import { Tile } from '@/items/Tile';

const MIN = 60 * 10_000_000;
const item = (fields: Record<string, unknown>) => ({ Id: 'x', ...fields }) as Item;

function tile(fields: Record<string, unknown>, props: Partial<Parameters<typeof Tile>[0]> = {}) {
  const view = render(<Tile item={item(fields)} width={150} {...props} />);
  const button = screen.getByRole('button');
  const badge = view.queryByTestId('tile-badge');
  return {
    label: button.getAttribute('aria-label'),
    // A count reads as its number; a mark is an icon.
    badge: badge ? badge.textContent || 'icon' : null,
    bar: (view.queryByTestId('tile-progress')?.firstElementChild as HTMLElement | null)?.style.width ?? null,
    unmount: view.unmount,
  };
}

afterEach(() => useDownloadsStore.setState({ records: {}, collections: {} }));

describe('a tile', () => {
  it.each([
    ['a series with episodes left', { Type: 'Series', Name: 'Northern Lights', ProductionYear: 2018, UserData: { Played: false, UnplayedItemCount: 4 } }, 'Northern Lights, 2018', '4'],
    ['a series seen to the end', { Type: 'Series', Name: 'Harbour', UserData: { Played: true, UnplayedItemCount: 0 } }, 'Harbour', null],
    ['a played album', { Type: 'MusicAlbum', Name: 'Night Ferry', AlbumArtist: 'Marrow & Pine', UserData: { Played: true } }, 'Night Ferry, Marrow & Pine', null],
    ['a played film', { Type: 'Movie', Name: 'Arrival', ProductionYear: 2016, UserData: { Played: true } }, 'Arrival, 2016, played', 'icon'],
  ])('reads out %s and shows its badge', (_, fields, label, badge) => {
    const t = tile(fields);
    expect([t.label, t.badge]).toEqual([label, badge]);
  });

  it.each([
    [10, '10%'],
    [1, '2%'],
  ])('draws the bar of an episode %d %% played %s wide, with the time left read out', (percent, width) => {
    const t = tile({ Type: 'Episode', Name: 'Thaw', SeriesName: 'Northern Lights', RunTimeTicks: 100 * MIN, UserData: { PlaybackPositionTicks: percent * MIN, PlayedPercentage: percent } });
    expect(t.bar).toBe(width);
    expect(t.label).toBe(`Northern Lights, Thaw, ${percent === 10 ? '1 h 30 min' : '1 h 39 min'} left`);
  });

  it('shows no bar and no time left when asked not to', () => {
    const t = tile({ Type: 'Movie', Name: 'Copper Sky', RunTimeTicks: 100 * MIN, UserData: { PlaybackPositionTicks: 40 * MIN } }, { showProgress: false, subtitle: '' });
    expect([t.bar, t.label]).toEqual([null, 'Copper Sky']);
  });

  it('puts a download before the played mark and reads its state out', () => {
    useDownloadsStore.setState({ records: { x: { itemId: 'x', state: 'downloading', bytesDone: 30, bytesTotal: 100 } as never } });
    const t = tile({ Type: 'Movie', Name: 'Arrival', UserData: { Played: true } });
    expect(t.label).toBe('Arrival, played, downloading 30 percent');
    expect(screen.getByTestId('tile-badge').querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('30');
    t.unmount();

    useDownloadsStore.setState({ records: { x: { itemId: 'x', state: 'completed' } as never } });
    expect(tile({ Type: 'Movie', Name: 'Arrival' }).label).toBe('Arrival, downloaded');
  });

  it('shows an album downloading as its songs sum up', () => {
    useDownloadsStore.setState({
      records: { t1: { itemId: 't1', state: 'completed' } as never, t2: { itemId: 't2', state: 'downloading', bytesDone: 50, bytesTotal: 100 } as never },
      collections: { x: { id: 'x', itemIds: ['t1', 't2'], item: {} } as never },
    });
    expect(tile({ Type: 'MusicAlbum', Name: 'Night Ferry' }).label).toBe('Night Ferry, downloading 75 percent');
  });
});

describe('a tile without artwork', () => {
  // The generated art would print the name that the tile already prints under it or on it.
  it.each([
    ['under the art', { titleOnArt: false }],
    ['on the art', { titleOnArt: true }],
  ])('prints its title once with the title %s', (_, props) => {
    const view = render(<Tile item={item({ Type: 'Movie', Name: 'Copper Sky' })} width={200} {...props} />);
    expect(view.getByTestId('generated-art')).toBeTruthy();
    expect(view.getAllByText('Copper Sky')).toHaveLength(1);
  });
});
