// The page's own video element when streams go through hls.js.
import { headerAuth, WebVideoEngine } from '@/player/webEngine';

// jsdom has neither a media pipeline nor media source extensions: hls.js stands in as a fake
// that only records what the engine asks of it, and the element's events are played by the test.
class FakeHls {
  static Events = { ERROR: 'error', MANIFEST_PARSED: 'manifestParsed' };
  static isSupported = () => true;
  static last: FakeHls | null = null;
  handlers = new Map<string, () => void>();
  source: string | null = null;
  constructor(readonly config: { xhrSetup?: (xhr: XMLHttpRequest, url: string) => void } = {}) {
    FakeHls.last = this;
  }
  on(event: string, handler: () => void) {
    this.handlers.set(event, handler);
  }
  loadSource(url: string) {
    this.source = url;
  }
  attachMedia() {}
  destroy() {}
}

test('a stream starts playing once its first data is in, not when its playlist is read', async () => {
  const engine = new WebVideoEngine(document, async () => ({ default: FakeHls as never }));
  const video = engine.video!;
  const play = jest.spyOn(video, 'play').mockResolvedValue(undefined);
  engine.load({ uri: 'http://127.0.0.1:1/master.m3u8', isHls: true, startSeconds: 0, title: 'Stream' });
  await new Promise((resolve) => setTimeout(resolve, 0));
  FakeHls.last!.handlers.get(FakeHls.Events.MANIFEST_PARSED)?.();
  expect(play).not.toHaveBeenCalled();
  video.dispatchEvent(new Event('canplay'));
  expect(play).toHaveBeenCalledTimes(1);
  video.dispatchEvent(new Event('canplay'));
  expect(play).toHaveBeenCalledTimes(1);
});

// The web view's disk cache keeps answers under their address: the token goes in a header.
test("a stream's address loses its token, which each request to the stream's origin sends in a header", async () => {
  const engine = new WebVideoEngine(document, async () => ({ default: FakeHls as never }));
  engine.load({ uri: 'http://127.0.0.1:1/Videos/v/master.m3u8?MediaSourceId=v&ApiKey=tok', isHls: true, startSeconds: 0, title: 'Stream' });
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(FakeHls.last!.source).toBe('http://127.0.0.1:1/Videos/v/master.m3u8?MediaSourceId=v');
  expect(FakeHls.last!.config.xhrSetup).toBeDefined();
});

test.each([
  ['a playlist entry of the same origin, token and all', 'http://127.0.0.1:1/Videos/v/hls1/main/0.ts?ApiKey=tok&x=1', ['open GET http://127.0.0.1:1/Videos/v/hls1/main/0.ts?x=1', 'Authorization MediaBrowser Token="tok"']],
  ['an address of another origin', 'http://127.0.0.1:2/segment.ts', []],
])('the request set-up for %s', (_, url, seen) => {
  const done: string[] = [];
  const xhr = {
    open: (method: string, target: string) => void done.push(`open ${method} ${target}`),
    setRequestHeader: (name: string, value: string) => void done.push(`${name} ${value}`),
  } as unknown as XMLHttpRequest;
  headerAuth('http://127.0.0.1:1/Videos/v/master.m3u8', 'tok')(xhr, url);
  expect(done).toEqual(seen);
});
