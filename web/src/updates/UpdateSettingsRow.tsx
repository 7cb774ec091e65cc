// The settings row that shows where the update checks stand and starts one.
import { SettingsRow } from '@/ui/kit';
import { checkForUpdates, reopenUpdateCard, updatesSupported, useUpdateStore } from './checks';
import type { UpdateState } from './state';

export function updateRowValue(state: UpdateState): string | undefined {
  switch (state.phase.kind) {
    case 'checking':
      return 'Checking…';
    case 'downloading':
      return 'Downloading…';
    case 'installing':
      return 'Installing…';
    case 'error':
      return 'Failed';
  }
  if (state.offer !== null) return `${state.offer.version} is available`;
  return state.checkedAt !== null ? 'Up to date' : undefined;
}

export function UpdateSettingsRow() {
  const state = useUpdateStore((s) => s.state);
  if (!updatesSupported) return null;
  const onPress = () => {
    if (state.offer !== null && state.phase.kind !== 'error') reopenUpdateCard();
    else void checkForUpdates(true);
  };
  return <SettingsRow icon="arrow.down.circle" label="Check for Updates…" value={updateRowValue(state)} onPress={onPress} />;
}
