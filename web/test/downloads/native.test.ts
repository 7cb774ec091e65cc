// Outside the desktop program the download engine and file store are the inert ones: the rest
// of the client calls them without asking where it runs.
import { engine, files } from '@/downloads/native';

it('gives a browser an engine that is not supported and a file store that keeps and fetches nothing', async () => {
  // jsdom has no fetch of its own; any call the store made would land here.
  const fetchSpy = jest.fn();
  const realFetch = globalThis.fetch;
  globalThis.fetch = fetchSpy;
  const listener = { onBegin: jest.fn(), onProgress: jest.fn(), onDone: jest.fn(), onError: jest.fn() };
  const e = engine();
  expect(e.supported).toBe(false);
  e.configure(listener);
  await e.start({ id: 'a', url: 'http://127.0.0.1:9/x', destination: 'downloads/a/media.mp4' });
  expect(await e.existing()).toEqual([]);
  expect(Object.values(listener).every((fn) => fn.mock.calls.length === 0)).toBe(true);

  const f = files();
  expect(f.documentsDir()).toBeNull();
  expect(f.absolutePath('downloads/a')).toBe('downloads/a');
  f.ensureDir('downloads/a');
  f.writeText('downloads/a/x.json', '{}');
  f.remove('downloads/a');
  expect(await f.fetchFile('http://127.0.0.1:9/image', 'downloads/a/primary.jpg')).toBe(0);
  expect([await f.diskSpace(), await f.readUriText('asset://localhost/x'), f.listDirs('downloads')]).toEqual([null, null, []]);
  expect([await f.exists('downloads/a'), await f.size('downloads/a'), await f.readText('downloads/a')]).toEqual([false, 0, null]);
  expect(fetchSpy).not.toHaveBeenCalled();
  expect(engine()).toBe(e);
  globalThis.fetch = realFetch;
});
