import { create } from 'zustand';

import { keys, readJson, writeJson } from '@/storage';

export interface PlaybackSettings {
  /** Bits per second; 0 means no limit. */
  wifiBitrate: number;
  cellularBitrate: number;
  skipBackSeconds: number;
  skipForwardSeconds: number;
  autoplayNext: boolean;
  /** 0 keeps the original file. */
  downloadQuality: number;
}

export const DEFAULT_PLAYBACK: Readonly<PlaybackSettings> = {
  wifiBitrate: 0,
  cellularBitrate: 8_000_000,
  skipBackSeconds: 10,
  skipForwardSeconds: 10,
  autoplayNext: true,
  downloadQuality: 0,
};

export const MAX_BITRATE = 200_000_000;

export function bitrateFor(settings: Pick<PlaybackSettings, 'wifiBitrate' | 'cellularBitrate'>, cellular: boolean): number {
  const limit = cellular ? settings.cellularBitrate : settings.wifiBitrate;
  return limit > 0 ? limit : MAX_BITRATE;
}

export const QUALITY_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 0, label: 'Maximum' },
  { value: 120_000_000, label: '120 Mbps' },
  { value: 60_000_000, label: '60 Mbps' },
  { value: 40_000_000, label: '40 Mbps' },
  { value: 20_000_000, label: '20 Mbps (1080p)' },
  { value: 10_000_000, label: '10 Mbps (1080p)' },
  { value: 8_000_000, label: '8 Mbps (720p)' },
  { value: 4_000_000, label: '4 Mbps (720p)' },
  { value: 2_000_000, label: '2 Mbps (480p)' },
  { value: 1_000_000, label: '1 Mbps (360p)' },
];

export function qualityLabel(value: number): string {
  const option = QUALITY_OPTIONS.find((o) => o.value === value);
  return option ? option.label : `${Math.round(value / 1_000_000)} Mbps`;
}

export const SKIP_OPTIONS: readonly { value: number; label: string }[] = [5, 10, 15, 30, 60].map((n) => ({
  value: n,
  label: `${n} s`,
}));

const FIELDS = Object.keys(DEFAULT_PLAYBACK) as (keyof PlaybackSettings)[];

/** Stored fields of the right type override the defaults; anything else is ignored. */
export function readPlaybackSettings(): PlaybackSettings {
  const stored = readJson<unknown>(keys.settingsPlayback, null);
  const result: PlaybackSettings = { ...DEFAULT_PLAYBACK };
  if (typeof stored !== 'object' || stored === null) return result;
  for (const field of FIELDS) {
    const value = (stored as Record<string, unknown>)[field];
    if (typeof value === typeof DEFAULT_PLAYBACK[field]) (result as unknown as Record<string, unknown>)[field] = value;
  }
  return result;
}

interface PlaybackState extends PlaybackSettings {
  update(changes: Partial<PlaybackSettings>): void;
}

const pick = (state: PlaybackSettings): PlaybackSettings =>
  Object.fromEntries(FIELDS.map((field) => [field, state[field]])) as unknown as PlaybackSettings;

export const usePlaybackSettings = create<PlaybackState>((set, get) => ({
  ...readPlaybackSettings(),
  update(changes) {
    const next = pick({ ...pick(get()), ...changes });
    writeJson(keys.settingsPlayback, next);
    set(next);
  },
}));
