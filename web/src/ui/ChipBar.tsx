// A line of chips that scrolls sideways when it does not fit, inset by the page's gutter.
import type { ReactNode } from 'react';
import { ScrollView } from 'react-native';

import { useLayout } from '@/theme/layout';
import { spacing } from '@/theme/tokens';

export function ChipBar({ children, testID }: { children: ReactNode; testID?: string }) {
  const { gutter } = useLayout();
  return (
    <ScrollView
      horizontal
      showsHorizontalScrollIndicator={false}
      style={{ flexGrow: 0, flexShrink: 0 }}
      contentContainerStyle={{ paddingHorizontal: gutter, paddingVertical: spacing.sm, gap: spacing.sm }}
      testID={testID}
    >
      {children}
    </ScrollView>
  );
}
