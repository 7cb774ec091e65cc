// The page's whole contact with the native shell of the desktop application.
//
// The shell injects its bridge object and the four globals before any page script runs, and a
// reload evaluates this module afresh, so the values read here hold for the page's life. Reading
// them is all that importing the module does: the page is prepared for the desktop window, and
// the shell's events let in, by `installDesktop()`, which the root layout calls once. In an
// ordinary browser no bridge exists, so every desktop feature is off and every call into the
// shell fails with the same message.
import {
  channels as channelSchemas,
  type ChannelName,
  type ChannelValue,
  type CommandAnswer,
  type CommandArgs,
  type CommandName,
  type DownloadEvent,
  type MenuId,
  type MpvEvent,
  type NearbyEvent,
  type NowPlayingInfo,
  type PageChannels,
  type RemoteCommand,
  type UpdateProgress,
} from './contract';
import pageStyleText from './page.css';

/** The shell's own bridge object, injected before the page's scripts. */
export interface ShellBridge {
  /** Resolves with the command's JSON answer; rejects with the shell's message string. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Base address of the loopback media server, ending in "/", or null when it is not running. */
  readonly mediaBase?: string | null;
}

export type Listener<T> = (value: T) => void;
export type Unsubscribe = () => void;

/** A value mpv takes as a command argument or a property value. */
export type MpvValue = string | number | boolean;

declare global {
  interface Window {
    __quillmarShell?: ShellBridge | null;
    __quillmarDesktop?: PageChannels;
    __quillmarLink?: () => void;
    __QUILLMAR_MPV__?: unknown;
    __QUILLMAR_DATA_DIR__?: unknown;
    __QUILLMAR_VERSION__?: unknown;
    __QUILLMAR_AUTO_UPDATE__?: unknown;
    __QUILLMAR_INVITE_SITE__?: unknown;
  }
}

const NOT_DESKTOP = 'Not in the desktop app.';
const ASSET_PREFIX = 'asset://localhost/';
const FILE_PREFIX = 'file://';
const PATH_ATTRIBUTE = 'data-qm-mpv-path';
const DRAG_REGION_ATTRIBUTE = 'data-shell-drag-region';
const DARK_STRIP_CLASS = 'qm-dark-strip';

// The window has no title bar of its own: a 28-pixel strip over the page is where it is dragged
// and where the native window buttons sit, so the page's content starts below it, except in
// fullscreen. While native video shows, everything on the placeholder's branch (the elements
// marked with the path attribute) is see-through and whatever the layout draws before that
// branch at each level (sibling screens, backdrops) is hidden, so nothing opaque covers the
// video view.
const PAGE_STYLE: string = pageStyleText;

const win: Window | undefined = typeof window === 'undefined' ? undefined : window;
const shell: ShellBridge | null = win?.__quillmarShell ?? null;

const nonEmptyText = (value: unknown): string | null =>
  typeof value === 'string' && value !== '' ? value : null;

export const isDesktop: boolean = shell !== null;
// The globals are written by the shell as bare JSON words, so a string "true" is a page
// script's doing, not the shell's, and does not count.
export const hasMpv: boolean = isDesktop && win?.__QUILLMAR_MPV__ === true;
export const dataDir: string | null = isDesktop ? nonEmptyText(win?.__QUILLMAR_DATA_DIR__) : null;
export const appVersion: string | null = isDesktop ? nonEmptyText(win?.__QUILLMAR_VERSION__) : null;
export const autoUpdate: boolean = isDesktop && win?.__QUILLMAR_AUTO_UPDATE__ === true;
/** The invite page address this build was made with, as the shell hands it over; null outside it. */
export const shellInviteSite: string | null = isDesktop ? nonEmptyText(win?.__QUILLMAR_INVITE_SITE__) : null;

type ArgsParameter<N extends CommandName> = CommandArgs<N> extends void ? [] : [args: CommandArgs<N>];

/**
 * Runs a native command. Rejects with the shell's message string when the command fails, and
 * with an Error when the page is not inside the desktop application.
 */
export function invoke<N extends CommandName>(name: N, ...args: ArgsParameter<N>): Promise<CommandAnswer<N>> {
  return callShell(name, args[0] as Record<string, unknown> | undefined) as Promise<CommandAnswer<N>>;
}

function callShell(name: string, args: Record<string, unknown> | undefined): Promise<unknown> {
  if (shell === null) return Promise.reject(new Error(NOT_DESKTOP));
  try {
    return Promise.resolve(shell.invoke(name, args));
  } catch (error) {
    // A bridge that throws instead of rejecting must not break the caller's promise chain.
    return Promise.reject(error);
  }
}

export type Invoke = typeof invoke;

/**
 * Runs one of the shell's built-in functions, named "<area>:<function>" ("menu:popup" and the
 * like), which the program's command table does not list. Rejects as `invoke` does.
 */
export function invokeBuiltin(name: `${string}:${string}`, args?: Record<string, unknown>): Promise<unknown> {
  return callShell(name, args);
}

function listenerSet<T>() {
  const listeners = new Set<Listener<T>>();
  return {
    add(listener: Listener<T>): Unsubscribe {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // Deliberately no try/catch: a listener that throws ends this event's delivery, and the
    // exception goes back to the shell's script, which drops it.
    emit(value: T): void {
      for (const listener of listeners) listener(value);
    },
  };
}

const mpvListeners = listenerSet<MpvEvent>();
const downloadListeners = listenerSet<DownloadEvent>();
const remoteListeners = listenerSet<RemoteCommand>();
const updateListeners = listenerSet<UpdateProgress>();
const nearbyListeners = listenerSet<NearbyEvent>();
const menuListeners = listenerSet<MenuId>();

const ignore = () => {};

export const mpv = {
  command: (...values: MpvValue[]) => invoke('mpv_command', { args: values.map((value) => String(value)) }),
  set: (name: string, value: MpvValue) =>
    invoke('mpv_set_property', {
      name,
      value: typeof value === 'boolean' ? (value ? 'yes' : 'no') : String(value),
    }),
  get: (name: string) => invoke('mpv_get_property', { name }),
  setVideoVisible: (visible: boolean) => invoke('mpv_set_video_visible', { visible }),
  subscribe: (listener: Listener<MpvEvent>): Unsubscribe => mpvListeners.add(listener),
};

export const nowPlaying = {
  update: (info: NowPlayingInfo) => invoke('now_playing_update', { info }),
  clear: () => invoke('now_playing_clear'),
  onRemote: (listener: Listener<RemoteCommand>): Unsubscribe => remoteListeners.add(listener),
};

export const desktopWindow = {
  /** Resolves with the new state: true when the window has entered fullscreen. */
  toggleFullscreen: () => invoke('desktop_toggle_fullscreen'),
};

export const onDownloadEvent = (listener: Listener<DownloadEvent>): Unsubscribe => downloadListeners.add(listener);
export const onUpdateEvent = (listener: Listener<UpdateProgress>): Unsubscribe => updateListeners.add(listener);
export const onNearbyEvent = (listener: Listener<NearbyEvent>): Unsubscribe => nearbyListeners.add(listener);
export const onMenuCommand = (listener: Listener<MenuId>): Unsubscribe => menuListeners.add(listener);

/**
 * The address through which the page reads a file of the data folder. The whole path is one
 * URI component, so its slashes travel as %2F.
 */
export function assetUrl(path: string): string {
  return ASSET_PREFIX + encodeURIComponent(path.replace(/\/+$/, ''));
}

function decodeOrKeep(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    // A file address written by hand may carry a bare "%"; it then already is the path.
    return text;
  }
}

/** The file path behind an asset or file address; any other text is returned as it is. */
export function localPath(address: string): string {
  if (address.startsWith(ASSET_PREFIX)) return decodeOrKeep(address.slice(ASSET_PREFIX.length));
  if (address.startsWith(FILE_PREFIX)) return decodeOrKeep(address.slice(FILE_PREFIX.length));
  return address;
}

/**
 * The address to give an <audio> or <video> element for an asset address. The web view's media
 * stack cannot load the asset scheme, so local media goes through the shell's loopback server,
 * which takes the same encoded path below its base.
 */
export function mediaUrl(address: string): string {
  const base = shell?.mediaBase;
  if (typeof base !== 'string' || base === '' || !address.startsWith(ASSET_PREFIX)) return address;
  return base + address.slice(ASSET_PREFIX.length);
}

/**
 * Makes the page see-through from `element` up to the body so the native video view beneath the
 * web view shows there. Returns the function that puts the page back.
 */
export function showVideoThrough(element: Element): () => void {
  const doc = element.ownerDocument;
  const marked: Element[] = [];
  for (
    let node: Element | null = element;
    node !== null && node !== doc.body && node !== doc.documentElement;
    node = node.parentElement
  ) {
    node.setAttribute(PATH_ATTRIBUTE, '');
    marked.push(node);
  }
  doc.documentElement.classList.add('qm-mpv-video');
  mpv.setVideoVisible(true).catch(ignore);
  return () => {
    for (const node of marked) node.removeAttribute(PATH_ATTRIBUTE);
    doc.documentElement.classList.remove('qm-mpv-video');
    mpv.setVideoVisible(false).catch(ignore);
  };
}

let darkStrips = 0;

/**
 * Paints the strip under the window's buttons black, whatever the theme, while a full-screen
 * player shows below it. Returns the function that puts it back; outside the desktop there is
 * no strip and nothing changes.
 */
export function darkTitleStrip(): () => void {
  const root = typeof document === 'undefined' ? null : document.documentElement;
  if (!isDesktop || root === null) return () => {};
  darkStrips++;
  root.classList.add(DARK_STRIP_CLASS);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    darkStrips--;
    if (darkStrips === 0) root.classList.remove(DARK_STRIP_CLASS);
  };
}

const warned = new Set<ChannelName>();

/**
 * The page object's function for one channel: a value that does not have the channel's shape is
 * dropped, with one warning per channel and page load.
 */
function channel<C extends Exclude<ChannelName, 'link'>>(name: C, deliver: (value: ChannelValue<C>) => void) {
  const schema = channelSchemas[name];
  return (value: unknown) => {
    const parsed = schema.safeParse(value);
    if (parsed.success) {
      deliver(parsed.data as ChannelValue<C>);
      return;
    }
    if (warned.has(name)) return;
    warned.add(name);
    console.warn(`Dropped a ${name} event from the shell that does not fit its channel:`, value, parsed.error.issues);
  };
}

const pageChannels: PageChannels = {
  mpv: channel('mpv', mpvListeners.emit),
  download: channel('download', downloadListeners.emit),
  remote: channel('remote', remoteListeners.emit),
  update: channel('update', updateListeners.emit),
  nearby: channel('nearby', nearbyListeners.emit),
  menu: channel('menu', menuListeners.emit),
};

function preparePage(doc: Document, view: Window): void {
  const root = doc.documentElement;
  root.classList.add('qm-desktop');

  const style = doc.createElement('style');
  style.textContent = PAGE_STYLE;
  (doc.head ?? root).appendChild(style);

  const appendStrip = () => {
    const strip = doc.createElement('div');
    strip.id = 'qm-titlebar';
    strip.setAttribute(DRAG_REGION_ATTRIBUTE, '');
    doc.body?.appendChild(strip);
  };
  if (doc.body) appendStrip();
  else doc.addEventListener('DOMContentLoaded', appendStrip, { once: true });

  // One pixel of slack absorbs rounding between the window's and the screen's heights.
  const followFullscreen = () => {
    root.classList.toggle('qm-fullscreen', view.innerHeight >= view.screen.height - 1);
  };
  followFullscreen();
  view.addEventListener('resize', followFullscreen);
}

let installed = false;
let markInstalled: () => void = () => {};

/** Settles once `installDesktop` has let the shell's events in; never outside the desktop. */
export const desktopInstalled: Promise<void> = new Promise((resolve) => {
  markInstalled = resolve;
});

/**
 * Prepares the page for the desktop window and lets the shell's events in: the page object, the
 * page's style sheet and drag strip, and a clean native player. Outside the desktop it does
 * nothing; a second call does nothing either.
 */
export function installDesktop(): void {
  if (installed || !isDesktop || win === undefined) return;
  installed = true;
  win.__quillmarDesktop = pageChannels;
  markInstalled();
  if (typeof document !== 'undefined') preparePage(document, win);
  // A reload must not leave the previous page's playback running, its video view showing or its
  // Now Playing entry published. Without a player these calls fail, which is fine.
  mpv.command('stop').catch(ignore);
  mpv.setVideoVisible(false).catch(ignore);
  nowPlaying.clear().catch(ignore);
}
