// The two groups at the end of the administration home: the server's own web dashboard, and the
// server itself, restarted or shut down after its name is typed.
import { useEffect, useRef, useState } from 'react';

import { isDesktop } from '@/desktop/features';
import { SettingsRow } from '@/ui/kit';
import { toast } from '@/ui/toast';

import type { AdminTarget } from './access';
import { SYSTEM_RECHECK_MS } from './constants';
import { refreshAnswers, useAdminAction, useSystemInfo } from './queries';
import { AdminGroup, ConfirmSheet } from './widgets';

/** The address of the server's web dashboard. */
export const webDashboardUrl = (serverUrl: string) => `${serverUrl.replace(/\/+$/, '')}/web/#/dashboard`;

/**
 * Opens a web address in the system's browser: the desktop window hands any address it is asked
 * to show over to the browser; a browser opens a tab of its own. False when that failed.
 */
function openInBrowser(url: string): boolean {
  const page = globalThis as { location?: Location; open?: Window['open'] };
  try {
    if (isDesktop) {
      page.location?.assign(url);
      return true;
    }
    return page.open?.(url, '_blank', 'noopener') !== undefined;
  } catch {
    return false;
  }
}

export function WebDashboardGroup({ target }: { target: AdminTarget }) {
  return (
    <AdminGroup title="More settings" footer="Plugins, transcoding and other server settings are in the web dashboard of the server.">
      <SettingsRow
        icon="arrow.up.right.square"
        label="Open web dashboard"
        onPress={() => {
          if (!openInBrowser(webDashboardUrl(target.serverUrl))) toast('Could not open the web dashboard.', { icon: 'exclamationmark.triangle' });
        }}
      />
    </AdminGroup>
  );
}

type Asking = 'restart' | 'shutdown' | null;

export function ServerGroup({ target }: { target: AdminTarget }) {
  const info = useSystemInfo(target);
  const { run, isBusy } = useAdminAction();
  const [asking, setAsking] = useState<Asking>(null);
  const name = info.data?.ServerName || target.serverName;
  const canRestart = info.data?.CanSelfRestart !== false;
  // The server's state is read again a while after it was told to restart or stop, unless the
  // screen is gone by then.
  const recheckTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(recheckTimer.current ?? undefined), []);
  const recheck = () => {
    clearTimeout(recheckTimer.current ?? undefined);
    recheckTimer.current = setTimeout(() => void refreshAnswers(target, ['info']), SYSTEM_RECHECK_MS);
  };

  const act = async (which: 'restart' | 'shutdown') => {
    const ok = await run(which, () => (which === 'restart' ? target.api.restart() : target.api.shutdown()), {
      success: which === 'restart' ? `${name} restarts. This can take a minute.` : `${name} shuts down.`,
      icon: 'power',
    });
    if (ok) {
      setAsking(null);
      recheck();
    }
  };

  return (
    <>
      <AdminGroup
        title="Server"
        footer={canRestart ? 'Everyone who watches or listens now is stopped.' : 'This server cannot restart itself. Restart it where it runs.'}
      >
        {canRestart && <SettingsRow icon="arrow.clockwise" label="Restart server" onPress={() => setAsking('restart')} />}
        <SettingsRow icon="power" label="Shut down server" onPress={() => setAsking('shutdown')} />
      </AdminGroup>
      <ConfirmSheet
        visible={asking === 'restart'}
        title="Restart the server?"
        message={`${name} stops and starts again. All playback stops. The server does not answer for some time.`}
        action="Restart"
        typed={name}
        busy={isBusy('restart')}
        onConfirm={() => void act('restart')}
        onClose={() => setAsking(null)}
      />
      <ConfirmSheet
        visible={asking === 'shutdown'}
        title="Shut down the server?"
        message={`${name} stops. It does not start again by itself: someone must start it where it runs. Nobody can use it until then.`}
        action="Shut down"
        typed={name}
        busy={isBusy('shutdown')}
        onConfirm={() => void act('shutdown')}
        onClose={() => setAsking(null)}
      />
    </>
  );
}
