// The page's one video engine, chosen when first asked and kept for the page's life: libmpv in
// the desktop program whose player started, the page's own video element everywhere else.
import { hasMpv } from '@/desktop';
import type { VideoEngine } from '@/playback/videoEngine';

import { MpvEngine } from './mpvEngine';
import { WebVideoEngine } from './webEngine';

let mpvEngine: MpvEngine | null = null;
let webEngine: WebVideoEngine | null = null;

export function getEngine(): VideoEngine {
  if (hasMpv) {
    mpvEngine ??= new MpvEngine();
    return mpvEngine;
  }
  return getWebEngine();
}

/** The page's video element engine, which the video surface shows. */
export function getWebEngine(): WebVideoEngine {
  webEngine ??= new WebVideoEngine();
  return webEngine;
}

export type * from '@/playback/videoEngine';
