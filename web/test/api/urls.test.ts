import {
  bucketSize,
  buildAuthHeader,
  buildImageUrl,
  buildTrickplayUrl,
  buildUserImageUrl,
  deviceIdFrom,
  deviceName,
  imageCacheKey,
  imageSource,
  nextPageStart,
  playbackErrorText,
  withApiKey,
} from '@/api';

const server = { baseUrl: 'http://jf.lan:8096/', token: 'tok en', serverId: 'sid' };

describe('the authorization header', () => {
  test('values are percent-encoded by the URI-component rules', () => {
    const id = { client: 'Quillmar', device: 'Anna\'s "Mac" ü', deviceId: 'id-1_.!~*()', version: '0.1.0' };
    expect(buildAuthHeader(id, 'a/b=c')).toBe(
      'MediaBrowser Client="Quillmar", Device="Anna\'s%20%22Mac%22%20%C3%BC", DeviceId="id-1_.!~*()", Version="0.1.0", Token="a%2Fb%3Dc"',
    );
    expect(buildAuthHeader(id, null)).not.toContain('Token=');
  });

  test('the device is the user agent model, else the platform name, else "Web Browser"', () => {
    const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
    expect(deviceName(mac, 'ignored')).toBe('Macintosh');
    expect(deviceName('curl/8', 'Pixel 8')).toBe('Pixel 8');
    expect(deviceName(undefined, null)).toBe('Web Browser');
  });

  test('the device id is made once and then read back', () => {
    const held = new Map<string, string>();
    const store = { getString: (k: string) => held.get(k), set: (k: string, v: string) => void held.set(k, v) };
    const first = deviceIdFrom(store);
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(deviceIdFrom(store)).toBe(first);
    expect(held.get('device.id')).toBe(first);
  });
});

describe('media addresses', () => {
  test.each([
    [undefined, 40],
    [Number.NaN, 40],
    [-5, 40],
    [0, 40],
    [1, 40],
    [40, 40],
    [41, 80],
    [5000, 3840],
  ])('bucketSize(%s) is %s', (n, size) => {
    expect(bucketSize(n)).toBe(size);
  });

  test('withApiKey appends the encoded token, or leaves the URL alone without one', () => {
    expect(withApiKey('http://x/Items/1/Images/Primary?tag=a', 'a&b')).toBe('http://x/Items/1/Images/Primary?tag=a&ApiKey=a%26b');
    expect(withApiKey('http://x/Items/1', 't')).toBe('http://x/Items/1?ApiKey=t');
    expect(withApiKey('http://x/Items/1', null)).toBe('http://x/Items/1');
  });

  // The web view keeps images in its disk cache under their address; none of them carries the token.
  test('image, avatar and trickplay addresses, all without the token', () => {
    expect(buildImageUrl(server, { itemId: 'i/1', type: 'Backdrop', index: 2, tag: 't#', width: 41 })).toBe(
      'http://jf.lan:8096/Items/i%2F1/Images/Backdrop/2?tag=t%23&fillWidth=80&quality=90',
    );
    expect(buildImageUrl({ ...server, token: null }, { itemId: 'i', type: 'Primary', index: 2, tag: 't', width: 300, height: 450, quality: 70 })).toBe(
      'http://jf.lan:8096/Items/i/Images/Primary?tag=t&fillWidth=320&fillHeight=480&quality=70',
    );
    expect(buildUserImageUrl(server, 'u', 'face', 48)).toBe('http://jf.lan:8096/Users/u/Images/Primary?tag=face&fillWidth=80&fillHeight=80&quality=90');
    expect(buildTrickplayUrl(server, { itemId: 'i', width: 320, sheet: 3, mediaSourceId: 'm' })).toBe('http://jf.lan:8096/Videos/i/Trickplay/320/3.jpg?mediaSourceId=m');
  });

  test('an image keeps its cache key when the token changes; other hosts get none', () => {
    const url = buildImageUrl(server, { itemId: 'i', type: 'Primary', tag: 't', width: 80 });
    const renewed = buildImageUrl({ ...server, token: 'new' }, { itemId: 'i', type: 'Primary', tag: 't', width: 80 });
    expect(imageCacheKey(url, server)).toBe('sid:/Items/i/Images/Primary?tag=t&fillWidth=80&quality=90');
    expect(imageCacheKey(renewed, server)).toBe(imageCacheKey(url, server));
    expect(imageCacheKey('http://jf.lan:8096/x?ApiKey=t', { ...server, serverId: null })).toBe('jellyfin:/x');
    expect(imageCacheKey('http://jf.lan:8096/x?ApiKey=t&a=1', server)).toBe('sid:/x?a=1');
    expect(imageCacheKey('http://jf.lan:80967/x', server)).toBeNull();
    expect(imageSource('https://elsewhere/x.jpg', server)).toEqual({ uri: 'https://elsewhere/x.jpg' });
  });
});

test('pages continue while the last one was not empty and more are left', () => {
  expect(nextPageStart({ items: [{}, {}], total: 5, startIndex: 0 })).toBe(2);
  expect(nextPageStart({ items: [{}], total: 5, startIndex: 4 })).toBeNull();
  expect(nextPageStart({ items: [], total: 5, startIndex: 2 })).toBeNull();
});

test.each([
  ['NotAllowed', 'Your account is not allowed to play this item.'],
  ['NoCompatibleStream', 'The server has no stream this device can play.'],
  ['RateLimitExceeded', 'The server is busy. Try again in a moment.'],
  ['Other', 'The server cannot play this item (Other).'],
])('playbackErrorText(%s)', (code, text) => {
  expect(playbackErrorText(code)).toBe(text);
});
