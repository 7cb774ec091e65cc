// The scheduled tasks as the section shows them: each one's status and tone, when it runs next,
// and the list grouped by category.
import type { Task } from './client';
import { TICKS_PER_MS } from './constants';

export const LIBRARY_SCAN_TASK_KEY = 'RefreshLibrary';

export type TaskTone = 'running' | 'ok' | 'failed' | 'cancelled' | 'never';

export interface TaskStatus {
  text: string;
  tone: TaskTone;
}

export const taskIsBusy = (task: Pick<Task, 'State'>) => task.State === 'Running' || task.State === 'Cancelling';

export function taskStatus(task: Pick<Task, 'State' | 'CurrentProgressPercentage' | 'LastExecutionResult'>): TaskStatus {
  if (task.State === 'Running') {
    const percent = task.CurrentProgressPercentage;
    return { text: percent != null ? `Running · ${Math.round(percent)} %` : 'Running', tone: 'running' };
  }
  if (task.State === 'Cancelling') return { text: 'Stopping', tone: 'running' };
  const result = task.LastExecutionResult;
  if (!result) return { text: 'Not run yet', tone: 'never' };
  if (result.Status === 'Completed') return { text: 'Completed', tone: 'ok' };
  if (result.Status === 'Failed') return { text: 'Failed', tone: 'failed' };
  return { text: result.Status === 'Aborted' ? 'Aborted' : 'Cancelled', tone: 'cancelled' };
}

export const TASK_TONE_BADGE = { running: 'accent', ok: 'success', failed: 'danger', cancelled: 'warning', never: 'neutral' } as const;

const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const DAY_MS = 86_400_000;

/**
 * The earliest next run of the task's triggers: an interval after the last end (or from now when
 * it never ran), moved past now in whole intervals; a daily or weekly time of day at the first
 * such moment after now. None without such triggers.
 */
export function nextRun(triggers: Task['Triggers'], lastEnd: string | null | undefined, now: number): number | null {
  const ended = lastEnd ? Date.parse(lastEnd) : NaN;
  let best: number | null = null;
  const consider = (at: number) => {
    if (best === null || at < best) best = at;
  };
  for (const trigger of triggers ?? []) {
    if (trigger.Type === 'IntervalTrigger' && trigger.IntervalTicks) {
      const interval = trigger.IntervalTicks / TICKS_PER_MS;
      let at = (Number.isNaN(ended) ? now : ended) + interval;
      if (at < now) at += Math.ceil((now - at) / interval) * interval;
      consider(at);
    } else if ((trigger.Type === 'DailyTrigger' || trigger.Type === 'WeeklyTrigger') && trigger.TimeOfDayTicks != null) {
      const midnight = new Date(now);
      midnight.setHours(0, 0, 0, 0);
      for (let day = 0; day <= 7; day++) {
        const date = new Date(midnight.getTime() + day * DAY_MS + 12 * 3_600_000);
        date.setHours(0, 0, 0, 0);
        const at = date.getTime() + trigger.TimeOfDayTicks / TICKS_PER_MS;
        if (at <= now) continue;
        if (trigger.Type === 'WeeklyTrigger' && DAYS[date.getDay()] !== trigger.DayOfWeek) continue;
        consider(at);
        break;
      }
    }
  }
  return best;
}

export const hasStartupTrigger = (task: Pick<Task, 'Triggers'>) => (task.Triggers ?? []).some((t) => t.Type === 'StartupTrigger');

export interface TaskGroup {
  category: string;
  tasks: Task[];
}

const byText = (a: string, b: string) => a.localeCompare(b);

/** Visible tasks by category ("Other" without one), categories and tasks in name order. */
export function groupTasks(tasks: readonly Task[]): TaskGroup[] {
  const groups = new Map<string, Task[]>();
  for (const task of tasks) {
    if (task.IsHidden) continue;
    const category = task.Category || 'Other';
    groups.set(category, [...(groups.get(category) ?? []), task]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => byText(a, b))
    .map(([category, list]) => ({ category, tasks: list.sort((a, b) => byText(a.Name ?? '', b.Name ?? '')) }));
}
