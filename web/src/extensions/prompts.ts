// The questions an extension's action asks before it runs: a confirmation, a text or a choice.
// One shows at a time; a new one answers the waiting one as cancelled before it shows.
import { create } from 'zustand';

import type { OptionEntry } from './http';

interface Common {
  id: number;
  title: string;
  message?: string;
}

export type Prompt =
  | (Common & { kind: 'confirm'; actionLabel: string; destructive: boolean; resolve(answer: boolean): void })
  // `emptyAllowed`: a blank answer is the empty text (clearing a setting), not a cancel.
  | (Common & { kind: 'text'; placeholder?: string; initial?: string; emptyAllowed?: boolean; resolve(answer: string | undefined): void })
  | (Common & { kind: 'choice'; initial?: string; load(): Promise<OptionEntry[]>; resolve(answer: string | undefined): void });

export const usePrompt = create<{ current: Prompt | null }>(() => ({ current: null }));

let lastId = 0;

function cancel(prompt: Prompt): void {
  if (prompt.kind === 'confirm') prompt.resolve(false);
  else prompt.resolve(undefined);
}

type Without<K extends Prompt['kind']> = Omit<Extract<Prompt, { kind: K }>, 'id' | 'kind' | 'resolve'>;

function ask<T>(make: (resolve: (answer: T) => void, id: number) => Prompt): Promise<T> {
  const waiting = usePrompt.getState().current;
  if (waiting !== null) {
    usePrompt.setState({ current: null });
    cancel(waiting);
  }
  return new Promise<T>((resolve) => usePrompt.setState({ current: make(resolve, ++lastId) }));
}

export const askConfirm = (p: Without<'confirm'>) => ask<boolean>((resolve, id) => ({ ...p, kind: 'confirm', id, resolve }));
export const askText = (p: Without<'text'>) => ask<string | undefined>((resolve, id) => ({ ...p, kind: 'text', id, resolve }));
export const askChoice = (p: Without<'choice'>) => ask<string | undefined>((resolve, id) => ({ ...p, kind: 'choice', id, resolve }));

/**
 * Answers the current prompt and takes it down; a text answer is trimmed, a blank one is none
 * (the empty text where the prompt allows it).
 */
export function answerPrompt(answer: unknown): void {
  const prompt = usePrompt.getState().current;
  if (prompt === null) return;
  usePrompt.setState({ current: null });
  if (prompt.kind === 'confirm') prompt.resolve(answer === true);
  else {
    const text = typeof answer === 'string' ? (prompt.kind === 'text' ? answer.trim() : answer) : '';
    const empty = prompt.kind === 'text' && prompt.emptyAllowed === true && typeof answer === 'string' ? '' : undefined;
    prompt.resolve(text === '' ? empty : text);
  }
}

/** Closing the prompt without an answer: no to a confirmation, nothing to the others. */
export function dismissPrompt(): void {
  const prompt = usePrompt.getState().current;
  if (prompt === null) return;
  usePrompt.setState({ current: null });
  cancel(prompt);
}
