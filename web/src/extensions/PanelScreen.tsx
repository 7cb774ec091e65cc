// The screen of an extension's page: its frame, and what the page may ask of the client.
import { router } from 'expo-router';
import { useEffect, useRef, useState } from 'react';
import { StyleSheet, View } from 'react-native';

import { apiForSession } from '@/accounts/useApi';
import { getSession } from '@/accounts/store';
import { getItem } from '@/api/calls';
import { useItemApp } from '@/detail/useItemActions';
import { features } from '@/desktop/features';
import { useTheme } from '@/theme/theme';
import { EmptyState } from '@/ui/EmptyState';
import { ModalHeader } from '@/ui/kit';
import { toast } from '@/ui/toast';

import { handleBridgeRequest, type PanelHost } from './bridge';
import { resolveOnOrigin } from './http';
import { PanelView } from './PanelView';
import { refreshLibrary } from './refresh';
import { isClientOrigin, templateContext } from './requests';
import { useExtension, type InstalledExtension } from './store';
import { render } from './templates';

export const OPEN_ITEM_DELAY_MS = 50;

function closePanel(): void {
  if (router.canGoBack()) router.back();
  else router.replace('/');
}

async function fetchItem(itemId: string) {
  const session = getSession();
  if (session === null) throw new Error('Sign in first.');
  return getItem(apiForSession(session).api, session.userId, itemId);
}

/** The panel's address on the extension's origin, or null when it has none there. */
export function panelUrl(record: InstalledExtension, template: string): string | null {
  if (isClientOrigin(record.manifest.baseUrl)) return null;
  try {
    return resolveOnOrigin(record.manifest.baseUrl, render(template, templateContext(record), encodeURIComponent)).href;
  } catch {
    return null;
  }
}

export function PanelScreen({ ext, panel }: { ext: string; panel: string }) {
  const { c, scheme } = useTheme();
  const record = useExtension(ext);
  const decl = record?.manifest.contributes.panels?.find((p) => p.id === panel);
  const app = useItemApp();
  const [stopped, setStopped] = useState<string | null>(null);
  // The item's page opens once the panel has gone. Pushed right after the back step, it can be
  // taken back by that step's own late pop of the history, leaving the screen under the panel.
  const pendingItem = useRef<Parameters<typeof app.openItem>[0] | null>(null);
  const openLater = useRef(app.openItem);
  useEffect(() => {
    openLater.current = app.openItem;
  });
  useEffect(
    () => () => {
      const item = pendingItem.current;
      if (item !== null) setTimeout(() => openLater.current(item), OPEN_ITEM_DELAY_MS);
    },
    [],
  );
  const title = decl?.title ?? record?.manifest.name ?? 'Extension';
  const url = record && decl && features.extensionPanels ? panelUrl(record, decl.url) : null;

  const host: PanelHost = {
    async play(itemId) {
      app.play(await fetchItem(itemId));
    },
    async openItem(itemId) {
      pendingItem.current = await fetchItem(itemId);
      closePanel();
    },
    refreshLibrary,
    toast: (text) => toast(text),
    close: closePanel,
    colorScheme: () => scheme,
  };

  let body;
  if (record === undefined || decl === undefined || url === null) {
    body = <EmptyState icon="square.grid.2x2" title="Panel not found" message="The extension is off or removed, or it has no such panel." />;
  } else if (!record.enabled) {
    body = <EmptyState icon="square.grid.2x2" title={`${record.manifest.name} is off`} message="Turn it on in Settings, Extensions." />;
  } else if (stopped !== null) {
    body = <EmptyState icon="exclamationmark.triangle" title="The page stopped" message={stopped} />;
  } else {
    body = <PanelView url={url} baseUrl={record.manifest.baseUrl} onRequest={(request) => handleBridgeRequest(request, record, host)} onError={setStopped} />;
  }
  return (
    <View style={[styles.page, { backgroundColor: c.bg }]}>
      <ModalHeader title={title} onClose={closePanel} />
      <View style={styles.frame}>{body}</View>
    </View>
  );
}

const styles = StyleSheet.create({
  page: { flex: 1 },
  frame: { flex: 1, backgroundColor: 'transparent' },
});
