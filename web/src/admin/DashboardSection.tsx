// The dashboard: the server's facts and state, live counts of its sessions and running tasks,
// and how full its disks are.
import type { ReactNode } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { LoadingState } from '@/ui/LoadingState';
import { Touchable } from '@/ui/Touchable';

import type { AdminTarget } from './access';
import type { Storage, StorageFolder } from './client';
import { formatDiskSize, usedShare } from './format';
import { openAdminSection } from './navigation';
import { useSessions, useStorage, useSystemInfo, useTasks } from './queries';
import type { AdminSectionKey } from './sections';
import { taskIsBusy, taskStatus } from './tasks';
import { Badge, Bar, Card, CardGrid, Fact, SectionHeader, type Tone } from './widgets';

export interface SectionProps {
  target: AdminTarget;
  /** Opens another section; by default its own screen. */
  onOpen?: (key: AdminSectionKey) => void;
}

export function DashboardSection({ target, onOpen }: SectionProps) {
  const s = useStyles(makeStyles);
  const info = useSystemInfo(target);
  const open = onOpen ?? ((key: AdminSectionKey) => openAdminSection(target.serverId, key));
  if (info.isPending) return <LoadingState rows={4} />;
  if (info.data === undefined) return <ErrorState error={info.error} onRetry={() => void info.refetch()} />;
  const data = info.data;
  const system = [data.OperatingSystemDisplayName || data.OperatingSystem, data.SystemArchitecture].filter(Boolean).join(' · ');
  return (
    <View style={{ gap: spacing.lg }}>
      <Card>
        <Text role="heading" aria-level={2} style={s.name} numberOfLines={2}>
          {data.ServerName || target.serverName}
        </Text>
        {(data.HasPendingRestart || data.HasUpdateAvailable || data.IsShuttingDown) && (
          <View style={s.badges}>
            {data.HasPendingRestart && <Badge label="Restart pending" tone="warning" icon="arrow.clockwise" />}
            {data.HasUpdateAvailable && <Badge label="Update available" tone="accent" />}
            {data.IsShuttingDown && <Badge label="Shutting down" tone="danger" icon="power" />}
          </View>
        )}
        <Fact label="Version" value={data.Version ? `Jellyfin ${data.Version}` : 'Unknown'} />
        <Fact label="Operating system" value={system || 'Unknown'} />
        {data.LocalAddress ? <Fact label="Local address" value={data.LocalAddress} mono /> : null}
      </Card>
      <CardGrid>
        <SessionsTile target={target} onPress={() => open('sessions')} />
        <TasksTile target={target} onPress={() => open('tasks')} />
      </CardGrid>
      <StorageBlock target={target} />
    </View>
  );
}

function Tile({ title, label, onPress, children }: { title: string; label: string; onPress(): void; children: ReactNode }) {
  const s = useStyles(makeStyles);
  return (
    <Touchable kind="tile" radius={14} onPress={onPress} accessibilityRole="button" accessibilityLabel={label}>
      <Card>
        <Text style={s.tileTitle}>{title}</Text>
        {children}
      </Card>
    </Touchable>
  );
}

function SessionsTile({ target, onPress }: { target: AdminTarget; onPress(): void }) {
  const s = useStyles(makeStyles);
  const sessions = useSessions(target);
  const list = sessions.data;
  const count = (n: number | undefined) => (n === undefined ? '–' : String(n));
  const active = list?.length;
  const playing = list?.filter((x) => x.NowPlayingItem).length;
  const transcoding = list?.filter((x) => x.PlayState?.PlayMethod === 'Transcode').length;
  return (
    <Tile title="Sessions" label={`Sessions: ${count(active)} active, ${count(playing)} playing. Open Now playing`} onPress={onPress}>
      {sessions.isError && !list?.length ? (
        <Text style={s.note}>Could not load the sessions.</Text>
      ) : (
        <View style={s.numbers}>
          {(
            [
              [active, 'active'],
              [playing, 'playing'],
              [transcoding, 'transcoding'],
            ] as const
          ).map(([n, word]) => (
            <View key={word} style={s.number}>
              <Text style={s.count}>{count(n)}</Text>
              <Text style={s.note}>{word}</Text>
            </View>
          ))}
        </View>
      )}
    </Tile>
  );
}

function TasksTile({ target, onPress }: { target: AdminTarget; onPress(): void }) {
  const s = useStyles(makeStyles);
  const tasks = useTasks(target);
  const running = (tasks.data ?? []).filter(taskIsBusy);
  return (
    <Tile title="Running tasks" label={`Running tasks: ${running.length}. Open Scheduled tasks`} onPress={onPress}>
      {tasks.isError && !tasks.data?.length ? (
        <Text style={s.note}>Could not load the tasks.</Text>
      ) : running.length === 0 ? (
        <Text style={s.note}>No task runs now.</Text>
      ) : (
        running.map((task) => (
          <View key={task.Id} style={{ gap: spacing.xs }}>
            <View style={s.taskLine}>
              <Text style={s.taskName} numberOfLines={1}>
                {task.Name}
              </Text>
              <Text style={s.note}>{taskStatus(task).text.replace(/^Running · /, '')}</Text>
            </View>
            <Bar value={(task.CurrentProgressPercentage ?? 0) / 100} label={`${task.Name} progress`} />
          </View>
        ))
      )}
    </Tile>
  );
}

function StorageBlock({ target }: { target: AdminTarget }) {
  const s = useStyles(makeStyles);
  const storage = useStorage(target);
  if (storage.isPending || storage.data === null) return null;
  if (storage.data === undefined) {
    return (
      <View>
        <SectionHeader title="Storage" />
        <ErrorState compact error={storage.error} onRetry={() => void storage.refetch()} />
      </View>
    );
  }
  const data: Storage = storage.data;
  const server: [string, StorageFolder | null | undefined][] = [
    ['Transcode folder', data.TranscodingTempFolder],
    ['Cache', data.CacheFolder],
    ['Server data', data.ProgramDataFolder],
  ];
  const shown = server.filter((entry): entry is [string, StorageFolder] => !!entry[1]?.Path);
  return (
    <View>
      <SectionHeader title="Storage" />
      <Card>
        {(data.Libraries ?? []).map((library, i) => (
          <View key={library.Id ?? i} style={{ gap: spacing.sm }}>
            <Text style={s.blockTitle}>{library.Name}</Text>
            {(library.Folders ?? []).length === 0 ? (
              <Text style={s.note}>No library folders.</Text>
            ) : (
              (library.Folders ?? []).map((folder, j) => <DiskRow key={j} label={folder.Path ?? ''} folder={folder} />)
            )}
          </View>
        ))}
        {shown.length > 0 && (
          <View style={{ gap: spacing.sm }}>
            <Text style={s.blockTitle}>Server</Text>
            {shown.map(([label, folder]) => (
              <DiskRow key={label} label={`${label} · ${folder.Path}`} folder={folder} />
            ))}
          </View>
        )}
      </Card>
    </View>
  );
}

export function diskTone(share: number): Tone {
  if (share > 0.95) return 'danger';
  if (share > 0.85) return 'warning';
  return 'accent';
}

function DiskRow({ label, folder }: { label: string; folder: StorageFolder }) {
  const s = useStyles(makeStyles);
  const share = usedShare(folder.UsedSpace, folder.FreeSpace);
  const free = folder.FreeSpace;
  const used = folder.UsedSpace;
  const size = free == null ? 'Size unknown' : `${formatDiskSize(free)} free${used != null ? ` of ${formatDiskSize(used + free)}` : ''}`;
  return (
    <View style={{ gap: spacing.xs }}>
      <Text style={s.path} numberOfLines={1} ellipsizeMode="middle">
        {label}
      </Text>
      <Text style={s.note}>{size}</Text>
      {share !== null && <Bar value={share} tone={diskTone(share)} label={`${label}: ${Math.round(share * 100)} % used`} />}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    name: { ...font('title3'), color: c.text },
    badges: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
    tileTitle: { ...font('headline'), color: c.text },
    numbers: { flexDirection: 'row', gap: spacing.xl },
    number: { gap: spacing.xxs },
    count: { ...font('title2', { tabular: true }), color: c.text },
    note: { ...font('footnote'), color: c.text2 },
    taskLine: { flexDirection: 'row', justifyContent: 'space-between', gap: spacing.md },
    taskName: { ...font('subheadline'), color: c.text, flex: 1 },
    blockTitle: { ...font('subheadline'), color: c.text, fontWeight: '600' },
    path: { ...font('footnote'), color: c.text },
  });
