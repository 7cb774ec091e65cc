// The message bridge of an extension's panel: which messages are requests, what each request
// answers, and which window messages the frame's view takes at all.
import { act, render } from '@testing-library/react';

import { handleBridgeRequest, readBridgeMessage, sameOrigin, type BridgeRequest, type PanelHost } from '@/extensions/bridge';
import { PANEL_SANDBOX, PanelView } from '@/extensions/PanelView';
import { upsertExtension, useExtensions } from '@/extensions/store';

import { signInWithoutServer } from '../support/session';
import { recordOf } from './fixtures';

describe('reading a message', () => {
  const ok = { quillmar: 1, id: 7, method: 'toast', params: { text: 'hi' } };
  it.each([
    ['an object', ok, { id: 7, method: 'toast', params: { text: 'hi' } }],
    ['its text', JSON.stringify(ok), { id: 7, method: 'toast', params: { text: 'hi' } }],
    ['a text id and no params', { quillmar: 1, id: 'a', method: 'close' }, { id: 'a', method: 'close', params: {} }],
    ['params that are a list', { ...ok, params: ['x'] }, { id: 7, method: 'toast', params: {} }],
    ['version 2', { ...ok, quillmar: 2 }, null],
    ['an unknown method', { ...ok, method: 'eval' }, null],
    ['a method of the object prototype', { ...ok, method: 'constructor' }, null],
    ['an id that is an object', { ...ok, id: { a: 1 } }, null],
    ['an id that is no number', { ...ok, id: Number.NaN }, null],
    ['a text of more than 10,000 characters', JSON.stringify({ ...ok, params: { text: 'x'.repeat(10_000) } }), null],
    ['a text that is not JSON', '{quillmar:1}', null],
    ['nothing', null, null],
  ])('takes %s', (_, data, expected) => {
    expect(readBridgeMessage(data)).toEqual(expected);
  });

  it.each([
    ['the same origin', 'http://127.0.0.1:3000/a', 'http://127.0.0.1:3000/b?c', true],
    ['another port', 'http://127.0.0.1:3000/', 'http://127.0.0.1:3001/', false],
    ['no address', 'nothing', 'nothing', false],
    ['opaque origins', 'data:text/html,x', 'data:text/html,x', false],
  ])('compares %s', (_, a, b, expected) => {
    expect(sameOrigin(a, b)).toBe(expected);
  });
});

describe('answering a request', () => {
  const host = (): PanelHost & { calls: string[] } => {
    const calls: string[] = [];
    return {
      calls,
      play: async (id) => void calls.push(`play ${id}`),
      openItem: async (id) => void calls.push(`open ${id}`),
      refreshLibrary: () => void calls.push('refresh'),
      toast: (text) => void calls.push(`toast ${text}`),
      close: () => void calls.push('close'),
      colorScheme: () => 'dark',
    };
  };
  const request = (method: BridgeRequest['method'], params: Record<string, unknown> = {}): BridgeRequest => ({ id: 1, method, params });
  const withSettings = { permissions: ['jellyfinToken'], contributes: { settings: [{ type: 'text', key: 'user', label: 'User', source: 'jellyfin.userName' }] } };

  beforeAll(() => signInWithoutServer());

  it.each([
    ['granted', { itemPath: false, jellyfinToken: true }, { token: 'token-u1' }],
    ['not granted', { itemPath: false, jellyfinToken: false }, {}],
  ])('gives the context, with the token only when %s', async (_, grants, token) => {
    const record = recordOf(withSettings, { grants });
    upsertExtension(record);
    expect(await handleBridgeRequest(request('getContext'), record, host())).toEqual({
      quillmar: 1,
      id: 1,
      result: {
        extension: { id: 'tagger', name: 'Tagger', version: '1.0.0' },
        settings: { user: 'anna' },
        jellyfin: { serverUrl: 'http://127.0.0.1:9', serverId: 's1', userId: 'u1', userName: 'anna', isAdmin: false, ...token },
        theme: 'dark',
        platform: 'web',
      },
    });
  });

  it.each([
    ['play', { itemId: 'abc-1' }, { result: true }, ['play abc-1']],
    ['openItem', { itemId: 'abc' }, { result: true }, ['open abc']],
    ['openItem', { itemId: 'a/b' }, { error: 'itemId is not valid' }, []],
    ['play', { itemId: 'x'.repeat(65) }, { error: 'itemId is not valid' }, []],
    ['play', {}, { error: 'itemId is not valid' }, []],
    ['toast', { text: 'y'.repeat(300) }, { result: true }, [`toast ${'y'.repeat(200)}`]],
    ['toast', { text: '   ' }, { error: 'text is required' }, []],
    ['refreshLibrary', {}, { result: true }, ['refresh']],
    ['close', {}, { result: true }, ['close']],
  ] as const)('%s %j', async (method, params, answer, calls) => {
    const h = host();
    expect(await handleBridgeRequest(request(method, params), recordOf(), h)).toEqual({ quillmar: 1, id: 1, ...answer });
    expect(h.calls).toEqual(calls);
  });

  it('answers a failure of the client with its message, or "Failed"', async () => {
    const h = { ...host(), play: async () => Promise.reject(new Error('Item not found')), openItem: async () => Promise.reject(new Error('')) };
    expect(await handleBridgeRequest(request('play', { itemId: 'a' }), recordOf(), h)).toEqual({ quillmar: 1, id: 1, error: 'Item not found' });
    expect(await handleBridgeRequest(request('openItem', { itemId: 'a' }), recordOf(), h)).toEqual({ quillmar: 1, id: 1, error: 'Failed' });
  });
});

describe('the panel frame', () => {
  const base = 'http://127.0.0.1:3000/ext';
  function mount() {
    const onRequest = jest.fn(async (r: BridgeRequest) => ({ quillmar: 1 as const, id: r.id, result: true }));
    const view = render(<PanelView url={`${base}/panel`} baseUrl={base} onRequest={onRequest} />);
    const frame = view.container.querySelector('iframe')!;
    const posted = jest.spyOn(frame.contentWindow!, 'postMessage').mockImplementation(() => {});
    const message = (data: unknown, origin: string, source: unknown = frame.contentWindow) =>
      act(async () => {
        window.dispatchEvent(new MessageEvent('message', { data, origin, source: source as Window }));
        await Promise.resolve();
      });
    return { frame, onRequest, posted, message };
  }
  const ask = { quillmar: 1, id: 3, method: 'close' };

  beforeEach(() => useExtensions.setState({ list: [] }));

  it('is sandboxed, sends no referrer and is titled', () => {
    const { frame } = mount();
    expect(frame.getAttribute('sandbox')).toBe(PANEL_SANDBOX);
    expect(PANEL_SANDBOX).toBe('allow-scripts allow-same-origin allow-forms allow-popups allow-downloads');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.getAttribute('title')).toBe('Extension panel');
    expect(frame.getAttribute('src')).toBe(`${base}/panel`);
  });

  it("answers a request of its frame from the extension's origin, to that origin", async () => {
    const { onRequest, posted, message } = mount();
    await message(ask, 'http://127.0.0.1:3000');
    expect(onRequest).toHaveBeenCalledWith({ id: 3, method: 'close', params: {} });
    expect(posted).toHaveBeenCalledWith({ quillmar: 1, id: 3, result: true }, 'http://127.0.0.1:3000');
  });

  it.each([
    ['another origin', ask, 'http://127.0.0.2:3000', 'frame'],
    ["the client's own origin", ask, window.location.origin, 'frame'],
    ['another window', ask, 'http://127.0.0.1:3000', 'window'],
    ['a message that is no request', { quillmar: 2, id: 3, method: 'close' }, 'http://127.0.0.1:3000', 'frame'],
  ])('ignores a message from %s', async (_, data, origin, from) => {
    const { onRequest, posted, message } = mount();
    await message(data, origin, from === 'frame' ? undefined : window);
    expect(onRequest).not.toHaveBeenCalled();
    expect(posted).not.toHaveBeenCalled();
  });

  it('shows nothing for a page off the extension origin', () => {
    const view = render(<PanelView url="http://127.0.0.2:3000/panel" baseUrl={base} onRequest={jest.fn()} />);
    expect(view.container.querySelector('iframe')).toBeNull();
  });
});
