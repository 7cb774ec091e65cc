// The update checks of the desktop application: automatic ones after the start and every four
// hours, requested ones from the menu and the card, and the download and install the card asks
// for. Everything goes through one store, which the card and the settings row draw from.
import { create } from 'zustand';

import { appVersion, autoUpdate, invoke, isDesktop, onMenuCommand, onUpdateEvent } from '@/desktop';
import { UPDATE_LATER_KEY } from '@/storage/keys';
import {
  CHECK_EVERY_MS,
  FIRST_CHECK_MS,
  initialUpdateState,
  parseReleaseNotes,
  retryAction,
  updateReducer,
  type UpdateAction,
  type UpdateState,
} from './state';

export const updatesSupported: boolean = isDesktop && appVersion !== null;

// The postponed version sits in local storage under its own fixed key, outside the page
// storage's prefix; a storage that refuses simply means nothing was postponed.
function localStore(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

function readLater(): string | null {
  try {
    const value = localStore()?.getItem(UPDATE_LATER_KEY) ?? null;
    return value !== null && value !== '' ? value : null;
  } catch {
    return null;
  }
}

function writeLater(version: string): void {
  try {
    localStore()?.setItem(UPDATE_LATER_KEY, version);
  } catch {
    // Postponing still holds for this page load.
  }
}

interface UpdateStore {
  state: UpdateState;
  send(action: UpdateAction): void;
}

export const useUpdateStore = create<UpdateStore>((set, get) => ({
  state: initialUpdateState(appVersion, readLater()),
  send(action) {
    const previous = get().state;
    const next = updateReducer(previous, action);
    if (next === previous) return;
    set({ state: next });
    if (next.later !== previous.later && next.later !== null && next.later !== '') writeLater(next.later);
  },
}));

const send = (action: UpdateAction) => useUpdateStore.getState().send(action);

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

let running: Promise<void> | null = null;

/** A check; a second one while the first runs joins it instead of asking the shell again. */
export function checkForUpdates(manual = false): Promise<void> {
  if (!updatesSupported) return Promise.resolve();
  send({ type: 'check', manual });
  if (running !== null) return running;
  running = invoke('update_check')
    .then(
      (answer) => {
        if (answer !== null && typeof answer === 'object' && typeof answer.version === 'string') {
          const offer = {
            version: answer.version,
            notes: parseReleaseNotes(typeof answer.notes === 'string' ? answer.notes : null),
            date: typeof answer.date === 'string' ? answer.date : null,
          };
          send({ type: 'found', offer, at: Date.now() });
        } else {
          send({ type: 'none', at: Date.now() });
        }
      },
      (error: unknown) => send({ type: 'failed', message: messageOf(error) }),
    )
    .finally(() => {
      running = null;
    });
  return running;
}

/** Downloads the offered version and installs it; on success the application restarts. */
export async function installUpdate(): Promise<void> {
  const before = useUpdateStore.getState().state;
  send({ type: 'install' });
  if (useUpdateStore.getState().state === before) return;
  try {
    await invoke('update_download');
    send({ type: 'downloaded' });
    await invoke('update_install_and_relaunch');
  } catch (error) {
    send({ type: 'failed', message: messageOf(error) });
  }
}

export function retryUpdate(): Promise<void> {
  const action = retryAction(useUpdateStore.getState().state);
  if (action === 'check') return checkForUpdates(true);
  if (action === 'install') return installUpdate();
  return Promise.resolve();
}

export const laterUpdate = () => send({ type: 'later' });
export const closeUpdateCard = () => send({ type: 'close' });
export const reopenUpdateCard = () => send({ type: 'reopen' });

let started = false;

/** Once per page load, from the root layout. */
export function startUpdateChecks(): void {
  if (started || !updatesSupported) return;
  started = true;
  onUpdateEvent((event) => {
    if (event.type === 'progress') send({ type: 'progress', done: event.done, total: event.total });
  });
  onMenuCommand((id) => {
    if (id === 'check-updates') void checkForUpdates(true);
  });
  if (!autoUpdate) return;
  const automatic = () => void checkForUpdates(false);
  setTimeout(() => {
    automatic();
    setInterval(automatic, CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
}
