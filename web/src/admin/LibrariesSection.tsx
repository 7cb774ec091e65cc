// The libraries with their folders and refreshes: a scan of everything, a scan of one library or
// a refresh of its metadata, each shown with its progress while the server works.
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { OptionSheet } from '@/ui/kit';
import { LoadingState } from '@/ui/LoadingState';

import type { AdminTarget } from './access';
import type { Library, RefreshMode, Task } from './client';
import { libraryKind, REFRESH_MODES } from './libraries';
import { adminKey, useAdminAction, useLibraries, useTasks } from './queries';
import { LIBRARY_SCAN_TASK_KEY, taskIsBusy } from './tasks';
import { Bar, Card } from './widgets';

export function LibrariesSection({ target }: { target: AdminTarget }) {
  const libraries = useLibraries(target, true);
  const tasks = useTasks(target);
  const { run, isBusy } = useAdminAction();
  const [refreshing, setRefreshing] = useState<Library | null>(null);
  if (libraries.isPending) return <LoadingState rows={5} />;
  if (libraries.data === undefined) return <ErrorState error={libraries.error} onRetry={() => void libraries.refetch()} />;
  const scanTask = (tasks.data ?? []).find((t) => t.Key === LIBRARY_SCAN_TASK_KEY) ?? null;
  const refresh = [adminKey(target, 'libraries'), adminKey(target, 'tasks')];

  // The scan runs as the server's library scan task when it has one: that answers at once and
  // shows its progress, where the scan call answers only once every library was gone through. A
  // press before the task list has come asks for it first, so it does not fall back to the call.
  const scanAll = () =>
    void run(
      'scan-all',
      async () => {
        const list = tasks.data ?? (await target.api.tasks().catch((): Task[] => []));
        const task = list.find((t) => t.Key === LIBRARY_SCAN_TASK_KEY);
        return task?.Id ? target.api.startTask(task.Id) : target.api.scanAll();
      },
      { success: 'The scan of all libraries started', invalidate: refresh },
    );
  const start = (library: Library, mode: RefreshMode) => {
    const word = REFRESH_MODES.find((m) => m.mode === mode)?.word ?? 'Scan';
    void run(`refresh:${library.ItemId}`, () => target.api.refreshLibrary(library.ItemId ?? '', mode), {
      success: `${word} of ${library.Name || 'Library'} started`,
      invalidate: refresh,
    });
  };

  return (
    <View style={{ gap: spacing.lg }}>
      <ScanAllCard task={scanTask} busy={isBusy('scan-all')} onScan={scanAll} />
      {libraries.data.length === 0 ? (
        <EmptyState icon="square.stack" title="No libraries" message="Add libraries in the web dashboard of the server." />
      ) : (
        libraries.data.map((library) => (
          <LibraryCard
            key={library.ItemId ?? library.Name}
            library={library}
            busy={isBusy(`refresh:${library.ItemId}`)}
            onScan={() => start(library, 'scan')}
            onRefresh={() => setRefreshing(library)}
          />
        ))
      )}
      <OptionSheet
        visible={refreshing !== null}
        title={`Refresh ${refreshing?.Name || 'Library'}`}
        options={REFRESH_MODES.map((m) => ({ value: m.mode, label: m.label }))}
        selected={[]}
        onSelect={(mode) => {
          const library = refreshing;
          setRefreshing(null);
          if (library) start(library, mode);
        }}
        onClose={() => setRefreshing(null)}
      />
    </View>
  );
}

function ScanAllCard({ task, busy, onScan }: { task: Task | null; busy: boolean; onScan(): void }) {
  const s = useStyles(makeStyles);
  const scanning = task !== null && taskIsBusy(task);
  const percent = Math.round(task?.CurrentProgressPercentage ?? 0);
  return (
    <Card>
      <Text style={s.title}>All libraries</Text>
      {scanning ? (
        <>
          <Text style={s.meta}>{`Scanning · ${percent} %`}</Text>
          <Bar value={percent / 100} label="Library scan progress" />
        </>
      ) : (
        <Text style={s.meta}>Finds new, changed and removed files in every library.</Text>
      )}
      <View style={s.buttons}>
        <Button variant="smallTonal" icon="arrow.clockwise" title={scanning ? 'Scanning' : 'Scan all libraries'} disabled={scanning} loading={busy} onPress={onScan} />
      </View>
    </Card>
  );
}

function LibraryCard({ library, busy, onScan, onRefresh }: { library: Library; busy: boolean; onScan(): void; onRefresh(): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const kind = libraryKind(library.CollectionType);
  const name = library.Name || 'Library';
  const folders = library.Locations ?? [];
  const active = library.RefreshStatus === 'Active';
  const percent = Math.round(library.RefreshProgress ?? 0);
  return (
    <Card>
      <View style={s.head}>
        <Icon name={kind.icon} size={22} color={c.accent} />
        <View style={{ flex: 1 }}>
          <Text style={s.title} numberOfLines={1}>
            {name}
          </Text>
          <Text style={s.meta}>{`${kind.label} · ${folders.length} ${folders.length === 1 ? 'folder' : 'folders'}`}</Text>
        </View>
      </View>
      {folders.length === 0 ? (
        <Text style={s.meta}>No folders</Text>
      ) : (
        folders.map((path) => (
          <Text key={path} selectable numberOfLines={2} style={s.path}>
            {path}
          </Text>
        ))
      )}
      {active && (
        <>
          <Text style={s.meta}>{`Refreshing · ${percent} %`}</Text>
          <Bar value={percent / 100} label={`${name} refresh progress`} />
        </>
      )}
      <View style={s.buttons}>
        <Button variant="smallTonal" icon="arrow.clockwise" title="Scan library" accessibilityLabel={`Scan ${name}`} loading={busy} onPress={onScan} />
        <Button variant="smallTonal" title="Refresh metadata" accessibilityLabel={`Refresh metadata of ${name}`} onPress={onRefresh} />
      </View>
    </Card>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    head: { flexDirection: 'row', alignItems: 'center', gap: spacing.md },
    title: { ...font('headline'), color: c.text },
    meta: { ...font('footnote'), color: c.text2 },
    path: { ...font('footnote'), color: c.text, fontFamily: undefined },
    buttons: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
  });
