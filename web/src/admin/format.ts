// The texts the administration screens show for bit rates, sizes, times and positions.
import { TICKS_PER_MS } from './constants';

const oneDecimal = (n: number) => n.toFixed(1).replace(/\.0$/, '');

/** "8 Mbps", "1.5 Mbps", "120 Mbps", "720 kbps"; none for no or a non-positive rate. */
export function formatBitrate(bitsPerSecond: number | null | undefined): string | null {
  if (bitsPerSecond == null || !(bitsPerSecond > 0)) return null;
  if (bitsPerSecond >= 1_000_000) {
    const mbps = bitsPerSecond / 1_000_000;
    return `${mbps > 100 ? Math.round(mbps) : oneDecimal(mbps)} Mbps`;
  }
  return `${Math.round(bitsPerSecond / 1000)} kbps`;
}

/** How long ago a date was: "just now", "5 min ago", "3 h ago", "1 day ago", or the local date. */
export function formatSince(date: string | null | undefined, now: number = Date.now()): string | null {
  if (!date) return null;
  const at = Date.parse(date);
  if (Number.isNaN(at)) return null;
  const seconds = Math.max(0, (now - at) / 1000);
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return days === 1 ? '1 day ago' : `${days} days ago`;
  return new Date(at).toLocaleDateString();
}

/** A disk's size: "1.5 TB", "12 TB", "500 GB", "20 MB", "4 KB". */
export function formatDiskSize(bytes: number): string {
  if (bytes >= 1e12) return bytes < 1e13 ? `${(bytes / 1e12).toFixed(1)} TB` : `${Math.round(bytes / 1e12)} TB`;
  if (bytes >= 1e9) return `${Math.round(bytes / 1e9)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.round(bytes / 1e3)} KB`;
}

/** A file's size: B, KB, MB with one decimal below 10 MB, GB with one decimal below 100 GB. */
export function formatFileSize(bytes: number): string {
  const n = Math.max(0, bytes);
  const units: [number, string, number][] = [
    [1e9, 'GB', 1e11],
    [1e6, 'MB', 1e7],
    [1e3, 'KB', 0],
  ];
  for (const [unit, name, decimalsBelow] of units) {
    if (n >= unit) return `${n < decimalsBelow ? (n / unit).toFixed(1) : Math.round(n / unit)} ${name}`;
  }
  return `${Math.round(n)} B`;
}

/** The used share of a disk, 0 to 1; none when a value is missing or negative, or both are 0. */
export function usedShare(used: number | null | undefined, free: number | null | undefined): number | null {
  if (used == null || free == null || used < 0 || free < 0 || used + free === 0) return null;
  return used / (used + free);
}

/** A position as "m:ss" or, from an hour, "h:mm:ss"; none at 0. */
export function formatClock(ticks: number | null | undefined): string | null {
  const total = Math.floor((ticks ?? 0) / (TICKS_PER_MS * 1000));
  if (!(total > 0)) return null;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** "S2 · E5", or only the number that is known. */
export function episodeLabel(season: number | null | undefined, episode: number | null | undefined): string | null {
  const parts = [season != null ? `S${season}` : null, episode != null ? `E${episode}` : null].filter(Boolean);
  return parts.length ? parts.join(' · ') : null;
}

/** How long until a moment: "In less than a minute", "In 12 min", "In 3 h", "In 2 days". */
export function formatUntil(at: number | null, now: number = Date.now()): string | null {
  if (at === null) return null;
  const seconds = (at - now) / 1000;
  if (seconds <= 60) return 'In less than a minute';
  if (seconds < 3600) return `In ${Math.round(seconds / 60)} min`;
  if (seconds < 86_400) return `In ${Math.round(seconds / 3600)} h`;
  const days = Math.round(seconds / 86_400);
  return days === 1 ? 'In 1 day' : `In ${days} days`;
}

/** A moment's local date and time. */
export const formatDateTime = (date: string | null | undefined) => {
  const at = date ? Date.parse(date) : NaN;
  return Number.isNaN(at) ? '' : new Date(at).toLocaleString();
};
