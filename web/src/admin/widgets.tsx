// The small pieces every administration section draws with: cards and their grid, columns,
// badges, progress bars, facts, section headers, the live note, and the two sheets that ask
// before an action (a confirmation, and one text or a new password).
import { Children, useState, type ComponentProps, type ReactNode } from 'react';
import { ActivityIndicator, StyleSheet, Text, TextInput, View, type StyleProp, type TextInputProps, type ViewStyle } from 'react-native';

import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { fontFamily, radius, sizes, spacing, type Colors } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';
import { Group, Sheet } from '@/ui/kit';
import { Touchable } from '@/ui/Touchable';

import { ADMIN_WIDE } from './constants';

export type Tone = 'accent' | 'success' | 'warning' | 'danger' | 'neutral';

const toneColor = (c: Colors, tone: Tone) => (tone === 'neutral' ? c.text2 : c[tone]);

/** Whether the administration screens use their wide layout. */
export const useWide = () => useLayout().contentWidth >= ADMIN_WIDE;

/** A settings group as wide as the page it stands in. */
export function AdminGroup({ style, ...props }: ComponentProps<typeof Group>) {
  return <Group {...props} style={[{ maxWidth: '100%' }, style]} />;
}

export function Card({ children, style, testID }: { children: ReactNode; style?: StyleProp<ViewStyle>; testID?: string }) {
  const s = useStyles(makeStyles);
  return (
    <View style={[s.card, style]} testID={testID}>
      {children}
    </View>
  );
}

/** Two cards a row in the wide layout (an odd last card leaves its neighbour's cell empty), else one column. */
export function CardGrid({ children }: { children: ReactNode }) {
  const wide = useWide();
  const cards = Children.toArray(children);
  if (!wide) return <View style={{ gap: spacing.lg }}>{cards}</View>;
  const rows: ReactNode[][] = [];
  for (let i = 0; i < cards.length; i += 2) rows.push(cards.slice(i, i + 2));
  return (
    <View style={{ gap: spacing.lg }}>
      {rows.map((row, i) => (
        <View key={i} style={{ flexDirection: 'row', gap: spacing.lg }}>
          {row.map((card, j) => (
            <View key={j} style={{ flex: 1, minWidth: 0 }}>
              {card}
            </View>
          ))}
          {row.length === 1 && <View style={{ flex: 1 }} />}
        </View>
      ))}
    </View>
  );
}

/** Side by side in the wide layout (the left taking `share` of the width), else one above the other. */
export function Columns({ left, right, share = 0.42, wide: forced }: { left: ReactNode; right: ReactNode; share?: number; wide?: boolean }) {
  const layoutWide = useWide();
  const wide = forced ?? layoutWide;
  if (!wide) {
    return (
      <View style={{ gap: spacing.lg }}>
        {left}
        {right}
      </View>
    );
  }
  return (
    <View style={{ flexDirection: 'row', gap: spacing.xxl, alignItems: 'flex-start' }}>
      <View style={{ flex: share, minWidth: 0 }}>{left}</View>
      <View style={{ flex: 1 - share, minWidth: 0 }}>{right}</View>
    </View>
  );
}

export function Badge({ label, tone = 'neutral', icon }: { label: string; tone?: Tone; icon?: string }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const color = toneColor(c, tone);
  return (
    <View style={[s.badge, tone === 'accent' && { backgroundColor: c.accentSoft }]}>
      {icon !== undefined && <Icon name={icon} size={13} color={color} weight="semibold" />}
      <Text style={[s.badgeText, { color }]} numberOfLines={1}>
        {label}
      </Text>
    </View>
  );
}

/** A thin progress bar, announced as progress from 0 to 100. */
export function Bar({ value, tone = 'accent', label }: { value: number; tone?: Tone; label: string }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const share = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  const percent = Math.round(share * 100);
  return (
    <View
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      accessibilityValue={{ min: 0, max: 100, now: percent }}
      style={s.track}
    >
      <View style={[s.fill, { width: `${percent}%`, backgroundColor: toneColor(c, tone) }]} />
    </View>
  );
}

export function Fact({ label, value, mono = false }: { label: string; value: string; mono?: boolean }) {
  const s = useStyles(makeStyles);
  return (
    <View style={s.fact}>
      <Text style={s.factLabel}>{label}</Text>
      <Text selectable numberOfLines={2} style={[s.factValue, mono && { fontFamily: fontFamily.mono, fontVariant: ['tabular-nums'] }]}>
        {value}
      </Text>
    </View>
  );
}

export function SectionHeader({ title, action }: { title: string; action?: ReactNode }) {
  const s = useStyles(makeStyles);
  return (
    <View style={s.sectionHeader}>
      <Text role="heading" aria-level={2} style={s.sectionTitle}>
        {title}
      </Text>
      {action}
    </View>
  );
}

/** When a live list was last read, and whether it is being read now or failed to be. */
export function LiveNote({ time, live, error }: { time: number; live: boolean; error: boolean }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  if (!time) return null;
  const at = new Date(time).toLocaleTimeString();
  const [text, dot] = error ? [`Could not refresh. Last update ${at}`, c.warning] : live ? [`Live. Updated ${at}`, c.success] : [`Updated ${at}`, c.text3];
  return (
    <View style={s.live}>
      <View style={[s.dot, { backgroundColor: dot }]} />
      <Text style={s.liveText}>{text}</Text>
    </View>
  );
}

function DangerButton({ title, onPress, disabled, busy }: { title: string; onPress(): void; disabled: boolean; busy: boolean }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const inactive = disabled || busy;
  return (
    <Touchable
      kind="button"
      radius={radius.lg}
      disabled={inactive}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={title}
      accessibilityState={{ disabled: inactive, busy }}
      aria-disabled={inactive}
      aria-busy={busy}
      style={({ pressed }) => [s.dangerButton, { backgroundColor: c.danger, opacity: inactive ? 0.5 : pressed ? 0.85 : 1 }]}
    >
      {busy ? (
        <ActivityIndicator size="small" color="#FFFFFF" />
      ) : (
        <Text style={[font('headline'), { color: '#FFFFFF' }]} numberOfLines={1}>
          {title}
        </Text>
      )}
    </Touchable>
  );
}

export interface ConfirmSheetProps {
  visible: boolean;
  title: string;
  message: string;
  action: string;
  /** A text the user must type before the action is enabled. */
  typed?: string;
  busy?: boolean;
  onConfirm(): void;
  onClose(): void;
}

// The sheets keep their fields in a body that the sheet unmounts while it is closed, so a field
// is empty again whenever the sheet opens.
export function ConfirmSheet(props: ConfirmSheetProps) {
  return (
    <Sheet visible={props.visible} title={props.title} onClose={props.onClose} closeLabel="Cancel">
      <ConfirmBody {...props} />
    </Sheet>
  );
}

function ConfirmBody({ message, action, typed, busy = false, onConfirm, onClose }: ConfirmSheetProps) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const [text, setText] = useState('');
  const ready = typed === undefined || text.trim() === typed;
  const label = typed === undefined ? '' : `Type “${typed}” to confirm`;
  return (
    <View style={s.sheetBody}>
      <View style={s.sheetLead}>
        <Icon name="exclamationmark.triangle" size={28} color={c.danger} />
        <Text style={s.sheetMessage}>{message}</Text>
      </View>
      {typed !== undefined && <SheetField label={label} value={text} onChange={setText} extra={{ autoCapitalize: 'none', autoCorrect: false }} />}
      <View style={s.sheetButtons}>
        <Button variant="tonal" title="Cancel" onPress={onClose} containerStyle={{ flex: 1 }} />
        <View style={{ flex: 1 }}>
          <DangerButton title={action} onPress={onConfirm} disabled={!ready} busy={busy} />
        </View>
      </View>
    </View>
  );
}

/** A labelled field of a sheet; its label is also what it is read out as. */
function SheetField({ label, value, onChange, multiline = false, extra }: { label: string; value: string; onChange(text: string): void; multiline?: boolean; extra?: TextInputProps }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <View>
      <Text style={s.fieldLabel}>{label}</Text>
      <TextInput
        value={value}
        onChangeText={onChange}
        accessibilityLabel={label}
        multiline={multiline}
        placeholderTextColor={c.text3}
        style={[s.field, multiline && s.multiline]}
        {...extra}
      />
    </View>
  );
}

export const PASSWORDS_DIFFER = 'The two passwords are not the same.';

export interface TextSheetProps {
  visible: boolean;
  title: string;
  label: string;
  hint?: string;
  action: string;
  secure?: boolean;
  multiline?: boolean;
  busy?: boolean;
  /** A message that says why the text cannot be used, or none. */
  validate?(text: string): string | null;
  onSubmit(text: string): void;
  onClose(): void;
}

export function TextSheet(props: TextSheetProps) {
  return (
    <Sheet visible={props.visible} title={props.title} onClose={props.onClose} closeLabel="Cancel">
      <TextBody {...props} />
    </Sheet>
  );
}

function TextBody({ label, hint, action, secure = false, multiline = false, busy = false, validate, onSubmit }: TextSheetProps) {
  const s = useStyles(makeStyles);
  const [text, setText] = useState('');
  const [again, setAgain] = useState('');
  const problem = validate?.(text) ?? (secure && again !== '' && again !== text ? PASSWORDS_DIFFER : null);
  const ready = text.trim() !== '' && problem === null && (!secure || again === text);
  const secureProps = secure
    ? ({ secureTextEntry: true, autoCapitalize: 'none', autoCorrect: false, textContentType: 'newPassword', autoComplete: 'new-password' } as const)
    : {};
  return (
    <View style={s.sheetBody}>
      {hint !== undefined && <Text style={s.sheetMessage}>{hint}</Text>}
      <SheetField label={label} value={text} onChange={setText} multiline={multiline} extra={secureProps} />
      {secure && <SheetField label="New password again" value={again} onChange={setAgain} extra={secureProps} />}
      {problem !== null && (
        <Text role="alert" style={s.problem}>
          {problem}
        </Text>
      )}
      <Button title={action} onPress={() => onSubmit(text)} disabled={!ready} loading={busy} />
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    card: { backgroundColor: c.surface, borderRadius: radius.lg, padding: spacing.lg, gap: spacing.md },
    badge: {
      flexDirection: 'row',
      alignItems: 'center',
      gap: spacing.xs,
      alignSelf: 'flex-start',
      borderRadius: radius.pill,
      paddingHorizontal: spacing.sm,
      paddingVertical: spacing.xxs,
      backgroundColor: c.surface2,
    },
    badgeText: { ...font('caption1'), fontWeight: '600' },
    track: { height: sizes.progress, borderRadius: sizes.progress / 2, backgroundColor: c.surface3, overflow: 'hidden' },
    fill: { height: '100%', borderRadius: sizes.progress / 2 },
    fact: { flexDirection: 'row', alignItems: 'flex-start', justifyContent: 'space-between', gap: spacing.md },
    factLabel: { ...font('subheadline'), color: c.text2 },
    factValue: { ...font('subheadline'), color: c.text, flexShrink: 1, textAlign: 'right' },
    sectionHeader: { flexDirection: 'row', alignItems: 'center', justifyContent: 'space-between', gap: spacing.md, marginTop: spacing.xl, marginBottom: spacing.sm },
    sectionTitle: { ...font('footnote'), color: c.text2, textTransform: 'uppercase', letterSpacing: 0.4 },
    live: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm, marginVertical: spacing.sm },
    dot: { width: 8, height: 8, borderRadius: 4 },
    liveText: { ...font('footnote'), color: c.text2 },
    sheetBody: { gap: spacing.lg, paddingVertical: spacing.md },
    sheetLead: { flexDirection: 'row', alignItems: 'flex-start', gap: spacing.md },
    sheetMessage: { ...font('subheadline'), color: c.text, flex: 1 },
    sheetButtons: { flexDirection: 'row', gap: spacing.md },
    dangerButton: { minHeight: sizes.buttonHeight, alignItems: 'center', justifyContent: 'center', paddingHorizontal: spacing.xl },
    fieldLabel: { ...font('footnote'), color: c.text2, marginBottom: spacing.xs },
    field: { ...font('body'), color: c.text, minHeight: sizes.fieldHeight, paddingHorizontal: spacing.lg, borderRadius: radius.lg, backgroundColor: c.surface2 },
    multiline: { minHeight: 120, paddingVertical: spacing.md, textAlignVertical: 'top' },
    problem: { ...font('footnote'), color: c.danger },
  });
