// The page an administration screen scrolls in: the grouped background, at most 1200 points wide
// in the wide layout, room for the sidebar, and a pull that reads every answer of the target again.
import type { ReactNode } from 'react';
import { ScrollView, View, type StyleProp, type ViewStyle } from 'react-native';

import { useSidebarInset } from '@/theme/layout';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { PullToRefresh } from '@/ui/PullToRefresh';

import type { AdminTarget } from './access';
import { refreshAll } from './queries';
import { useWide } from './widgets';

export const ADMIN_PAGE_MAX_WIDTH = 1200;

export function AdminPage({
  target,
  children,
  inset = true,
  onRefresh,
  contentStyle,
}: {
  target: Pick<AdminTarget, 'key'>;
  children: ReactNode;
  /** Leave room for the sidebar on the left; a pane beside another needs none. */
  inset?: boolean;
  onRefresh?: () => Promise<unknown>;
  contentStyle?: StyleProp<ViewStyle>;
}) {
  const { c } = useTheme();
  const wide = useWide();
  const sidebar = useSidebarInset();
  return (
    <PullToRefresh onRefresh={onRefresh ?? (() => refreshAll(target))}>
      {(refreshControl) => (
        <ScrollView
          style={{ flex: 1, backgroundColor: c.bgGrouped }}
          refreshControl={refreshControl}
          contentContainerStyle={[
            { paddingLeft: (inset ? sidebar : 0) + spacing.lg, paddingRight: spacing.lg, paddingTop: spacing.md, paddingBottom: spacing.huge * 2 },
            contentStyle,
          ]}
        >
          <View style={[{ width: '100%', gap: spacing.lg }, wide && { maxWidth: ADMIN_PAGE_MAX_WIDTH, alignSelf: 'center' }]}>{children}</View>
        </ScrollView>
      )}
    </PullToRefresh>
  );
}
