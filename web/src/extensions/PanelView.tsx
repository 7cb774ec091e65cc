// An extension's page in a sandboxed frame. The frame is loaded from the extension's own origin,
// which is never the client's, so its same-origin right is that of the extension's server alone:
// it reaches neither the client's page, its storage nor the shell. It talks to the client only
// through window messages, of which only those of this frame, from the extension's origin,
// shaped as bridge requests, are answered, and only to that origin.
import { useEffect, useRef, useState } from 'react';

import { invoke, isDesktop } from '@/desktop';

import { readBridgeMessage, type BridgeReply, type BridgeRequest } from './bridge';

export const PANEL_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-downloads';

const originOf = (url: string) => {
  try {
    const origin = new URL(url).origin;
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
};

export function PanelView({
  url,
  baseUrl,
  onRequest,
  onError,
}: {
  url: string;
  baseUrl: string;
  onRequest(request: BridgeRequest): Promise<BridgeReply>;
  onError?(text: string): void;
}) {
  const frame = useRef<HTMLIFrameElement>(null);
  const origin = originOf(baseUrl);
  const handler = useRef(onRequest);
  useEffect(() => {
    handler.current = onRequest;
  });

  useEffect(() => {
    if (origin === null) return;
    const listen = (event: MessageEvent) => {
      const target = frame.current?.contentWindow;
      if (target === null || target === undefined || event.source !== target || event.origin !== origin) return;
      const request = readBridgeMessage(event.data);
      if (request === null) return;
      void handler.current(request).then((reply) => {
        // The frame may have moved on to another origin meanwhile; the reply goes to this one only.
        frame.current?.contentWindow?.postMessage(reply, origin);
      });
    };
    window.addEventListener('message', listen);
    return () => window.removeEventListener('message', listen);
  }, [origin]);

  // The desktop window loads a frame's page in place only for an origin the page names first;
  // any other address goes to the desktop's browser.
  const [allowed, setAllowed] = useState<string | null>(null);
  const framed = isDesktop ? allowed : origin;
  useEffect(() => {
    if (!isDesktop || origin === null) return;
    let live = true;
    invoke('desktop_allow_frame', { origin }).then(
      () => live && setAllowed(origin),
      (error: unknown) => live && onError?.(typeof error === 'string' && error !== '' ? error : 'The page did not load.'),
    );
    return () => {
      live = false;
    };
  }, [origin, onError]);

  if (origin === null || originOf(url) !== origin || framed !== origin) return null;
  return (
    <iframe
      ref={frame}
      title="Extension panel"
      src={url}
      sandbox={PANEL_SANDBOX}
      referrerPolicy="no-referrer"
      onError={() => onError?.('The page did not load.')}
      style={{ border: 'none', width: '100%', height: '100%', flex: 1, background: 'transparent', display: 'block' }}
    />
  );
}
