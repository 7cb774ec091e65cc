// Video through the desktop's libmpv, drawn beneath the see-through page. The engine turns the
// session's calls into libmpv commands and properties, sent one at a time and in order, and the
// player's events on the mpv channel back into engine events; it publishes what plays to the
// desktop's Now Playing entry and obeys the media keys that come back from it.
import {
  desktopWindow,
  localPath,
  mpv,
  nowPlaying,
  type MpvEvent,
  type MpvValue,
  type NowPlayingInfo,
  type RemoteCommand,
} from '@/desktop';

import { PositionLine } from '@/playback/positionLine';
import {
  engineListeners,
  publicArtwork,
  VIDEO_FAILED,
  type EngineListener,
  type LoadRequest,
  type SubtitleChoice,
  type VideoEngine,
} from '@/playback/videoEngine';

export type MpvTrack = Extract<MpvEvent, { type: 'tracks' }>['tracks'][number];

interface Meta {
  title: string;
  subtitle: string | null;
  artworkUri: string | null;
}

interface PlayState {
  duration: number;
  position: number;
  paused: boolean;
  rate: number;
}

/** The Now Playing record for what plays, or null when nothing does. */
export function nowPlayingInfo(meta: Meta | null, state: PlayState): NowPlayingInfo | null {
  if (meta === null) return null;
  const artwork = meta.artworkUri !== null && /^https?:\/\//.test(meta.artworkUri) ? publicArtwork(meta.artworkUri) : null;
  return {
    title: meta.title,
    subtitle: meta.subtitle,
    artworkUrl: artwork,
    duration: state.duration,
    position: state.position,
    playing: !state.paused,
    rate: state.rate,
  };
}

/**
 * libmpv's track for the server's stream `serverIndex`: the one with that stream index in the
 * file, else the one at `ordinal` among the file's own tracks of the type, else null.
 */
export function trackFor(tracks: readonly MpvTrack[], type: 'audio' | 'sub', serverIndex: number, ordinal: number): MpvTrack | null {
  const own = tracks.filter((t) => t.type === type && !t.external);
  return own.find((t) => t.ffIndex === serverIndex) ?? (ordinal >= 0 ? own[ordinal] : undefined) ?? null;
}

const ignore = () => {};
const NOTHING_PENDING = Symbol('nothing pending');

export class MpvEngine implements VideoEngine {
  readonly pipSupported = false;
  readonly tracks = {
    selectAudio: (index: number) => {
      this.pendingAudio = index;
      if (this.loaded) this.applyPendingTracks();
    },
    selectSubtitle: (choice: SubtitleChoice | null) => {
      this.pendingSub = choice;
      if (this.loaded) this.applyPendingTracks();
    },
  };

  private readonly events = engineListeners();
  private pos = 0;
  private readonly line = new PositionLine();
  private seeking = false;
  private stalled = false;
  private cacheEnd = 0;
  private active = false;
  private loaded = false;
  private paused = false;
  private tracksNow: MpvTrack[] = [];
  private audioOrder: number[] = [];
  private subOrder: number[] = [];
  private pendingAudio: number | null = null;
  private pendingSub: SubtitleChoice | null | typeof NOTHING_PENDING = NOTHING_PENDING;
  private added = new Map<string, number>();
  private meta: Meta | null = null;
  private duration = 0;
  private rate = 1;
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly now: () => number = () => performance.now()) {
    mpv.subscribe((event) => this.onPlayerEvent(event));
    nowPlaying.onRemote((command) => this.onRemote(command));
  }

  subscribe(listener: EngineListener): () => void {
    return this.events.subscribe(listener);
  }

  get position(): number {
    if (!this.active || !this.loaded || this.paused || this.seeking || this.stalled) return this.pos;
    return this.line.estimate(this.now(), this.rate) ?? this.pos;
  }

  load(request: LoadRequest): void {
    const start = request.startSeconds > 0.5 ? request.startSeconds : 0;
    this.active = true;
    this.loaded = false;
    this.pos = start;
    this.line.reset();
    this.seeking = false;
    this.stalled = false;
    this.cacheEnd = 0;
    this.tracksNow = [];
    this.added = new Map();
    this.audioOrder = request.streams?.audio ?? [];
    this.subOrder = request.streams?.subtitles ?? [];
    this.pendingAudio = request.audioIndex ?? null;
    this.pendingSub = NOTHING_PENDING;
    this.meta = { title: request.title, subtitle: request.subtitle ?? null, artworkUri: request.artworkUri ?? null };
    this.duration = 0;
    this.events.emit({ type: 'status', status: 'loading' });
    this.set('pause', request.autoplay === false);
    this.set('force-media-title', request.title);
    // Subtitles stay off until the session chooses one; the start rides along so libmpv does
    // not play the first frames before seeking.
    this.command('loadfile', localPath(request.uri), 'replace', '-1', `start=${start.toFixed(3)},sid=no`);
  }

  unload(): void {
    if (!this.active && !this.loaded) return;
    this.active = false;
    this.loaded = false;
    this.pos = 0;
    this.meta = null;
    this.publish();
    this.command('stop');
  }

  play(): void {
    this.set('pause', false);
  }

  pause(): void {
    this.set('pause', true);
  }

  seekTo(seconds: number): void {
    const target = Math.max(0, seconds);
    this.pos = target;
    this.seeking = true;
    this.line.reset();
    this.command('seek', target.toFixed(3), 'absolute');
  }

  setRate(rate: number): void {
    this.set('speed', rate);
  }

  setMuted(muted: boolean): void {
    this.set('mute', muted);
  }

  startPip(): void {}

  toggleFullscreen(): void {
    desktopWindow.toggleFullscreen().catch(ignore);
  }

  // ---- Native calls, one at a time ----------------------------------------------------------

  private enqueue(step: () => Promise<unknown>): void {
    this.chain = this.chain.then(step).then(ignore, (error: unknown) => {
      console.warn('[mpv]', error);
    });
  }

  private command(...args: MpvValue[]): void {
    this.enqueue(() => mpv.command(...args));
  }

  private set(name: string, value: MpvValue): void {
    this.enqueue(() => mpv.set(name, value));
  }

  private publish(): void {
    const info = nowPlayingInfo(this.active ? this.meta : null, {
      duration: this.duration,
      position: this.pos,
      paused: this.paused,
      rate: this.rate,
    });
    (info === null ? nowPlaying.clear() : nowPlaying.update(info)).catch(ignore);
  }

  private applyPendingTracks(): void {
    if (this.pendingAudio !== null) {
      const index = this.pendingAudio;
      this.pendingAudio = null;
      const track = trackFor(this.tracksNow, 'audio', index, this.audioOrder.indexOf(index));
      if (track?.id != null) this.set('aid', track.id);
    }
    if (this.pendingSub === NOTHING_PENDING) return;
    const choice = this.pendingSub;
    this.pendingSub = NOTHING_PENDING;
    if (choice === null) {
      this.set('sid', 'no');
      return;
    }
    const url = choice.url;
    if (url !== null) {
      const known = this.added.get(url);
      if (known !== undefined) {
        this.set('sid', known);
        return;
      }
      this.command('sub-add', localPath(url), 'select', choice.label, choice.language ?? '');
      this.enqueue(async () => {
        const id = Number(await mpv.get('sid'));
        if (Number.isFinite(id)) this.added.set(url, id);
      });
      return;
    }
    const track = trackFor(this.tracksNow, 'sub', choice.index, this.subOrder.indexOf(choice.index));
    if (track?.id != null) this.set('sid', track.id);
  }

  // ---- The player's events ------------------------------------------------------------------

  private onPlayerEvent(event: MpvEvent): void {
    switch (event.type) {
      case 'prop':
        this.onProperty(event.name, event.value);
        return;
      case 'tracks':
        this.tracksNow = event.tracks;
        return;
      case 'playback-restart':
        this.seeking = false;
        if (this.active) this.publish();
        return;
      case 'file-loaded':
        this.loaded = true;
        this.applyPendingTracks();
        this.publish();
        this.events.emit({ type: 'status', status: 'ready' });
        this.events.emit({ type: 'playing', playing: !this.paused });
        return;
      case 'end-file':
        // A stop or the replacement by the next file is no news to the session.
        if (!this.active || (event.reason !== 'eof' && event.reason !== 'error')) return;
        this.active = false;
        this.publish();
        if (event.reason === 'eof') this.events.emit({ type: 'ended' });
        else
          this.events.emit({
            type: 'status',
            status: 'error',
            error: event.error ? `The video could not be played (${event.error}).` : VIDEO_FAILED,
          });
        return;
      default:
        return;
    }
  }

  private onProperty(name: string, value: string | number | boolean | null): void {
    if (name === 'pause') {
      if (typeof value !== 'boolean') return;
      this.paused = value;
      this.line.reset();
      if (this.active) {
        this.publish();
        this.events.emit({ type: 'playing', playing: !value });
      }
      return;
    }
    if (!this.active) return;
    const number = typeof value === 'number' ? value : null;
    const flag = typeof value === 'boolean' ? value : null;
    switch (name) {
      case 'time-pos':
        if (number === null) return;
        this.pos = number;
        if (this.paused || this.seeking || this.stalled) this.line.reset();
        this.line.report(number, this.now());
        this.events.emit({ type: 'time', position: number, buffered: Math.max(number, this.cacheEnd) });
        return;
      case 'demuxer-cache-time':
        if (number !== null) this.cacheEnd = number;
        return;
      case 'duration':
        if (number === null || !(number > 0)) return;
        this.duration = number;
        this.publish();
        this.events.emit({ type: 'duration', duration: number });
        return;
      case 'seeking':
        if (flag === null) return;
        this.seeking = flag;
        this.line.reset();
        return;
      case 'paused-for-cache':
        if (flag === null) return;
        this.stalled = flag;
        this.line.reset();
        if (this.loaded) this.events.emit({ type: 'status', status: flag ? 'loading' : 'ready' });
        return;
      case 'speed':
        if (number === null) return;
        this.line.rerate(this.now(), this.rate);
        this.rate = number;
        this.publish();
        this.events.emit({ type: 'rate', rate: number });
        return;
      case 'mute':
        if (flag !== null) this.events.emit({ type: 'muted', muted: flag });
        return;
      default:
        return;
    }
  }

  private onRemote(command: RemoteCommand): void {
    if (!this.active) return;
    switch (command.command) {
      case 'play':
        this.play();
        return;
      case 'pause':
        this.pause();
        return;
      case 'toggle':
        if (this.paused) this.play();
        else this.pause();
        return;
      case 'skip':
        this.seekTo(this.pos + command.seconds);
        return;
      case 'seek':
        if (command.position !== null) this.seekTo(command.position);
        return;
      case 'next':
      case 'previous':
        this.events.emit({ type: 'remote', command: command.command });
        return;
    }
  }
}
