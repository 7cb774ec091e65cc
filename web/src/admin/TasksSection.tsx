// The scheduled tasks by category: each one's state, its last and next run, and a start or stop.
import { useEffect, useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { confirmDestructive } from '@/ui/confirm';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { LoadingState } from '@/ui/LoadingState';

import type { AdminTarget } from './access';
import type { Task } from './client';
import { formatSince, formatUntil } from './format';
import { adminKey, useAdminAction, useLive, useTasks } from './queries';
import { groupTasks, hasStartupTrigger, nextRun, TASK_TONE_BADGE, taskIsBusy, taskStatus } from './tasks';
import { Badge, Bar, Card, CardGrid, LiveNote, SectionHeader } from './widgets';

const NOW_TICK_MS = 30_000;

export function TasksSection({ target }: { target: AdminTarget }) {
  const tasks = useTasks(target);
  const live = useLive();
  const actions = useAdminAction();
  if (tasks.isPending) return <LoadingState rows={5} />;
  if (tasks.data === undefined) return <ErrorState error={tasks.error} onRetry={() => void tasks.refetch()} />;
  const groups = groupTasks(tasks.data);
  return (
    <View>
      <LiveNote time={tasks.dataUpdatedAt} live={live} error={tasks.errorUpdatedAt > tasks.dataUpdatedAt} />
      {groups.length === 0 ? (
        <EmptyState icon="calendar.badge.clock" title="No scheduled tasks" />
      ) : (
        groups.map((group) => (
          <View key={group.category}>
            <SectionHeader title={group.category} />
            <CardGrid>
              {group.tasks.map((task) => (
                <TaskCard key={task.Id} target={target} task={task} actions={actions} />
              ))}
            </CardGrid>
          </View>
        ))
      )}
    </View>
  );
}

/** The time now, moved on every half minute, for texts that count towards a moment. */
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), NOW_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function TaskCard({ target, task, actions }: { target: AdminTarget; task: Task; actions: ReturnType<typeof useAdminAction> }) {
  const s = useStyles(makeStyles);
  const now = useNow();
  const status = taskStatus(task);
  const busy = taskIsBusy(task);
  const stopping = task.State === 'Cancelling';
  const name = task.Name ?? '';
  const id = task.Id ?? '';
  const last = task.LastExecutionResult ?? null;
  const next = hasStartupTrigger(task) ? 'When the server starts' : (formatUntil(nextRun(task.Triggers, last?.EndTimeUtc, now), now) ?? 'Not scheduled');
  const refresh = [adminKey(target, 'tasks')];

  const start = () => void actions.run(`task:${id}`, () => target.api.startTask(id), { success: `${name} started`, invalidate: refresh });
  const stop = async () => {
    if (!(await confirmDestructive(`Stop ${name}?`, 'The task stops now. It runs again at its next scheduled time.', 'Stop'))) return;
    void actions.run(`task:${id}`, () => target.api.stopTask(id), { success: `${name} is stopping`, invalidate: refresh });
  };

  return (
    <Card testID={`task-${task.Key}`}>
      <View style={s.head}>
        <Text style={s.name} numberOfLines={2}>
          {name}
        </Text>
        <Badge label={status.text} tone={TASK_TONE_BADGE[status.tone]} />
      </View>
      {task.Description ? (
        <Text style={s.meta} numberOfLines={2}>
          {task.Description}
        </Text>
      ) : null}
      {busy && <Bar value={(task.CurrentProgressPercentage ?? 0) / 100} label={`${name} progress`} />}
      <Text style={s.meta}>{`Last run: ${formatSince(last?.EndTimeUtc) ?? 'never'}`}</Text>
      <Text style={s.meta}>{`Next run: ${next}`}</Text>
      {last?.Status === 'Failed' && last.ErrorMessage ? (
        <Text style={s.error} numberOfLines={3}>
          {last.ErrorMessage}
        </Text>
      ) : null}
      <View style={s.buttons}>
        {busy ? (
          <Button
            variant="smallTonal"
            icon="stop.fill"
            title={stopping ? 'Stopping' : 'Stop'}
            accessibilityLabel={stopping ? `${name} is stopping` : `Stop ${name}`}
            disabled={stopping}
            loading={actions.isBusy(`task:${id}`)}
            onPress={() => void stop()}
          />
        ) : (
          <Button
            variant="smallTonal"
            icon="play.fill"
            title="Run now"
            accessibilityLabel={`Run ${name} now`}
            loading={actions.isBusy(`task:${id}`)}
            onPress={start}
          />
        )}
      </View>
    </Card>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    head: { flexDirection: 'row', alignItems: 'flex-start', justifyContent: 'space-between', gap: spacing.md },
    name: { ...font('headline'), color: c.text, flex: 1 },
    meta: { ...font('footnote'), color: c.text2 },
    error: { ...font('footnote'), color: c.danger },
    buttons: { flexDirection: 'row', gap: spacing.sm },
  });
