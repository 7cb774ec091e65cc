import { create } from 'zustand';

import { keys, storage } from '@/storage';

export type AppearanceChoice = 'system' | 'dark' | 'light';

export const APPEARANCE_OPTIONS: readonly { value: AppearanceChoice; label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'dark', label: 'Dark' },
  { value: 'light', label: 'Light' },
];

export function readAppearance(): AppearanceChoice {
  const stored = storage.getString(keys.settingsAppearance);
  return stored === 'dark' || stored === 'light' ? stored : 'system';
}

export function resolveScheme(choice: AppearanceChoice, system: 'dark' | 'light'): 'dark' | 'light' {
  if (choice !== 'system') return choice;
  return system === 'light' ? 'light' : 'dark';
}

interface AppearanceState {
  choice: AppearanceChoice;
  setChoice(choice: AppearanceChoice): void;
}

export const useAppearance = create<AppearanceState>((set) => ({
  choice: readAppearance(),
  setChoice(choice) {
    storage.set(keys.settingsAppearance, choice);
    set({ choice });
  },
}));
