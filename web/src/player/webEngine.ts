// Video in the page's own video element, for browsers and for a desktop whose libmpv did not
// start. HTTP Live Streaming goes through hls.js where the element cannot play it itself;
// hls.js is large, so it is fetched as a chunk of its own the first time a stream needs it.
// What plays is published to the browser's media session, for the media keys and the system's
// controls.
//
// The access token stays out of what the web view keeps on disk. Its disk cache stores answers
// under their address, so a request that can send the token in a header (every request hls.js
// makes) goes with it there and an address without it. The element's own loads cannot carry a
// header, so a file played by the element keeps the token in its address; WebKit never stores
// the loads of a media element in its disk cache, which the desktop's tests check.
import type HlsType from 'hls.js';

import { mediaUrl } from '@/desktop';

import { NATIVE_HLS_TYPE } from '@/playback/capabilities';
import { takeStreamAuth } from '@/playback/streamPlan';
import {
  engineListeners,
  publicArtwork,
  VIDEO_FAILED,
  type EngineListener,
  type LoadRequest,
  type VideoEngine,
} from '@/playback/videoEngine';

export const NO_STREAMING = 'This browser cannot play streamed video.';

type HlsClass = typeof HlsType;
type HlsLoader = () => Promise<{ default: HlsClass }>;

const ignore = () => {};

// The part of the buffer that plays next: a range a little ahead of the playhead still counts,
// as the element often reports one that starts a few frames after it.
const BUFFER_SLACK_SECONDS = 0.5;
const DEFAULT_SKIP_SECONDS = 10;

export class WebVideoEngine implements VideoEngine {
  readonly video: HTMLVideoElement | null;
  private hls: HlsType | null = null;
  private loadToken = 0;
  private readonly events = engineListeners();

  constructor(
    private readonly doc: Document | null = typeof document === 'undefined' ? null : document,
    private readonly loadHls: HlsLoader = () => import('hls.js'),
  ) {
    this.video = doc === null ? null : this.makeVideo(doc);
  }

  subscribe(listener: EngineListener): () => void {
    return this.events.subscribe(listener);
  }

  get position(): number {
    return this.video?.currentTime ?? 0;
  }

  get pipSupported(): boolean {
    return (this.doc as { pictureInPictureEnabled?: boolean } | null)?.pictureInPictureEnabled === true;
  }

  load(request: LoadRequest): void {
    void this.start(request);
  }

  unload(): void {
    this.loadToken++;
    this.destroyHls();
    const video = this.video;
    if (video === null) return;
    video.pause();
    video.removeAttribute('src');
    video.load();
  }

  play(): void {
    this.video?.play().catch(ignore);
  }

  pause(): void {
    this.video?.pause();
  }

  seekTo(seconds: number): void {
    const video = this.video;
    if (video === null) return;
    let target = Math.max(0, seconds);
    if (Number.isFinite(video.duration)) target = Math.min(target, video.duration);
    video.currentTime = target;
  }

  setRate(rate: number): void {
    if (this.video !== null) this.video.playbackRate = rate;
  }

  setMuted(muted: boolean): void {
    if (this.video !== null) this.video.muted = muted;
  }

  startPip(): void {
    const doc = this.doc;
    const video = this.video;
    if (doc === null || video === null || !this.pipSupported) return;
    try {
      if (doc.pictureInPictureElement) doc.exitPictureInPicture().catch(ignore);
      else video.requestPictureInPicture().catch(ignore);
    } catch {
      // Refused outright: nothing changes.
    }
  }

  toggleFullscreen(element?: Element | null): void {
    const doc = this.doc;
    if (doc === null) return;
    try {
      if (doc.fullscreenElement) {
        doc.exitFullscreen?.()?.catch(ignore);
        return;
      }
      const target = element ?? doc.documentElement;
      if (typeof target.requestFullscreen === 'function') target.requestFullscreen()?.catch(ignore);
    } catch {
      // No fullscreen here.
    }
  }

  private makeVideo(doc: Document): HTMLVideoElement {
    const video = doc.createElement('video');
    video.playsInline = true;
    video.preload = 'auto';
    video.style.width = '100%';
    video.style.height = '100%';
    video.style.backgroundColor = '#000';
    video.style.objectFit = 'contain';
    video.style.display = 'block';
    const on = (type: string, handler: () => void) => video.addEventListener(type, handler);
    on('play', () => this.events.emit({ type: 'playing', playing: true }));
    on('pause', () => this.events.emit({ type: 'playing', playing: false }));
    on('waiting', () => this.events.emit({ type: 'status', status: 'loading' }));
    on('playing', () => this.events.emit({ type: 'status', status: 'ready' }));
    on('canplay', () => this.events.emit({ type: 'status', status: 'ready' }));
    on('ended', () => this.events.emit({ type: 'ended' }));
    on('ratechange', () => this.events.emit({ type: 'rate', rate: video.playbackRate }));
    on('volumechange', () => this.events.emit({ type: 'muted', muted: video.muted }));
    on('durationchange', () => {
      if (Number.isFinite(video.duration)) this.events.emit({ type: 'duration', duration: video.duration });
    });
    on('timeupdate', () => this.events.emit({ type: 'time', position: video.currentTime, buffered: bufferedEnd(video) }));
    on('enterpictureinpicture', () => this.events.emit({ type: 'pip', active: true }));
    on('leavepictureinpicture', () => this.events.emit({ type: 'pip', active: false }));
    // An element emptied by unload may still complain; only a media it plays is news.
    on('error', () => {
      if (!video.getAttribute('src') && this.hls === null) return;
      this.events.emit({ type: 'status', status: 'error', error: video.error?.message || VIDEO_FAILED });
    });
    return video;
  }

  private async start(request: LoadRequest): Promise<void> {
    const token = ++this.loadToken;
    this.destroyHls();
    this.events.emit({ type: 'status', status: 'loading' });
    const video = this.video;
    if (video === null) return;
    const start = request.startSeconds > 0.5 ? request.startSeconds : 0;
    const nativeHls = video.canPlayType(NATIVE_HLS_TYPE) !== '';
    if (request.isHls && !nativeHls) {
      let Hls: HlsClass;
      try {
        Hls = (await this.loadHls()).default;
      } catch {
        if (token === this.loadToken) this.fail(VIDEO_FAILED);
        return;
      }
      if (token !== this.loadToken) return;
      if (!Hls.isSupported()) {
        this.fail(NO_STREAMING);
      } else {
        const signed = takeStreamAuth(request.uri);
        const hls = new Hls({
          startPosition: start === 0 ? -1 : start,
          enableWorker: true,
          lowLatencyMode: false,
          xhrSetup: signed.token === null ? undefined : headerAuth(request.uri, signed.token),
        });
        this.hls = hls;
        hls.on(Hls.Events.ERROR, (_event, data) => {
          if (data.fatal && this.hls === hls) this.fail(`Stream error: ${data.details}`);
        });
        // WebKitGTK's media source pipeline can lose a seek made while it is still starting,
        // and then seeks for ever; hls.js makes one at once to step over the small gap at a
        // stream's start if it is playing by then, so it plays only once the first data is in.
        video.addEventListener(
          'canplay',
          () => {
            if (token === this.loadToken && request.autoplay !== false) this.playOrReport(video);
          },
          { once: true },
        );
        hls.loadSource(signed.url);
        hls.attachMedia(video);
      }
    } else {
      video.src = mediaUrl(request.uri);
      video.addEventListener(
        'loadedmetadata',
        () => {
          if (token !== this.loadToken) return;
          if (start !== 0) video.currentTime = start;
          if (request.autoplay !== false) this.playOrReport(video);
          else this.events.emit({ type: 'status', status: 'ready' });
        },
        { once: true },
      );
      video.load();
    }
    this.publishSession(request);
  }

  private fail(error: string): void {
    this.events.emit({ type: 'status', status: 'error', error });
  }

  // A browser may refuse to play without a gesture of the user: that is a pause, not a failure.
  private playOrReport(video: HTMLVideoElement): void {
    video.play().catch(() => this.events.emit({ type: 'playing', playing: false }));
  }

  private destroyHls(): void {
    const hls = this.hls;
    this.hls = null;
    hls?.destroy();
  }

  private publishSession(request: LoadRequest): void {
    const session = (globalThis.navigator as Navigator | undefined)?.mediaSession;
    if (session === undefined || typeof MediaMetadata === 'undefined') return;
    const artwork = publicArtwork(request.artworkUri);
    try {
      session.metadata = new MediaMetadata({
        title: request.title,
        artist: request.subtitle ?? '',
        artwork: artwork === null ? [] : [{ src: artwork }],
      });
    } catch {
      // A browser that rejects the metadata keeps its old entry.
    }
    const handlers: [MediaSessionAction, MediaSessionActionHandler][] = [
      ['play', () => this.play()],
      ['pause', () => this.pause()],
      ['seekbackward', (d) => this.seekTo(this.position - (d.seekOffset ?? DEFAULT_SKIP_SECONDS))],
      ['seekforward', (d) => this.seekTo(this.position + (d.seekOffset ?? DEFAULT_SKIP_SECONDS))],
      [
        'seekto',
        (d) => {
          if (typeof d.seekTime === 'number') this.seekTo(d.seekTime);
        },
      ],
      ['nexttrack', () => this.events.emit({ type: 'remote', command: 'next' })],
      ['previoustrack', () => this.events.emit({ type: 'remote', command: 'previous' })],
    ];
    for (const [action, handler] of handlers) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // This browser does not know the action.
      }
    }
  }
}

const originOf = (url: string): string | null => {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
};

/**
 * hls.js's request set-up that sends `token` in the authorization header, to the stream's own
 * origin only, and takes it out of the address (a playlist may give its entries the token it was
 * asked with).
 */
export function headerAuth(streamUrl: string, token: string): (xhr: XMLHttpRequest, url: string) => void {
  const origin = originOf(streamUrl);
  return (xhr, url) => {
    if (origin === null || originOf(url) !== origin) return;
    xhr.open('GET', takeStreamAuth(url).url, true);
    xhr.setRequestHeader('Authorization', `MediaBrowser Token="${token.replace(/["\\]/g, '')}"`);
  };
}

/** The end of the buffered range the playhead is in, or the playhead itself. */
export function bufferedEnd(video: HTMLMediaElement): number {
  const now = video.currentTime;
  const ranges = video.buffered;
  for (let i = 0; i < ranges.length; i++) {
    if (ranges.start(i) <= now + BUFFER_SLACK_SECONDS && ranges.end(i) >= now) return ranges.end(i);
  }
  return now;
}
