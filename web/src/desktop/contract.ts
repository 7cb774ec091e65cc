// The page's half of its contract with the desktop shell: every native command the page may
// call, with its arguments and its answer, and every channel on which the shell pushes events,
// with a schema for what each one carries. The shell's half is the table in
// src/bridge/contract.hpp; a test holds the names of the two equal.
//
// The event shapes are the ones the shell's senders write: the player's event thread, the
// download transfers, the media keys, the nearby module, the update download and the menu.
import { z } from 'zod/mini';

// ---- Commands -------------------------------------------------------------------------------

/** The record the system's Now Playing display is fed with. */
export interface NowPlayingInfo {
  title: string;
  subtitle?: string | null;
  /** The album of a song, shown by the desktop beside the artist. */
  album?: string | null;
  artworkUrl?: string | null;
  /** Seconds. */
  duration?: number;
  /** Seconds. */
  position?: number;
  playing?: boolean;
  rate?: number;
}

/** One resumable download as the page hands it to the shell. */
export interface DownloadTask {
  id: string;
  url: string;
  /** A path inside the data folder. */
  destination: string;
  headers?: Record<string, string> | null;
}

export type DownloadTaskState = 'downloading' | 'paused' | 'done' | 'failed';

/** A download the shell still keeps from an earlier run; an interrupted one resumes at once. */
export interface ExistingDownload {
  id: string;
  state: DownloadTaskState;
  bytesDone: number;
  bytesTotal: number;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
  date: string | null;
}

/** Bytes of the data folder's file system. */
export interface DiskSpace {
  free: number;
  total: number;
}

/** One IPv4 interface of this machine. */
export interface NetworkInterface {
  name: string;
  address: string;
  prefix: number;
}

/** What the discovery broadcast heard: each answer's JSON text, and whether sending was refused. */
export interface DiscoveryAnswers {
  answers: string[];
  blocked: boolean;
}

interface Signature<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

// The entries carry no value: the table exists at run time only for its names.
const command = <Args extends Record<string, unknown> | void, Answer>() => ({}) as Signature<Args, Answer>;
type Path = { path: string };
type Id = { id: string };

export const commands = {
  desktop_toggle_fullscreen: command<void, boolean>(),
  desktop_is_fullscreen: command<void, boolean>(),
  desktop_take_links: command<void, string[]>(),
  desktop_allow_frame: command<{ origin: string }, null>(),
  update_check: command<void, UpdateInfo | null>(),
  update_download: command<void, null>(),
  update_install_and_relaunch: command<void, null>(),
  mpv_command: command<{ args: string[] }, null>(),
  mpv_get_property: command<{ name: string }, string | null>(),
  mpv_set_property: command<{ name: string; value: string }, null>(),
  mpv_set_video_visible: command<{ visible: boolean }, null>(),
  now_playing_update: command<{ info: NowPlayingInfo }, null>(),
  now_playing_clear: command<void, null>(),
  download_start: command<{ task: DownloadTask }, null>(),
  download_pause: command<Id, null>(),
  download_resume: command<Id, null>(),
  download_stop: command<Id, null>(),
  download_finish: command<Id, null>(),
  download_existing: command<void, ExistingDownload[]>(),
  files_size: command<Path, number>(),
  files_read_text: command<Path, string | null>(),
  files_list_dirs: command<Path, string[]>(),
  files_disk_space: command<void, DiskSpace | null>(),
  files_ensure_dir: command<Path, null>(),
  files_write_text: command<{ path: string; text: string }, null>(),
  files_remove: command<Path, null>(),
  /** Answers the number of bytes written. */
  files_fetch: command<{ url: string; path: string; headers?: Record<string, string> | null }, number>(),
  discovery_udp: command<{ timeoutMs: number }, DiscoveryAnswers>(),
  discovery_interfaces: command<void, NetworkInterface[]>(),
  discovery_lan_probe: command<void, 'ok' | 'blocked' | 'error'>(),
  discovery_open_settings: command<void, null>(),
  nearby_call: command<{ cmd: string; args: unknown[] }, unknown>(),
  secrets_load: command<void, { secrets: Record<string, string> } | null>(),
  secrets_set: command<{ key: string; value: string }, null>(),
  secrets_remove: command<{ key: string }, null>(),
};

export type Commands = typeof commands;
export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]['args'];
export type CommandAnswer<N extends CommandName> = Commands[N]['answer'];

export const commandNames = Object.keys(commands) as CommandName[];

// ---- Channels -------------------------------------------------------------------------------

const mpvTrack = z.object({
  id: z.nullable(z.int()),
  type: z.nullable(z.string()),
  ffIndex: z.nullable(z.int()),
  external: z.boolean(),
  title: z.nullable(z.string()),
  lang: z.nullable(z.string()),
  codec: z.nullable(z.string()),
  selected: z.boolean(),
});

/** A libmpv event as the player's event thread translates it. */
export const mpvEvent = z.discriminatedUnion('type', [
  z.object({ type: z.literal('start-file') }),
  z.object({ type: z.literal('file-loaded') }),
  z.object({ type: z.literal('seek') }),
  z.object({ type: z.literal('playback-restart') }),
  z.object({
    type: z.literal('end-file'),
    reason: z.enum(['eof', 'stop', 'quit', 'error', 'redirect']),
    /** libmpv's text for the failure when the reason is "error", else null. */
    error: z.nullable(z.string()),
  }),
  z.object({ type: z.literal('tracks'), tracks: z.array(mpvTrack) }),
  /** A changed property; time-pos and demuxer-cache-time come at most four times a second. */
  z.object({ type: z.literal('prop'), name: z.string(), value: z.union([z.string(), z.number(), z.boolean(), z.null()]) }),
]);

/** A transfer's progress; sizes are bytes, 0 where the server named none. */
export const downloadEvent = z.discriminatedUnion('type', [
  z.object({ type: z.literal('begin'), id: z.string(), expected: z.number() }),
  z.object({ type: z.literal('progress'), id: z.string(), done: z.number(), total: z.number() }),
  z.object({ type: z.literal('done'), id: z.string(), bytes: z.number() }),
  /** `code` is the HTTP status that ended the transfer, or 0. */
  z.object({ type: z.literal('error'), id: z.string(), message: z.string(), code: z.number() }),
]);

/** A media key or a command of the system's Now Playing controls. */
export const remoteCommand = z.discriminatedUnion('command', [
  z.object({ command: z.literal('play') }),
  z.object({ command: z.literal('pause') }),
  z.object({ command: z.literal('toggle') }),
  z.object({ command: z.literal('next') }),
  z.object({ command: z.literal('previous') }),
  /** Seconds, negative backwards. */
  z.object({ command: z.literal('skip'), seconds: z.number() }),
  /** Seconds from the start; null when the request named no usable position. */
  z.object({ command: z.literal('seek'), position: z.nullable(z.number()) }),
]);

/** Bytes of the update package received so far; total is 0 while the size is unknown. */
export const updateProgress = z.object({ type: z.literal('progress'), done: z.number(), total: z.number() });

/** An event of the nearby module: its name, and a body of that event's own shape. */
export const nearbyEvent = z.discriminatedUnion('event', [
  z.object({
    event: z.literal('onServiceFound'),
    body: z.object({ serviceId: z.string(), name: z.string(), txt: z.record(z.string(), z.string()) }),
  }),
  z.object({ event: z.literal('onServiceLost'), body: z.object({ serviceId: z.string() }) }),
  z.object({ event: z.literal('onSocketOpen'), body: z.object({ socketId: z.string(), inbound: z.boolean() }) }),
  z.object({
    event: z.literal('onFrame'),
    /** receivedAt: milliseconds of a monotonic clock. */
    body: z.object({ socketId: z.string(), text: z.string(), receivedAt: z.number() }),
  }),
  z.object({ event: z.literal('onSocketClosed'), body: z.object({ socketId: z.string(), reason: z.nullable(z.string()) }) }),
  z.object({ event: z.literal('onError'), body: z.object({ message: z.string(), code: z.enum(['server', 'browse']) }) }),
  z.object({ event: z.literal('onBleState'), body: z.object({ state: z.string() }) }),
  /** info: the peripheral's INFO text, empty when none was read. */
  z.object({ event: z.literal('onBlePeer'), body: z.object({ peerId: z.string(), info: z.string(), rssi: z.number() }) }),
  z.object({ event: z.literal('onBleConnected'), body: z.object({ peerId: z.string(), role: z.enum(['central', 'peripheral']) }) }),
  z.object({ event: z.literal('onBleDisconnected'), body: z.object({ peerId: z.string() }) }),
  z.object({ event: z.literal('onBlePeerLost'), body: z.object({ peerId: z.string() }) }),
  z.object({ event: z.literal('onBleMessage'), body: z.object({ peerId: z.string(), text: z.string() }) }),
  /** The outcome of a `joinWifi`, also given as the command's answer. */
  z.object({
    event: z.literal('onWifi'),
    body: z.union([
      z.object({ state: z.literal('joined'), ssid: z.string() }),
      z.object({ state: z.literal('failed'), ssid: z.string(), message: z.string() }),
    ]),
  }),
]);

/** The application menu's own items that the shell passes on to the page. */
export const menuId = z.enum(['home', 'back', 'music', 'search', 'library', 'settings', 'check-updates']);

/**
 * Every channel and what it carries. Each is a function of `window.__quillmarDesktop`, except
 * "link": the shell calls `window.__quillmarLink()`, without a value, when deep links wait to be
 * taken with `desktop_take_links`.
 */
export const channels = {
  menu: menuId,
  update: updateProgress,
  mpv: mpvEvent,
  remote: remoteCommand,
  download: downloadEvent,
  nearby: nearbyEvent,
  link: z.undefined(),
};

export type ChannelName = keyof typeof channels;
export type ChannelValue<C extends ChannelName> = z.infer<(typeof channels)[C]>;
export const channelNames = Object.keys(channels) as ChannelName[];

export type MpvEvent = z.infer<typeof mpvEvent>;
export type DownloadEvent = z.infer<typeof downloadEvent>;
export type RemoteCommand = z.infer<typeof remoteCommand>;
export type UpdateProgress = z.infer<typeof updateProgress>;
export type NearbyEvent = z.infer<typeof nearbyEvent>;
export type MenuId = z.infer<typeof menuId>;

/** The channels of the page object; each takes whatever the shell's script passes. */
export type PageChannels = { [C in Exclude<ChannelName, 'link'>]: (value: unknown) => void };
