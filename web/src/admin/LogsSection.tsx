// The server's log files, newest first, and the viewer that reads one in ranged chunks.
import { useCallback, useEffect, useRef, useState } from 'react';
import { FlatList, StyleSheet, Text, TextInput, View } from 'react-native';

import { describeError } from '@/api/client';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { fontFamily, radius, sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { SettingsRow } from '@/ui/kit';
import { LoadingState } from '@/ui/LoadingState';

import type { AdminTarget } from './access';
import type { LogFileInfo } from './client';
import { SEARCH_DELAY_MS } from './constants';
import { formatFileSize, formatSince } from './format';
import { appendLogChunk, EMPTY_LOG, logLineLevel, nextLogRange, readLogAnswer, searchLines, type LogState } from './logs';
import { openAdminLog } from './navigation';
import { useLogFiles } from './queries';
import { AdminGroup, Card, Columns, useWide } from './widgets';

const newestFirst = (a: LogFileInfo, b: LogFileInfo) => (Date.parse(b.DateModified ?? '') || 0) - (Date.parse(a.DateModified ?? '') || 0);
const WIDE_VIEWER_HEIGHT = 640;

export function LogsSection({ target }: { target: AdminTarget }) {
  const logs = useLogFiles(target);
  const wide = useWide();
  const [chosen, setChosen] = useState<string | null>(null);
  if (logs.isPending) return <LoadingState rows={5} />;
  if (logs.data === undefined) return <ErrorState error={logs.error} onRetry={() => void logs.refetch()} />;
  const files = [...logs.data].sort(newestFirst);
  const shown = wide ? (files.find((f) => f.Name === chosen) ?? files[0] ?? null) : null;
  const list = (
    <AdminGroup title={`Log files · ${files.length}`} footer="Logs can contain user names and addresses of your network. Share them with care." style={{ marginTop: 0 }}>
      {files.length === 0 ? (
        <SettingsRow label="No log files" />
      ) : (
        files.map((file) => (
          <SettingsRow
            key={file.Name}
            icon="doc.text"
            label={file.Name}
            value={`${formatFileSize(file.Size ?? 0)} · changed ${formatSince(file.DateModified) ?? 'unknown'}`}
            checked={shown?.Name === file.Name}
            onPress={() => (wide ? setChosen(file.Name) : openAdminLog(target.serverId, file.Name))}
          />
        ))
      )}
    </AdminGroup>
  );
  if (!wide) return list;
  return (
    <Columns
      left={list}
      right={
        shown ? (
          <View style={{ height: WIDE_VIEWER_HEIGHT }}>
            <LogViewer key={shown.Name} target={target} name={shown.Name} />
          </View>
        ) : (
          <EmptyState icon="doc.text" title="No log file" />
        )
      }
    />
  );
}

/** The log's lines so far, loading chunk after chunk, one at a time. */
function useLog(target: AdminTarget, name: string) {
  const [state, setState] = useState<LogState>(EMPTY_LOG);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  // What the callbacks build on: the state as the last chunk left it, and whether one is on its way.
  const latest = useRef<LogState>(EMPTY_LOG);
  const inFlight = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadNext = useCallback(async (): Promise<boolean> => {
    if (inFlight.current || latest.current.done) return false;
    const range = nextLogRange(latest.current.loaded, latest.current.total);
    if (range === null) return false;
    inFlight.current = true;
    setLoading(true);
    setError(null);
    try {
      const chunk = readLogAnswer(await target.api.logChunk(name, range.start, range.end));
      if (!alive.current) return false;
      latest.current = appendLogChunk(latest.current, chunk);
      setState(latest.current);
      return !latest.current.done;
    } catch (e) {
      if (alive.current) setError(e);
      return false;
    } finally {
      inFlight.current = false;
      if (alive.current) setLoading(false);
    }
  }, [target.api, name]);

  const loadAll = useCallback(async () => {
    while (alive.current && (await loadNext()));
  }, [loadNext]);

  useEffect(() => {
    void loadNext();
  }, [loadNext]);

  return { state, error, loading, loadNext, loadAll };
}

export function LogViewer({ target, name }: { target: AdminTarget; name: string }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const log = useLog(target, name);
  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  useEffect(() => {
    const timer = setTimeout(() => setSearch(typed), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);
  const { state } = log;
  const searching = search.trim() !== '';
  const rows = searching ? searchLines(state.lines, search) : null;

  if (state.lines.length === 0 && !state.done) {
    if (log.error !== null) return <ErrorState error={log.error} onRetry={() => void log.loadNext()} />;
    return <LoadingState rows={8} />;
  }

  const size = state.total !== null ? `${formatFileSize(state.loaded)} of ${formatFileSize(state.total)}` : formatFileSize(state.loaded);
  const status = searching
    ? `${rows!.length} ${rows!.length === 1 ? 'line found' : 'lines found'}${state.done ? '' : ' in the loaded part'}`
    : `${state.lines.length} lines · ${size}${state.done ? '' : ' loaded'}`;
  const data = rows ?? state.lines.map((_, i) => i);

  const footer =
    log.error !== null ? (
      <View style={s.footer} role="alert">
        <Text style={s.meta}>{`${describeError(log.error).title}. The rest of the file did not load.`}</Text>
        <Button variant="text" title="Retry" onPress={() => void log.loadNext()} />
      </View>
    ) : log.loading ? (
      <Text style={[s.meta, s.footer]}>Loading</Text>
    ) : state.done ? (
      <Text style={[s.meta, s.footer]}>End of file</Text>
    ) : null;

  return (
    <View style={{ flex: 1, gap: spacing.sm }}>
      <Card style={{ gap: spacing.sm }}>
        <TextInput
          value={typed}
          onChangeText={setTyped}
          placeholder="Search in the log"
          accessibilityLabel="Search in the log"
          autoCapitalize="none"
          autoCorrect={false}
          placeholderTextColor={c.text3}
          style={s.search}
        />
        <View style={s.statusLine}>
          <Text style={[s.meta, { flex: 1 }]} role="status">
            {status}
          </Text>
          {!state.done && <Button variant="smallTonal" title="Load the whole file" onPress={() => void log.loadAll()} />}
        </View>
      </Card>
      <FlatList
        style={{ flex: 1, backgroundColor: c.surface, borderRadius: radius.lg }}
        contentContainerStyle={{ padding: spacing.sm }}
        data={data}
        keyExtractor={(n) => String(n)}
        initialNumToRender={60}
        onEndReachedThreshold={1.5}
        onEndReached={() => {
          if (!searching) void log.loadNext();
        }}
        ListEmptyComponent={<Text style={[s.meta, s.footer]}>{searching ? 'No line contains this text.' : 'The file is empty.'}</Text>}
        ListFooterComponent={footer}
        renderItem={({ item: n }) => {
          const level = logLineLevel(state.lines[n]);
          return (
            <View style={s.line}>
              <Text style={s.number}>{n + 1}</Text>
              <Text selectable style={[s.text, level === 'error' && { color: c.danger }, level === 'warning' && { color: c.warning }]}>
                {state.lines[n]}
              </Text>
            </View>
          );
        }}
      />
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    search: { ...font('body'), color: c.text, minHeight: sizes.webSearchHeight, paddingHorizontal: spacing.md, borderRadius: radius.md, backgroundColor: c.surface2 },
    statusLine: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    meta: { ...font('footnote'), color: c.text2 },
    footer: { paddingVertical: spacing.md, textAlign: 'center', alignItems: 'center' },
    line: { flexDirection: 'row', gap: spacing.sm },
    number: { width: 48, textAlign: 'right', fontSize: 11, lineHeight: 17, color: c.text3, fontFamily: fontFamily.mono },
    text: { flex: 1, fontSize: 12, lineHeight: 17, color: c.text, fontFamily: fontFamily.mono, wordBreak: 'break-all' } as object,
  });
