// What an extension asks for before it is added: one card per address, with its permissions
// and what it adds, and the button that installs them.
import { router } from 'expo-router';
import { useState } from 'react';
import { ActivityIndicator, ScrollView, StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';
import { Group, ModalHeader, SettingsRow, Switch } from '@/ui/kit';
import { toast } from '@/ui/toast';

import { clearInstallRequest, install, useInstallRequest, type Candidate } from './install';
import { describePermission, safeHost, type Manifest } from './manifest';
import { iconOf } from './registrations';

export const INSTALL_FOOTER =
  'Extensions show buttons, Home rows and pages from their own server. They run no code in Quillmar. You can turn one off or remove it in Settings at any time.';

const titles = (list: readonly { title: string }[] | undefined) => (list ?? []).map((e) => e.title).join(', ');

/** The lines of the "Adds" group, each only when it has something to say. */
export function addsLines(manifest: Manifest): string[] {
  const c = manifest.contributes;
  const lines = [
    ['Buttons on items', titles(c.itemActions)],
    ['Home rows', titles(c.homeSections)],
    ['Shared links', titles(c.shareTargets)],
    ['Pages', titles(c.panels)],
  ]
    .filter(([, list]) => list !== '')
    .map(([what, list]) => `${what}: ${list}`);
  const n = c.settings?.length ?? 0;
  if (n > 0) lines.push(`${n} ${n === 1 ? 'setting' : 'settings'}, filled in for you`);
  return lines;
}

function Card({ candidate, token, onToken }: { candidate: Candidate; token: boolean; onToken(on: boolean): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const { manifest, installed } = candidate;
  const line = `Version ${manifest.version} · ${safeHost(manifest.baseUrl)}${installed ? ` · installed ${installed.manifest.version}` : ''}`;
  const adds = addsLines(manifest);
  return (
    <View style={s.card} testID="extension-card">
      <View style={s.badge}>
        <Icon name={iconOf(manifest.icon)} size={26} color={c.accent} weight="semibold" />
      </View>
      <Text role="heading" aria-level={2} style={s.name}>
        {manifest.name}
      </Text>
      <Text style={s.line}>{line}</Text>
      {manifest.description !== undefined && <Text style={s.description}>{manifest.description}</Text>}
      <Group title="Permissions">
        {manifest.permissions.map((permission) => {
          const text = describePermission(permission, manifest);
          return (
            <View key={permission} style={s.permission} accessibilityLabel={`${text.title}. ${text.detail}`}>
              {text.sensitive && <Icon name="exclamationmark.triangle" size={18} color={c.danger} />}
              <View style={{ flex: 1 }}>
                <Text style={[s.permissionTitle, text.sensitive && { color: c.danger }]}>{text.title}</Text>
                <Text style={s.permissionDetail}>{text.detail}</Text>
              </View>
              {permission === 'jellyfinToken' && <Switch value={token} onValueChange={onToken} label={text.title} />}
            </View>
          );
        })}
      </Group>
      {adds.length > 0 && (
        <Group title="Adds">
          {adds.map((text) => (
            <SettingsRow key={text} label={text} />
          ))}
        </Group>
      )}
    </View>
  );
}

export function closeInstall(): void {
  clearInstallRequest();
  if (router.canGoBack()) router.back();
  else router.replace('/');
}

export function InstallScreen() {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const { entries, loading } = useInstallRequest();
  // The token switch of each candidate, by manifest id: on unless an installed record says off.
  const [tokens, setTokens] = useState<Record<string, boolean>>({});
  const [busy, setBusy] = useState(false);
  const candidates = entries.flatMap((e) => (e.candidate ? [e.candidate] : []));
  const tokenOf = (candidate: Candidate) => tokens[candidate.manifest.id] ?? candidate.installed?.grants.jellyfinToken ?? true;
  const title = entries.length > 1 ? 'Add extensions' : 'Add extension';
  const label = candidates.length > 1 ? `Add ${candidates.length} extensions` : candidates[0]?.installed ? 'Update' : 'Add';

  const add = () => {
    setBusy(true);
    try {
      for (const candidate of candidates) {
        const asks = candidate.manifest.permissions;
        install(candidate, { itemPath: asks.includes('itemPath'), jellyfinToken: asks.includes('jellyfinToken') && tokenOf(candidate) });
      }
      toast(candidates.length === 1 ? `${candidates[0].manifest.name} is on` : `${candidates.length} extensions are on`, { icon: 'checkmark' });
      closeInstall();
    } catch (error) {
      toast(error instanceof Error && error.message ? error.message : 'The install failed.', { icon: 'exclamationmark.triangle' });
    } finally {
      setBusy(false);
    }
  };

  return (
    <View style={s.page}>
      <ModalHeader title={title} onClose={closeInstall} closeLabel="Cancel" />
      <ScrollView contentContainerStyle={s.content}>
        {entries.map((entry) => {
          if (entry.candidate) {
            const candidate = entry.candidate;
            return (
              <Card
                key={entry.input}
                candidate={candidate}
                token={tokenOf(candidate)}
                onToken={(on) => setTokens((t) => ({ ...t, [candidate.manifest.id]: on }))}
              />
            );
          }
          if (entry.error !== undefined) {
            return (
              <Group key={entry.input} title={safeHost(/^https?:\/\//i.test(entry.input) ? entry.input : `http://${entry.input}`)}>
                <View style={s.permission} role="alert">
                  <Icon name="exclamationmark.triangle" size={18} color={c.danger} />
                  <Text style={[s.permissionDetail, { flex: 1, color: c.text }]}>{entry.error}</Text>
                </View>
              </Group>
            );
          }
          return (
            <View key={entry.input} style={s.loading}>
              <ActivityIndicator color={c.text2} />
              <Text style={s.permissionDetail}>{`Loading ${entry.input}`}</Text>
            </View>
          );
        })}
        {!loading && candidates.length > 0 && <Button title={label} loading={busy} onPress={add} containerStyle={s.button} />}
        <Text style={s.footer}>{INSTALL_FOOTER}</Text>
      </ScrollView>
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, backgroundColor: c.bgGrouped },
    content: { paddingHorizontal: spacing.lg, paddingBottom: spacing.huge, width: '100%', maxWidth: sizes.settingsMaxWidth, alignSelf: 'center' },
    card: { marginTop: spacing.xl, alignItems: 'stretch' },
    badge: { width: 56, height: 56, borderRadius: radius.lg, backgroundColor: c.accentSoft, alignItems: 'center', justifyContent: 'center', alignSelf: 'center' },
    name: { ...font('title2'), color: c.text, textAlign: 'center', marginTop: spacing.md },
    line: { ...font('subheadline'), color: c.text2, textAlign: 'center', marginTop: spacing.xs },
    description: { ...font('body'), color: c.text, textAlign: 'center', marginTop: spacing.md },
    permission: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, padding: spacing.lg },
    permissionTitle: { ...font('body'), color: c.text },
    permissionDetail: { ...font('footnote'), color: c.text2 },
    loading: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, marginTop: spacing.xl, justifyContent: 'center' },
    button: { marginTop: spacing.xxl },
    footer: { ...font('footnote'), color: c.text2, marginTop: spacing.xl, textAlign: 'center' },
  });
