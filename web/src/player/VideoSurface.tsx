// Where the video shows. With libmpv the path from this view up to the page's root turns
// see-through and the native video view beneath the page is shown; otherwise the page's video
// element moves in here while the view is mounted.
import { useEffect, useRef } from 'react';
import { View, type StyleProp, type ViewStyle } from 'react-native';

import { hasMpv, mpv, showVideoThrough } from '@/desktop';

import { getWebEngine } from './engine';

const ignore = () => {};

export function VideoSurface({ fill = false, style }: { fill?: boolean; style?: StyleProp<ViewStyle> }) {
  const host = useRef<View>(null);

  useEffect(() => {
    const element = host.current as unknown as HTMLElement | null;
    if (element === null || typeof element.appendChild !== 'function') return;
    if (hasMpv) return showVideoThrough(element);
    const video = getWebEngine().video;
    if (video === null) return;
    element.appendChild(video);
    return () => {
      if (video.parentNode === element) element.removeChild(video);
    };
  }, []);

  useEffect(() => {
    if (hasMpv) {
      mpv.set('panscan', fill ? 1 : 0).catch(ignore);
      return;
    }
    const video = getWebEngine().video;
    if (video !== null) video.style.objectFit = fill ? 'cover' : 'contain';
  }, [fill]);

  return <View ref={host} style={style} />;
}
