// What a nearby host serves of its downloads, and where a guest plays from. The host publishes
// each downloaded file and its artwork on the nearby module's file server under a path made of a
// token new to each session and a counter, never under the file's own name, so a guest learns
// nothing of the host's folders and cannot guess its way to another session's files. A guest
// plays its own download of the shared item when it has one, else the host's file through its
// local media relay.
import { sameServerId } from '@/api/serverId';
import type { DownloadRecord } from '@/media/records';

import type { SharedItem } from './protocol';

const MIME: Record<string, string> = {
  mov: 'video/quicktime',
  m4v: 'video/x-m4v',
  mkv: 'video/x-matroska',
  webm: 'video/webm',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  m4b: 'audio/mp4',
  aac: 'audio/mp4',
  flac: 'audio/flac',
  ogg: 'audio/ogg',
  opus: 'audio/ogg',
  wav: 'audio/wav',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
};

export function mimeFor(extension: string): string {
  return MIME[extension.toLowerCase()] ?? 'video/mp4';
}

/**
 * A local file address's path: "file://" off the front, then percent-decoded. The desktop's
 * download records name their files by the shell's local-file scheme ("asset://localhost/" and
 * the encoded path), which comes off the same way: the shared-file server opens plain paths.
 */
export function pathOf(fileUrl: string): string {
  const rest = fileUrl.replace(/^(file:\/\/|asset:\/\/localhost\/)/i, '');
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

/** The text after the last dot of a file name when it is a plausible extension, else the fallback. */
export function extensionOf(name: string, fallback: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return fallback;
  const ext = name.slice(dot + 1);
  return ext !== '' && ext.length <= 5 ? ext : fallback;
}

export function matchesShared(record: Pick<DownloadRecord, 'state' | 'itemId' | 'serverId'> | null | undefined, item: { id: string; serverId?: string | null }): boolean {
  if (!record || record.state !== 'completed' || record.itemId !== item.id) return false;
  if (record.serverId && item.serverId) return sameServerId(record.serverId, item.serverId);
  return true;
}

/** What the shares read of the downloads: a record, and the file address of its media or artwork. */
export interface ShareDownloads {
  record(itemId: string): DownloadRecord | null;
  /** The file address of the record's media when the file is there, else null. */
  mediaUri(record: DownloadRecord): string | null;
  /** The file address of the record's primary artwork when it has one, else null. */
  artUri(record: DownloadRecord): string | null;
}

/** The completed download of that item, of that server when one is named, with its file present. */
export function localRecord(downloads: ShareDownloads, itemId: string, serverId?: string | null): DownloadRecord | null {
  const record = downloads.record(itemId);
  if (!record || !matchesShared(record, { id: itemId, serverId })) return null;
  return downloads.mediaUri(record) === null ? null : record;
}

export type GuestSource = { uri: string; local: true; record: DownloadRecord } | { uri: string; local: false };

export function guestSource(downloads: ShareDownloads, item: SharedItem, mediaBase: string | null): GuestSource | null {
  const record = localRecord(downloads, item.id, item.serverId);
  const uri = record === null ? null : downloads.mediaUri(record);
  if (record !== null && uri !== null) return { uri, local: true, record };
  if (mediaBase && item.path) return { uri: `${mediaBase.replace(/\/+$/, '')}${item.path}`, local: false };
  return null;
}

export type ShareFile = (urlPath: string, filePath: string, mimeType: string) => void;

export class HostShares {
  private n = 0;
  private readonly media = new Map<string, string | null>();
  private readonly art = new Map<string, string | null>();

  /** `token`: 24 lower-case hexadecimal characters, new for every hosted session. */
  constructor(
    readonly token: string,
    private readonly downloads: ShareDownloads,
    private readonly share: ShareFile,
  ) {}

  mediaPath(itemId: string, serverId?: string | null): string | null {
    if (this.media.has(itemId)) return this.media.get(itemId) ?? null;
    const record = localRecord(this.downloads, itemId, serverId);
    const uri = record === null ? null : this.downloads.mediaUri(record);
    let path: string | null = null;
    if (record !== null && uri !== null) {
      const ext = extensionOf(record.mediaFile, 'mp4');
      path = `/${this.token}/${++this.n}.${ext}`;
      this.share(path, pathOf(uri), mimeFor(ext));
    }
    this.media.set(itemId, path);
    return path;
  }

  artPath(itemId: string): string | null {
    if (this.art.has(itemId)) return this.art.get(itemId) ?? null;
    const record = this.downloads.record(itemId);
    const uri = record !== null && record.state === 'completed' ? this.downloads.artUri(record) : null;
    let path: string | null = null;
    if (record !== null && uri !== null) {
      const ext = extensionOf(record.images.primary ?? '', 'jpg');
      path = `/${this.token}/a${++this.n}.${ext}`;
      this.share(path, pathOf(uri), mimeFor(ext));
    }
    this.art.set(itemId, path);
    return path;
  }
}
