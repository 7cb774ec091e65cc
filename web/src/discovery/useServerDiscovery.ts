// The sign-in screen's search for servers on the local network: it runs only while the screen
// has focus, and where the system asks before the program may reach the local network, it
// explains that first and remembers the user's choice.
import { useCallback, useRef, useState } from 'react';
import { useFocusEffect } from 'expo-router';

import { sessionStore } from '@/accounts/store';
import { keys, storage } from '@/storage';
import { discoveryBackend, type DiscoveryBackend, type LanAccess } from './backend';
import { runDiscovery } from './pass';
import type { FoundServer } from './servers';

export type DiscoveryPhase = 'off' | 'primer' | 'prompt' | 'searching' | 'paused' | 'done';

export const LAN_ACCESS_WHILE_SEARCHING_MS = 3000;
/** Long enough for the user to answer the system's question. */
export const LAN_ACCESS_AFTER_CONTINUE_MS = 60000;

export interface ServerDiscovery {
  phase: DiscoveryPhase;
  servers: FoundServer[];
  lan: LanAccess;
  allow(): void;
  skip(): void;
  refresh(): void;
  openSettings(): void;
}

export function initialPhase(backend: DiscoveryBackend): DiscoveryPhase {
  if (!backend.available) return 'off';
  if (!backend.asksLanAccess) return 'searching';
  const choice = storage.getString(keys.discoveryLanPrimer);
  if (choice === 'asked') return 'searching';
  return choice === 'skipped' ? 'paused' : 'primer';
}

const combined = (a: LanAccess, b: LanAccess): LanAccess =>
  a === 'granted' || b === 'granted' ? 'granted' : a === 'denied' || b === 'denied' ? 'denied' : 'unknown';

export function useServerDiscovery(backend: DiscoveryBackend = discoveryBackend): ServerDiscovery {
  const [phase, setPhaseState] = useState<DiscoveryPhase>(() => initialPhase(backend));
  const [servers, setServers] = useState<FoundServer[]>([]);
  const [lan, setLan] = useState<LanAccess>('unknown');
  const phaseNow = useRef(phase);
  const running = useRef<AbortController | null>(null);
  const focused = useRef(false);

  const setPhase = useCallback((next: DiscoveryPhase) => {
    phaseNow.current = next;
    setPhaseState(next);
  }, []);

  const cancel = useCallback(() => {
    running.current?.abort();
    running.current = null;
  }, []);

  // A new controller for each pass or question: whatever answers after a newer one began is dropped.
  const begin = useCallback(() => {
    cancel();
    const controller = new AbortController();
    running.current = controller;
    return controller.signal;
  }, [cancel]);

  const search = useCallback(() => {
    cancel();
    if (!backend.available || !focused.current) return;
    const signal = begin();
    setPhase('searching');
    setServers([]);
    const pass = runDiscovery(backend, {
      signal,
      onServers: (list) => {
        if (!signal.aborted) setServers(list);
      },
    });
    const access: Promise<LanAccess> = backend.asksLanAccess
      ? backend.lanAccess(LAN_ACCESS_WHILE_SEARCHING_MS).catch(() => 'unknown' as const)
      : Promise.resolve('unknown');
    void Promise.all([pass, access]).then(([result, probed]) => {
      if (signal.aborted) return;
      running.current = null;
      sessionStore()
        .getState()
        .learnAddresses(result.servers.map((server) => ({ serverId: server.id, url: server.address })));
      setLan(combined(result.lan, probed));
      setPhase('done');
    });
  }, [backend, begin, cancel, setPhase]);

  const allow = useCallback(() => {
    const signal = begin();
    storage.set(keys.discoveryLanPrimer, 'asked');
    setPhase('prompt');
    // The first probe makes the system put its question up.
    void backend
      .lanAccess(LAN_ACCESS_AFTER_CONTINUE_MS)
      .catch(() => 'unknown' as const)
      .then((answer) => {
        if (signal.aborted) return;
        running.current = null;
        setLan(answer);
        if (answer === 'denied') setPhase('done');
        else search();
      });
  }, [backend, begin, search, setPhase]);

  const skip = useCallback(() => {
    storage.set(keys.discoveryLanPrimer, 'skipped');
    setPhase('paused');
  }, [setPhase]);

  const refresh = useCallback(() => {
    if (phaseNow.current === 'paused' || phaseNow.current === 'primer') allow();
    else search();
  }, [allow, search]);

  const openSettings = useCallback(() => {
    void backend.openSettings().catch(() => {});
  }, [backend]);

  useFocusEffect(
    useCallback(() => {
      focused.current = true;
      if (phaseNow.current === 'searching' || phaseNow.current === 'done') search();
      return () => {
        focused.current = false;
        cancel();
        if (phaseNow.current === 'searching' || phaseNow.current === 'prompt') setPhase('done');
      };
    }, [cancel, search, setPhase]),
  );

  return { phase, servers, lan, allow, skip, refresh, openSettings };
}
