// A page that shows only a screen's name, and the logo where asked, on the themed page.
import { Image, StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';

export function Placeholder({ title, detail, logo = false }: { title: string; detail?: string; logo?: boolean }) {
  const s = useStyles(makeStyles);
  return (
    <View style={s.page} testID="placeholder">
      {logo && (
        <Image
          source={require('@assets/images/logo.png')}
          style={s.logo}
          accessibilityIgnoresInvertColors
          accessible={false}
        />
      )}
      <Text role="heading" aria-level={1} style={s.title}>
        {title}
      </Text>
      {detail !== undefined && <Text style={s.detail}>{detail}</Text>}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, alignItems: 'center', justifyContent: 'center', backgroundColor: c.bg, padding: spacing.xxl },
    logo: { width: sizes.logoMark, height: sizes.logoMark, marginBottom: spacing.xxl },
    title: { ...font('largeTitle'), color: c.text, textAlign: 'center' },
    detail: { ...font('body'), color: c.text2, marginTop: spacing.sm, textAlign: 'center', maxWidth: sizes.formMaxWidth },
  });
