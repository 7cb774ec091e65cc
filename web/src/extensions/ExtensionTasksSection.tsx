import { ScrollView, StyleSheet, Text, View } from 'react-native';

import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { useTasks, type TaskRecord } from './tasks';

function percent(task: TaskRecord): number | null {
  return typeof task.progress === 'number' ? Math.round(Math.min(1, Math.max(0, task.progress)) * 100) : null;
}

function stateText(task: TaskRecord): string {
  if (task.phase === 'done') return 'Done';
  if (task.phase === 'failed') return 'Failed';
  const p = percent(task);
  return p === null ? 'Starting' : `${p}%`;
}

function TaskCard({ task }: { task: TaskRecord }) {
  const { c } = useTheme();
  const p = percent(task);
  const fill = task.phase === 'running' ? (p ?? 0) : 100;
  const label = `${task.title}, ${p !== null && task.phase === 'running' ? `${p}%` : task.phase}`;
  return (
    <View accessible accessibilityLabel={label} style={[styles.card, { backgroundColor: c.surface }]}>
      <Text numberOfLines={1} style={[font('headline'), { color: c.text }]}>
        {task.title}
      </Text>
      <Text style={[font('footnote'), { color: task.phase === 'failed' ? c.danger : c.text2 }]}>{stateText(task)}</Text>
      <View style={[styles.bar, { backgroundColor: c.surface3 }]}>
        <View style={{ width: `${fill}%`, height: '100%', backgroundColor: task.phase === 'failed' ? c.danger : c.accent }} />
      </View>
      <Text numberOfLines={2} style={[font('caption1'), { color: c.text2 }]}>
        {task.message ?? task.extensionName}
      </Text>
    </View>
  );
}

export function ExtensionTasksSection() {
  const tasks = useTasks((s) => s.tasks);
  const { gutter, tileGap } = useLayout();
  const { c } = useTheme();
  if (tasks.length === 0) return null;
  return (
    <View style={{ marginTop: spacing.section }}>
      <Text role="heading" aria-level={2} style={[font('title3'), { color: c.text, paddingHorizontal: gutter, marginBottom: sizes.sectionHeaderGap }]}>
        Tasks
      </Text>
      <ScrollView horizontal showsHorizontalScrollIndicator={false} contentContainerStyle={{ paddingHorizontal: gutter, gap: tileGap }}>
        {tasks.map((task) => (
          <TaskCard key={task.key} task={task} />
        ))}
      </ScrollView>
    </View>
  );
}

const styles = StyleSheet.create({
  card: { width: 240, padding: spacing.md, borderRadius: radius.lg, gap: spacing.xs },
  bar: { height: 4, borderRadius: 2, overflow: 'hidden', marginVertical: spacing.xs },
});
