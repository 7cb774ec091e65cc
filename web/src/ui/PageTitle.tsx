// The screen's title drawn in the page, for TV mode, where the stacks show no header.
import { Text } from 'react-native';

import { isTV } from '@/desktop/features';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';

export function PageTitle({ title }: { title: string }) {
  const { c } = useTheme();
  const { gutter } = useLayout();
  if (!isTV) return null;
  return (
    <Text role="heading" aria-level={1} numberOfLines={1} style={[font('largeTitle'), { color: c.text, paddingHorizontal: gutter, paddingTop: spacing.xl }]}>
      {title}
    </Text>
  );
}
