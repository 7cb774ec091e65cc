import { useEffect, type ComponentType } from 'react';

import { registerHomeSection } from '@/home/sections';
import { ExtensionHomeSection } from './ExtensionHomeSection';
import { ExtensionPromptHost } from './ExtensionPromptHost';
import { ExtensionTasksSection } from './ExtensionTasksSection';
import { startExtensions } from './registrations';

// One component per section, made once: the home screen keys its rows by component, so a new
// one each time would remount the row and drop its feed.
const sectionComponents = new Map<string, ComponentType>();

export function sectionComponent(extensionId: string, sectionId: string): ComponentType {
  const key = `${extensionId}.${sectionId}`;
  let component = sectionComponents.get(key);
  if (component === undefined) {
    const Section = () => <ExtensionHomeSection extensionId={extensionId} sectionId={sectionId} />;
    Section.displayName = `ExtensionSection(${key})`;
    component = Section;
    sectionComponents.set(key, component);
  }
  return component;
}

let started = false;

export function ExtensionsHost() {
  useEffect(() => {
    if (started) return;
    started = true;
    registerHomeSection({ id: 'ext.tasks', order: 3, component: ExtensionTasksSection });
    startExtensions(sectionComponent).catch(() => {});
  }, []);
  return <ExtensionPromptHost />;
}
