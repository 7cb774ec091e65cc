// The pieces settings-like screens are built from: grouped rows in rounded cards, option
// sheets, sheets and modal headers.
import { Children, Fragment, isValidElement, useState, type ReactNode, type Ref } from 'react';
import {
  ActivityIndicator,
  Image,
  Modal,
  Pressable,
  ScrollView,
  StyleSheet,
  Switch as NativeSwitch,
  Text,
  TextInput,
  View,
  type StyleProp,
  type TextInputProps,
  type ViewStyle,
} from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Stack } from 'expo-router';

import { Button } from './Button';
import { Icon } from './Icon';
import { PageTitle } from './PageTitle';
import { useStackOptions } from './screenOptions';
import { ToastHost } from './ToastHost';
import { Touchable } from './Touchable';

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    group: { marginTop: spacing.xxl, width: '100%', maxWidth: sizes.settingsMaxWidth, alignSelf: 'center' },
    groupTitle: { ...font('footnote'), color: c.text2, textTransform: 'uppercase', marginBottom: spacing.sm, marginHorizontal: spacing.lg },
    card: { backgroundColor: c.surface, borderRadius: radius.lg, overflow: 'hidden' },
    footer: { ...font('footnote'), color: c.text2, marginTop: spacing.sm, marginHorizontal: spacing.lg },
    separator: { height: sizes.hairline, backgroundColor: c.separator, marginLeft: spacing.lg + sizes.settingsIcon + spacing.md },
    row: { minHeight: sizes.settingsRow, flexDirection: 'row', alignItems: 'center', paddingHorizontal: spacing.lg, gap: spacing.md },
    iconBox: {
      width: sizes.settingsIcon,
      height: sizes.settingsIcon,
      borderRadius: sizes.settingsIconRadius,
      backgroundColor: c.accentSoft,
      alignItems: 'center',
      justifyContent: 'center',
    },
    // The label keeps its words whole and a long value gives way, down to its ellipsis.
    label: { ...font('body'), color: c.text, flexGrow: 1, flexShrink: 0, maxWidth: '70%', paddingVertical: spacing.md },
    value: { ...font('body'), color: c.text2, flexShrink: 1, minWidth: 0 },
    action: { ...font('body'), color: c.danger, flex: 1, textAlign: 'center', paddingVertical: spacing.md },
    field: {
      ...font('body'),
      color: c.text,
      minHeight: sizes.fieldHeight,
      paddingHorizontal: spacing.lg,
      borderRadius: radius.lg,
      backgroundColor: c.surface2,
    },
    fieldLabel: { ...font('footnote'), color: c.text2, marginBottom: spacing.xs },
    backdrop: { flex: 1, backgroundColor: c.scrim, justifyContent: 'flex-end', alignItems: 'center' },
    sheet: {
      width: '100%',
      maxWidth: sizes.sheetMaxWidth,
      maxHeight: '85%',
      backgroundColor: c.bgGrouped,
      borderTopLeftRadius: radius.xxl,
      borderTopRightRadius: radius.xxl,
      paddingBottom: spacing.xxl,
    },
    header: { flexDirection: 'row', alignItems: 'center', minHeight: 56, paddingHorizontal: spacing.lg, paddingVertical: spacing.sm },
    headerTitle: { ...font('headline'), color: c.text, flex: 1, textAlign: 'center' },
    headerSide: { minWidth: 72 },
    empty: { ...font('body'), color: c.text2, textAlign: 'center', padding: spacing.xxl },
    emptyBox: { alignItems: 'center', paddingBottom: spacing.xxl, minHeight: 88, justifyContent: 'center' },
    avatar: { alignItems: 'center', justifyContent: 'center', backgroundColor: c.surface3, overflow: 'hidden' },
    initials: { ...font('headline'), color: c.text },
  });

export function Group({ title, footer, children, style }: { title?: string; footer?: string; children: ReactNode; style?: StyleProp<ViewStyle> }) {
  const s = useStyles(makeStyles);
  const rows = Children.toArray(children).filter(isValidElement);
  return (
    <View style={[s.group, style]}>
      {title !== undefined && <Text style={s.groupTitle}>{title}</Text>}
      <View style={s.card}>
        {rows.map((row, i) => (
          <Fragment key={row.key ?? i}>
            {i > 0 && <View style={s.separator} />}
            {row}
          </Fragment>
        ))}
      </View>
      {footer !== undefined && <Text style={s.footer}>{footer}</Text>}
    </View>
  );
}

function RowIcon({ name }: { name: string }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <View style={s.iconBox}>
      <Icon name={name} size={17} color={c.accent} weight="semibold" />
    </View>
  );
}

export function Switch({
  value,
  onValueChange,
  label,
  disabled = false,
  busy = false,
}: {
  value: boolean;
  onValueChange(v: boolean): void;
  label?: string;
  disabled?: boolean;
  /** Whatever the switch changes is under way: it is read out as busy (and is disabled). */
  busy?: boolean;
}) {
  const { c } = useTheme();
  return (
    <NativeSwitch
      value={value}
      // A held switch takes no change, even from a click that reaches its input.
      onValueChange={disabled || busy ? () => {} : onValueChange}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      accessibilityLabel={label}
      trackColor={{ true: c.accent, false: c.surface3 }}
      thumbColor="#FFFFFF"
      {...({ activeThumbColor: '#FFFFFF' } as object)}
    />
  );
}

export interface SettingsRowProps {
  icon?: string;
  label: string;
  value?: string;
  /** Drawn at the end in place of the chevron. */
  trailing?: ReactNode;
  /** A choice row: one of several (radio) or any of several (checkbox); both report `checked`. */
  role?: 'switch' | 'radio' | 'checkbox';
  checked?: boolean;
  onPress?: () => void;
  chevron?: boolean;
  disabled?: boolean;
  /** Drawn in place of the icon (an avatar, say). */
  leading?: ReactNode;
  /** Read out instead of the label. */
  accessibilityLabel?: string;
  /** Text colour of the label. */
  tone?: 'danger';
}

export function SettingsRow({ icon, label, value, trailing, role, checked, onPress, chevron, disabled, leading, accessibilityLabel, tone }: SettingsRowProps) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const end =
    trailing ??
    (role === 'radio' ? (
      checked ? <Icon name="checkmark" size={17} color={c.accent} weight="semibold" /> : null
    ) : onPress !== undefined && chevron !== false ? (
      <Icon name="chevron.right" size={15} color={c.text3} weight="semibold" />
    ) : null);
  const body = (
    <>
      {leading ?? (icon !== undefined && <RowIcon name={icon} />)}
      <Text style={[s.label, tone === 'danger' && { color: c.danger }]} numberOfLines={1}>
        {label}
      </Text>
      {value !== undefined && (
        <Text style={s.value} numberOfLines={1}>
          {value}
        </Text>
      )}
      {end}
    </>
  );
  if (onPress === undefined) return <View style={s.row}>{body}</View>;
  return (
    <Touchable
      kind="row"
      onPress={onPress}
      disabled={disabled}
      accessibilityRole={role ?? 'button'}
      accessibilityLabel={accessibilityLabel ?? label}
      accessibilityState={role !== undefined ? { checked: !!checked, disabled } : disabled ? { disabled } : undefined}
      aria-checked={role !== undefined ? !!checked : undefined}
      style={({ pressed }) => [s.row, pressed && { backgroundColor: c.surface2 }]}
    >
      {body}
    </Touchable>
  );
}

export function InfoRow({ icon, label, value }: { icon?: string; label: string; value?: string }) {
  return <SettingsRow icon={icon} label={label} value={value} />;
}

export function ActionRow({ label, onPress }: { label: string; onPress(): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <Touchable
      kind="row"
      onPress={onPress}
      accessibilityRole="button"
      style={({ pressed }) => [s.row, pressed && { backgroundColor: c.surface2 }]}
    >
      <Text style={s.action}>{label}</Text>
    </Touchable>
  );
}

export function TextField({ label, style, ...props }: TextInputProps & { label?: string; ref?: Ref<TextInput> }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <View>
      {label !== undefined && <Text style={s.fieldLabel}>{label}</Text>}
      <TextInput accessibilityLabel={label} placeholderTextColor={c.text3} style={[s.field, style]} {...props} />
    </View>
  );
}

export function ModalHeader({ title, onClose, closeLabel = 'Done' }: { title: string; onClose(): void; closeLabel?: string }) {
  const s = useStyles(makeStyles);
  return (
    <View style={s.header}>
      <View style={s.headerSide} />
      {/* A long title (an item's name inside it) takes a second line before it is cut. */}
      <Text role="heading" style={s.headerTitle} numberOfLines={2}>
        {title}
      </Text>
      <View style={[s.headerSide, { alignItems: 'flex-end' }]}>
        <Button variant="text" title={closeLabel} onPress={onClose} />
      </View>
    </View>
  );
}

export function Sheet({
  visible,
  title,
  onClose,
  closeLabel,
  children,
}: {
  visible: boolean;
  title: string;
  onClose(): void;
  closeLabel?: string;
  children: ReactNode;
}) {
  const s = useStyles(makeStyles);
  return (
    <Modal visible={visible} transparent animationType="fade" onRequestClose={onClose}>
      <Pressable style={s.backdrop} onPress={onClose} accessibilityLabel="Close">
        <Pressable style={s.sheet} onPress={() => {}} role="dialog" aria-label={title}>
          <ModalHeader title={title} onClose={onClose} closeLabel={closeLabel} />
          <ScrollView contentContainerStyle={{ paddingHorizontal: spacing.lg }}>{children}</ScrollView>
        </Pressable>
      </Pressable>
      {/* The sheet lies above the page's own toasts, so while it is open they show in it. */}
      <ToastHost overlay />
    </Modal>
  );
}

export function SheetRow(props: SettingsRowProps) {
  return <SettingsRow {...props} />;
}

export interface Option<T> {
  value: T;
  label: string;
}

/** Options that come from the server: while they load, or what to say when they did not. */
export interface OptionSource {
  loading?: boolean;
  failure?: { text: string; onRetry(): void } | null;
}

export function OptionSheet<T>({
  visible,
  title,
  options,
  selected,
  multiple = false,
  onSelect,
  onClose,
  source = {},
}: {
  visible: boolean;
  title: string;
  options: readonly Option<T>[];
  selected: readonly T[];
  multiple?: boolean;
  onSelect(value: T): void;
  onClose(): void;
  source?: OptionSource;
}) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const { loading = false, failure = null } = source;
  return (
    <Sheet visible={visible} title={title} onClose={onClose}>
      {options.length === 0 && failure !== null ? (
        <View role="alert" style={s.emptyBox}>
          <Text style={s.empty}>{failure.text}</Text>
          <Button variant="smallTonal" title="Try again" onPress={failure.onRetry} />
        </View>
      ) : options.length === 0 && loading ? (
        <View style={s.emptyBox}>
          <ActivityIndicator color={c.text2} accessibilityLabel="Loading" />
        </View>
      ) : options.length === 0 ? (
        <Text style={s.empty}>No options</Text>
      ) : (
        <Group>
          {options.map((option) => {
            const checked = selected.includes(option.value);
            return (
              <SettingsRow
                key={String(option.value)}
                label={option.label}
                role={multiple ? 'checkbox' : 'radio'}
                checked={checked}
                trailing={
                  multiple ? (
                    <Icon name={checked ? 'checkmark.circle.fill' : 'circle'} size={20} color={checked ? c.accent : c.controlBorder} />
                  ) : undefined
                }
                onPress={() => onSelect(option.value)}
              />
            );
          })}
        </Group>
      )}
    </Sheet>
  );
}

/** The user's picture, or their initials while it loads or when there is none. */
export function Avatar({ name, imageUrl, size = sizes.avatarSmall }: { name: string; imageUrl?: string | null; size?: number }) {
  const s = useStyles(makeStyles);
  const [failed, setFailed] = useState(false);
  const initials = name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => word.charAt(0).toUpperCase())
    .join('');
  return (
    <View style={[s.avatar, { width: size, height: size, borderRadius: size / 2 }]} accessibilityLabel={name}>
      {imageUrl && !failed ? (
        <Image source={{ uri: imageUrl }} style={{ width: size, height: size }} onError={() => setFailed(true)} />
      ) : (
        <Text style={[s.initials, { fontSize: Math.round(size * 0.4), lineHeight: size }]}>{initials}</Text>
      )}
    </View>
  );
}

/** A settings-like screen: its title in the stack's header (or in the page on TV) over grouped rows that scroll. */
export function SettingsPage({ title, children }: { title: string; children: ReactNode }) {
  const { c } = useTheme();
  const options = { ...useStackOptions(), contentStyle: { backgroundColor: c.bgGrouped } };
  return (
    <ScrollView style={{ flex: 1, backgroundColor: c.bgGrouped }} contentContainerStyle={pageStyles.content}>
      <Stack.Screen options={{ ...options, title }} />
      <PageTitle title={title} />
      {children}
    </ScrollView>
  );
}

const pageStyles = StyleSheet.create({
  content: { paddingHorizontal: spacing.lg, paddingBottom: spacing.huge * 2 },
});
