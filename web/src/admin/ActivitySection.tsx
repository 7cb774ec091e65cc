// The server's activity list, newest first as the server sends it, in pages, with filters over
// what is loaded.
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Chip } from '@/ui/Chip';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { LoadingState } from '@/ui/LoadingState';

import type { AdminTarget } from './access';
import type { ActivityEntry } from './client';
import { ACTIVITY_FILTERS, activityLook, filterActivity, type ActivityFilterKey } from './activity';
import { formatDateTime, formatSince } from './format';
import { useActivity } from './queries';
import { Card } from './widgets';

export function ActivitySection({ target }: { target: AdminTarget }) {
  const s = useStyles(makeStyles);
  const activity = useActivity(target);
  const [filter, setFilter] = useState<ActivityFilterKey>('all');
  if (activity.isPending) return <LoadingState rows={8} />;
  if (activity.data === undefined) return <ErrorState error={activity.error} onRetry={() => void activity.refetch()} />;
  const pages = activity.data.pages;
  const entries = pages.flatMap((p) => p.items);
  const total = pages[pages.length - 1]?.total ?? entries.length;
  const shown = filterActivity(entries, filter);
  const more = activity.hasNextPage;
  return (
    <View style={{ gap: spacing.lg }}>
      <View role="tablist" aria-label="Filter" style={s.chips}>
        {ACTIVITY_FILTERS.map((f) => (
          <Chip key={f.key} label={f.label} role="tab" selected={filter === f.key} onPress={() => setFilter(f.key)} />
        ))}
      </View>
      {shown.length === 0 ? (
        filter === 'all' ? (
          <EmptyState icon="clock.arrow.circlepath" title="No activity" message="The server has no activity to show." />
        ) : (
          <EmptyState
            icon="clock.arrow.circlepath"
            title="No matching entries"
            message={more ? 'None in the entries that are loaded. Load more to look further back.' : 'None in the log.'}
          />
        )
      ) : (
        <Card style={{ gap: 0, paddingVertical: spacing.xs }}>
          {shown.map((entry) => (
            <EntryRow key={entry.Id} entry={entry} />
          ))}
        </Card>
      )}
      <Text style={s.meta}>{`${entries.length} of ${total} entries loaded`}</Text>
      {more && (
        <Button variant="tonal" title="Load more" loading={activity.isFetchingNextPage} onPress={() => void activity.fetchNextPage()} />
      )}
    </View>
  );
}

function EntryRow({ entry }: { entry: ActivityEntry }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const look = activityLook(entry);
  const color = look.tone === 'secondary' ? c.text2 : c[look.tone];
  const error = entry.Severity === 'Error' || entry.Severity === 'Critical';
  const date = formatDateTime(entry.Date);
  const when = [formatSince(entry.Date), date].filter(Boolean).join(' · ');
  const prefix = error ? 'Error. ' : entry.Severity === 'Warning' ? 'Warning. ' : '';
  const label = `${prefix}${entry.Name ?? ''}. ${entry.ShortOverview ?? ''} ${date}`;
  return (
    <View style={s.row} accessible aria-label={label} accessibilityLabel={label}>
      <Icon name={look.icon} size={18} color={color} />
      <View style={{ flex: 1, gap: spacing.xxs }}>
        <Text style={s.name}>{entry.Name}</Text>
        {entry.ShortOverview ? <Text style={[s.meta, error && { color: c.danger }]}>{entry.ShortOverview}</Text> : null}
        <Text style={s.meta}>{when}</Text>
      </View>
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    chips: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
    row: { flexDirection: 'row', alignItems: 'flex-start', gap: spacing.md, paddingVertical: spacing.sm },
    name: { ...font('subheadline'), color: c.text },
    meta: { ...font('footnote'), color: c.text2 },
  });
