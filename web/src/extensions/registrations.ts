// What the enabled extensions add to the item actions and the home rows, registered again
// whenever an extension's manifest or grants change, and the start of extensions for a page.
import type { ComponentType } from 'react';

import { itemActions } from '@/detail/actions';
import { homeSections } from '@/home/sections';
import { ICONS, type IconName } from '@/ui/icons';

import { itemScopeOf, matchesWhen, runItemAction, type ItemFacts } from './actions';
import { refreshAdminFact } from './install';
import { getExtension, useExtensions, type InstalledExtension } from './store';
import { resumeTasks } from './tasks';

export type SectionComponentFactory = (extensionId: string, sectionId: string) => ComponentType;

const FALLBACK_ICON: IconName = 'square.grid.2x2';
export const iconOf = (name: string | undefined): IconName => (name !== undefined && Object.prototype.hasOwnProperty.call(ICONS, name) ? (name as IconName) : FALLBACK_ICON);

const factsOf = (facts: Readonly<Record<string, unknown>>): ItemFacts => ({
  libraryName: typeof facts.libraryName === 'string' ? facts.libraryName : undefined,
  path: typeof facts.path === 'string' ? facts.path : undefined,
});

let signature: string | null = null;
let unregister: (() => void)[] = [];

function register(list: readonly InstalledExtension[], factory: SectionComponentFactory): void {
  const enabled = list.filter((r) => r.enabled).sort((a, b) => a.installedAt - b.installedAt);
  enabled.forEach((record, n) => {
    const id = record.manifest.id;
    (record.manifest.contributes.itemActions ?? []).forEach((action, r) => {
      unregister.push(
        itemActions.register({
          id: `ext.${id}.${action.id}`,
          title: action.title,
          icon: iconOf(action.icon ?? record.manifest.icon),
          order: 60 + 5 * n + r / 100,
          destructive: action.destructive === true,
          when: (c) => {
            const facts = factsOf(c.facts);
            return matchesWhen(action.when, { type: c.item.Type ?? '', mediaType: c.item.MediaType ?? '', ...facts });
          },
          // The record as it is when the action runs, with the grants the user has now.
          run: (c) => runItemAction(getExtension(id) ?? record, action, itemScopeOf(c.item, factsOf(c.facts))),
        }),
      );
    });
    (record.manifest.contributes.homeSections ?? []).forEach((section, r) => {
      unregister.push(homeSections.register({ id: `ext.${id}.${section.id}`, order: 45 + n + r / 10, component: factory(id, section.id) }));
    });
  });
}

/** Registers the enabled extensions' contributions again when their manifests or grants changed. */
export function syncRegistrations(factory: SectionComponentFactory, list: readonly InstalledExtension[] = useExtensions.getState().list): void {
  const next = JSON.stringify(list.filter((r) => r.enabled).map((r) => [r.manifest, r.grants]));
  if (next === signature) return;
  signature = next;
  for (const undo of unregister) undo();
  unregister = [];
  register(list, factory);
}

let stopFollowing: (() => void) | null = null;

export async function startExtensions(factory: SectionComponentFactory): Promise<void> {
  syncRegistrations(factory);
  stopFollowing ??= useExtensions.subscribe((state) => syncRegistrations(factory, state.list));
  resumeTasks();
  await refreshAdminFact();
}

/** For tests: takes every registration back. */
export function stopExtensions(): void {
  stopFollowing?.();
  stopFollowing = null;
  for (const undo of unregister) undo();
  unregister = [];
  signature = null;
}
