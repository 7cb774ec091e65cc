// The server-data cache of one account scope. A new scope gets a new cache, so one account
// never sees another's data; a cache lasts as long as the page.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';

function ScopedCache({ children }: { children: ReactNode }) {
  const [client] = useState(() => new QueryClient());
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

export function QueryCacheProvider({ scope, children }: { scope: string; children: ReactNode }) {
  return <ScopedCache key={scope}>{children}</ScopedCache>;
}
