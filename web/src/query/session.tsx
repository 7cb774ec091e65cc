// The signed-in account that the read hooks ask, given by the root layout: this layer sits below
// the accounts code and cannot reach it itself.
import type { Api } from '@jellyfin/sdk';
import { createContext, useContext } from 'react';

import type { CacheScope } from './scope';

export interface CacheApi {
  api: Api;
  userId: string;
  scope: CacheScope;
}

export const CacheApiContext = createContext<CacheApi | null>(null);

export function useCacheApi(): CacheApi {
  const value = useContext(CacheApiContext);
  if (!value) throw new Error('The read hooks need a signed-in session');
  return value;
}
