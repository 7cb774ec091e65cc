// The Settings screen: the account and its connection, the servers, administration, appearance,
// playback and downloads, extensions, this device with its updates, the cache and signing out.
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';
import { router } from 'expo-router';
import { Image } from 'expo-image';

import { ConnectionStatus } from '@/accounts/ConnectionStatus';
import { askPage, openAddServer, signOutUser } from '@/accounts/flows';
import { findServer, type SavedServer } from '@/accounts/model';
import { sameServerId } from '@/api/serverId';
import { userImageUrl } from '@/accounts/ServerScreen';
import { useAccounts, useSession } from '@/accounts/store';
import { AdminSettingsGroup, useAdministeredServers } from '@/admin/AdminSettingsGroup';
import { clientIdentity, FALLBACK_VERSION } from '@/api/identity';
import { appVersion, isDesktop } from '@/desktop';
import { downloadsSupported } from '@/downloads';
import { DOWNLOAD_QUALITY_OPTIONS } from '@/downloads/plans';
import { takesLinks } from '@/extensions/share';
import { useExtensions } from '@/extensions/store';
import { useCompletedRecords } from '@/media/records';
import { clearQueryCache } from '@/query/client';
import { APPEARANCE_OPTIONS, useAppearance } from '@/theme/appearance';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { ActionRow, Avatar, Group, InfoRow, OptionSheet, SettingsPage, SettingsRow, Switch } from '@/ui/kit';
import { toast } from '@/ui/toast';
import { UpdateSettingsRow } from '@/updates/UpdateSettingsRow';
import { QUALITY_OPTIONS, qualityLabel, SKIP_OPTIONS, usePlaybackSettings } from '@/playback/settings';

export const PRIVACY_URL = 'https://quillmar.app/privacy';
export const HELP_URL = 'https://quillmar.app/help';

const APPEARANCE_ICONS = { system: 'circle.lefthalf.filled', dark: 'moon.fill', light: 'sun.max.fill' } as const;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function serverSummary(server: SavedServer): string {
  return `${plural(server.addresses.length, 'address', 'addresses')} · ${plural(server.users.length, 'user', 'users')}`;
}

/** Bytes as the client shows sizes: decimal units, one decimal from MB on. */
export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 KB';
  if (bytes < 1_000_000) return `${Math.max(1, Math.round(bytes / 1000))} KB`;
  if (bytes < 1_000_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
}

/**
 * A page of the maker opens in the desktop's browser: the window shows only the application's
 * own pages and hands a web address it is asked to show over to the browser. In a browser the
 * page opens in a tab of its own, leaving the client where it is.
 */
export function openExternal(url: string): void {
  const page = globalThis as { location?: Location; open?: Window['open'] };
  if (isDesktop) page.location?.assign(url);
  else page.open?.(url, '_blank', 'noopener');
}

function AccountHeader() {
  const s = useStyles(makeStyles);
  const session = useSession();
  const accounts = useAccounts();
  if (session === null) return null;
  const server = findServer(accounts, session.serverId);
  const user = server?.users.find((u) => u.userId === session.userId);
  return (
    <View style={s.account}>
      <View style={s.accountRow}>
        <Avatar name={session.userName} imageUrl={server && user ? userImageUrl(server, user, 104) : null} size={sizes.avatarLarge} />
        <View style={{ flex: 1 }}>
          <Text style={s.accountName} numberOfLines={1}>
            {session.userName}
          </Text>
          <Text style={s.accountServer} numberOfLines={1}>
            {session.serverName}
          </Text>
        </View>
      </View>
      <ConnectionStatus serverId={session.serverId} />
    </View>
  );
}

function ServersGroup() {
  const { c } = useTheme();
  const accounts = useAccounts();
  const session = useSession();
  const administered = useAdministeredServers();
  return (
    <Group title="Servers" footer="A server can have more than one address. The app uses the first address in the list that answers.">
      {accounts.servers.map((server) => {
        const admin = administered.some((a) => sameServerId(a.id, server.id));
        const active = session !== null && sameServerId(session.serverId, server.id);
        return (
          <SettingsRow
            key={server.id}
            icon="server.rack"
            label={server.name}
            value={serverSummary(server)}
            accessibilityLabel={`${server.name}, ${serverSummary(server)}${admin ? ', administrator' : ''}${active ? ', active' : ''}`}
            trailing={
              <View style={{ flexDirection: 'row', alignItems: 'center', gap: spacing.sm }}>
                {admin && <Icon name="checkmark.shield" size={17} color={c.text2} />}
                {active && <Icon name="checkmark" size={17} color={c.accent} weight="semibold" />}
                <Icon name="chevron.right" size={15} color={c.text3} weight="semibold" />
              </View>
            }
            onPress={() => router.push(`/server/${server.id}`)}
          />
        );
      })}
      <SettingsRow icon="plus" label="Add server" chevron={false} onPress={openAddServer} />
    </Group>
  );
}

function ExtensionsGroup() {
  const list = useExtensions((s) => s.list);
  return (
    <Group title="Extensions" footer="Extensions add buttons, Home rows and pages from your own servers, for example a downloader.">
      <SettingsRow icon="square.stack.3d.up" label="Extensions" value={list.length > 0 ? String(list.length) : undefined} onPress={() => router.push('/extensions')} />
      {takesLinks(list) && <SettingsRow icon="arrow.up.right.square" label="Send link to…" onPress={() => router.push('/share')} />}
    </Group>
  );
}

function AppearanceGroup() {
  const choice = useAppearance((a) => a.choice);
  const setChoice = useAppearance((a) => a.setChoice);
  return (
    <Group title="Appearance" footer="System follows the light or dark setting of this device. Players are always dark.">
      {APPEARANCE_OPTIONS.map((option) => (
        <SettingsRow
          key={option.value}
          icon={APPEARANCE_ICONS[option.value]}
          label={option.label}
          role="radio"
          checked={choice === option.value}
          onPress={() => setChoice(option.value)}
        />
      ))}
    </Group>
  );
}

type PlaybackSheet = 'wifi' | 'back' | 'forward' | 'download' | null;

function PlaybackAndDownloads() {
  const settings = usePlaybackSettings();
  const [sheet, setSheet] = useState<PlaybackSheet>(null);
  const downloads = Object.values(useCompletedRecords());
  const close = () => setSheet(null);
  const pick = (change: Parameters<typeof settings.update>[0]) => {
    settings.update(change);
    close();
  };
  const bytes = downloads.reduce((sum, r) => sum + (r.bytesTotal ?? r.bytesDone), 0);
  const downloadLabel = DOWNLOAD_QUALITY_OPTIONS.find((o) => o.value === settings.downloadQuality)?.label ?? 'Original';
  return (
    <>
      <Group title="Playback">
        <SettingsRow icon="wifi" label="Quality on Wi-Fi" value={qualityLabel(settings.wifiBitrate)} onPress={() => setSheet('wifi')} />
        <SettingsRow icon="gobackward.10" label="Skip back" value={`${settings.skipBackSeconds} s`} onPress={() => setSheet('back')} />
        <SettingsRow icon="goforward.10" label="Skip forward" value={`${settings.skipForwardSeconds} s`} onPress={() => setSheet('forward')} />
        <SettingsRow
          icon="play.rectangle"
          label="Play next episode automatically"
          trailing={<Switch value={settings.autoplayNext} onValueChange={(v) => settings.update({ autoplayNext: v })} label="Play next episode automatically" />}
        />
      </Group>
      {downloadsSupported() && (
        <Group
          title="Downloads"
          footer="Original keeps the file as it is on the server when this device can play it. Other choices ask the server for a smaller copy of videos. Music downloads keep the original file."
        >
          <SettingsRow icon="arrow.down.circle" label="Download quality" value={downloadLabel} onPress={() => setSheet('download')} />
          <SettingsRow
            icon="internaldrive"
            label="On this device"
            value={`${plural(downloads.length, 'item', 'items')} · ${formatBytes(bytes)}`}
            onPress={() => router.navigate('/downloads')}
          />
        </Group>
      )}
      <OptionSheet
        visible={sheet === 'wifi'}
        title="Streaming quality on Wi-Fi"
        options={QUALITY_OPTIONS}
        selected={[settings.wifiBitrate]}
        onSelect={(v) => pick({ wifiBitrate: v })}
        onClose={close}
      />
      <OptionSheet visible={sheet === 'back'} title="Skip back" options={SKIP_OPTIONS} selected={[settings.skipBackSeconds]} onSelect={(v) => pick({ skipBackSeconds: v })} onClose={close} />
      <OptionSheet
        visible={sheet === 'forward'}
        title="Skip forward"
        options={SKIP_OPTIONS}
        selected={[settings.skipForwardSeconds]}
        onSelect={(v) => pick({ skipForwardSeconds: v })}
        onClose={close}
      />
      <OptionSheet
        visible={sheet === 'download'}
        title="Download quality"
        options={DOWNLOAD_QUALITY_OPTIONS}
        selected={[settings.downloadQuality]}
        onSelect={(v) => pick({ downloadQuality: v })}
        onClose={close}
      />
    </>
  );
}

function DeviceGroup() {
  return (
    <Group title="This device">
      <InfoRow icon="iphone" label="Device" value={clientIdentity().device} />
      <InfoRow icon="info.circle" label="App version" value={appVersion ?? clientIdentity().version ?? FALLBACK_VERSION} />
      <UpdateSettingsRow />
      <SettingsRow icon="lock.fill" label="Privacy policy" onPress={() => openExternal(PRIVACY_URL)} />
      <SettingsRow icon="quote.bubble" label="Help and support" onPress={() => openExternal(HELP_URL)} />
    </Group>
  );
}

function clearCaches(): void {
  if (!askPage('Clear cache?\n\nCached pages and images of all servers are removed. Nothing on the server changes.')) return;
  clearQueryCache();
  try {
    void Image.clearMemoryCache?.();
    void Image.clearDiskCache?.();
  } catch {
    // The image module keeps no cache of its own here.
  }
  toast('Cache cleared', { icon: 'checkmark' });
}

function SignOutGroup() {
  const session = useSession();
  const [busy, setBusy] = useState(false);
  if (session === null) return null;
  const run = async () => {
    setBusy(true);
    try {
      await signOutUser({ serverId: session.serverId, userId: session.userId });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Group>
      <ActionRow label={busy ? 'Signing out' : `Sign ${session.userName} out`} onPress={() => (busy ? undefined : void run())} />
    </Group>
  );
}

export function SettingsScreen() {
  return (
    <SettingsPage title="Settings">
      <AccountHeader />
      <ServersGroup />
      <AdminSettingsGroup />
      <AppearanceGroup />
      <PlaybackAndDownloads />
      <ExtensionsGroup />
      <DeviceGroup />
      <Group>
        <ActionRow label="Clear cache" onPress={clearCaches} />
      </Group>
      <SignOutGroup />
    </SettingsPage>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    account: { marginTop: spacing.xl, width: '100%', maxWidth: sizes.settingsMaxWidth, alignSelf: 'center', backgroundColor: c.surface, borderRadius: 14, paddingHorizontal: spacing.lg, paddingTop: spacing.md },
    accountRow: { flexDirection: 'row', alignItems: 'center', gap: spacing.md },
    accountName: { ...font('headline'), color: c.text },
    accountServer: { ...font('subheadline'), color: c.text2 },
  });
