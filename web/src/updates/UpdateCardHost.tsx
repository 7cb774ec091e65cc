// The floating card of the desktop application that offers, downloads and installs a newer
// version. It draws whatever the update store holds while that says the card is open.
import { useEffect, useRef, useState } from 'react';
import { AccessibilityInfo, ActivityIndicator, Animated, Platform, StyleSheet, Text, View } from 'react-native';
import { useSafeAreaInsets } from 'react-native-safe-area-context';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { motion, radius, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';
import { Touchable } from '@/ui/Touchable';
import { closeUpdateCard, installUpdate, laterUpdate, retryUpdate, useUpdateStore } from './checks';
import { NOTES_INLINE_MAX, progressFraction, progressLabel, type UpdateState } from './state';

const CARD_MAX_WIDTH = 340;
/** Clear of the tab bar and the mini player. */
const BOTTOM_CLEARANCE = 88;
const CURRENT_CLOSES_AFTER_MS = 4000;
const RISE = 12;
const useNative = Platform.OS !== 'web';

const named = (version: string | undefined) => (version ? `Quillmar ${version}` : 'Quillmar');

export function cardTitle(state: UpdateState): string {
  const version = state.offer?.version;
  const phase = state.phase;
  switch (phase.kind) {
    case 'checking':
      return 'Checking for updates';
    case 'current':
      return 'Quillmar is up to date';
    case 'downloading':
      return `Downloading ${named(version)}`;
    case 'installing':
      return `Installing ${named(version)}`;
    case 'error':
      return phase.step === 'check' ? 'Cannot check for updates' : phase.step === 'download' ? 'The download failed' : 'The update did not install';
    default:
      return version ? `${named(version)} is available` : 'Quillmar';
  }
}

export function cardSubtitle(state: UpdateState): string {
  const phase = state.phase;
  switch (phase.kind) {
    case 'current':
      return `Version ${state.current} is the newest version.`;
    case 'error':
      return phase.step === 'check' ? 'Make sure that this computer is online, then try again.' : `You have version ${state.current}. Nothing changed.`;
    case 'downloading':
    case 'installing':
      return 'You can continue to use Quillmar.';
    default:
      return `You have version ${state.current}.`;
  }
}

function Notes({ notes }: { notes: string[] }) {
  const s = useStyles(makeStyles);
  const [all, setAll] = useState(false);
  const shown = all ? notes : notes.slice(0, NOTES_INLINE_MAX);
  return (
    <View style={s.notes}>
      <View accessible accessibilityLabel={`What is new: ${notes.join('. ')}`}>
        {shown.map((line, i) => (
          <View key={i} style={s.noteRow}>
            <Text style={s.bullet}>{'\u2022'}</Text>
            <Text style={s.note}>{line}</Text>
          </View>
        ))}
      </View>
      {notes.length > NOTES_INLINE_MAX && (
        <Button variant="text" title={all ? 'Show less' : `Show all (${notes.length})`} onPress={() => setAll(!all)} style={s.more} />
      )}
    </View>
  );
}

function CardBody({ state }: { state: UpdateState }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const phase = state.phase;
  const busy = phase.kind === 'downloading' || phase.kind === 'installing';
  const failed = phase.kind === 'error';
  const hasOffer = state.offer !== null;
  const title = cardTitle(state);

  useEffect(() => {
    AccessibilityInfo.announceForAccessibility?.(title);
  }, [title]);

  const icon = failed ? 'exclamationmark.triangle' : phase.kind === 'current' ? 'checkmark' : 'arrow.down.circle';
  const percent = phase.kind === 'downloading' ? Math.round(progressFraction(phase.done, phase.total) * 100) : 0;

  return (
    <>
      <View style={s.head}>
        <View style={[s.badge, { backgroundColor: failed ? c.surface3 : c.accentSoft }]}>
          <Icon name={icon} size={20} color={failed ? c.danger : c.accent} weight="semibold" />
        </View>
        <View style={s.texts}>
          <Text role="heading" aria-level={2} aria-live="polite" style={s.title}>
            {title}
          </Text>
          <Text style={s.subtitle}>{cardSubtitle(state)}</Text>
        </View>
        {!busy && (
          <Touchable kind="icon" radius={radius.pill} accessibilityRole="button" accessibilityLabel="Close" hitSlop={spacing.sm} onPress={closeUpdateCard}>
            <Icon name="xmark" size={17} color={c.text2} />
          </Touchable>
        )}
      </View>
      {hasOffer && (phase.kind === 'available' || failed) && state.offer!.notes.length > 0 && <Notes notes={state.offer!.notes} />}
      {phase.kind === 'downloading' && (
        <View style={s.progress}>
          <View
            style={[s.track, { backgroundColor: c.surface3 }]}
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            accessibilityRole="progressbar"
            accessibilityValue={{ min: 0, max: 100, now: percent }}
          >
            <View style={[s.bar, { backgroundColor: c.accent, width: `${Math.max(2, percent)}%` }]} />
          </View>
          <Text style={s.subtitle}>{progressLabel(phase.done, phase.total)}</Text>
        </View>
      )}
      {failed && (
        <Text selectable numberOfLines={3} style={s.message}>
          {phase.message}
        </Text>
      )}
      {(phase.kind === 'checking' || phase.kind === 'installing') && (
        <View style={s.spinnerRow}>
          <ActivityIndicator size="small" color={c.text2} />
          <Text style={s.subtitle}>{phase.kind === 'checking' ? 'Checking…' : 'Installing. Quillmar restarts.'}</Text>
        </View>
      )}
      {phase.kind === 'available' && hasOffer && (
        <View style={s.buttons}>
          <Button variant="smallTonal" title="Later" onPress={laterUpdate} />
          <Button variant="small" title="Install and restart" onPress={() => void installUpdate()} />
        </View>
      )}
      {failed && (
        <View style={s.buttons}>
          {hasOffer ? <Button variant="smallTonal" title="Later" onPress={laterUpdate} /> : <Button variant="smallTonal" title="Close" onPress={closeUpdateCard} />}
          <Button variant="small" title="Try again" onPress={() => void retryUpdate()} />
        </View>
      )}
    </>
  );
}

/** Mounted once in the app shell; draws nothing while the card is closed. */
export function UpdateCardHost() {
  const state = useUpdateStore((s) => s.state);
  const s = useStyles(makeStyles);
  const { shadow } = useTheme();
  const insets = useSafeAreaInsets();
  const card = useRef<View>(null);
  const [opacity] = useState(() => new Animated.Value(0));
  const [translateY] = useState(() => new Animated.Value(RISE));
  const open = state.open;
  const phase = state.phase.kind;

  useEffect(() => {
    if (!open) return;
    opacity.setValue(0);
    translateY.setValue(RISE);
    Animated.parallel([
      Animated.timing(opacity, { toValue: 1, duration: motion.duration.base, useNativeDriver: useNative }),
      Animated.spring(translateY, { toValue: 0, ...motion.spring.smooth, useNativeDriver: useNative }),
    ]).start();
  }, [open, opacity, translateY]);

  useEffect(() => {
    if (!open || phase !== 'current') return;
    const timer = setTimeout(closeUpdateCard, CURRENT_CLOSES_AFTER_MS);
    return () => clearTimeout(timer);
  }, [open, phase]);

  // Keyboard: a card the user asked for takes the focus on its last button, and Escape inside
  // the card puts the offer off (or closes the card when nothing is on offer).
  const manual = state.manual;
  useEffect(() => {
    const element = card.current as unknown as HTMLElement | null;
    if (!open || Platform.OS !== 'web' || element === null || typeof element.addEventListener !== 'function') return;
    if (manual) {
      const buttons = element.querySelectorAll<HTMLElement>('[role="button"]');
      buttons[buttons.length - 1]?.focus();
    }
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const now = useUpdateStore.getState().state;
      event.preventDefault();
      if (now.offer !== null) laterUpdate();
      else closeUpdateCard();
    };
    element.addEventListener('keydown', onKey);
    return () => element.removeEventListener('keydown', onKey);
  }, [open, manual, phase]);

  if (!open) return null;
  return (
    <View pointerEvents="box-none" style={[s.place, { bottom: insets.bottom + BOTTOM_CLEARANCE }]}>
      <Animated.View
        ref={card}
        role="dialog"
        aria-label={cardTitle(state)}
        testID="update-card"
        style={[s.card, shadow('floating'), { opacity, transform: [{ translateY }] }]}
      >
        <CardBody state={state} />
      </Animated.View>
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    place: { position: 'absolute', right: spacing.lg, left: spacing.lg, alignItems: 'flex-end', zIndex: 900 },
    card: { width: '100%', maxWidth: CARD_MAX_WIDTH, backgroundColor: c.surface, borderRadius: radius.xl, padding: spacing.lg, gap: spacing.md },
    head: { flexDirection: 'row', alignItems: 'flex-start', gap: spacing.md },
    badge: { width: 36, height: 36, borderRadius: 18, alignItems: 'center', justifyContent: 'center' },
    texts: { flex: 1, gap: spacing.xxs },
    title: { ...font('headline'), color: c.text },
    subtitle: { ...font('footnote'), color: c.text2 },
    notes: { gap: spacing.xs },
    noteRow: { flexDirection: 'row', gap: spacing.sm },
    bullet: { ...font('subheadline'), color: c.text2 },
    note: { ...font('subheadline'), color: c.text, flex: 1 },
    more: { alignSelf: 'flex-start', minHeight: 32, paddingHorizontal: 0 },
    progress: { gap: spacing.xs },
    track: { height: 6, borderRadius: 3, overflow: 'hidden' },
    bar: { height: 6, borderRadius: 3 },
    message: { ...font('footnote'), color: c.danger },
    spinnerRow: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    buttons: { flexDirection: 'row', justifyContent: 'flex-end', gap: spacing.sm },
  });
