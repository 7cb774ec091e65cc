// A screen this version does not have yet: its name, a sentence that says so, and a way back, so
// that a control leading here never strands the user on a page with nothing to press.
import { router } from 'expo-router';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';

import { Button } from './Button';

export const NOT_IN_THIS_VERSION = 'This screen is not in this version of Quillmar.';

/** Back where the user came from; with nowhere to go back to (a link, a reload), the start page. */
export function leaveScreen(): void {
  if (router.canGoBack()) router.back();
  // The start page's guard sends a signed-out user on to the sign-in screen.
  else router.replace('/');
}

export function Placeholder({ title }: { title: string }) {
  const s = useStyles(makeStyles);
  return (
    <View style={s.page} testID="placeholder">
      <Text role="heading" aria-level={1} style={s.title}>
        {title}
      </Text>
      <Text style={s.detail}>{NOT_IN_THIS_VERSION}</Text>
      <Button title="Go back" icon="chevron.left" variant="tonal" onPress={leaveScreen} containerStyle={s.back} />
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, alignItems: 'center', justifyContent: 'center', backgroundColor: c.bg, padding: spacing.xxl },
    title: { ...font('largeTitle'), color: c.text, textAlign: 'center' },
    detail: { ...font('body'), color: c.text2, marginTop: spacing.sm, textAlign: 'center', maxWidth: sizes.formMaxWidth },
    back: { marginTop: spacing.xxl },
  });
