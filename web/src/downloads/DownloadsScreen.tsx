// What is downloading and what is on this device: pause, resume, retry, cancel, delete and play
// downloads, and how much of the disk the application takes.
import { router, Stack } from 'expo-router';
import { memo, useCallback, useState } from 'react';
import { ScrollView, StyleSheet, Text, View } from 'react-native';

import { useAccounts, useSession } from '@/accounts/store';
import type { Item } from '@/api/calls';
import { contextMenuOf, type MenuChoice } from '@/desktop';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { confirmDestructive } from '@/ui/confirm';
import { PageTitle } from '@/ui/PageTitle';
import { useRootScreenOptions, useStackOptions } from '@/ui/screenOptions';
import { EmptyState } from '@/ui/EmptyState';
import { Icon } from '@/ui/Icon';
import { ItemImage } from '@/ui/ItemImage';
import { SwipeRow } from '@/ui/SwipeRow';
import { Touchable } from '@/ui/Touchable';
import { WindowedRows } from '@/ui/WindowedRows';
import type { GroupEntry } from '@/media/lists';
import type { DownloadRecord } from '@/media/records';
import { fraction } from '@/media/records';

import { downloads, downloadsSupported, removeServerDownloads, useDiskSpace, useDownloadLists, type ServerSection } from './index';
import { formatSize, groupStatus, isSingle, progressStatus, recordNumber, storageFigures, storageLabel } from './texts';
import { OfflineBanner } from './OfflineBanner';
import { downloadPlayer } from './ports';


function useServerNames(): (serverId: string) => string {
  const accounts = useAccounts();
  return (serverId) => accounts.servers.find((server) => server.id === serverId)?.name ?? 'A removed server';
}

const openDetails = (item: Item) => {
  if (item.Id) router.navigate({ pathname: '/item/[id]', params: { id: item.Id } });
};

// The saved artwork once a download has it, the server's (or generated art) before.
function Art({ item, video }: { item: Item; video: boolean }) {
  const session = useSession();
  const server = session ? { baseUrl: session.serverUrl, token: session.token, serverId: session.serverId } : null;
  return video ? (
    <ItemImage item={item} variant="landscape" width={70} aspectRatio={1.75} server={server} rounded={radius.sm} hideArtTitle />
  ) : (
    <ItemImage item={item} variant="square" width={48} aspectRatio={1} server={server} rounded={radius.sm} hideArtTitle />
  );
}

interface ProgressRowProps {
  record: DownloadRecord;
  signedIn: boolean;
}

const shownPercent = (record: DownloadRecord) => Math.round(fraction(record) * 100);

// A progress report that changes nothing the row shows (its status line, its bar, its actions)
// leaves the row as it is: the bytes of a report change far more often than their shown figures.
function sameRow({ record: a, signedIn }: ProgressRowProps, { record: b, signedIn: signedInNow }: ProgressRowProps): boolean {
  if (signedIn !== signedInNow) return false;
  if (a === b) return true;
  return (
    a.itemId === b.itemId &&
    a.item === b.item &&
    a.kind === b.kind &&
    a.state === b.state &&
    shownPercent(a) === shownPercent(b) &&
    progressStatus(a) === progressStatus(b)
  );
}

const ProgressRow = memo(function ProgressRow({ record, signedIn }: ProgressRowProps) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const name = record.item.Name ?? '';
  const status = progressStatus(record);
  const failed = record.state === 'failed';
  const askCancel = async () => {
    const ok = await confirmDestructive(
      'Cancel download?',
      `${name || 'This item'} stops downloading and what was saved is removed.`,
      'Cancel download',
    );
    if (ok) downloads.cancel(record.itemId);
    return ok;
  };
  const stateAction: MenuChoice = failed
    ? { label: 'Retry', run: () => downloads.retry(record.itemId) }
    : record.state === 'paused'
      ? { label: 'Resume', run: () => downloads.resume(record.itemId) }
      : { label: 'Pause', run: () => downloads.pause(record.itemId) };
  const menu = rowMenu(() => [
    stateAction,
    { label: 'Cancel download', run: () => void askCancel() },
    ...(signedIn ? [{ label: 'Open details', run: () => openDetails(record.item as Item) }] : []),
  ]);
  return (
    <SwipeRow label="Cancel" onSwipe={askCancel}>
      <Touchable
        kind="row"
        accessibilityRole="button"
        aria-label={`${name || 'Download'}. ${status}`}
        accessibilityActions={[{ name: 'cancel', label: 'Cancel download' }]}
        onAccessibilityAction={() => void askCancel()}
        onPress={signedIn ? () => openDetails(record.item as Item) : undefined}
        style={s.row}
        testID="download-row"
        {...menu}
      >
        <Art item={record.item as Item} video={record.kind === 'video'} />
        <View style={s.middle}>
          <Text numberOfLines={1} style={s.title}>
            {name}
          </Text>
          <View style={s.statusLine}>
            {failed && <Icon name="exclamationmark.triangle" size={13} color={c.danger} />}
            <Text numberOfLines={2} style={[s.status, failed && { color: c.danger }]} testID="download-status">
              {status}
            </Text>
          </View>
          {!failed && (
            <View style={s.track}>
              <View
                style={[
                  s.fill,
                  { width: `${shownPercent(record)}%`, backgroundColor: record.state === 'downloading' ? c.accent : c.text3 },
                ]}
              />
            </View>
          )}
        </View>
        <RowButton icon={failed ? 'arrow.clockwise' : record.state === 'paused' ? 'play.fill' : 'pause.fill'} label={stateAction.label} onPress={stateAction.run} />
        <RowButton icon="xmark" label="Cancel download" onPress={() => void askCancel()} />
      </Touchable>
    </SwipeRow>
  );
}, sameRow);

/** A row's right click opens the desktop's menu of its actions; Pressable's types lack the prop. */
const rowMenu = (choices: () => readonly MenuChoice[]): object => ({ onContextMenu: contextMenuOf(choices) });

function RowButton({ icon, label, onPress }: { icon: string; label: string; onPress(): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <Touchable kind="icon" radius={radius.pill} accessibilityRole="button" aria-label={label} onPress={onPress} style={s.iconButton}>
      <Icon name={icon} size={18} color={c.text} />
    </Touchable>
  );
}

function playGroup(group: GroupEntry, index = 0) {
  const items = group.records.map((r) => r.item as Item);
  const player = downloadPlayer.get();
  if (!player) return;
  if (isSingle(group)) player.play([items[0]], 0);
  else if (group.records[0].kind === 'audio') player.play(items, index, group.item);
  else player.play(items.slice(index), 0);
}

// Whether a group is open is kept by the screen: its row leaves the page once scrolled away.
function GroupRow({ group, signedIn, open, onToggle }: { group: GroupEntry; signedIn: boolean; open: boolean; onToggle(id: string): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const single = isSingle(group);
  const first = group.records[0];
  const status = groupStatus(group);
  const n = group.records.length;
  const askDelete = async () => {
    const ok = single
      ? await confirmDestructive(
          `Delete ${group.name}?`,
          `The download is removed from this device. This frees ${formatSize(group.bytes)}. Nothing changes on the server.`,
          'Delete',
        )
      : await confirmDestructive(
          `Delete ${n} downloads?`,
          `Every download of ${group.name} is removed from this device. This frees ${formatSize(group.bytes)}. Nothing changes on the server.`,
          'Delete',
        );
    if (ok) {
      if (single) downloads.remove(first.itemId);
      else downloads.removeGroup(group.id);
    }
    return ok;
  };
  const detailsOf = single ? (first.item as Item) : group.item;
  const menu = rowMenu(() => [
    { label: 'Play', run: () => playGroup(group) },
    { label: 'Delete download', run: () => void askDelete() },
    ...(signedIn ? [{ label: 'Open details', run: () => openDetails(detailsOf) }] : []),
  ]);
  return (
    <View>
      <SwipeRow onSwipe={askDelete}>
        <Touchable
          kind="row"
          accessibilityRole="button"
          aria-label={`${group.name}. ${status}. Downloaded`}
          accessibilityHint={single ? 'Plays it' : open ? 'Hides the items' : 'Shows the items'}
          accessibilityActions={[{ name: 'delete', label: 'Delete download' }, ...(signedIn ? [{ name: 'details', label: 'Open details' }] : [])]}
          onAccessibilityAction={(e) => (e.nativeEvent.actionName === 'details' ? openDetails(detailsOf) : void askDelete())}
          onPress={() => (single ? playGroup(group) : onToggle(group.id))}
          onLongPress={signedIn ? () => openDetails(detailsOf) : undefined}
          style={s.row}
          testID="download-group"
          {...menu}
        >
          <Art item={detailsOf} video={single ? first.kind === 'video' : group.type === 'Series'} />
          <View style={s.middle}>
            <Text numberOfLines={1} style={s.title}>
              {group.name}
            </Text>
            <Text numberOfLines={1} style={s.status} testID="download-group-status">
              {status}
            </Text>
          </View>
          <RowButton icon="play.fill" label={`Play ${group.name}`} onPress={() => playGroup(group)} />
          <RowButton icon="trash" label="Delete download" onPress={() => void askDelete()} />
          {!single && <Icon name={open ? 'chevron.up' : 'chevron.down'} size={16} color={c.text3} />}
        </Touchable>
      </SwipeRow>
      {open &&
        group.records.map((record, position) => (
          <GroupMember key={record.itemId} group={group} record={record} position={position} />
        ))}
    </View>
  );
}

function GroupMember({ group, record, position }: { group: GroupEntry; record: DownloadRecord; position: number }) {
  const s = useStyles(makeStyles);
  const name = record.item.Name ?? '';
  const size = formatSize(record.bytesDone);
  const askDelete = async () => {
    const ok = await confirmDestructive(`Delete ${name || 'this download'}?`, `This frees ${size} on this device. Nothing changes on the server.`, 'Delete');
    if (ok) downloads.remove(record.itemId);
    return ok;
  };
  const play = () => {
    const player = downloadPlayer.get();
    if (!player) return;
    if (record.kind === 'audio') player.play(group.records.map((r) => r.item as Item), position, group.item);
    else player.play([record.item as Item], 0);
  };
  const menu = rowMenu(() => [
    { label: 'Play', run: play },
    { label: 'Delete download', run: () => void askDelete() },
  ]);
  return (
    <SwipeRow onSwipe={askDelete}>
      <Touchable
        kind="row"
        accessibilityRole="button"
        aria-label={`${name}, ${size}`}
        accessibilityActions={[{ name: 'delete', label: 'Delete download' }]}
        onAccessibilityAction={() => void askDelete()}
        onPress={play}
        style={[s.row, s.member]}
        {...menu}
      >
        <Text style={s.number}>{recordNumber(record, position)}</Text>
        <Text numberOfLines={1} style={[s.title, s.middle]}>
          {name}
        </Text>
        <Text style={s.status}>{size}</Text>
        <RowButton icon="trash" label="Delete download" onPress={() => void askDelete()} />
      </Touchable>
    </SwipeRow>
  );
}

function Heading({ text, link }: { text: string; link?: { label: string; onPress(): void } }) {
  const s = useStyles(makeStyles);
  return (
    <View style={s.heading}>
      <Text role="heading" aria-level={2} style={s.headingText}>
        {text}
      </Text>
      {link && (
        <Touchable kind="button" accessibilityRole="button" onPress={link.onPress}>
          <Text style={s.link}>{link.label}</Text>
        </Touchable>
      )}
    </View>
  );
}

function StorageBar({ appBytes }: { appBytes: number }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const figures = storageFigures(useDiskSpace(), appBytes);
  if (!figures) return null;
  // In tenths of a percent, a few pixels at most: a transfer's bytes do not move the bar with every report.
  const percent = (part: number) => `${Math.round((part / figures.total) * 1000) / 10}%` as const;
  return (
    <View style={s.storage} accessible aria-label={storageLabel(figures)} testID="storage-bar">
      <View style={s.bar}>
        <View style={{ width: percent(figures.app), minWidth: figures.app > 0 ? 3 : 0, backgroundColor: c.accent }} />
        <View style={{ width: percent(figures.other), backgroundColor: c.controlBorder }} />
      </View>
      <View style={s.legend}>
        <Text style={s.status}>{`Quillmar ${formatSize(figures.app)}`}</Text>
        <Text style={s.status}>{`Other ${formatSize(figures.other)}`}</Text>
        <Text style={s.status}>{`Free ${formatSize(figures.free)}`}</Text>
      </View>
    </View>
  );
}

/** A row of the downloads screen before it is first drawn; drawn rows give their own. */
const ROW_ESTIMATE = 64;
const recordKey = (record: DownloadRecord) => record.itemId;
const groupKey = (group: GroupEntry) => group.id;

interface SectionBlockProps {
  section: ServerSection;
  titled: boolean;
  signedIn: boolean;
  serverName: string;
  opened: ReadonlySet<string>;
  onToggle(id: string): void;
}

// Its section holds finished downloads only, which progress reports leave as they are.
const SectionBlock = memo(function SectionBlock({ section, titled, signedIn, serverName, opened, onToggle }: SectionBlockProps) {
  const askDelete = async () => {
    const noun = section.count === 1 ? 'item' : 'items';
    const ok = await confirmDestructive(
      `Delete the downloads of ${serverName}?`,
      `${section.count} ${noun} (${formatSize(section.bytes)}) are removed from this device. Nothing changes on the server.`,
      'Delete',
    );
    if (ok) removeServerDownloads(section.serverId);
  };
  return (
    <View>
      <Heading
        text={titled ? `${serverName.toUpperCase()} · ${section.count}` : `ON THIS DEVICE · ${section.count}`}
        link={titled && !section.active ? { label: 'Delete', onPress: () => void askDelete() } : undefined}
      />
      <WindowedRows
        rows={section.groups}
        rowKey={groupKey}
        estimate={ROW_ESTIMATE}
        renderRow={(group) => <GroupRow group={group} signedIn={signedIn} open={opened.has(group.id)} onToggle={onToggle} />}
      />
    </View>
  );
});

// The navigator takes new options as a change and redraws its header; kept apart from the lists,
// which change with every progress report, the header is handed its options only when they change.
const DownloadsHeader = memo(function DownloadsHeader({ signInLink }: { signInLink: boolean }) {
  const s = useStyles(makeStyles);
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const link = () => (
    <Touchable kind="button" accessibilityRole="link" onPress={() => (router.canGoBack() ? router.back() : router.replace('/sign-in'))}>
      <Text style={s.link}>Sign in</Text>
    </Touchable>
  );
  return <Stack.Screen options={{ ...options, title: 'Downloads', headerRight: signInLink ? link : undefined }} />;
});

export function DownloadsScreen() {
  const s = useStyles(makeStyles);
  const session = useSession();
  const signedIn = session !== null;
  const lists = useDownloadLists();
  const serverName = useServerNames();
  const [opened, setOpened] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = useCallback(
    (id: string) =>
      setOpened((was) => {
        const next = new Set(was);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );

  if (!downloadsSupported()) {
    return (
      <View style={s.page}>
        <DownloadsHeader signInLink={false} />
        <PageTitle title="Downloads" />
        <EmptyState
          icon="arrow.down.circle"
          title="Downloads are not on the web"
          message="Use the iPhone or iPad app to keep movies, episodes and albums on the device."
        />
      </View>
    );
  }

  const { inProgress, sections } = lists;
  const allStopped = inProgress.every((r) => r.state === 'paused' || r.state === 'failed');
  return (
    <ScrollView style={s.page} contentContainerStyle={s.content}>
      <DownloadsHeader signInLink={!signedIn} />
      <PageTitle title="Downloads" />
      <OfflineBanner flush />
      <StorageBar appBytes={lists.appBytes} />
      {inProgress.length === 0 && sections.length === 0 && (
        <EmptyState
          icon="arrow.down.circle"
          title="No downloads yet"
          message="Tap the download button on any movie, episode or album."
          action={signedIn ? { title: 'Browse library', onPress: () => router.navigate('/(tabs)/(library)/libraries') } : undefined}
        />
      )}
      {inProgress.length > 0 && (
        <View>
          <Heading
            text={`IN PROGRESS · ${inProgress.length}`}
            link={allStopped ? { label: 'Resume all', onPress: downloads.resumeAll } : { label: 'Pause all', onPress: downloads.pauseAll }}
          />
          <WindowedRows
            rows={inProgress}
            rowKey={recordKey}
            estimate={ROW_ESTIMATE}
            renderRow={(record) => <ProgressRow record={record} signedIn={signedIn} />}
          />
        </View>
      )}
      {sections.map((section) => (
        <SectionBlock
          key={section.serverId}
          section={section}
          titled={sections.length > 1 || !section.active}
          signedIn={signedIn}
          serverName={serverName(section.serverId)}
          opened={opened}
          onToggle={toggle}
        />
      ))}
      {sections.length > 0 && (
        <Text style={s.footer}>Swipe left on a row to delete it. Downloads of every server play with no connection.</Text>
      )}
    </ScrollView>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, backgroundColor: c.bg },
    content: { paddingBottom: spacing.huge, gap: spacing.sm },
    link: { ...font('body'), color: c.accent },
    heading: { flexDirection: 'row', alignItems: 'center', justifyContent: 'space-between', paddingHorizontal: spacing.lg, paddingTop: spacing.lg },
    headingText: { ...font('footnote'), color: c.text2, letterSpacing: 0.5 },
    row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.sm, backgroundColor: c.bg },
    member: { paddingLeft: spacing.xxxl },
    middle: { flex: 1, gap: spacing.xxs },
    title: { ...font('body'), color: c.text },
    statusLine: { flexDirection: 'row', alignItems: 'center', gap: spacing.xs },
    status: { ...font('footnote'), color: c.text2 },
    number: { ...font('footnote'), color: c.text3, width: 28 },
    track: { height: 3, borderRadius: 2, backgroundColor: c.surface3, overflow: 'hidden', marginTop: spacing.xs },
    fill: { height: 3 },
    iconButton: { padding: spacing.sm },
    storage: { paddingHorizontal: spacing.lg, gap: spacing.xs },
    bar: { flexDirection: 'row', height: 8, borderRadius: 4, overflow: 'hidden', backgroundColor: c.surface2 },
    legend: { flexDirection: 'row', gap: spacing.lg },
    footer: { ...font('footnote'), color: c.text3, paddingHorizontal: spacing.lg, paddingTop: spacing.lg },
  });
