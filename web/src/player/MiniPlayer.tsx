// The floating mini player over the tabs while something plays and the full player is not up,
// and the page-wide player keys.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { useRef, useState } from 'react';
import { Animated, Text, View } from 'react-native';

import { useImageServer } from '@/accounts/useApi';
import { artistLine, useAudioStore } from '@/audio/queue';
import { episodeLabel } from '@/items/labels';
import { Glass, ItemImage, Touchable } from '@/ui';
import { Icon } from '@/ui/Icon';

import { KeyInput } from './KeyInput';
import { activePlayback, openFullPlayer } from './player';
import { dismissesAt, globalKeyAction, type KeyPress } from './screenRules';
import { usePlayerStore } from '@/playback/usePlayerStore';

export function useMiniPlayerVisible(): boolean {
  return usePlayerStore((s) => s.now !== null && s.presentation === 'mini');
}

const UP_START = 12;
const SIDE_START = 16;

/** The mini player's second line: who or what an audio item is from, or what a video belongs to. */
export function miniSecondLine(kind: 'audio' | 'video', item: BaseItemDto, sourceName: string | null): string {
  if (kind === 'audio') return artistLine(item) ?? (item.Album || sourceName || 'Audio');
  if (item.Type === 'Episode') {
    const parts = [item.SeriesName, episodeLabel(item)].filter((p): p is string => typeof p === 'string' && p !== '');
    if (parts.length > 0) return parts.join(' \u00b7 ');
  }
  return typeof item.ProductionYear === 'number' ? String(item.ProductionYear) : 'Video';
}

interface Drag {
  x: number;
  y: number;
  t: number;
  axis: 'up' | 'side' | null;
}

export function MiniPlayer({ floating = true }: { floating?: boolean }) {
  const now = usePlayerStore((s) => s.now);
  const playing = usePlayerStore((s) => s.playing);
  const progress = usePlayerStore((s) => (s.duration > 0 ? Math.min(1, s.position / s.duration) : 0));
  const sourceName = useAudioStore((s) => s.queue.source?.name ?? null);
  const server = useImageServer();
  const [offset] = useState(() => new Animated.ValueXY({ x: 0, y: 0 }));
  const drag = useRef<Drag | null>(null);
  const suppressPress = useRef(false);

  if (now === null) return null;
  const audio = now.kind === 'audio';
  const item = now.item;
  const name = item.Name ?? '';

  type P = { clientX: number; clientY: number; pointerId: number; currentTarget: unknown; timeStamp: number };
  const down = (e: P) => {
    drag.current = { x: e.clientX, y: e.clientY, t: performance.now(), axis: null };
    suppressPress.current = false;
  };
  const move = (e: P) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (d.axis === null) {
      if (-dy >= UP_START) d.axis = 'up';
      else if (audio && Math.abs(dx) >= SIDE_START) d.axis = 'side';
      else return;
      (e.currentTarget as HTMLElement | null)?.setPointerCapture?.(e.pointerId);
      suppressPress.current = true;
    }
    offset.setValue(d.axis === 'up' ? { x: 0, y: Math.min(0, dy) } : { x: dx, y: 0 });
  };
  const up = (e: P) => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.axis === null) return;
    const seconds = Math.max(0.001, (performance.now() - d.t) / 1000);
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    Animated.spring(offset, { toValue: { x: 0, y: 0 }, useNativeDriver: false }).start();
    if (d.axis === 'up') {
      if (dismissesAt(-dy, -dy / seconds, 30, 500)) openFullPlayer();
    } else if (dismissesAt(Math.abs(dx), Math.abs(dx) / seconds, 60, 700)) {
      if (dx < 0) activePlayback.next();
      else activePlayback.previous();
    }
  };

  return (
    <Animated.View
      testID="mini-player"
      style={{ transform: [{ translateX: offset.x }, { translateY: offset.y }] }}
      {...({ onPointerDown: down, onPointerMove: move, onPointerUp: up, onPointerCancel: () => (drag.current = null) } as object)}
    >
      <Glass style={{ borderRadius: 14, overflow: 'hidden', ...(floating ? { boxShadow: '0 6px 24px rgba(0,0,0,0.35)' } : {}) }}>
        <View style={{ flexDirection: 'row', alignItems: 'center', height: 56, paddingHorizontal: 8, gap: 10 }}>
          <Touchable
            kind="plain"
            onPress={() => {
              if (!suppressPress.current) openFullPlayer();
            }}
            accessibilityRole="button"
            accessibilityLabel={`Now playing: ${name}. Opens the player`}
            containerStyle={{ flex: 1, minWidth: 0 }}
            style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}
          >
            {audio ? (
              <ItemImage item={item} variant="square" width={38} aspectRatio={1} server={server} rounded={6} />
            ) : (
              <ItemImage item={item} variant="landscape" width={68} aspectRatio={16 / 9} server={server} rounded={6} />
            )}
            <View style={{ flex: 1, minWidth: 0 }}>
              <Text numberOfLines={1} style={{ color: '#FFFFFF', fontSize: 15, fontWeight: '600' }}>
                {name}
              </Text>
              <Text numberOfLines={1} style={{ color: 'rgba(255,255,255,0.7)', fontSize: 13 }}>
                {miniSecondLine(now.kind, item, sourceName)}
              </Text>
            </View>
          </Touchable>
          <MiniButton icon={playing ? 'pause.fill' : 'play.fill'} label={playing ? 'Pause' : 'Play'} onPress={activePlayback.togglePlay} />
          {audio && <MiniButton icon="forward.fill" label="Next track" onPress={activePlayback.next} />}
          <MiniButton icon="xmark" label="Stop playback" onPress={activePlayback.stop} />
        </View>
        <View style={{ height: 2, backgroundColor: 'rgba(255,255,255,0.18)' }}>
          <View testID="mini-progress" style={{ height: 2, width: `${progress * 100}%`, backgroundColor: '#FFFFFF' }} />
        </View>
      </Glass>
    </Animated.View>
  );
}

function MiniButton({ icon, label, onPress }: { icon: string; label: string; onPress(): void }) {
  return (
    <Touchable
      kind="icon"
      radius={20}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      style={{ width: 40, height: 40, alignItems: 'center', justifyContent: 'center' }}
    >
      <Icon name={icon} size={22} color="#FFFFFF" />
    </Touchable>
  );
}

/** Play, pause and skip from the keyboard on any screen of the tabs while something plays. */
export function GlobalPlayerKeys() {
  const active = usePlayerStore((s) => s.now !== null && s.presentation !== 'full');
  const longForm = useAudioStore((s) => s.longForm);
  const kind = usePlayerStore((s) => s.now?.kind ?? null);
  const onKey = (press: KeyPress) => {
    const action = globalKeyAction(press, kind === 'audio' && longForm);
    if (action === null) return;
    if (action.type === 'togglePlay') activePlayback.togglePlay();
    else if (action.type === 'skip') activePlayback.skip(action.seconds);
    else if (action.type === 'next') activePlayback.next();
    else activePlayback.previous();
  };
  if (!active) return null;
  return <KeyInput enabled onKey={onKey} />;
}
