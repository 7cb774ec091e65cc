// The activity list's filters, its paging and how each entry is drawn.
import type { ActivityEntry, ActivityPage } from './client';

export type ActivityFilterKey = 'all' | 'signins' | 'playback' | 'errors';

const SIGN_IN_TYPES = ['AuthenticationSucceeded', 'AuthenticationFailed', 'SessionStarted', 'SessionEnded', 'UserLockedOut'];
const PLAYBACK_TYPES = ['VideoPlayback', 'VideoPlaybackStopped', 'AudioPlayback', 'AudioPlaybackStopped'];

const isProblem = (entry: ActivityEntry) => entry.Severity === 'Warning' || entry.Severity === 'Error' || entry.Severity === 'Critical';

export const ACTIVITY_FILTERS: readonly { key: ActivityFilterKey; label: string; matches(entry: ActivityEntry): boolean }[] = [
  { key: 'all', label: 'All', matches: () => true },
  { key: 'signins', label: 'Sign-ins', matches: (e) => SIGN_IN_TYPES.includes(e.Type ?? '') },
  { key: 'playback', label: 'Playback', matches: (e) => PLAYBACK_TYPES.includes(e.Type ?? '') },
  { key: 'errors', label: 'Errors', matches: (e) => isProblem(e) || /Failed|Failure|LockedOut/.test(e.Type ?? '') },
];

export function filterActivity(entries: readonly ActivityEntry[], key: ActivityFilterKey): ActivityEntry[] {
  const filter = ACTIVITY_FILTERS.find((f) => f.key === key) ?? ACTIVITY_FILTERS[0];
  return entries.filter((e) => filter.matches(e));
}

/** Where the next page starts, or none: after a page with entries, while the total lies beyond. */
export function nextActivityStart(page: ActivityPage): number | null {
  const next = page.start + page.count;
  return page.count > 0 && page.total > next ? next : null;
}

export type ActivityTone = 'danger' | 'warning' | 'secondary';

export function activityLook(entry: ActivityEntry): { icon: string; tone: ActivityTone } {
  const type = entry.Type ?? '';
  if (entry.Severity === 'Error' || entry.Severity === 'Critical') return { icon: 'exclamationmark.triangle', tone: 'danger' };
  if (entry.Severity === 'Warning') return { icon: 'exclamationmark.triangle', tone: 'warning' };
  let icon = 'info.circle';
  if (/^Authentication|^Session|LockedOut/.test(type)) icon = 'person';
  else if (/Playback/.test(type)) icon = /^Audio/.test(type) ? 'music.note' : 'play.fill';
  else if (/Task/.test(type)) icon = 'calendar.badge.clock';
  else if (/^User/.test(type)) icon = 'person.2';
  return { icon, tone: 'secondary' };
}
