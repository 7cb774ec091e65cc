// A user's rights as the editor changes them: the fields it edits, a draft of them, what differs
// from the saved policy and the words for it, and the whole policy to send. The server replaces a
// policy whole, so the update always carries every field of the policy it was read from.
import type { Policy, Rating } from './client';
import { formatBitrate } from './format';

export const EDITABLE_POLICY_KEYS = [
  'EnableAllFolders',
  'EnabledFolders',
  'EnableContentDownloading',
  'EnableRemoteAccess',
  'EnableVideoPlaybackTranscoding',
  'EnableAudioPlaybackTranscoding',
  'SyncPlayAccess',
  'RemoteClientBitrateLimit',
  'MaxParentalRating',
  'IsDisabled',
] as const;

export type EditableKey = (typeof EDITABLE_POLICY_KEYS)[number];

const CHANGE_WORDS: Record<EditableKey, string> = {
  EnableAllFolders: 'library access',
  EnabledFolders: 'library access',
  EnableContentDownloading: 'downloads',
  EnableRemoteAccess: 'remote access',
  EnableVideoPlaybackTranscoding: 'video transcoding',
  EnableAudioPlaybackTranscoding: 'audio transcoding',
  SyncPlayAccess: 'SyncPlay',
  RemoteClientBitrateLimit: 'bitrate limit',
  MaxParentalRating: 'parental rating',
  IsDisabled: 'account status',
};

export interface Draft {
  EnableAllFolders: boolean;
  EnabledFolders: string[];
  EnableContentDownloading: boolean;
  EnableRemoteAccess: boolean;
  EnableVideoPlaybackTranscoding: boolean;
  EnableAudioPlaybackTranscoding: boolean;
  SyncPlayAccess: string;
  RemoteClientBitrateLimit: number;
  MaxParentalRating: number | null;
  IsDisabled: boolean;
}

export function draftFrom(policy: Policy | null | undefined): Draft {
  const p: Partial<Policy> = policy ?? {};
  return {
    EnableAllFolders: p.EnableAllFolders ?? false,
    EnabledFolders: [...(p.EnabledFolders ?? [])],
    EnableContentDownloading: p.EnableContentDownloading ?? false,
    EnableRemoteAccess: p.EnableRemoteAccess ?? false,
    EnableVideoPlaybackTranscoding: p.EnableVideoPlaybackTranscoding ?? false,
    EnableAudioPlaybackTranscoding: p.EnableAudioPlaybackTranscoding ?? false,
    SyncPlayAccess: p.SyncPlayAccess ?? 'None',
    RemoteClientBitrateLimit: p.RemoteClientBitrateLimit ?? 0,
    MaxParentalRating: p.MaxParentalRating ?? null,
    IsDisabled: p.IsDisabled ?? false,
  };
}

function same(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) || Array.isArray(b)) {
    const x = [...((a as unknown[]) ?? [])].map(String).sort();
    const y = [...((b as unknown[]) ?? [])].map(String).sort();
    return x.length === y.length && x.every((v, i) => v === y[i]);
  }
  return (a ?? null) === (b ?? null);
}

/** The editable fields the draft holds whose values differ from the policy's. */
export function policyDiff(policy: Policy | null | undefined, draft: Partial<Draft>): EditableKey[] {
  const p = (policy ?? {}) as unknown as Record<string, unknown>;
  return EDITABLE_POLICY_KEYS.filter((key) => key in draft && !same(p[key], draft[key]));
}

/** "nothing", "downloads", "downloads and SyncPlay", "downloads, remote access and SyncPlay". */
export function describeChanges(fields: readonly EditableKey[]): string {
  const words = [...new Set(fields.map((f) => CHANGE_WORDS[f]))];
  if (words.length === 0) return 'nothing';
  if (words.length === 1) return words[0];
  return `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`;
}

/** The whole policy with the draft's changes, or none when nothing differs. */
export function buildPolicyUpdate(policy: Policy, draft: Partial<Draft>): Policy | null {
  const changed = policyDiff(policy, draft);
  if (changed.length === 0) return null;
  const next: Policy = { ...policy };
  for (const key of changed) (next as unknown as Record<string, unknown>)[key] = draft[key];
  // A user who sees every library has no list of them: the server reads a list as a limit.
  if (next.EnableAllFolders) next.EnabledFolders = [];
  return next;
}

export const hasLibrary = (draft: Pick<Draft, 'EnableAllFolders' | 'EnabledFolders'>, id: string) =>
  draft.EnableAllFolders || draft.EnabledFolders.includes(id);

/**
 * One library switched on or off. From "all libraries" the list starts as every library; the
 * result keeps the server's order, and a list that covers every library becomes "all" again.
 */
export function toggleLibrary<D extends Pick<Draft, 'EnableAllFolders' | 'EnabledFolders'>>(draft: D, allIds: readonly string[], id: string, on: boolean): D {
  const from = new Set(draft.EnableAllFolders ? allIds : draft.EnabledFolders);
  if (on) from.add(id);
  else from.delete(id);
  const ordered = [...allIds.filter((x) => from.has(x)), ...[...from].filter((x) => !allIds.includes(x))];
  const coversAll = allIds.length > 0 && allIds.every((x) => from.has(x));
  return coversAll ? { ...draft, EnableAllFolders: true, EnabledFolders: [] } : { ...draft, EnableAllFolders: false, EnabledFolders: ordered };
}

const MBPS = [120, 80, 60, 40, 20, 15, 10, 8, 6, 4, 3, 2, 1];
export const BITRATE_LIMITS: readonly { value: number; label: string }[] = [
  { value: 0, label: 'No limit' },
  ...MBPS.map((n) => ({ value: n * 1_000_000, label: `${n} Mbps` })),
  { value: 720_000, label: '720 kbps' },
  { value: 420_000, label: '420 kbps' },
];

export function bitrateLimitLabel(value: number | null | undefined): string {
  if (!value) return 'No limit';
  return BITRATE_LIMITS.find((l) => l.value === value)?.label ?? formatBitrate(value) ?? 'No limit';
}

export const SYNCPLAY_OPTIONS: readonly { value: string; label: string }[] = [
  { value: 'CreateAndJoinGroups', label: 'Create and join groups' },
  { value: 'JoinGroups', label: 'Join groups only' },
  { value: 'None', label: 'Not allowed' },
];

export const syncPlayLabel = (value: string | null | undefined) => SYNCPLAY_OPTIONS.find((o) => o.value === value)?.label ?? 'Not allowed';

/** "No limit", then one option per rating value of the server, named by up to four of its ratings. */
export function parentalRatingOptions(ratings: readonly Rating[]): { value: number | null; label: string }[] {
  const names = new Map<number, string[]>();
  for (const rating of ratings) {
    if (rating.Value == null || !rating.Name) continue;
    const list = names.get(rating.Value) ?? [];
    if (!list.includes(rating.Name)) list.push(rating.Name);
    names.set(rating.Value, list);
  }
  return [
    { value: null, label: 'No limit' },
    ...[...names.entries()].sort(([a], [b]) => a - b).map(([value, list]) => ({ value, label: list.slice(0, 4).join(', ') })),
  ];
}
