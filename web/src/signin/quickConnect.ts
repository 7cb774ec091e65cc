// Quick Connect: a code the user approves in another, signed-in Jellyfin client, polled until
// the server says it was approved. There is no limit on the polls: approval may take minutes.
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import type { Api } from '@jellyfin/sdk';
import { authenticateWithQuickConnect, initiateQuickConnect, quickConnectState } from '@/api/calls';

export const QUICK_CONNECT_POLL_MS = 2000;

export interface QuickConnectHandlers {
  /** The code to show, once the server gave one. */
  onCode(code: string): void;
  /** The approved sign-in; the caller finishes it and may throw, which counts as a failure. */
  onAuthenticated(result: AuthenticationResult): void;
  /** "start" when no code could be had; "poll" when a shown code stopped working. */
  onFailure(error: unknown, phase: 'start' | 'poll'): void;
}

export interface QuickConnectRun {
  cancel(): void;
}

/**
 * Initiates Quick Connect and polls until approval. After `cancel` nothing is reported and no
 * sign-in happens, even when the approval arrives later.
 */
export function runQuickConnect(api: Api, handlers: QuickConnectHandlers, pollMs = QUICK_CONNECT_POLL_MS): QuickConnectRun {
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const fail = (error: unknown, phase: 'start' | 'poll') => {
    if (cancelled) return;
    cancelled = true;
    handlers.onFailure(error, phase);
  };

  const poll = async () => {
    if (cancelled) return;
    try {
      const state = await quickConnectState(api, secret!);
      if (cancelled) return;
      if (state?.Authenticated !== true) {
        timer = setTimeout(poll, pollMs);
        return;
      }
      const result = await authenticateWithQuickConnect(api, secret!);
      if (cancelled) return;
      cancelled = true;
      try {
        handlers.onAuthenticated(result);
      } catch (error) {
        handlers.onFailure(error, 'poll');
      }
    } catch (error) {
      fail(error, 'poll');
    }
  };

  let secret: string | undefined;
  void (async () => {
    try {
      const started = await initiateQuickConnect(api);
      if (cancelled) return;
      if (!started?.Secret || !started?.Code) throw new Error('The server did not start Quick Connect.');
      secret = started.Secret;
      handlers.onCode(started.Code);
      timer = setTimeout(poll, pollMs);
    } catch (error) {
      fail(error, 'start');
    }
  })();

  return {
    cancel() {
      cancelled = true;
      clearTimeout(timer);
    },
  };
}
