// The sign-in screens' rules that need no screen: failure texts, local-network help and its
// retry, and invite links in pasted text.
import { AxiosError } from 'axios';

import { lanHelpFor, withLanRetry } from '@/discovery/lanHelp';
import { payloadFromText } from '@/invites/incoming';
import { addressFailureText, blockedAtOnce, quickConnectStoppedText, signInFailureText, spokenCode } from '@/signin/messages';

const offline = new AxiosError('Network Error', 'ERR_NETWORK');
const timeout = new AxiosError('timeout of 8000ms exceeded', 'ECONNABORTED');
const status = (code: number) => Object.assign(new Error(`Request failed with status code ${code}`), { response: { status: code } });
const MIXED =
  'This page uses https, and the browser blocks http addresses (mixed content). Enter an https address of the server, or open the web app over http.';

describe('texts after a failure', () => {
  test.each([
    ['not Jellyfin', new Error('This address does not look like a Jellyfin server.'), 'jf.example', false, 'This address does not look like a Jellyfin server.'],
    ['blank input', new Error('Enter a server address, for example https://jellyfin.example.com'), '', false, 'Enter a server address, for example https://jellyfin.example.com'],
    ['offline', offline, 'jf.example', false, 'Cannot reach the server. Check that this computer is online and the server is running.'],
    ['offline on https, no scheme typed', offline, 'jf.example', true, `Cannot reach the server. ${MIXED}`],
    ['offline on https, https typed', offline, 'https://jf.example', true, 'Cannot reach the server. Check that this computer is online and the server is running.'],
    ['slow', timeout, 'jf.example', false, 'The server is slow to answer. The request took too long. Check the connection and try again.'],
    ['server error', status(502), 'jf.example', false, 'Server error. The server had a problem (HTTP 502). Try again in a moment.'],
  ])('address screen: %s', (_name, error, typed, https, text) => {
    expect(addressFailureText(error, typed, https)).toBe(text);
  });

  test.each([
    [status(401), 'Wrong username or password.'],
    [offline, 'Cannot reach the server. Check that this computer is online and the server is running.'],
    [new Error('The server did not return a session.'), 'Request failed. The server did not return a session.'],
  ])('sign-in screen %#', (error, text) => {
    expect(signInFailureText(error)).toBe(text);
  });

  test('Quick Connect and the spoken code', () => {
    expect(quickConnectStoppedText(new Error('The server did not return a session.'))).toBe('Quick Connect stopped. The server did not return a session.');
    expect(quickConnectStoppedText(status(404))).toBe('Quick Connect stopped. The server does not have this item any more.');
    expect(spokenCode('042917')).toBe('Code 0 4 2 9 1 7');
  });

  test.each([
    ['http://jf.lan', true, true],
    ['HTTP://jf.lan', true, true],
    ['  http://jf.lan', true, true],
    ['https://jf.lan', true, false],
    ['jf.lan', true, false],
    ['http://jf.lan', false, false],
  ])('%s on an https page %s is refused at once: %s', (typed, https, refused) => {
    expect(blockedAtOnce(typed, https)).toBe(refused);
  });
});

describe('local-network help', () => {
  test.each([
    ['http://192.168.1.5:8096', offline, true, false, 'lan-access'],
    ['http://10.0.0.5:8096', offline, true, true, 'lan-access-vpn'],
    ['http://10.0.0.5:8096', offline, false, true, 'vpn'],
    ['http://10.0.0.5:8096', offline, false, false, null],
    ['http://192.168.1.5:8096', offline, false, true, null],
    ['https://box.tail1234.ts.net', offline, false, false, 'tailscale'],
    ['http://100.100.1.1', offline, true, true, 'tailscale'],
    ['https://jf.example.com', offline, true, true, null],
    ['http://192.168.1.5:8096', status(401), true, true, null],
    ['http://192.168.1.5:8096', timeout, true, true, null],
  ])('%s after %p (asks %s, vpn %s): %s', (address, error, asks, vpn, kind) => {
    expect(lanHelpFor(address, error, asks, vpn)).toBe(kind);
  });

  test('a home-network address gets one more try after a network failure, others none', async () => {
    const sleeps: number[] = [];
    const sleep = async (ms: number) => void sleeps.push(ms);
    const flaky = () => {
      let calls = 0;
      const request = jest.fn(async () => {
        calls++;
        if (calls === 1) throw offline;
        return 'answer';
      });
      return request;
    };

    const home = flaky();
    await expect(withLanRetry('http://192.168.1.5', home, { sleep })).resolves.toBe('answer');
    expect(home).toHaveBeenCalledTimes(2);
    expect(sleeps).toEqual([1500]);

    const internet = flaky();
    await expect(withLanRetry('https://jf.example.com', internet, { sleep })).rejects.toBe(offline);
    expect(internet).toHaveBeenCalledTimes(1);

    const refused = jest.fn(async () => {
      throw status(401);
    });
    await expect(withLanRetry('http://192.168.1.5', refused, { sleep })).rejects.toMatchObject({ response: { status: 401 } });
    expect(refused).toHaveBeenCalledTimes(1);

    // Cancelled during the wait: the first failure stands and nothing is sent again.
    const controller = new AbortController();
    const cancelled = flaky();
    const during = async () => controller.abort();
    await expect(withLanRetry('http://192.168.1.5', cancelled, { sleep: during, signal: controller.signal })).rejects.toBe(offline);
    expect(cancelled).toHaveBeenCalledTimes(1);
  });
});

test.each([
  ['https://quillmar.app/join#eyJ2IjoxfQ', 'eyJ2IjoxfQ'],
  ['Join me! https://QUILLMAR.app/join/#abc_-123 see you', 'abc_-123'],
  ['quillmar://join/abc', 'abc'],
  ['quillmar://join#abc.def', 'abc'],
  ['https://quillmar.app/join', null],
  ['https://example.com/join#abc', null],
  ['', null],
])('invite payload in %j', (text, payload) => {
  expect(payloadFromText(text)).toBe(payload);
});
