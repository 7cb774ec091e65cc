// The shapes of what an extension's server answers: an action's reply, a task's status and a
// feed. Each is checked where it arrives; fields not named here are let through unread.
import { z } from 'zod/mini';

const upTo = (n: number) => z.string().check(z.maxLength(n));

export const REFRESH_KINDS = ['none', 'item', 'library'] as const;
const refresh = z.enum(REFRESH_KINDS);
const toast = z.union([upTo(200), z.looseObject({ text: upTo(200) })]);

export const taskRef = z.object({
  id: z.optional(upTo(200)),
  title: upTo(200),
  statusUrl: z.string().check(z.minLength(1), z.maxLength(500)),
  // Below a second counts as a second; a shorter interval is taken, not refused.
  intervalSeconds: z.optional(z.number().check(z.positive(), z.maximum(60))),
});
export type TaskRef = z.output<typeof taskRef>;

export const actionResponse = z.looseObject({
  toast: z.optional(toast),
  task: z.optional(taskRef),
  refresh: z.optional(refresh),
});
export type ActionResponse = z.output<typeof actionResponse>;

export const TASK_STATES = ['queued', 'running', 'done', 'failed'] as const;
export const taskStatus = z.looseObject({
  state: z.enum(TASK_STATES),
  progress: z.optional(z.number().check(z.minimum(0), z.maximum(1))),
  title: z.optional(upTo(200)),
  message: z.optional(upTo(300)),
  toast: z.optional(toast),
  refresh: z.optional(refresh),
});
export type TaskStatus = z.output<typeof taskStatus>;

/** The text of a `toast` field, in either of its forms. */
export const toastText = (value: ActionResponse['toast']): string | undefined => {
  const text = typeof value === 'string' ? value : value?.text;
  return text !== undefined && text.trim() !== '' ? text : undefined;
};

export const feedEntry = z.object({
  id: z.optional(upTo(200)),
  itemId: z.optional(upTo(100)),
  title: z.optional(upTo(200)),
  subtitle: z.optional(upTo(200)),
  image: z.optional(upTo(1000)),
  progress: z.optional(z.number().check(z.minimum(0), z.maximum(1))),
  link: z.optional(upTo(1000)),
  panel: z.optional(upTo(64)),
});
export const feed = z.looseObject({ items: z.array(z.unknown()).check(z.maxLength(100)) });
