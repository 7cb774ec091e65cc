import { isTrustedSource, videoSubtitle, type PlaybackAccount } from '@/player/videoSession';

const account = { baseUrl: 'https://media.example.org:8920/jf', token: 't', userId: 'u', serverId: 's', deviceId: 'd' } as PlaybackAccount;
const relays = ['http://192.168.1.20:8097'];
const folder = '/home/anna/.local/share/quillmar/downloads';

describe('the addresses playSource accepts', () => {
  test.each([
    ['the server, under its path', 'https://media.example.org:8920/jf/Videos/1/stream.mp4?static=true', true],
    ['a relay of a nearby host', 'http://192.168.1.20:8097/relay/abc/master.m3u8', true],
    ['a downloaded file', `file://${folder}/abc/video.mkv`, true],
    ['a downloaded file as an asset address', `asset://localhost/${encodeURIComponent(`${folder}/abc/video.mkv`)}`, true],
    ['the server without its path', 'https://media.example.org:8920/Videos/1/stream.mp4', false],
    ['a host that only begins like the server', 'https://media.example.org:89201/jf/x', false],
    ['the server name as user info of another host', 'https://media.example.org:8920@evil.test/jf/x', false],
    ['another host', 'https://evil.test/jf/Videos/1', false],
    ['another scheme', 'ftp://media.example.org:8920/jf/x', false],
    ['a script', 'javascript:alert(1)', false],
    ['a file outside the downloads folder', 'file:///etc/passwd', false],
    ['a step out of the downloads folder', `file://${folder}/../secrets/key`, false],
    ['an encoded step out of the downloads folder', `file://${folder}/%2e%2e/%2e%2e/x`, false],
    ['the downloads folder itself', `file://${folder}`, false],
    ['a folder that only begins like the downloads folder', `file://${folder}-old/video.mkv`, false],
  ])('%s: %p', (_, uri, expected) => {
    expect(isTrustedSource(uri, account, relays, folder)).toBe(expected);
  });

  test('without an account or a downloads folder, neither the server nor files are trusted', () => {
    expect(isTrustedSource('https://media.example.org:8920/jf/Videos/1', null, [], folder)).toBe(false);
    expect(isTrustedSource(`file://${folder}/abc/video.mkv`, account, [], null)).toBe(false);
  });
});

test.each([
  [{ Type: 'Episode', SeriesName: 'The Show', ParentIndexNumber: 1, IndexNumber: 2 }, 'The Show'],
  [{ Type: 'Episode', IndexNumber: 2 }, null],
  [{ Type: 'Movie', ProductionYear: 2001 }, null],
  [{ Type: 'Movie', SeriesName: 'Not an episode' }, null],
] as const)('the artist the media controls show for %p is %p', (item, expected) => {
  expect(videoSubtitle(item)).toBe(expected);
});
