// Feature gates, decided once when the page loads.
import { Platform } from 'react-native';

import { isDesktop } from './shell';
import { TV_PREVIEW_KEY } from '@/storage/keys';

/**
 * "?tv=1" turns the TV preview on for the rest of the browser session and "?tv=0" turns it off;
 * a page without the parameter keeps what the session says. Any storage error means off.
 */
export function readTvPreview(): boolean {
  try {
    const view = globalThis as { location?: Location; sessionStorage?: Storage };
    const session = view.sessionStorage;
    if (session === undefined) return false;
    const search = view.location?.search ?? '';
    const wanted = new URLSearchParams(search).get('tv');
    if (wanted === '1') session.setItem(TV_PREVIEW_KEY, '1');
    else if (wanted === '0') session.removeItem(TV_PREVIEW_KEY);
    return session.getItem(TV_PREVIEW_KEY) === '1';
  } catch {
    return false;
  }
}

// The desktop application is never a TV.
export const isNativeTV: boolean = !isDesktop && Platform.isTV === true;
export const isTV: boolean = isNativeTV || readTvPreview();
export const isTVPreview: boolean = isTV && !isNativeTV;

export const features = {
  downloads: isDesktop && !isTV,
  watchTogether: !isTV,
  extensionPanels: !isTV,
  touchGestures: !isTV,
} as const;

export { isDesktop };
