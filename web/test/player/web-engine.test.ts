// The page's own video element when streams go through hls.js.
import { WebVideoEngine } from '@/player/webEngine';

// jsdom has neither a media pipeline nor media source extensions: hls.js stands in as a fake
// that only records what the engine asks of it, and the element's events are played by the test.
class FakeHls {
  static Events = { ERROR: 'error', MANIFEST_PARSED: 'manifestParsed' };
  static isSupported = () => true;
  static last: FakeHls | null = null;
  handlers = new Map<string, () => void>();
  constructor() {
    FakeHls.last = this;
  }
  on(event: string, handler: () => void) {
    this.handlers.set(event, handler);
  }
  loadSource() {}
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
