// A playback report of a directly played item at a position, as the sessions send them.
import type { ReportRecord } from '@/playback/progress';

export function reportRecord(itemId: string, positionTicks: number): ReportRecord {
  return {
    itemId,
    mediaSourceId: itemId,
    playSessionId: null,
    playMethod: 'DirectPlay',
    canSeek: true,
    positionTicks,
    isPaused: false,
    isMuted: false,
    playbackRate: 1,
    audioStreamIndex: null,
    subtitleStreamIndex: null,
  };
}
