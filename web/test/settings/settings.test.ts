// The stored settings, read and written through the page's local storage.
type Appearance = typeof import('@/theme/appearance');
type Playback = typeof import('@/playback/settings');

function load() {
  let appearance: Appearance | undefined;
  let playback: Playback | undefined;
  jest.isolateModules(() => {
    appearance = require('@/theme/appearance');
    playback = require('@/playback/settings');
  });
  return { ...appearance!, ...playback! };
}

class MapStorage {
  items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  key = (i: number) => [...this.items.keys()][i] ?? null;
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => void this.items.set(k, v);
  removeItem = (k: string) => void this.items.delete(k);
}
let local: MapStorage;
beforeEach(() => {
  local = new MapStorage();
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => local });
});
afterAll(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

describe('appearance', () => {
  it.each([
    [undefined, 'system'],
    ['blue', 'system'],
    ['dark', 'dark'],
    ['light', 'light'],
  ])('a stored %s reads as %s', (stored, choice) => {
    if (stored !== undefined) local.setItem('quillmar:settings.appearance', stored);
    expect(load().useAppearance.getState().choice).toBe(choice);
  });

  it('stores the choice and resolves "system" by the device', () => {
    const { useAppearance, resolveScheme } = load();
    useAppearance.getState().setChoice('light');
    expect(local.getItem('quillmar:settings.appearance')).toBe('light');
    expect([resolveScheme('system', 'light'), resolveScheme('system', 'dark'), resolveScheme('dark', 'light')]).toEqual([
      'light',
      'dark',
      'dark',
    ]);
  });
});

describe('playback settings', () => {
  it('keeps the defaults a stored object lacks and writes all six fields on a change', () => {
    local.setItem('quillmar:settings.playback.v1', JSON.stringify({ skipBackSeconds: 30, autoplayNext: 'yes' }));
    const { usePlaybackSettings } = load();
    expect(usePlaybackSettings.getState()).toMatchObject({ skipBackSeconds: 30, skipForwardSeconds: 10, autoplayNext: true });

    usePlaybackSettings.getState().update({ wifiBitrate: 20_000_000 });
    expect(JSON.parse(local.getItem('quillmar:settings.playback.v1')!)).toEqual({
      wifiBitrate: 20_000_000,
      cellularBitrate: 8_000_000,
      skipBackSeconds: 30,
      skipForwardSeconds: 10,
      autoplayNext: true,
      downloadQuality: 0,
    });
  });

  it('labels qualities and picks the network limit', () => {
    const { qualityLabel, bitrateFor, MAX_BITRATE } = load();
    expect([qualityLabel(15_000_000), qualityLabel(8_000_000), qualityLabel(0)]).toEqual(['15 Mbps', '8 Mbps (720p)', 'Maximum']);
    expect(bitrateFor({ wifiBitrate: 0, cellularBitrate: 8_000_000 }, false)).toBe(MAX_BITRATE);
    expect(bitrateFor({ wifiBitrate: 0, cellularBitrate: 8_000_000 }, true)).toBe(8_000_000);
  });
});
