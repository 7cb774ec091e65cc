// A media source as the server describes a file it offers as it is, for tests that build one.
import type { MediaStream } from '@jellyfin/sdk/lib/generated-client/models';

import type { MediaSource } from '@/playback/streamPlan';

export function fileSource(id: string, container: string, streams: Partial<MediaStream>[], change: Partial<MediaSource> = {}): MediaSource {
  return {
    Id: id,
    Container: container,
    Protocol: 'File',
    RunTimeTicks: 30_000_000,
    SupportsDirectPlay: true,
    SupportsDirectStream: true,
    SupportsTranscoding: true,
    DefaultAudioStreamIndex: 1,
    MediaStreams: streams as MediaStream[],
    ...change,
  };
}
