// The play queue beside or instead of the artwork: shuffle and repeat, the current entry, the
// user's up next entries and the rest of the list, each row jumped to, dragged or swiped away.
import { useRef, useState } from 'react';
import { Animated, ScrollView, Text, View } from 'react-native';

import { useImageServer } from '@/accounts/useApi';
import { artistLine, type QueueEntry } from '@/audio/queue';
import { audioSession, useAudioQueue } from '@/audio/session';
import { openAddToPlaylist } from '@/playlists/operations';
import { ItemImage, Touchable } from '@/ui';
import { Icon } from '@/ui/Icon';
import { Switch } from '@/ui/kit';
import { WindowedRows } from '@/ui/WindowedRows';

import { dismissesAt } from '../screenRules';
import { QUEUE_ROW_HEIGHT, dragTarget, queueList } from '../nowPlayingRules';

const LONG_PRESS_MS = 350;
const entryKey = (entry: QueueEntry) => entry.key;
const SWIPE_REMOVE_PX = 110;

export function QueuePanel({ selectedKey, onSelect }: { selectedKey: string | null; onSelect(key: string | null): void }) {
  const queue = useAudioQueue();
  const list = queueList(queue);
  const following = list.upNext.length + list.rest.length + list.more;
  const sourceName = queue.source?.name ?? null;
  const repeatLabel = queue.repeat === 'off' ? 'Repeat off' : queue.repeat === 'all' ? 'Repeat all' : 'Repeat one';
  const positionOf = (entry: QueueEntry) => queue.entries.indexOf(entry);

  const section = (title: string, entries: QueueEntry[], current = false) =>
    entries.length > 0 && (
      <View key={title} accessibilityRole="list" aria-label={title}>
        <Text role="heading" style={{ color: 'rgba(255,255,255,0.7)', fontSize: 13, fontWeight: '700', marginTop: 14, marginBottom: 4, textTransform: 'uppercase' }}>
          {title}
        </Text>
        <WindowedRows
          rows={entries}
          rowKey={entryKey}
          estimate={QUEUE_ROW_HEIGHT}
          renderRow={(entry, i) => (
            <QueueRow
              entry={entry}
              current={current}
              selected={entry.key === selectedKey}
              index={i}
              count={entries.length}
              onMove={(to) => audioSession().move(positionOf(entry), positionOf(entry) + (to - i))}
              onSelect={() => onSelect(entry.key)}
            />
          )}
        />
      </View>
    );

  return (
    <View testID="queue-panel" style={{ flex: 1, minHeight: 0 }}>
      <View style={{ flexDirection: 'row', alignItems: 'center', gap: 12, paddingBottom: 8 }}>
        <View style={{ flexDirection: 'row', alignItems: 'center', gap: 6 }}>
          <Text style={{ color: '#FFFFFF', fontSize: 15 }}>Shuffle</Text>
          <Switch value={queue.shuffle} onValueChange={() => audioSession().toggleShuffle()} label="Shuffle" />
        </View>
        <Touchable kind="icon" onPress={() => audioSession().cycleRepeat()} accessibilityRole="button" accessibilityLabel={repeatLabel} style={{ padding: 8 }}>
          <Icon name={queue.repeat === 'one' ? 'repeat.1' : 'repeat'} size={20} color={queue.repeat === 'off' ? 'rgba(255,255,255,0.6)' : '#FFFFFF'} />
        </Touchable>
        <View style={{ flex: 1 }} />
        {queue.entries.length > 0 && (
          <Touchable
            kind="button"
            onPress={() => openAddToPlaylist(queue.entries.map((entry) => entry.item))}
            accessibilityRole="button"
            accessibilityLabel="Save the queue to a playlist"
            style={{ padding: 8 }}
          >
            <Text style={{ color: '#FFFFFF', fontSize: 15, fontWeight: '600' }}>Save</Text>
          </Touchable>
        )}
        {following > 0 && (
          <Touchable kind="button" onPress={() => audioSession().clearQueue()} accessibilityRole="button" accessibilityLabel="Clear the queue" style={{ padding: 8 }}>
            <Text style={{ color: '#FFFFFF', fontSize: 15, fontWeight: '600' }}>Clear</Text>
          </Touchable>
        )}
      </View>
      <ScrollView style={{ flex: 1 }} contentContainerStyle={{ paddingBottom: 24 }}>
        {list.current && section('Now playing', [list.current], true)}
        {section('Up next', list.upNext)}
        {section(sourceName ? `Playing from ${sourceName}` : 'Playing next', list.rest)}
        {list.more > 0 && <Text style={{ color: 'rgba(255,255,255,0.7)', paddingVertical: 12 }}>{`And ${list.more} more`}</Text>}
        {following === 0 && <Text style={{ color: 'rgba(255,255,255,0.7)', paddingVertical: 12 }}>Nothing plays after this.</Text>}
      </ScrollView>
    </View>
  );
}

type P = { clientX: number; clientY: number; pointerId: number; currentTarget: unknown };

function QueueRow({
  entry,
  current,
  selected,
  index,
  count,
  onMove,
  onSelect,
}: {
  entry: QueueEntry;
  current: boolean;
  selected: boolean;
  index: number;
  count: number;
  onMove(to: number): void;
  onSelect(): void;
}) {
  const server = useImageServer();
  const [offset] = useState(() => new Animated.ValueXY({ x: 0, y: 0 }));
  const [dragging, setDragging] = useState(false);
  const press = useRef<{ x: number; y: number; t: number; mode: 'pending' | 'drag' | 'swipe' | 'none'; timer: ReturnType<typeof setTimeout> | null } | null>(null);
  const moved = useRef(false);
  const item = entry.item;
  const artist = artistLine(item);
  const label = [item.Name ?? '', artist, current ? 'now playing' : null].filter((p): p is string => p !== null && p !== '').join(', ');

  const down = (e: P) => {
    if (current) return;
    moved.current = false;
    const timer = setTimeout(() => {
      if (press.current?.mode === 'pending') {
        press.current.mode = 'drag';
        setDragging(true);
      }
    }, LONG_PRESS_MS);
    (e.currentTarget as HTMLElement | null)?.setPointerCapture?.(e.pointerId);
    press.current = { x: e.clientX, y: e.clientY, t: performance.now(), mode: 'pending', timer };
  };
  const move = (e: P) => {
    const p = press.current;
    if (!p) return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (p.mode === 'pending' && dx < -12 && Math.abs(dy) < 12) p.mode = 'swipe';
    else if (p.mode === 'pending' && Math.hypot(dx, dy) > 12) p.mode = 'none';
    if (p.mode !== 'pending' && p.timer) clearTimeout(p.timer);
    if (p.mode === 'drag') offset.setValue({ x: 0, y: dy });
    else if (p.mode === 'swipe') offset.setValue({ x: Math.min(0, dx), y: 0 });
    if (p.mode === 'drag' || p.mode === 'swipe') moved.current = true;
  };
  const up = (e: P) => {
    const p = press.current;
    press.current = null;
    if (!p) return;
    if (p.timer) clearTimeout(p.timer);
    setDragging(false);
    const seconds = Math.max(0.001, (performance.now() - p.t) / 1000);
    if (p.mode === 'drag') {
      const to = dragTarget(index, e.clientY - p.y, count);
      offset.setValue({ x: 0, y: 0 });
      if (to !== index) onMove(to);
      return;
    }
    if (p.mode === 'swipe') {
      const dx = p.x - e.clientX;
      if (dismissesAt(dx, dx / seconds, SWIPE_REMOVE_PX, 900)) {
        audioSession().remove(entry.key);
        return;
      }
    }
    Animated.spring(offset, { toValue: { x: 0, y: 0 }, useNativeDriver: false }).start();
  };

  return (
    <Animated.View
      style={{ transform: [{ translateX: offset.x }, { translateY: offset.y }], zIndex: dragging ? 2 : 0 }}
      {...({ onPointerDown: down, onPointerMove: move, onPointerUp: up, onPointerCancel: () => (press.current = null) } as object)}
    >
      <Touchable
        kind="row"
        onPress={() => {
          if (moved.current || current) return;
          onSelect();
          audioSession().jump(entry.key);
        }}
        accessibilityRole="button"
        accessibilityLabel={label}
        accessibilityHint={current ? undefined : 'Plays this now'}
        accessibilityState={{ selected }}
        accessibilityActions={current ? [] : [{ name: 'moveUp', label: 'Move up' }, { name: 'moveDown', label: 'Move down' }, { name: 'remove', label: 'Remove from the queue' }]}
        onAccessibilityAction={(e) => {
          if (e.nativeEvent.actionName === 'moveUp' && index > 0) onMove(index - 1);
          else if (e.nativeEvent.actionName === 'moveDown' && index < count - 1) onMove(index + 1);
          else if (e.nativeEvent.actionName === 'remove') audioSession().remove(entry.key);
        }}
        testID="queue-row"
        style={{
          height: QUEUE_ROW_HEIGHT,
          flexDirection: 'row',
          alignItems: 'center',
          gap: 12,
          paddingHorizontal: 8,
          borderRadius: 10,
          backgroundColor: selected || dragging ? 'rgba(255,255,255,0.14)' : 'transparent',
        }}
      >
        <ItemImage item={item} variant="square" width={44} aspectRatio={1} server={server} rounded={6} />
        <View style={{ flex: 1, minWidth: 0 }}>
          <Text numberOfLines={1} style={{ color: '#FFFFFF', fontSize: 15, fontWeight: current ? '700' : '500' }}>
            {item.Name ?? ''}
          </Text>
          {artist !== null && (
            <Text numberOfLines={1} style={{ color: 'rgba(255,255,255,0.65)', fontSize: 13 }}>
              {artist}
            </Text>
          )}
        </View>
        {current && <Icon name="waveform" size={18} color="#FFFFFF" />}
      </Touchable>
    </Animated.View>
  );
}
