// The rows of the home screen: the built-in ones and those that extensions add share one
// ordered registry, drawn in ascending order.
import type { ComponentType } from 'react';

import { createRegistry, type RegistryEntry } from '@/ui/registry';

export interface HomeSection extends RegistryEntry {
  id: string;
  order?: number;
  component: ComponentType;
}

export const homeSections = createRegistry<HomeSection>();

export function registerHomeSection(section: HomeSection): () => void {
  return homeSections.register(section);
}
