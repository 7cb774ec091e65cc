// Pull to refresh for scrolling pages. Native lists take the platform's refresh control; a page
// has none, so there a pull is a scroll upwards past the top (a wheel or a two-finger swipe on a
// touchpad) that adds up to a set distance, with a spinner shown above the content meanwhile.
import { useEffect, useEffectEvent, useState, type ReactElement, type ReactNode } from 'react';
import { ActivityIndicator, Platform, RefreshControl, View, type RefreshControlProps } from 'react-native';

import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';

/** How far, in wheel units, a pull past the top must go before it refreshes. */
export const PULL_DISTANCE = 160;
// A pause this long between wheel steps starts a new pull.
const PULL_GAP_MS = 400;

/** Runs a refresh until it settles, whatever its outcome, and says whether one is running. */
export function useRefresh(onRefresh: (() => Promise<unknown> | void) | undefined) {
  const [refreshing, setRefreshing] = useState(false);
  const refresh = onRefresh
    ? async () => {
        setRefreshing(true);
        try {
          await onRefresh();
        } catch {
          // A failed refresh keeps what is shown; the screen's own views report failures.
        } finally {
          setRefreshing(false);
        }
      }
    : undefined;
  return { refreshing, refresh };
}

/** Whether every scrolling element from the event's target up to the listener is at its top. */
function atTop(event: WheelEvent): boolean {
  for (let node = event.target as HTMLElement | null; node && node !== event.currentTarget; node = node.parentElement) {
    if (node.scrollTop > 0) return false;
  }
  return true;
}

export interface PullToRefreshProps {
  onRefresh?: () => Promise<unknown> | void;
  enabled?: boolean;
  /** Draws the scrolling list, given the refresh control for its `refreshControl`. */
  children: (refreshControl: ReactElement<RefreshControlProps> | undefined) => ReactNode;
}

/** A view around a scrolling list that refreshes it on a pull. */
export function PullToRefresh({ onRefresh, enabled = true, children }: PullToRefreshProps) {
  const { c } = useTheme();
  const { refreshing, refresh } = useRefresh(enabled ? onRefresh : undefined);
  const [node, setNode] = useState<HTMLElement | null>(null);
  const active = refresh !== undefined;
  const pulledFarEnough = useEffectEvent(() => {
    if (!refreshing) refresh?.();
  });

  useEffect(() => {
    if (Platform.OS !== 'web' || !active || !node?.addEventListener) return;
    let pulled = 0;
    let last = 0;
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY >= 0 || !atTop(event)) {
        pulled = 0;
        return;
      }
      if (event.timeStamp - last > PULL_GAP_MS) pulled = 0;
      last = event.timeStamp;
      pulled += -event.deltaY;
      if (pulled >= PULL_DISTANCE) {
        pulled = 0;
        pulledFarEnough();
      }
    };
    node.addEventListener('wheel', onWheel, { passive: true });
    return () => node.removeEventListener('wheel', onWheel);
  }, [active, node]);

  return (
    <View ref={(view) => setNode(view as unknown as HTMLElement | null)} style={{ flex: 1 }}>
      {Platform.OS === 'web' && refreshing && (
        <View role="progressbar" aria-label="Refreshing" style={{ paddingVertical: spacing.md }}>
          <ActivityIndicator color={c.accent} />
        </View>
      )}
      {children(refresh ? <RefreshControl refreshing={refreshing} onRefresh={refresh} tintColor={c.accent} /> : undefined)}
    </View>
  );
}
