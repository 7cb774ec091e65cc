// Rows that other features add to the home screen, drawn in ascending order.
import type { ComponentType } from 'react';
import { create } from 'zustand';

export interface HomeSection {
  id: string;
  order: number;
  component: ComponentType;
}

export const useHomeSections = create<{ sections: HomeSection[] }>(() => ({ sections: [] }));

export function registerHomeSection(section: HomeSection): void {
  useHomeSections.setState((s) => ({
    sections: [...s.sections.filter((x) => x.id !== section.id), section].sort((a, b) => a.order - b.order),
  }));
}
