// Images that need the session (trickplay sheets). An image element can only send a token in its
// address, and the web view keeps what it loads in its disk cache under that address, so these
// are fetched by the account's API client, which sends the token in a header to its own server
// only, and are shown from memory. Each address is fetched once while anything shows it.
import { useEffect, useState } from 'react';

import { getApi } from '@/api/client';

export interface SigningServer {
  baseUrl: string;
  token: string | null;
}

interface Held {
  users: number;
  /** The in-memory address of the image, or null when it could not be fetched. */
  shown: Promise<string | null>;
}

const held = new Map<string, Held>();

function acquire(uri: string, server: SigningServer): Held {
  let entry = held.get(uri);
  if (entry === undefined) {
    const shown = getApi(server.baseUrl, server.token)
      .axiosInstance.get<Blob>(uri, { responseType: 'blob' })
      .then(
        (answer) => URL.createObjectURL(answer.data),
        () => null,
      );
    entry = { users: 0, shown };
    held.set(uri, entry);
  }
  entry.users++;
  return entry;
}

function release(uri: string, entry: Held): void {
  entry.users--;
  if (entry.users > 0) return;
  if (held.get(uri) === entry) held.delete(uri);
  void entry.shown.then((shown) => {
    if (shown !== null) URL.revokeObjectURL(shown);
  });
}

/**
 * The address to show the image at `uri` from: undefined while it is fetched, null when it
 * could not be.
 */
export function useSignedImage(uri: string | null, server: SigningServer | null): string | null | undefined {
  const [shown, setShown] = useState<{ uri: string; at: string | null } | null>(null);
  const baseUrl = server?.baseUrl ?? null;
  const token = server?.token ?? null;
  useEffect(() => {
    if (uri === null || baseUrl === null) return;
    const entry = acquire(uri, { baseUrl, token });
    let live = true;
    void entry.shown.then((at) => {
      if (live) setShown({ uri, at });
    });
    return () => {
      live = false;
      release(uri, entry);
    };
  }, [uri, baseUrl, token]);
  if (uri === null || baseUrl === null) return null;
  return shown?.uri === uri ? shown.at : undefined;
}
