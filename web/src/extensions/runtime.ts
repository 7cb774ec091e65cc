// What the extension components read: installed extensions, their feeds, tasks and prompts.
// No extension runs in this client: none is installed, a feed has no answer, no task is followed
// and no prompt is raised but by a caller of the prompt store.
import type { ComponentType } from 'react';
import { create } from 'zustand';

export interface ExtensionSectionDecl {
  id: string;
  title: string;
  path: string;
  refreshSeconds?: number;
}

export interface InstalledExtension {
  id: string;
  name: string;
  enabled: boolean;
  sections: ExtensionSectionDecl[];
}

export interface FeedEntry {
  itemId?: string;
  title?: string;
  subtitle?: string;
  image?: string;
  progress?: number;
  panel?: string;
  link?: string;
}

export type SectionComponentFactory = (extensionId: string, sectionId: string) => ComponentType;

export function useInstalledExtension(_id: string): InstalledExtension | null {
  return null;
}

export async function startExtensions(_factory: SectionComponentFactory): Promise<void> {}

export const FEED_TIMEOUT_MS = 10_000;

/** The extension's answer for a feed path. */
export async function requestFeed(_extensionId: string, _path: string, _options: { timeoutMs: number }): Promise<FeedEntry[]> {
  throw new Error('The extension is not running.');
}

export interface ExtensionTask {
  id: string;
  extensionId: string;
  extensionName: string;
  title: string;
  state: 'running' | 'done' | 'failed';
  /** 0 to 1, when known. */
  progress?: number | null;
  phase?: string;
  message?: string;
}

export const useExtensionTasks = create<{ following: boolean; tasks: ExtensionTask[] }>(() => ({
  following: false,
  tasks: [],
}));

export type ExtensionPrompt =
  | { kind: 'confirm'; title: string; message: string; actionText: string }
  | { kind: 'text'; title: string; initial?: string; placeholder?: string }
  | {
      kind: 'choice';
      title: string;
      initial?: string;
      load(): Promise<{ value: string; label: string }[]>;
    };

interface PromptState {
  current: (ExtensionPrompt & { answer(value: unknown): void }) | null;
}

export const useExtensionPrompt = create<PromptState>(() => ({ current: null }));

/** Answers the current prompt and takes it down. */
export function answerPrompt(value: unknown): void {
  const prompt = useExtensionPrompt.getState().current;
  if (prompt === null) return;
  useExtensionPrompt.setState({ current: null });
  prompt.answer(value);
}

/** Extensions to offer along with an invite. */
export async function listInviteExtensions(): Promise<unknown[]> {
  return [];
}

/** Installs the extensions an accepted invite carries. */
export async function installInviteExtensions(_extensions: unknown[]): Promise<void> {}
