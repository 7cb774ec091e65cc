// Running what an extension adds: an item action or a share target asks its inputs, confirms,
// sends its request and shows what the extension answered.
import { apiForSession } from '@/accounts/useApi';
import { getSession } from '@/accounts/store';
import { getAncestors, getItem, type Item } from '@/api/calls';
import { toast } from '@/ui/toast';

import { actionResponse, toastText } from './answers';
import { ACTION_TIMEOUT_MS, type OptionEntry } from './http';
import { granted, type Input, type ItemActionDecl, type ShareTargetDecl, type When } from './manifest';
import { askChoice, askConfirm, askText } from './prompts';
import { applyRefresh } from './refresh';
import { extensionRequest, fetchOptions, templateContext, type ExtraScopes, type ItemScope } from './requests';
import { extensionsState, type InstalledExtension } from './store';
import { usesName, render, type TemplateContext } from './templates';
import { followTask } from './tasks';

export interface ItemFacts {
  type?: string;
  mediaType?: string;
  libraryName?: string;
  path?: string;
}

export function matchesWhen(when: When | undefined, facts: ItemFacts): boolean {
  if (when === undefined) return true;
  if (when.types?.length && !when.types.includes(facts.type ?? '')) return false;
  if (when.mediaTypes?.length && !when.mediaTypes.includes(facts.mediaType ?? '')) return false;
  if (when.libraries?.length) {
    const library = (facts.libraryName ?? '').trim().toLowerCase();
    if (!when.libraries.some((l) => l.trim().toLowerCase() === library)) return false;
  }
  if (when.pathPrefixes?.length) {
    const path = facts.path ?? '';
    if (path === '' || !when.pathPrefixes.some((p) => path.startsWith(p))) return false;
  }
  return true;
}

function actionNeedsFacts(record: InstalledExtension, action: ItemActionDecl): boolean {
  if (action.when?.libraries?.length || action.when?.pathPrefixes?.length) return true;
  return granted(record.manifest, record.grants, 'itemPath') && usesName(action.request, 'item.path');
}

/** Whether any enabled extension needs the item's library or path to decide or to run. */
export function needsItemFacts(list: readonly InstalledExtension[] = extensionsState().list): boolean {
  return list.some((r) => r.enabled && (r.manifest.contributes.itemActions ?? []).some((a) => actionNeedsFacts(r, a)));
}

/** The item's library (its first collection folder, else its first view) and its file path. */
export async function loadItemFacts(itemId: string): Promise<ItemFacts> {
  const session = getSession();
  if (session === null) return {};
  const { api } = apiForSession(session);
  const [ancestors, item] = await Promise.all([getAncestors(api, session.userId, itemId).catch(() => [] as Item[]), getItem(api, session.userId, itemId).catch(() => null)]);
  const library = ancestors.find((a) => a.Type === 'CollectionFolder') ?? ancestors.find((a) => a.Type === 'UserView');
  const facts: ItemFacts = {};
  if (library?.Name) facts.libraryName = library.Name;
  if (item?.Path) facts.path = item.Path;
  return facts;
}

export function itemScopeOf(item: Item, facts: ItemFacts): ItemScope {
  return {
    id: item.Id ?? '',
    name: item.Name ?? '',
    type: item.Type ?? '',
    mediaType: item.MediaType ?? '',
    libraryName: facts.libraryName ?? '',
    serverId: item.ServerId ?? '',
    ...(facts.path !== undefined ? { path: facts.path } : null),
  };
}

const WARNING = { icon: 'exclamationmark.triangle' } as const;

/** Shows what an extension answered; anything that is not a fitting answer gets the fallback. */
export function handleActionResponse(record: InstalledExtension, answer: unknown, fallback: string): void {
  const parsed = actionResponse.safeParse(answer);
  if (!parsed.success || typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    toast(fallback, { icon: 'checkmark' });
    return;
  }
  const { task, refresh } = parsed.data;
  const text = toastText(parsed.data.toast);
  if (task !== undefined) followTask(record, task);
  if (text !== undefined) toast(text, { icon: 'checkmark' });
  else if (task === undefined) toast(fallback, { icon: 'checkmark' });
  applyRefresh(refresh);
}

async function askInput(record: InstalledExtension, input: Input, context: TemplateContext): Promise<string | undefined> {
  const initial = input.default !== undefined ? render(input.default, context) : undefined;
  const message = input.message !== undefined ? render(input.message, context) : undefined;
  if (input.type === 'text') {
    return askText({ title: input.title, message, placeholder: input.placeholder, initial });
  }
  const load = async (): Promise<OptionEntry[]> => {
    if (input.source !== undefined) return fetchOptions(record, input.source, context);
    return input.options ?? [];
  };
  return askChoice({ title: input.title, message, initial, load });
}

type Runnable = Pick<ItemActionDecl, 'title' | 'inputs' | 'request'> & { confirm?: ItemActionDecl['confirm']; destructive?: boolean };

/** Asks, confirms, sends and answers; a cancelled question ends the run without a word. */
export async function runContribution(record: InstalledExtension, decl: Runnable, extra: ExtraScopes): Promise<void> {
  const answers: Record<string, string> = {};
  let context = templateContext(record, extra);
  for (const input of decl.inputs ?? []) {
    context = templateContext(record, { ...extra, input: { ...answers } });
    const answer = await askInput(record, input, context);
    if (answer === undefined || answer.trim() === '') return;
    answers[input.key] = answer.trim();
  }
  context = templateContext(record, { ...extra, input: { ...answers } });
  if (decl.confirm !== undefined) {
    const ok = await askConfirm({
      title: render(decl.confirm.title, context),
      message: render(decl.confirm.message ?? '', context),
      actionLabel: decl.confirm.action,
      destructive: decl.destructive === true,
    });
    if (!ok) return;
  }
  const name = record.manifest.name;
  try {
    const answer = await extensionRequest(record, decl.request, context, ACTION_TIMEOUT_MS);
    handleActionResponse(record, answer, `${decl.title}: sent to ${name}`);
  } catch (error) {
    toast(error instanceof Error && error.message ? error.message : `${name} did not answer.`, WARNING);
  }
}

export const runItemAction = (record: InstalledExtension, action: ItemActionDecl, item: ItemScope) => runContribution(record, action, { item });

export const runShareTarget = (record: InstalledExtension, target: ShareTargetDecl, url: string) => runContribution(record, target, { share: { url } });
