// Download plans as tables: kinds, groups, order, extensions, addresses, sizes, subtitles and the
// item kept offline.
import type { BaseItemDto, DeviceProfile, MediaSourceInfo } from '@jellyfin/sdk/lib/generated-client/models';

import {
  audioPlan,
  extensionOf,
  groupFor,
  isContainer,
  isDownloadable,
  mediaKindOf,
  slimForDownload,
  sortFor,
  subtitleFiles,
  transcodeBitrate,
  videoPlan,
} from '@/downloads/plans';

const server = { baseUrl: 'http://127.0.0.1:8096/jf', token: 'tok', deviceId: 'dev 1' };
const HOUR_TICKS = 3600 * 10_000_000;

const source = (change: Partial<MediaSourceInfo> = {}): MediaSourceInfo => ({
  Id: 'src1',
  Container: 'mp4',
  SupportsDirectPlay: true,
  ETag: 'e1',
  Size: 1234,
  Bitrate: 10_000_000,
  DefaultAudioStreamIndex: 1,
  MediaStreams: [{ Type: 'Video', Index: 0, Height: 1080 }, { Type: 'Audio', Index: 1 }],
  ...change,
});
const uhd = (change: Partial<MediaSourceInfo> = {}) => source({ MediaStreams: [{ Type: 'Video', Index: 0, Height: 2160 }], ...change });

describe('kinds and groups', () => {
  it.each([
    [{ Id: 'a', Type: 'Movie' }, 'video', false, true],
    [{ Id: 'a', Type: 'MusicVideo' }, 'video', false, true],
    [{ Id: 'a', Type: 'AudioBook' }, 'audio', false, true],
    [{ Id: 'a', Type: 'Trailer', MediaType: 'Video' }, 'video', false, true],
    [{ Id: 'a', Type: 'Recording', MediaType: 'Audio' }, 'audio', false, true],
    [{ Id: 'a', Type: 'Season' }, null, true, true],
    [{ Id: 'a', Type: 'BoxSet' }, null, true, true],
    [{ Id: 'a', Type: 'Person' }, null, false, false],
    [{ Type: 'Movie' }, 'video', false, false],
  ] as const)('%j is of kind %j, a container: %j, downloadable: %j', (item, kind, container, downloadable) => {
    expect([mediaKindOf(item as BaseItemDto), isContainer(item as BaseItemDto), isDownloadable(item as BaseItemDto)]).toEqual([kind, container, downloadable]);
  });

  it.each([
    [{ Id: 'e', Type: 'Episode', SeriesId: 's', SeriesName: 'Show A' }, { id: 's', name: 'Show A', type: 'Series' }],
    [{ Id: 'e', Type: 'Episode', SeriesId: 's' }, { id: 's', name: 'Show', type: 'Series' }],
    [{ Id: 'e', Type: 'Episode', Name: 'Pilot' }, { id: 'e', name: 'Pilot', type: 'Single' }],
    [{ Id: 't', Type: 'Audio', AlbumId: 'al', Album: 'Blue' }, { id: 'al', name: 'Blue', type: 'MusicAlbum' }],
    [{ Id: 't', Type: 'AudioBook', AlbumId: 'al' }, { id: 'al', name: 'Album', type: 'MusicAlbum' }],
    [{ Id: 'm', Type: 'Movie', AlbumId: 'al' }, { id: 'm', name: 'Item', type: 'Single' }],
    [{ Type: 'Movie' }, { id: '', name: 'Item', type: 'Single' }],
  ])('%j is grouped under %j', (item, group) => expect(groupFor(item as BaseItemDto)).toEqual(group));

  it.each([
    [{ Type: 'Episode', ParentIndexNumber: 2, IndexNumber: 5 }, 20_005],
    [{ Type: 'Audio', ParentIndexNumber: 1, IndexNumber: 3 }, 1_003],
    [{ Type: 'Episode', IndexNumber: 7 }, 7],
    [{ Type: 'Movie' }, 0],
  ])('%j sorts as %i', (item, sort) => expect(sortFor(item as BaseItemDto)).toBe(sort));

  it.each([
    ['mkv,webm', 'mkv'], ['mpeg', 'mpg'], [' MP4 ', 'mp4'], [null, 'fb'], ['', 'fb'], ['x', 'fb'], ['matroska', 'fb'], ['m-4', 'fb'], ['flac', 'flac'],
  ])('extensionOf(%j) is %j', (container, extension) => expect(extensionOf(container, 'fb')).toBe(extension));

  it.each([[0, 20_000_000], [1080, 8_000_000], [720, 4_000_000], [480, 1_500_000]])('a transcode at %i has %i b/s', (q, rate) =>
    expect(transcodeBitrate(q)).toBe(rate));
});

describe('videoPlan', () => {
  it('downloads a source that fits the quality as it is', () => {
    expect(videoPlan(server, 'it 1', uhd(), 0)).toEqual({
      url: 'http://127.0.0.1:8096/jf/Videos/it%201/stream.mp4?static=true&mediaSourceId=src1&deviceId=dev%201&Tag=e1&ApiKey=tok',
      method: 'original',
      file: 'media.mp4',
      mediaSourceId: 'src1',
      expectedBytes: 1234,
    });
  });

  it('transcodes a 2160p source at quality 1080, even when it could be played directly', () => {
    const plan = videoPlan(server, 'it1', uhd({ Bitrate: 40_000_000 }), 1080, { playSessionId: 'ps', runTimeTicks: 2 * HOUR_TICKS });
    expect(plan).toEqual({
      url:
        'http://127.0.0.1:8096/jf/Videos/it1/stream.mp4?static=false&mediaSourceId=src1&deviceId=dev%201&playSessionId=ps&container=mp4' +
        '&videoCodec=h264&audioCodec=aac&maxAudioChannels=2&audioBitRate=192000&videoBitRate=8000000&maxHeight=1080' +
        '&audioStreamIndex=1&subtitleMethod=External&copyTimestamps=false&enableAutoStreamCopy=true&ApiKey=tok',
      method: 'transcode',
      file: 'media.mp4',
      mediaSourceId: 'src1',
      // (8,000,000 + 192,000) b/s for 7,200 s.
      expectedBytes: 7_372_800_000,
    });
  });

  it.each([
    ['mkv,webm', 'media.mkv'], ['mpeg', 'media.mpg'], [undefined, 'media.mp4'], ['webm', 'media.webm'],
  ])('names the file of a direct download of container %j %j', (Container, file) => {
    const plan = videoPlan(server, 'it1', source({ Container }), 1080);
    expect([plan.method, plan.file]).toEqual(['original', file]);
    expect(plan.url).toContain(`/stream.${file.slice('media.'.length)}?`);
  });

  it.each([
    ['a 3 Mb/s source at 720', { Bitrate: 3_000_000, MediaStreams: [{ Type: 'Video', Height: 1080 }] }, 720, 3_000_000, 'maxHeight=720'],
    ['a source without bit rate at 720', { Bitrate: undefined, MediaStreams: [{ Type: 'Video', Height: 1080 }] }, 720, 4_000_000, 'maxHeight=720'],
    ['a source of unknown height at 480', { MediaStreams: [] }, 480, 1_500_000, 'maxHeight=480'],
    ['a source that cannot be played directly', { SupportsDirectPlay: false, Bitrate: 30_000_000 }, 0, 20_000_000, null],
  ])('transcodes %s', (_, change, quality, rate, height) => {
    const plan = videoPlan(server, 'it1', source(change as Partial<MediaSourceInfo>), quality, { audioIndex: 3 });
    expect(plan.method).toBe('transcode');
    const q = new URL(plan.url).searchParams;
    expect(q.get('videoBitRate')).toBe(String(rate));
    expect(q.get('maxHeight')).toBe(height === null ? null : height.split('=')[1]);
    expect(q.get('audioStreamIndex')).toBe('3');
    expect(q.get('playSessionId')).toBeNull();
    expect(plan.expectedBytes).toBeNull();
  });

  it('falls back to the item id without a source id, and keeps the token off another host', () => {
    const plan = videoPlan({ ...server, baseUrl: 'http://127.0.0.1:8096' }, 'it1', source({ Id: null, ETag: null, Size: null }), 0);
    expect(plan.url).toBe('http://127.0.0.1:8096/Videos/it1/stream.mp4?static=true&mediaSourceId=it1&deviceId=dev%201&ApiKey=tok');
    expect([plan.mediaSourceId, plan.expectedBytes]).toEqual(['it1', null]);
  });
});

describe('audioPlan', () => {
  const profile: DeviceProfile = {
    DirectPlayProfiles: [{ Type: 'Audio', Container: 'mp3,flac' }],
    TranscodingProfiles: [{ Type: 'Audio', Container: 'aac', AudioCodec: 'aac', Protocol: 'http' }],
  };
  const song = (Container: string, change: Partial<BaseItemDto> = {}): BaseItemDto => ({
    Id: 'song1',
    Type: 'Audio',
    RunTimeTicks: 3 * 60 * 10_000_000,
    MediaSources: [{ Id: 'ms1', Container, Size: 999, MediaStreams: [{ Type: 'Audio', Codec: Container }] }],
    ...change,
  });

  it.each([
    ['a file the device plays', song('flac'), profile, 'original', 'media.flac', 'ms1', 999],
    ['a file it cannot play', song('ape'), profile, 'transcode', 'media.aac', 'ms1', 7_200_000],
    ['a file without a transcoding profile', song('ape'), { DirectPlayProfiles: profile.DirectPlayProfiles }, 'transcode', 'media.mp3', 'ms1', 7_200_000],
    ['a file too rich for the limit', song('flac', { MediaSources: [{ Container: 'flac', Bitrate: 5_000_000 }] }), { ...profile, MaxStreamingBitrate: 320_000 }, 'transcode', 'media.aac', 'song1', 7_200_000],
    ['a transcode of unknown length', song('ape', { RunTimeTicks: null }), profile, 'transcode', 'media.aac', 'ms1', null],
  ] as const)('plans %s', (_, item, p, method, file, mediaSourceId, expectedBytes) => {
    const plan = audioPlan(server, item, p as DeviceProfile, 'user1', 'ps1');
    expect({ ...plan, url: undefined }).toEqual({ url: undefined, method, file, mediaSourceId, expectedBytes });
    const url = new URL(plan.url);
    expect(url.pathname).toBe('/jf/Audio/song1/universal');
    expect([url.searchParams.get('UserId'), url.searchParams.get('PlaySessionId'), url.searchParams.get('ApiKey')]).toEqual(['user1', 'ps1', 'tok']);
    expect(url.searchParams.get('MaxStreamingBitrate')).toBe(String((p as DeviceProfile).MaxStreamingBitrate ?? 200_000_000));
  });
});

it('keeps the text subtitles of a source as WebVTT files', () => {
  const files = subtitleFiles(server, 'it1', {
    Id: 'src 1',
    MediaStreams: [
      { Type: 'Subtitle', Index: 2, DisplayTitle: 'English (SRT)', Language: 'eng', IsDefault: true },
      { Type: 'Subtitle', Index: 3, IsTextSubtitleStream: false, Title: 'PGS' },
      { Type: 'Subtitle', Index: 4, Title: 'Signs', IsForced: true },
      { Type: 'Subtitle', Index: 5, Language: 'ger' },
      { Type: 'Subtitle', Index: 6 },
      { Type: 'Subtitle', Title: 'no index' },
      { Type: 'Audio', Index: 1 },
    ],
  });
  expect(files.map((f) => [f.index, f.label, f.language, f.isDefault, f.isForced, f.file])).toEqual([
    [2, 'English (SRT)', 'eng', true, false, 'subtitle-2.vtt'],
    [4, 'Signs', null, false, true, 'subtitle-4.vtt'],
    [5, 'ger', 'ger', false, false, 'subtitle-5.vtt'],
    [6, 'Subtitle 7', null, false, false, 'subtitle-6.vtt'],
  ]);
  expect(files[0].url).toBe('http://127.0.0.1:8096/jf/Videos/it1/src%201/Subtitles/2/0/Stream.vtt?ApiKey=tok');
  expect(subtitleFiles(server, 'it1', { MediaStreams: [{ Type: 'Subtitle', Index: 0 }] })[0].url).toContain('/Videos/it1/it1/Subtitles/0/');
});

it('keeps of an item only what is shown and played offline, and what recognises it on a reinstalled server', () => {
  const item = {
    Id: 'e1', Name: 'Pilot', Type: 'Episode', Overview: 'o', SeriesId: 's', People: [{ Name: 'p' }], Path: '/srv/media/e1.mkv',
    ProviderIds: { Tvdb: '1001' },
    Genres: ['a', 'b', 'c', 'd', 'e', 'f'], Artists: ['1', '2', '3', '4', '5', '6'], AlbumArtists: [{ Name: '1' }, { Name: '2' }, { Name: '3' }, { Name: '4' }],
    BackdropImageTags: ['b1', 'b2'], ParentBackdropImageTags: ['p1', 'p2'], ImageTags: { Primary: 'x' },
    Chapters: [{ Name: 'Start', StartPositionTicks: 0, ImageTag: 'ch' }],
    MediaStreams: [{ Type: 'Video', Index: 9 }],
    MediaSources: [
      { Id: 'ms1', Container: 'mkv', Bitrate: 5, Size: 6, Path: '/srv/media/e1.mkv', Protocol: 'File',
        MediaStreams: [{ Type: 'Audio', Index: 1, Codec: 'aac', Channels: 2, Profile: 'LC', DeliveryUrl: '/x' }] },
      { Id: 'ms2' },
    ],
    UserData: { Played: true, PlaybackPositionTicks: 5, PlayCount: 3 },
  } as unknown as BaseItemDto;
  expect(slimForDownload(item)).toEqual({
    Id: 'e1', Name: 'Pilot', Type: 'Episode', Overview: 'o', SeriesId: 's', ImageTags: { Primary: 'x' },
    Path: '/srv/media/e1.mkv', ProviderIds: { Tvdb: '1001' },
    Genres: ['a', 'b', 'c', 'd', 'e'], Artists: ['1', '2', '3', '4', '5'], AlbumArtists: [{ Name: '1' }, { Name: '2' }, { Name: '3' }],
    BackdropImageTags: ['b1'], ParentBackdropImageTags: ['p1'], Container: 'mkv',
    Chapters: [{ Name: 'Start', StartPositionTicks: 0 }],
    MediaStreams: [{ Type: 'Audio', Index: 1, Codec: 'aac', Channels: 2 }],
    MediaSources: [{ Id: 'ms1', Container: 'mkv', Bitrate: 5, Size: 6, MediaStreams: [{ Type: 'Audio', Index: 1, Codec: 'aac', Channels: 2 }] }],
    UserData: { Played: true, PlaybackPositionTicks: 5, Key: '', ItemId: '' },
  });
  expect(slimForDownload({ Id: 'm', Container: 'mp4', MediaStreams: [{ Type: 'Video', Height: 720, Path: 'x' } as never] })).toEqual({
    Id: 'm', Container: 'mp4', MediaStreams: [{ Type: 'Video', Height: 720 }],
  });
});
